/*
 * Runs the renderer on WAV files in a folder and checks its exit code, its two text streams and
 * the audio it leaves there. The fixture writes a known stereo in.wav before each test; a test
 * then calls runRenderer with an argument list and reads any result back with readAudioFile.
 * Covered are sample alignment, a run without arguments, rejected arguments, parameter values
 * given as text, the parameter listing, and repeated renders that must agree sample for sample.
 */
#include <gtest/gtest.h>

#include "support/RendererRun.h"
#include "testkit/Signals.h"
#include "testkit/SyntheticVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{

using testing_support::bufferOf;
using testing_support::readAudioFile;
using testing_support::runRenderer;
using testing_support::writeWav;

class Renderer : public testing_support::FolderTest
{
protected:
    Renderer()
        : FolderTest ("melvar-render-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();

        // The channels differ in pitch and level, so swapped or merged channels cannot pass a
        // per-channel comparison. Each holds 44100 / 2 = 22050 samples, half a second.
        input = bufferOf (
            { signals::sine (220.0, 0.4f, 44100 / 2, 44100.0), signals::sine (330.0, 0.2f, 44100 / 2, 44100.0) });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its input file.
        ASSERT_TRUE (writeWav (folder.getChildFile ("in.wav"), input, 44100.0));
    }

    juce::AudioBuffer<float> input;
};

} // namespace

TEST_F (Renderer, RoundTripKeepsRateChannelsLengthAndAlignment)
{
    // 300 does not divide 22050: 73 full blocks leave 150 samples over, so a short last block is
    // covered too. The 1e-5 tolerance below needs --float, as rounding to 16 bits alone can be off
    // by about 1.5e-5.
    const auto run = runRenderer (
        folder, { "in.wav", "out.wav", "--float", "--block", "300", "--set", "outGain=-6", "--set", "mix=0" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    double rate = 0.0;
    const auto out = readAudioFile (folder.getChildFile ("out.wav"), rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), input.getNumSamples());

    // With the dry path alone, past the gain and mix ramps, the output is the
    // input at -6 dB, sample for sample: the latency is compensated exactly.
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    // The gain is about 0.501. A slip of a single sample would move the 220 Hz channel by up to
    // 0.501 * 0.4 * 2 pi * 220 / 44100, about 0.006, which is hundreds of times the tolerance.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2000; i < out.getNumSamples(); i += 37)
            ASSERT_NEAR (out.getSample (ch, i), gain * input.getSample (ch, i), 1e-5f) << ch << " " << i;

    EXPECT_FALSE (folder.getChildFile (".out.wav.part").exists());
}

TEST_F (Renderer, DemoWritesBothFilesAndSaysSo)
{
    const auto run = runRenderer (folder, {});
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("demo-in.wav"));
    EXPECT_TRUE (run.out.contains ("demo-out.wav"));
    double rate = 0.0;
    EXPECT_GT (readAudioFile (folder.getChildFile ("demo-in.wav"), rate).getNumSamples(), 48000);
    EXPECT_GT (readAudioFile (folder.getChildFile ("demo-out.wav"), rate).getNumSamples(), 48000);
}

TEST_F (Renderer, BadArgumentsFailWithOneClearLineAndWriteNothing)
{
    juce::AudioBuffer<float> six (6, 100);
    // JUCE does not initialise the samples of a newly sized buffer.
    six.clear();
    ASSERT_TRUE (writeWav (folder.getChildFile ("six.wav"), six, 48000.0));
    folder.getChildFile ("empty.wav").create();
    folder.getChildFile ("text.wav").replaceWithText ("not audio at all");

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    // The block sizes 0 and 65537 sit just outside both ends of the accepted range. Each text is
    // only a fragment that the error output must contain, so the rest of a message can be reworded
    // freely.
    const Case cases[] = {
        { { "missing.wav", "out.wav" }, "no such file" },
        { { "empty.wav", "out.wav" }, "empty.wav" },
        { { "text.wav", "out.wav" }, "text.wav" },
        { { "six.wav", "out.wav" }, "mono and stereo" },
        { { "in.wav", "no/such/folder/out.wav" }, "cannot write" },
        { { "in.wav", "out.wav", "--block", "0" }, "1 to 65536" },
        { { "in.wav", "out.wav", "--block", "65537" }, "1 to 65536" },
        { { "in.wav", "out.wav", "--block", "many" }, "1 to 65536" },
        { { "in.wav", "out.wav", "--set", "bogus=1" }, "valid IDs are key, scale" },
        { { "in.wav", "out.wav", "--set", "speed=fast" }, "not a number" },
        { { "in.wav", "out.wav", "--set", "scale=Klingon" }, "Minor Pentatonic" },
        { { "in.wav", "out.wav", "--set", "hardMode=maybe" }, "on, off" },
        { { "in.wav", "out.wav", "--set", "speed" }, "ID=VALUE" },
        { { "in.wav", "out.wav", "--frobnicate" }, "unknown option" },
        { { "in.wav" }, "expected an input and an output" },
    };

    // The cases share one folder, so an out.wav left behind by one would fail the later ones as
    // well. Look at the first failing case first.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runRenderer (folder, c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.startsWith ("melvar-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

TEST_F (Renderer, SetAcceptsWhatAUserSeesAndSaysWhenItClamps)
{
    // Choices are given by their visible names, and the one with a space travels as a single
    // argument. The speed of 900 lies above the maximum of 500, which earns a message on the error
    // stream but still exit code 0, unlike the rejected values above.
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--set", "scale=Minor Pentatonic", "--set", "key=D#",
                                            "--set", "hardMode=on", "--set", "range=3", "--set", "speed=900" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("clamped to 500")) << run.err;
}

