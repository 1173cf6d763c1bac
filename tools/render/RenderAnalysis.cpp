/*
 * Turns the hop reports and audio of a render into sung notes, a text report and CSV rows.
 * Consecutive voiced hops with one rounded target become a note, and the pitch tracks measured
 * separately on input and output give that note its two median deviations. Hops and tracks are
 * matched by sample position, so the output has to be shifted back by the latency before it is
 * measured.
 */
#include "RenderAnalysis.h"

#include "WriteBeside.h"

#include "dsp/Pitch.h"
#include "editor/Notes.h"

#include <algorithm>
#include <cmath>

namespace renderanalysis
{

namespace
{
// Compared with the distance from the first hop to the last, so a stretch of a single hop counts
// as 0 s and is dropped. At 48000 Hz the two must lie at least 1920 samples apart.
constexpr double shortestNoteSeconds = 0.04;

// Takes a copy because nth_element reorders what it works on.
float median (std::vector<float> v)
{
    if (v.empty())
        return 0.0f;
    // For an even count this is the upper of the two middle values, not their mean: four values
    // give index 2, the third smallest.
    auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

/** Median cents from the target over the voiced hops of the track that
    fall inside [first, last]. */
float medianCents (const analysis::PitchTrack& track, std::int64_t first, std::int64_t last, float targetHz, int& count)
{
    // With no voiced hop in the range the result is 0 cents, the same as perfectly in tune; only a
    // count of 0 tells the two apart.
    std::vector<float> cents;
    for (const auto& hop : track.hops)
        if (hop.sampleIndex >= first && hop.sampleIndex <= last && hop.voiced && hop.hz > 0.0f)
            cents.push_back (analysis::centsBetween (hop.hz, targetHz));
    count = (int) cents.size();
    return median (cents);
}
} // namespace

juce::String writePitchCsv (const juce::File& file, const std::vector<MelvarProcessor::HopReport>& hops,
                            double sampleRate)
{
    juce::String text;
    text.preallocateBytes (hops.size() * 96 + 128);
    text << "time_s,detected_hz,detected_note,clarity,level,hf_ratio,voiced,detected,target_note,output_note,pull_st\n";
    for (const auto& h : hops)
        text << juce::String ((double) h.sample / sampleRate, 6) << "," << juce::String (h.hz, 3) << ","
             << juce::String (h.note, 4) << "," << juce::String (h.clarity, 4) << "," << juce::String (h.level, 6)
             << "," << juce::String (h.hfRatio, 4) << "," << (h.voiced ? 1 : 0) << "," << (h.detected ? 1 : 0) << ","
             << juce::String (h.targetNote, 4) << "," << juce::String (h.outputNote, 4) << ","
             << juce::String (h.pull, 4) << "\n";

    const auto name = "'" + file.getFullPathName() + "'";
    // A missing folder is caught here and reported as cannotOpen, without trying to write.
    const auto outcome = file.getParentDirectory().isDirectory()
                             ? writeStreamBesideThenRename (file, [&text] (juce::OutputStream& out)
                                                            { return out.writeText (text, false, false, "\n"); })
                             : WriteOutcome::cannotOpen;
    if (outcome == WriteOutcome::cannotReplace)
        return "cannot write the pitch CSV " + name;
    if (outcome != WriteOutcome::written)
        return "cannot write the pitch CSV " + name + ": permission denied or no such folder";
    return {};
}

MeasuredTake measureTake (const std::vector<float>& input, const std::vector<float>& alignedOutput, double sampleRate,
                          const analysis::PitchMeasureSettings& settings)
{
    return { analysis::measurePitch (input, sampleRate, settings),
             analysis::measurePitch (alignedOutput, sampleRate, settings) };
}

std::vector<SungNote> sungNotes (const std::vector<MelvarProcessor::HopReport>& hops, const MeasuredTake& take,
                                 double sampleRate)
{
    std::vector<SungNote> notes;
    size_t i = 0;
    while (i < hops.size())
    {
        if (! hops[i].voiced)
        {
            ++i;
            continue;
        }

        // Targets are grouped by nearest semitone: 59.8 and 60.3 both belong to 60, while 60.6
        // starts a new note at 61.
        const auto target = std::lround (hops[i].targetNote);
        size_t end = i;
        std::vector<float> targets;
        // The hop at i meets this condition itself, so end moves on by at least one and the outer
        // loop cannot stall.
        while (end < hops.size() && hops[end].voiced && std::lround (hops[end].targetNote) == target)
            targets.push_back (hops[end++].targetNote);

        const auto first = hops[i].sample, last = hops[end - 1].sample;
        if ((double) (last - first) / sampleRate >= shortestNoteSeconds)
        {
            SungNote note;
            note.startSeconds = (double) first / sampleRate;
            note.endSeconds = (double) last / sampleRate;
            // The unrounded targets are used, so a target that lies between semitones keeps its
            // fraction and the cents are counted from there.
            note.targetNote = median (targets);
            const float targetHz = mv::noteToHz (note.targetNote);
            // Needed only for the call; the note keeps the count of the output's hops alone.
            int inputCount = 0;
            note.inputCents = medianCents (take.input, first, last, targetHz, inputCount);
            note.outputCents = medianCents (take.output, first, last, targetHz, note.measuredHops);
            notes.push_back (note);
        }
        i = end;
    }
    return notes;
}

juce::String formatReport (const std::vector<SungNote>& notes)
{
    // Zero and above get an explicit plus: 12.34 becomes "+12.3 ct".
    auto cents = [] (float c) { return (c >= 0.0f ? "+" : "") + juce::String (c, 1) + " ct"; };

    juce::String text;
    text << "start (s)  note   input      output\n";
    for (const auto& n : notes)
        text << juce::String (n.startSeconds, 3).paddedLeft (' ', 9) << "  "
             << ::noteName (n.targetNote).paddedRight (' ', 5) << "  " << cents (n.inputCents).paddedLeft (' ', 9)
             << "  " << cents (n.outputCents).paddedLeft (' ', 9) << "\n";
    if (notes.empty())
        text << "(no sung notes found)\n";
    return text;
}

std::vector<float> monoMix (const juce::AudioBuffer<float>& audio, int from)
{
    // The result keeps the full length whatever the start. With 1000 samples and from = 100,
    // sample 100 lands at index 0 and the last 100 entries stay zero.
    std::vector<float> mono ((size_t) audio.getNumSamples(), 0.0f);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = from; i < audio.getNumSamples(); ++i)
            mono[(size_t) (i - from)] += audio.getSample (ch, i) / (float) audio.getNumChannels();
    return mono;
}

analysis::PitchMeasureSettings detectorSettings (const MelvarProcessor& processor)
{
    analysis::PitchMeasureSettings s;
    s.range = (int) processor.rawValue ("range");
    s.quality = (int) processor.rawValue ("quality");
    s.clarity = processor.rawValue ("clarity");
    s.gateDb = processor.rawValue ("gate");
    s.octaveLock = processor.rawValue ("octBias");
    return s;
}

} // namespace renderanalysis
