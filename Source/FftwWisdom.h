#pragma once

#include <juce_core/juce_core.h>

namespace mv::fftwWisdom
{

/** FFTW's plans are chosen by its estimate, which takes FFTW tens of
    milliseconds for the detector's few dozen transform lengths. Its wisdom
    (what it chose) is kept per user in the cache folder and read when a
    process first plans: then planning takes a couple of milliseconds, and
    since it holds exactly the plans the estimate chooses, a process with
    the wisdom computes the same samples as one without.

    The file's first line names this machine (FFTW's version, the
    processor and its vector units); a file from elsewhere, or one that is
    empty, cut short or not wisdom at all, is ignored and later replaced.
    Every function here takes FFTW's planner lock itself, except where said,
    and none is for the audio thread. */

/** Makes every detector of this process read and keep the wisdom file
    (see WisdomKeeper). Called whenever a processor is made; once is enough. */
void keepBetweenProcesses();

/** $XDG_CACHE_HOME/melvar/fftwf-wisdom, or ~/.cache/melvar/fftwf-wisdom. */
juce::File location();

/** The first line a wisdom file of this machine starts with. */
juce::String header();

/** Reads the wisdom file once per process; later calls return at once. The
    caller holds the planner lock. */
void loadOnceLocked();

/** Adds the wisdom in the file to FFTW's when it is this machine's and
    whole; false (and nothing added) otherwise. The caller holds the planner
    lock. */
bool importFileLocked (const juce::File& file);

/** Writes FFTW's wisdom to the file when it holds plans the file lacks:
    to a temporary file beside it, then renamed over it, so a reader never
    sees half a file and two processes saving at once both leave a whole one.
    A folder that cannot be written is left alone. */
void saveIfGrown();

} // namespace mv::fftwWisdom
