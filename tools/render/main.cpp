// melvar-render: runs audio files through Melvar offline, exactly as a host
// would, and writes the result. With no arguments it renders a built-in demo.

#include "Arguments.h"
#include "AudioFiles.h"
#include "Batch.h"
#include "KeyDetection.h"
#include "OfflineRender.h"
#include "ParameterText.h"
#include "Presets.h"
#include "RenderJob.h"
#include "Snapshot.h"
#include "StateFiles.h"
#include "testkit/SyntheticVoice.h"

#include <iostream>

namespace renderer
{

namespace
{

// Sends the message to stderr, apart from the results on stdout, and returns the exit status, so
// that callers can write return fail (...).
int fail (const Failure& f)
{
    std::cerr << "melvar-render: " << f.message << std::endl;
    return 1;
}

// Takes the run from the cheapest work to the dearest: requests that need no processor, listings,
// destination checks, configuration, then audio, render and side files. Each stage that answers
// the request returns 0 at once, and the first Failure ends the run with 1, so files written by
// earlier stages stay on disk.
int run (const juce::StringArray& args)
{
    Options options;
    if (auto f = parseArguments (args, options))
        return fail (*f);

    if (options.help || options.version)
    {
        std::cout << (options.help ? usageText() : "melvar-render " MELVAR_VERSION "\n");
        return 0;
    }

    // Batch mode leaves before the single processor below is built; runBatch gets only the
    // options.
    if (options.outDir != juce::File())
        return runBatch (options);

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

    // Both destinations are tested before anything is configured or rendered. The tests run again
    // at writing time, because a folder can vanish during a long render.
    if (options.saveStateFile != juce::File())
        if (auto f = checkStateDestination (options.saveStateFile))
            return fail (*f);

    if (options.editorSnapshot != juce::File())
        if (auto f = writeEditorSnapshot (options.editorSnapshot, processor, true))
            return fail (*f);

    if (auto f = configure (processor, options))
        return fail (*f);

    // With neither a demo nor an input there is nothing to render, so the configured state is
    // written out and the run ends here.
    if (! options.demo && options.input == juce::File())
    {
        if (auto f = writeState (options.saveStateFile, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the state to " << options.saveStateFile.getFullPathName() << std::endl;
        return 0;
    }

    juce::AudioBuffer<float> audio;
    // The demo phrase is made at this rate and its input file written at it.
    double sampleRate = 48000.0;

    if (options.demo)
    {
        const auto demo = voice::demoPhrase (sampleRate);
        audio.setSize (1, (int) demo.samples.size());
        audio.copyFrom (0, 0, demo.samples.data(), (int) demo.samples.size());
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        // Storing the demo's paths in the options lets the later steps treat it like a run with
        // named files. The job's file list must therefore be filled after this point.
        options.input = cwd.getChildFile ("demo-in.wav");
        options.output = cwd.getChildFile ("demo-out.wav");
        if (auto f = writeAudio (options.input, audio, sampleRate, options.floatOutput))
            return fail (*f);
    }
    else if (auto problem = audiofile::read (options.input, audio, sampleRate); problem.isNotEmpty())
        return fail ({ problem });

    // Detection alone prints its verdict and stops before the render, so no audio output is
    // written.
    if (options.detectKey)
    {
        std::cout << describeVerdict (detectKey (processor, audio, sampleRate));
        return 0;
    }
    // Detection hears the whole input first, and its key is applied before renderAndWrite gets the
    // processor.
    if (options.autoKey)
        std::cout << "melvar-render: " << applyKey (processor, options, detectKey (processor, audio, sampleRate))
                  << std::endl;

    // Learn listens from the first hop of the render on, as in a host.
    if (options.learn)
        processor.keyLearning.setLearning (true);

    // Only the destinations are copied here; the audio itself is passed to renderAndWrite
    // separately, already loaded.
    JobFiles files;
    files.output = options.output;
    files.midiOutput = options.midiOutput;
    files.pitchCsv = options.pitchCsv;
    files.plot = options.plot;
    files.notesOut = options.notesOut;
    Rendered rendered;
    if (auto f = renderAndWrite (processor, options, files, audio, sampleRate, std::cout, rendered))
        return fail (*f);

    // Swaps the verdict's usual prefix for one that marks it as learned during the render; text
    // without that prefix would print unchanged.
    if (options.learn)
        std::cout
            << describeVerdict (processor.keyLearning.verdict()).replace ("melvar-render: ", "melvar-render: learned ");

    // Drawn from the processor that has just rendered, since a fresh one would have no history to
    // show.
    if (options.editorSnapshot != juce::File())
    {
        if (auto f = writeEditorSnapshot (options.editorSnapshot, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the editor snapshot to " << options.editorSnapshot.getFullPathName()
                  << std::endl;
    }

    // Saved after the render, from the same processor, so the file holds the state as the run left
    // it.
    if (options.saveStateFile != juce::File())
    {
        if (auto f = writeState (options.saveStateFile, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the state to " << options.saveStateFile.getFullPathName() << std::endl;
    }

    // The demo reports both files it made. Another run names its audio only when an output was
    // requested, so one that asked just for notes or MIDI skips this line.
    if (options.demo)
        std::cout << "melvar-render: wrote the demo voice to " << options.input.getFullPathName()
                  << " and Melvar's output to " << options.output.getFullPathName() << " (" << rendered.description
                  << ")" << std::endl;
    else if (options.output != juce::File())
        std::cout << "melvar-render: wrote " << options.output.getFullPathName() << " (" << rendered.description << ")"
                  << std::endl;

    if (options.notesOut != juce::File())
        std::cout << "melvar-render: wrote " << rendered.notesWritten << " notes to "
                  << options.notesOut.getFullPathName() << std::endl;

    if (options.midiOutput != juce::File())
        std::cout << "melvar-render: wrote " << options.midiOutput.getFullPathName() << " (" << rendered.midiEventsSent
                  << " MIDI events)" << std::endl;
    if (options.plot != juce::File())
        std::cout << "melvar-render: wrote the plot to " << options.plot.getFullPathName() << std::endl;
    return 0;
}

} // namespace

} // namespace renderer

// The initialiser outlives the processor, which is local to run() and so is destroyed before
// JUCE's services shut down.
int main (int argc, char* argv[])
{
    // The processor's parameter state and message-thread objects expect JUCE's
    // basic services; no window is ever opened.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return renderer::run (args);
}
