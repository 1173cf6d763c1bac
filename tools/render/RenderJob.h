#pragma once

// One render from start to finish, shared by the single run and by every
// file of a batch: the settings layered onto a fresh processor, then the
// audio run through it and everything asked for written.

#include "Arguments.h"
#include "PluginProcessor.h"

#include <optional>
#include <ostream>

namespace renderer
{

/** Layers the saved state, the preset and then each --set onto a fresh
    processor. */
std::optional<Failure> configure (MelvarProcessor& processor, const Options& options);

/** Where one render writes. Unset files are not written; with no report
    file, the report (when asked for) goes to the stream. */
struct JobFiles
{
    juce::File output, midiOutput, pitchCsv, reportFile, plot, notesOut;
};

/** What a finished render tells its closing lines. */
struct Rendered
{
    juce::String description; // length, rate and channels of the output
    int midiEventsSent = 0;
    int notesWritten = 0;
};

/** Runs the audio through the configured processor, in place, and writes the
    output (unless it is unset: only the notes were asked for) and whatever
    else the options and files ask for. MIDI that cannot be read or written,
    a notes file that cannot be written, and for the MIDI target a MIDI file
    without a note, are refused before any work is done. */
std::optional<Failure> renderAndWrite (MelvarProcessor& processor, const Options& options, const JobFiles& files,
                                       juce::AudioBuffer<float>& audio, double sampleRate, std::ostream& reportOut,
                                       Rendered& rendered);

} // namespace renderer
