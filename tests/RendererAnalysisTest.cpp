/*
 * Runs the renderer on a synthetic take of two notes and checks the two ways it tells what it
 * heard: a CSV with one row per analysis hop and a printed report with one line per sung note. The
 * fixture writes the take into its folder before each test, so the expected figures follow from
 * the notes and cents given in SetUp. The last test names a CSV path in a folder that was not
 * created and expects an error instead of a result.
 */
#include <gtest/gtest.h>

#include "support/RendererRun.h"
#include "testkit/SyntheticVoice.h"

using testing_support::runRenderer;

namespace
{

class RendererAnalysis : public testing_support::FolderTest
{
protected:
    RendererAnalysis()
        : FolderTest ("melvar-analysis-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();

        // Two notes sung sharp and flat, with a breath between them.
        auto settings = voice::voiceOf (voice::Register::high, voice::Vowel::a, 48000.0, 11);
        // Each note is start, length, MIDI note and cents off: E4 from 0.1 to 0.7 s, then G4 from
        // 0.9 to 1.5 s.
        const auto sung = voice::sing ({ { 0.1, 0.6, 64.0f, 30.0f }, { 0.9, 0.6, 67.0f, -35.0f } }, settings);
        ASSERT_TRUE (testing_support::writeWav (folder.getChildFile ("in.wav"),
                                                testing_support::bufferOf ({ sung.samples }), 48000.0));
    }
};

} // namespace

TEST_F (RendererAnalysis, PitchCsvHasOneRowPerHopWithWhatTheDetectorHeard)
{
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--pitch-csv", "hops.csv", "--set", "range=Alto" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::StringArray lines;
    // Without the trim, a line break at the end of the file would add an empty line and make the
    // hop count one too high.
    lines.addLines (folder.getChildFile ("hops.csv").loadFileAsString().trim());
    EXPECT_EQ (
        lines[0],
        "time_s,detected_hz,detected_note,clarity,level,hf_ratio,voiced,detected,target_note,output_note,pull_st");

    // Balanced quality analyses every 128 samples, over the 1.75 s of input
    // and the tail that pushes the latency (1002 samples for "Alto") out.
    const int hops = lines.size() - 1;
    // (84000 + 1002) / 128 is 664.08; the cast drops the part hop, which leaves 664 rows.
    EXPECT_EQ (hops, (int) ((1.75 * 48000 + 1002) / 128));

    // In the middle of the first note: voiced, about 30 cents above E4,
    // with the target on E4 and the output pulled onto it.
    bool sawMiddle = false;
    for (int i = 1; i < lines.size(); ++i)
    {
        juce::StringArray f;
        f.addTokens (lines[i], ",", "");
        ASSERT_EQ (f.size(), 11) << lines[i];
        if (f[0].getDoubleValue() > 0.45 && f[0].getDoubleValue() < 0.5)
        {
            sawMiddle = true;
            EXPECT_EQ (f[6], "1");
            // 30 cents are 0.3 of a semitone: 64.3 heard, 64.0 sung out, hence a pull of -0.3.
            EXPECT_NEAR (f[2].getFloatValue(), 64.3f, 0.05f);
            EXPECT_NEAR (f[8].getFloatValue(), 64.0f, 0.01f);
            EXPECT_NEAR (f[9].getFloatValue(), 64.0f, 0.05f);
            EXPECT_NEAR (f[10].getFloatValue(), -0.3f, 0.05f);
        }
    }
    // Had no row fallen between 0.45 and 0.5 s, the checks in the loop would have been skipped
    // without a failure.
    EXPECT_TRUE (sawMiddle);
}

TEST_F (RendererAnalysis, ReportListsEachSungNoteWithItsDeviationBeforeAndAfter)
{
    const auto run =
        runRenderer (folder, { "in.wav", "out.wav", "--report", "--preset", "Hard Tune", "--set", "range=Alto" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::StringArray lines;
    lines.addLines (run.out.trim());
    ASSERT_GE (lines.size(), 3);
    EXPECT_TRUE (lines[0].startsWith ("start (s)  note"));

    auto columns = [] (const juce::String& line)
    {
        juce::StringArray f;
        f.addTokens (line, " ", "");
        // Runs of spaces split into empty fields, which would shift the column numbers used below.
        f.removeEmptyStrings();
        return f; // start, note, input, "ct", output, "ct"
    };
    const auto first = columns (lines[1]), second = columns (lines[2]);
    EXPECT_EQ (first[1], "E4");
    EXPECT_EQ (second[1], "G4");
    EXPECT_NEAR (first[0].getDoubleValue(), 0.1, 0.1);
    EXPECT_NEAR (first[2].getFloatValue(), 30.0f, 3.0f);
    EXPECT_NEAR (second[2].getFloatValue(), -35.0f, 3.0f);
    EXPECT_LT (std::abs (first[4].getFloatValue()), 3.0f);
    EXPECT_LT (std::abs (second[4].getFloatValue()), 3.0f);
}

TEST_F (RendererAnalysis, UnwritablePitchCsvIsAClearError)
{
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--pitch-csv", "no/such/folder/hops.csv" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("cannot write the pitch CSV")) << run.err;
}
