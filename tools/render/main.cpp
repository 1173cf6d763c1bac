// melvar-render: runs audio files through Melvar offline, exactly as a host
// would, and writes the result. With no arguments it renders a built-in demo.

#include "Arguments.h"
#include "AudioFiles.h"
#include "MidiFiles.h"
#include "OfflineRender.h"
#include "ParameterText.h"
#include "Presets.h"
#include "RenderAnalysis.h"
#include "Snapshot.h"
#include "StateFiles.h"
#include "testkit/SyntheticVoice.h"

#include <iostream>

namespace renderer
{

namespace
{

int fail (const Failure& f)
{
    std::cerr << "melvar-render: " << f.message << std::endl;
    return 1;
}

int run (const juce::StringArray& args)
{
    Options options;
    if (auto f = parseArguments (args, options))
        return fail (*f);

    MelvarProcessor processor;

    if (options.listParameters)
    {
        listParameters (processor);
        return 0;
    }

    if (options.listPresets)
    {
        for (const auto& p : mv::presets())
            std::cout << p.name << "\n";
        return 0;
    }

    if (options.saveStateFile != juce::File())
        if (auto f = checkStateDestination (options.saveStateFile))
            return fail (*f);

    if (options.editorSnapshot != juce::File())
        if (auto f = writeEditorSnapshot (options.editorSnapshot, processor, true))
            return fail (*f);

    if (auto f = applyStateAndPreset (processor, options))
        return fail (*f);

    for (const auto& s : options.settings)
        if (auto f = applySetting (processor, s))
            return fail (*f);

    if (! options.demo && options.input == juce::File())
    {
        if (auto f = writeState (options.saveStateFile, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the state to " << options.saveStateFile.getFullPathName() << std::endl;
        return 0;
    }

    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;

    if (options.demo)
    {
        const auto demo = voice::demoPhrase (sampleRate);
        audio.setSize (1, (int) demo.samples.size());
        audio.copyFrom (0, 0, demo.samples.data(), (int) demo.samples.size());
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        options.input = cwd.getChildFile ("demo-in.wav");
        options.output = cwd.getChildFile ("demo-out.wav");
        if (auto f = writeAudio (options.input, audio, sampleRate, options.floatOutput))
            return fail (*f);
    }
    else if (auto problem = audiofile::read (options.input, audio, sampleRate); problem.isNotEmpty())
        return fail ({ problem });

    // Everything that can be refused is refused before any work is done.
    std::vector<midifile::TimedMidi> midiIn, midiOut;
    if (options.midiInput != juce::File())
        if (auto problem = midifile::read (options.midiInput, sampleRate, midiIn); problem.isNotEmpty())
            return fail ({ problem });
    if (options.midiOutput != juce::File())
        if (auto problem = midifile::checkWritable (options.midiOutput); problem.isNotEmpty())
            return fail ({ problem });

    std::vector<MelvarProcessor::HopReport> hops;
    const bool wantHops = options.report || options.pitchCsv != juce::File();
    if (wantHops)
    {
        hops.reserve ((size_t) audio.getNumSamples() / 64 + 1024);
        processor.setHopListener ([&hops] (const MelvarProcessor::HopReport& h) { hops.push_back (h); });
    }
    const auto input = options.report ? renderanalysis::monoMix (audio) : std::vector<float>();

    const int latency = render (processor, audio, sampleRate, options, midiIn, midiOut);

    if (auto f = writeAudio (options.output, audio, sampleRate, options.floatOutput))
        return fail (*f);

    if (options.midiOutput != juce::File())
        if (auto problem = midifile::write (options.midiOutput, midiOut, sampleRate); problem.isNotEmpty())
            return fail ({ problem });

    if (options.pitchCsv != juce::File())
        if (auto problem = renderanalysis::writePitchCsv (options.pitchCsv, hops, sampleRate); problem.isNotEmpty())
            return fail ({ problem });

    if (options.report)
    {
        const auto output = renderanalysis::monoMix (audio, options.keepLatency ? latency : 0);
        std::cout << renderanalysis::formatReport (
            renderanalysis::sungNotes (hops, input, output, sampleRate, renderanalysis::detectorSettings (processor)));
    }

    if (options.editorSnapshot != juce::File())
    {
        if (auto f = writeEditorSnapshot (options.editorSnapshot, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the editor snapshot to " << options.editorSnapshot.getFullPathName()
                  << std::endl;
    }

    if (options.saveStateFile != juce::File())
    {
        if (auto f = writeState (options.saveStateFile, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the state to " << options.saveStateFile.getFullPathName() << std::endl;
    }

    if (options.demo)
        std::cout << "melvar-render: wrote the demo voice to " << options.input.getFullPathName()
                  << " and Melvar's output to " << options.output.getFullPathName() << " ("
                  << describe (audio, sampleRate) << ")" << std::endl;
    else
        std::cout << "melvar-render: wrote " << options.output.getFullPathName() << " (" << describe (audio, sampleRate)
                  << ")" << std::endl;

    if (options.midiOutput != juce::File())
        std::cout << "melvar-render: wrote " << options.midiOutput.getFullPathName() << " (" << (int) midiOut.size()
                  << " MIDI events)" << std::endl;
    return 0;
}

} // namespace

} // namespace renderer

int main (int argc, char* argv[])
{
    // The processor's parameter state and message-thread objects expect JUCE's
    // basic services; no window is ever opened.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return renderer::run (args);
}
