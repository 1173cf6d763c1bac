#pragma once

// The whole take in one picture (--plot): the pitch the detector heard, the
// target and the pitch of the output over time on a note grid, with the sung
// notes that were far off marked. What the picture shows is gathered first;
// one layout then serves the PNG and the SVG alike.

#include "Failure.h"
#include "MidiFiles.h"
#include "testkit/PitchMeasure.h"
#include "PluginProcessor.h"
#include "RenderAnalysis.h"

#include <array>
#include <optional>
#include <vector>

namespace renderer
{

/** A pitch at a moment of the take: seconds from its start and a fractional
    MIDI note. */
struct PlotPoint
{
    double seconds = 0.0;
    float note = 0.0f;
};

/** A curve as its voiced stretches; between them the voice was unvoiced. */
using PlotCurve = std::vector<std::vector<PlotPoint>>;

/** Everything the picture shows, in seconds and notes. */
struct PlotData
{
    double seconds = 0.0; // the take's length
    PlotCurve input;      // what the detector heard
    PlotCurve target;     // the note the corrector aimed at; a held key for the MIDI target
    PlotCurve output;     // measured on the output audio

    std::vector<renderanalysis::SungNote> notes; // as --report finds them
    std::array<bool, 12> allowed {};             // allowed targets by pitch class, C first
    juce::String caption;                        // the key and scale, or the target mode
};

/** Gathers the picture of one render. The input and the target come from the
    processor's hop reports, placed `latency` samples earlier, on the audio
    they act on; the output from the measure of the latency-aligned output
    audio, so it shows what came out rather than what the corrector meant.
    The MIDI played in tells where a key is held, for the MIDI target. A
    curve leaves out slips of a semitone or more shorter than 60 ms (a
    detector's octave error as a voice starts); --pitch-csv keeps every hop. */
PlotData gatherPlot (const std::vector<MelvarProcessor::HopReport>& hops, const analysis::PitchTrack& measuredOutput,
                     std::vector<renderanalysis::SungNote> notes, const std::vector<midifile::TimedMidi>& midiIn,
                     const MelvarProcessor& processor, int latency, int length, double sampleRate);

/** Whether a picture can be written there: the folder exists, the name is
    not a folder and ends in .png or .svg. Checked before rendering. */
std::optional<Failure> checkPlotDestination (const juce::File& file);

/** The picture as SVG text, and as an image; the same layout in both. */
juce::String plotSvg (const PlotData& data);
juce::Image plotImage (const PlotData& data);

/** Writes the picture as an SVG when the name ends in .svg, else as a PNG,
    beside the destination first and renamed on success. */
std::optional<Failure> writePlot (const juce::File& file, const PlotData& data);

} // namespace renderer
