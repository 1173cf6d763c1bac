#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace testing_support
{

struct RendererRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** A test with a fresh folder of its own (where the renderer runs), removed
    with everything in it once the test is over. */
class FolderTest : public ::testing::Test
{
protected:
    explicit FolderTest (const char* name)
        : folder (juce::File::createTempFile (name))
    {
    }

    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

/** Runs melvar-render in the given folder with the arguments as given (no
    shell expansion), capturing stdout and stderr apart. */
RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args);

/** Writes a WAV file (32-bit float unless told otherwise); false when it cannot. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
               int bitsPerSample = 32);

/** The channels' samples as an audio buffer, to be written as a file. */
juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels);

/** Whether two renders hold the same samples, to the bit; never for empty ones. */
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Reads any audio file the renderer reads; empty when it cannot. */
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate);

} // namespace testing_support