TEST_F (Renderer, ListsEveryParameterInHostOrder)
{
    const auto run = runRenderer (folder, { "--list-parameters" });
    ASSERT_EQ (run.exitCode, 0);
    juce::StringArray lines;
    lines.addLines (run.out.trim());
    // Adding a parameter changes this count, and inserting one before the end also shifts the row
    // numbers checked below.
    ASSERT_EQ (lines.size(), 49);
    EXPECT_EQ (lines[0], "0\tkey\tKey\tchoice\t0\t11\t1\t1\t0\t\tC|C#|D|D#|E|F|F#|G|G#|A|A#|B");
    // The final tab belongs to the row: the last column, which holds the choices for key, is
    // present but empty for a float.
    EXPECT_EQ (lines[16], "16\tspeed\tSpeed\tfloat\t0\t500\t0.1\t0.35\t20\tms\t");
    EXPECT_TRUE (lines[47].startsWith ("47\tmidiOut\tMIDI Out\tbool"));
    EXPECT_TRUE (lines[48].startsWith ("48\tlive\tLive\tbool"));
}

TEST_F (Renderer, EveryProcessAndEveryBlockSizeRendersTheSameSamples)
{
    // A sung phrase with vibrato, jitter, legato changes and a rest, so that
    // every decision of the analysis and the corrector is taken many times.
    auto settings = voice::voiceOf (voice::Register::high, voice::Vowel::a, 48000.0, 5);
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 25.0f;
    settings.glideSeconds = 0.06;
    settings.jitter = 0.004f;
    settings.breath = 0.01f;
    // Each note gives start, duration, MIDI note and cents off. The first three touch (0.05 + 0.6
    // = 0.65, 0.65 + 0.5 = 1.15); the third ends at 1.55, leaving a rest of 0.35 s before the
    // last.
    const auto sung = voice::sing ({ { 0.05, 0.6, 64.0f, 30.0f },
                                     { 0.65, 0.5, 69.0f, -20.0f },
                                     { 1.15, 0.4, 62.0f, 40.0f },
                                     { 1.9, 0.6, 67.0f, -35.0f } },
                                   settings, 2.6);
    const auto mono = bufferOf ({ sung.samples });
    ASSERT_TRUE (writeWav (folder.getChildFile ("sung.wav"), mono, 48000.0));

    struct Case
    {
        const char* name;
        juce::StringArray settingsArguments;
    };
    const Case cases[] = { { "defaults", {} },
                           { "Hard Tune, Precise, shifted formants",
                             { "--set", "hardMode=on", "--set", "quality=Precise", "--set", "formant=2", "--set",
                               "transpose=-3" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> reference;
        // The first 512 makes the reference and the second repeats it unchanged, so a difference
        // there comes from the run itself and not from the block size.
        for (const char* block : { "512", "512", "1", "4096" })
        {
            juce::StringArray arguments { "sung.wav", "out.wav", "--float", "--block", block };
            arguments.addArray (c.settingsArguments);
            const auto run = runRenderer (folder, arguments);
            ASSERT_EQ (run.exitCode, 0) << run.err;

            double rate = 0.0;
            const auto out = readAudioFile (folder.getChildFile ("out.wav"), rate);
            ASSERT_EQ (out.getNumSamples(), mono.getNumSamples());
            if (reference.getNumSamples() == 0)
            {
                reference = out;
                continue;
            }
            // Equality is exact, with no tolerance. Counting gives one failure with the extent of
            // the damage instead of one per sample.
            int differing = 0;
            for (int i = 0; i < out.getNumSamples(); ++i)
                differing += out.getSample (0, i) != reference.getSample (0, i) ? 1 : 0;
            EXPECT_EQ (differing, 0) << "block " << block << ": samples differing from the first render";
        }
    }
}
