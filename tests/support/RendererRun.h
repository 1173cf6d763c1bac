#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace testing_support
{

struct RendererRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs melvar-render in the given folder with the arguments as given (no
    shell expansion), capturing stdout and stderr apart. */
RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args);

/** Writes a WAV file (32-bit float unless told otherwise); false when it cannot. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
               int bitsPerSample = 32);

/** Reads any audio file the renderer reads; empty when it cannot. */
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate);

} // namespace testing_support
