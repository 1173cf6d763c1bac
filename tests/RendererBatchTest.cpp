/*
 * Checks the renderer's batch mode, where several inputs go to one output folder, by running it on
 * real takes and on one file that holds no audio. The first test renders a batch and then each
 * good take alone, and compares the samples and reports of the two, so a batch must neither change
 * a result nor let one failure stop the rest. The second feeds it command lines that have to be
 * refused and checks that the output folder stays empty.
 */
#include <gtest/gtest.h>

#include "support/RendererRun.h"
#include "testkit/SyntheticVoice.h"

namespace
{

using testing_support::bufferOf;
using testing_support::readAudioFile;
using testing_support::runRenderer;
using testing_support::sameSamples;
using testing_support::writeWav;

class RendererBatch : public testing_support::FolderTest
{
protected:
    RendererBatch()
        : FolderTest ("melvar-batch-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();
        // The folder has to be there before a run: an --out-dir that does not exist is refused, as
        // the second test checks.
        folder.getChildFile ("out").createDirectory();

        // Two short sung takes, one mono and one stereo, and a file that is not audio.
        const auto low = voice::sing ({ { 0.05, 0.5, 48.3f, 0.0f }, { 0.6, 0.5, 51.8f, 0.0f } },
                                      voice::voiceOf (voice::Register::low, voice::Vowel::a, 48000.0, 3), 1.2);
        const auto high = voice::sing ({ { 0.05, 0.8, 64.4f, 20.0f } },
                                       voice::voiceOf (voice::Register::high, voice::Vowel::o, 44100.0, 4), 1.0);
        auto quieter = high.samples;
        // Halving one side makes the two channels differ, so exchanged channels would not go
        // unnoticed in the sample comparison.
        for (auto& x : quieter)
            x *= 0.5f;
        ASSERT_TRUE (writeWav (folder.getChildFile ("low.wav"), bufferOf ({ low.samples }), 48000.0));
        ASSERT_TRUE (writeWav (folder.getChildFile ("high.wav"), bufferOf ({ high.samples, quieter }), 44100.0));
        ASSERT_TRUE (folder.getChildFile ("damaged.wav").replaceWithText ("RIFF, but no audio in it"));
    }

    juce::AudioBuffer<float> read (const juce::String& name) const
    {
        double rate = 0.0;
        return readAudioFile (folder.getChildFile (name), rate);
    }
};

} // namespace

TEST_F (RendererBatch, ADamagedInputFailsClearlyWhileTheOthersRenderAsSingleRunsDo)
{
    // With --out-dir, --pitch-csv takes no value: low.wav after it is already the first of the
    // three inputs. The damaged file stands between the good ones, so high.wav shows that the work
    // goes on after it.
    const auto batch = runRenderer (folder, { "--out-dir", "out", "--jobs", "2", "--float", "--preset", "Hard Tune",
                                              "--report", "--pitch-csv", "low.wav", "damaged.wav", "high.wav" });
    // One failed file is enough for exit code 1, even though the other two are rendered.
    EXPECT_EQ (batch.exitCode, 1);
    EXPECT_TRUE (batch.err.contains ("damaged.wav")) << batch.err;
    EXPECT_TRUE (batch.err.contains ("1 of 3 files failed")) << batch.err;
    EXPECT_EQ (juce::StringArray::fromLines (batch.out.trim()).size(), 2) << batch.out;
    EXPECT_FALSE (folder.getChildFile ("out/damaged.wav").exists());

    for (const auto* name : { "low", "high" })
    {
        SCOPED_TRACE (name);
        // The same settings as in the batch, or the samples could not match. --pitch-csv is left
        // out because a single run wants a file name after it.
        const auto single = runRenderer (folder, { juce::String (name) + ".wav", juce::String (name) + "-single.wav",
                                                   "--float", "--preset", "Hard Tune", "--report" });
        ASSERT_EQ (single.exitCode, 0) << single.err;
        EXPECT_TRUE (
            sameSamples (read (juce::String ("out/") + name + ".wav"), read (juce::String (name) + "-single.wav")));

        // The report and the detector's rows are written beside each output.
        const auto report = folder.getChildFile (juce::String ("out/") + name + ".report.txt").loadFileAsString();
        // An empty text is contained in any other, so without this check a missing report would
        // pass the next one.
        EXPECT_TRUE (report.isNotEmpty());
        EXPECT_TRUE (single.out.contains (report.trim()));
        EXPECT_TRUE (
            folder.getChildFile (juce::String ("out/") + name + ".csv").loadFileAsString().startsWith ("time"));
    }
}

TEST_F (RendererBatch, WhatCannotWorkIsRefusedBeforeAnythingIsRendered)
{
    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "--out-dir", "missing", "low.wav" }, "does not exist" },
        { { "--out-dir", "out" }, "at least one input" },
        { { "--out-dir", "out", "--jobs", "0", "low.wav" }, "from 1 to 256" },
        { { "--jobs", "2", "low.wav", "x.wav" }, "--out-dir" },
        { { "--out-dir", "out", "--midi-out", "x.mid", "low.wav" }, "does not go with --out-dir" },
        { { "--out-dir", "out", "low.wav", "sub/low.wav" }, "would both be written" },
        { { "--out-dir", "out", "--set", "speed=fast", "low.wav", "high.wav" }, "speed" },
    };
    folder.getChildFile ("sub").createDirectory();
    // The copy makes sub/low.wav a real input, so that run can fail only over the clash of names.
    folder.getChildFile ("low.wav").copyFileTo (folder.getChildFile ("sub/low.wav"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runRenderer (folder, c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        // The cases share one folder, so a file left by one of them would fail the later ones too.
        EXPECT_EQ (folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}
