/*
 * Lets a test drive the command-line renderer as a separate process and check the audio it writes.
 * A test builds samples with bufferOf, saves them with writeWav, names the files in the arguments
 * of runRenderer, then loads the result with readAudioFile and compares it through sameSamples.
 * The functions share no state: what passes between them lies in files on disk.
 */
#include "RendererRun.h"

#include "Compat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <sys/wait.h>

namespace testing_support
{

RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args)
{
    const auto errFile = folder.getChildFile ("stderr.txt");
    const auto outFile = folder.getChildFile ("stdout.txt");
    // Closes the quotes, adds an escaped quote and opens them again, so it's becomes 'it'\''s' and
    // the shell expands nothing inside.
    auto quote = [] (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; };
    juce::String command = "cd " + quote (folder.getFullPathName()) + " && " + quote (MELVAR_RENDER_PATH);
    for (const auto& a : args)
        command << " " << quote (a);
    command << " >" << quote (outFile.getFullPathName()) << " 2>" << quote (errFile.getFullPathName());

    RendererRun run;
    // std::system returns a wait status, not the exit code; WEXITSTATUS takes the code out of it.
    run.exitCode = WEXITSTATUS (std::system (command.toRawUTF8()));
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = mv::compat::createWavWriter (stream, sampleRate, audio.getNumChannels(), bitsPerSample);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
{
    // The first channel sets the length, so every other channel must hold at least as many
    // samples.
    juce::AudioBuffer<float> audio ((int) channels.size(), channels.empty() ? 0 : (int) channels[0].size());
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        audio.copyFrom (ch, 0, channels[(size_t) ch].data(), audio.getNumSamples());
    return audio;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels() || a.getNumSamples() == 0)
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    // Set only once a reader exists: on failure the caller's value stays as it was.
    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace testing_support
