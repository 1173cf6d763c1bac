/*
 * Takes one render from settings to written files. The processor has to be configured first,
 * because its target mode, key and detector settings are read again here. Rendering replaces the
 * audio in place while a listener collects the hops, and the notes found from both then feed the
 * report, the notes file and the picture. The first failure ends the job and leaves the files
 * written before it where they are.
 */
#include "RenderJob.h"

#include "MidiFiles.h"
#include "NotesOut.h"
#include "OfflineRender.h"
#include "ParameterText.h"
#include "Plot.h"
#include "RenderAnalysis.h"
#include "StateFiles.h"
#include "WriteBeside.h"

#include "dsp/Modes.h"

namespace renderer
{

std::optional<Failure> configure (MelvarProcessor& processor, const Options& options)
{
    if (auto f = applyStateAndPreset (processor, options))
        return f;
    // Applied in the order given, after state and preset, so a single setting can change what
    // those loaded. A failure stops here with the earlier ones already applied.
    for (const auto& s : options.settings)
        if (auto f = applySetting (processor, s))
            return f;
    return {};
}

namespace
{
std::optional<Failure> writeText (const juce::File& file, const juce::String& text)
{
    // Written without a byte order mark and with plain "\n" line ends.
    const auto outcome = writeStreamBesideThenRename (file, [&text] (juce::OutputStream& stream)
                                                      { return stream.writeText (text, false, false, "\n"); });
    if (outcome == WriteOutcome::written)
        return {};
    return Failure { "cannot write '" + file.getFullPathName() + "'" };
}
} // namespace

std::optional<Failure> renderAndWrite (MelvarProcessor& processor, const Options& options, const JobFiles& files,
                                       juce::AudioBuffer<float>& audio, double sampleRate, std::ostream& reportOut,
                                       Rendered& rendered)
{
    std::vector<midifile::TimedMidi> midiIn, midiOut;
    if (options.midiInput != juce::File())
        if (auto problem = midifile::read (options.midiInput, sampleRate, midiIn); problem.isNotEmpty())
            return Failure { problem };
    // The destinations here and below are checked before rendering, so a bad path costs no render
    // and leaves no other output behind.
    if (files.midiOutput != juce::File())
        if (auto problem = midifile::checkWritable (files.midiOutput); problem.isNotEmpty())
            return Failure { problem };
    const bool plot = files.plot != juce::File();
    if (plot)
        if (auto f = checkPlotDestination (files.plot))
            return f;
    const bool notesOut = files.notesOut != juce::File();
    if (notesOut)
        if (auto f = checkNotesDestination (files.notesOut))
            return f;
    // With the MIDI target a file of no notes would leave the voice as it is.
    if (options.midiInput != juce::File() &&
        mv::targetModeOf ((int) processor.rawValue ("targetMode")) == mv::TargetMode::midi &&
        std::none_of (midiIn.begin(), midiIn.end(), [] (const midifile::TimedMidi& e) { return e.message.isNoteOn(); }))
        return Failure { "'" + options.midiInput.getFullPathName() +
                         "' holds no notes: with the MIDI target nothing would be sung" };

    std::vector<MelvarProcessor::HopReport> hops;
    // The report, the picture and the notes file all need sung notes, and so the pitch
    // measurement. The pitch CSV needs just the hops, so on its own it skips that work.
    const bool wantNotes = options.report || plot || notesOut;
    const bool wantHops = wantNotes || files.pitchCsv != juce::File();
    if (wantHops)
    {
        // Room for one hop per 64 samples and some spare, to avoid regrowing during the render:
        // 480000 samples reserve 8524 entries.
        hops.reserve ((size_t) audio.getNumSamples() / 64 + 1024);
        processor.setHopListener ([&hops] (const MelvarProcessor::HopReport& h) { hops.push_back (h); });
    }
    // Has to be mixed before the render, which overwrites the buffer with the output.
    const auto input = wantNotes ? renderanalysis::monoMix (audio) : std::vector<float>();

    const int latency = render (processor, audio, sampleRate, options, midiIn, midiOut);

    if (files.output != juce::File())
        if (auto f = writeAudio (files.output, audio, sampleRate, options.floatOutput))
            return f;

    if (files.midiOutput != juce::File())
        if (auto problem = midifile::write (files.midiOutput, midiOut, sampleRate); problem.isNotEmpty())
            return Failure { problem };

    if (files.pitchCsv != juce::File())
        if (auto problem = renderanalysis::writePitchCsv (files.pitchCsv, hops, sampleRate); problem.isNotEmpty())
            return Failure { problem };

    // The sung notes, for the report and the plot, with the input and the
    // output measured on the audio.
    renderanalysis::MeasuredTake measured;
    std::vector<renderanalysis::SungNote> notes;
    if (wantNotes)
    {
        // When the latency is kept, the buffer still starts with it, so the mix begins that many
        // samples in; otherwise it begins at 0. Either way the output lines up with the input and
        // the hops. It is taken from the buffer, not read back from the written file.
        const auto output = renderanalysis::monoMix (audio, options.keepLatency ? latency : 0);
        measured =
            renderanalysis::measureTake (input, output, sampleRate, renderanalysis::detectorSettings (processor));
        notes = renderanalysis::sungNotes (hops, measured, sampleRate);
    }

    if (options.report)
    {
        const auto report = renderanalysis::formatReport (notes);
        // Without a report file the text goes to the caller's stream.
        if (files.reportFile != juce::File())
        {
            if (auto f = writeText (files.reportFile, report))
                return f;
        }
        else
            reportOut << report;
    }

    if (notesOut)
    {
        // The spacing of the first two reports stands for all of them: 480 samples at 48000 Hz
        // give 0.01 s. With fewer than two hops there is no spacing to take, and it is 0.
        const double hopSeconds = hops.size() >= 2 ? (double) (hops[1].sample - hops[0].sample) / sampleRate : 0.0;
        const int reported = processor.getLatencySamples();
        const auto taken = takeNotes ({ notes, hopSeconds, reported, input, measured.input, audio,
                                        options.keepLatency ? reported : 0, sampleRate });
        NotesFileSettings settings;
        settings.tempo = options.tempo;
        // Key and scale decide the target only in scale mode, so in the other modes the key
        // signature keeps its default.
        if (mv::targetModeOf ((int) processor.rawValue ("targetMode")) == mv::TargetMode::scale)
            settings.keySignature =
                keySignatureOf ((int) processor.rawValue ("key"), (int) processor.rawValue ("scale"));
        if (auto f = writeNotes (files.notesOut, taken, settings))
            return f;
        rendered.notesWritten = (int) taken.size();
    }

    // Last, so that no picture is left of a render that failed.
    if (plot)
        if (auto f = writePlot (files.plot, gatherPlot (hops, measured.output, std::move (notes), midiIn, processor,
                                                        latency, audio.getNumSamples(), sampleRate)))
            return f;

    // These two are filled in only when everything has succeeded, whereas the note count is set as
    // soon as the notes file is written.
    rendered.description = describe (audio, sampleRate);
    rendered.midiEventsSent = (int) midiOut.size();
    return {};
}

} // namespace renderer
