#include "Batch.h"

#include "AudioFiles.h"
#include "KeyDetection.h"
#include "RenderJob.h"

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace renderer
{

namespace
{

/** The files one input of the batch writes: NAME.wav and, when asked for,
    NAME.csv, NAME.report.txt, NAME.png and NAME.mid beside it. */
JobFiles filesFor (const Options& options, const juce::File& input)
{
    const auto name = input.getFileNameWithoutExtension();
    JobFiles files;
    files.output = options.outDir.getChildFile (name + ".wav");
    if (options.batchPitchCsv)
        files.pitchCsv = options.outDir.getChildFile (name + ".csv");
    if (options.report)
        files.reportFile = options.outDir.getChildFile (name + ".report.txt");
    if (options.batchPlot)
        files.plot = options.outDir.getChildFile (name + ".png");
    if (options.batchNotesOut)
        files.notesOut = options.outDir.getChildFile (name + ".mid");
    return files;
}

/** Processors are made and set up one at a time: that touches the
    framework's process-wide services (its timer thread, its string pool),
    while rendering touches only the processor's own state and runs in
    parallel. */
std::mutex makingProcessors;

/** Renders one input; keyChoice says what --auto-key chose for it. */
std::optional<Failure> renderOne (const Options& options, const juce::File& input, Rendered& rendered,
                                  juce::String& keyChoice)
{
    std::unique_ptr<MelvarProcessor> made;
    {
        const std::lock_guard<std::mutex> lock (makingProcessors);
        made = std::make_unique<MelvarProcessor>();
        if (auto f = configure (*made, options))
            return f;
    }
    auto& processor = *made;

    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    if (auto problem = audiofile::read (input, audio, sampleRate); problem.isNotEmpty())
        return Failure { problem };

    if (options.autoKey)
        keyChoice = applyKey (processor, options, detectKey (processor, audio, sampleRate));

    std::ostringstream unused; // the report goes to its file
    return renderAndWrite (processor, options, filesFor (options, input), audio, sampleRate, unused, rendered);
}

} // namespace

int runBatch (const Options& options)
{
    const auto& inputs = options.inputs;

    if (! options.outDir.isDirectory())
    {
        std::cerr << "melvar-render: cannot write into '" << options.outDir.getFullPathName()
                  << "': the folder does not exist" << std::endl;
        return 1;
    }

    // Settings that cannot be applied fail once, before any file is read.
    {
        MelvarProcessor check;
        if (auto f = configure (check, options))
        {
            std::cerr << "melvar-render: " << f->message << std::endl;
            return 1;
        }
    }

    // Two inputs of the same name would write over each other's output.
    std::map<juce::String, juce::File> byOutput;
    for (const auto& input : inputs)
    {
        const auto output = filesFor (options, input).output.getFullPathName();
        if (auto it = byOutput.find (output); it != byOutput.end())
        {
            std::cerr << "melvar-render: '" << it->second.getFullPathName() << "' and '" << input.getFullPathName()
                      << "' would both be written to '" << output << "'" << std::endl;
            return 1;
        }
        byOutput[output] = input;
    }

    const int total = (int) inputs.size();
    const int threads = juce::jlimit (1, total, options.jobs);
    std::atomic<int> next { 0 }, failed { 0 }, finished { 0 };
    std::mutex printing;

    auto work = [&]
    {
        for (int i = next++; i < total; i = next++)
        {
            const auto& input = inputs[(size_t) i];
            Rendered rendered;
            juce::String keyChoice;
            const auto failure = renderOne (options, input, rendered, keyChoice);

            const std::lock_guard<std::mutex> lock (printing);
            const auto counter = "[" + juce::String (++finished) + "/" + juce::String (total) + "] ";
            if (failure)
            {
                ++failed;
                std::cerr << "melvar-render: " << counter << input.getFullPathName() << ": " << failure->message
                          << std::endl;
            }
            else
                std::cout << "melvar-render: " << counter << "wrote "
                          << filesFor (options, input).output.getFullPathName() << " (" << rendered.description << ")"
                          << (keyChoice.isEmpty() ? "" : "; " + keyChoice) << std::endl;
        }
    };

    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back (work);
    work();
    for (auto& t : pool)
        t.join();

    if (failed > 0)
        std::cerr << "melvar-render: " << failed.load() << " of " << total << " files failed" << std::endl;
    return failed > 0 ? 1 : 0;
}

} // namespace renderer
