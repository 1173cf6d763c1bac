#pragma once

// What melvar-render can tell about a render besides the audio: the
// detector's view hop by hop (--pitch-csv) and a per-note tuning report
// (--report).

#include "PluginProcessor.h"
#include "testkit/PitchMeasure.h"

#include <vector>

namespace renderanalysis
{

/** Writes one CSV row per analysis hop, with a header. Returns an error
    message, or an empty string on success. */
juce::String writePitchCsv (const juce::File& file, const std::vector<MelvarProcessor::HopReport>& hops,
                            double sampleRate);

/** One sung note: a voiced stretch on one target. */
struct SungNote
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;  // the last hop of the stretch
    float targetNote = 0.0f;  // MIDI note the corrector aimed at
    float inputCents = 0.0f;  // median deviation of the input from the target
    float outputCents = 0.0f; // the same, measured on the output audio
    int measuredHops = 0;
};

/** The input and the latency-aligned output, each measured on its own by the
    detector at the given settings. */
struct MeasuredTake
{
    analysis::PitchTrack input, output;
};

MeasuredTake measureTake (const std::vector<float>& input, const std::vector<float>& alignedOutput, double sampleRate,
                          const analysis::PitchMeasureSettings& settings);

/** Finds the sung notes in the processor's hop reports and measures the input
    and the output against each note's target. Stretches shorter than 40 ms
    are left out. */
std::vector<SungNote> sungNotes (const std::vector<MelvarProcessor::HopReport>& hops, const MeasuredTake& take,
                                 double sampleRate);

/** The report as text: one line per note. */
juce::String formatReport (const std::vector<SungNote>& notes);

/** The channels' mean, from a start sample on (zeros past the end). */
std::vector<float> monoMix (const juce::AudioBuffer<float>& audio, int from = 0);

/** The processor's detector settings, for measuring the audio as it heard it. */
analysis::PitchMeasureSettings detectorSettings (const MelvarProcessor& processor);

} // namespace renderanalysis
