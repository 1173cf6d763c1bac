/*
 * Runs the key finder at three depths: whole synthetic melodies through analysis::hearKey,
 * hand-made evidence through mv::judgeKey, and hand-made held notes through mv::weighNotes. A last
 * test runs the renderer on WAV files and reads back the state it saved, to see which key and
 * scale it rendered with. A verdict carries a doubt and a ranked list of candidates, and the best
 * candidate counts as an answer when the verdict is clear. Keys are pitch classes counted from C,
 * and scales are rows of mv::scales().
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/KeyFinder.h"
#include "dsp/Scales.h"
#include "support/RendererRun.h"
#include "support/SavedState.h"
#include "support/SungMelodies.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/Signals.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double rate = 22050.0;
// Rows of mv::scales(), compared directly with the scale of a ranked candidate. Reordering that
// table breaks these, and also the bare 2 and 3 in the renderer test below.
constexpr int majorRow = 1, naturalMinorRow = 2;

using testing_support::speechLikeGlide;

testing_support::SungMelody sungMelody (int i)
{
    return testing_support::sungMelody (i, rate);
}

std::string nameOf (int key, int scale)
{
    // Neither index is checked here, so a key of -1 must be kept out by the caller: cast to size_t
    // it would point far past the table. Key 9 with row 2 gives "A Natural Minor".
    return std::string (mv::keyNames[(size_t) key]) + " " + mv::scales()[(size_t) scale].name;
}

mv::KeyEvidence evidenceOf (std::array<float, 12> weights, int heldNotes, double heldSeconds, double voicedSeconds)
{
    mv::KeyEvidence e;
    e.weights = weights;
    e.heldNotes = heldNotes;
    e.heldSeconds = heldSeconds;
    e.voicedSeconds = voicedSeconds;
    return e;
}

} // namespace

TEST (KeyFinder, SungMelodiesInEveryMajorAndMinorKeyAreFoundAndTheirNotesAllowed)
{
    // The first count is the looser one: A minor heard as C major still allows every sung note, so
    // it adds to allowed but not to own.
    int allowed = 0, own = 0;
    std::string table;
    for (int i = 0; i < 24; ++i)
    {
        const auto m = sungMelody (i);
        const auto verdict = analysis::hearKey (m.samples, rate);
        // This text and the two false flags stand when the verdict is in doubt, so such a melody
        // counts as a miss in both tallies.
        std::string found = "no clear key (" + std::string (mv::describeDoubt (verdict.doubt)) + ")";
        bool allAllowed = false, isOwn = false;
        float confidence = 0.0f;
        if (verdict.clear())
        {
            const auto& best = verdict.ranked.front();
            mv::NoteMap map;
            map.key = best.key;
            // The mask is the same for every key, so its bits count semitones from the tonic; the
            // tonic itself goes in through map.key.
            for (int d = 0; d < 12; ++d)
                map.notes[(size_t) d] = ((mv::scales()[(size_t) best.scale].mask >> d) & 1u) != 0;
            allAllowed = std::all_of (m.notes.begin(), m.notes.end(),
                                      [&map] (const voice::Note& n) { return map.allows ((int) n.midiNote % 12); });
            // Both the tonic and the scale row must match here; a relative key fails on both.
            isOwn = best.key == m.key && best.scale == (m.minor ? naturalMinorRow : majorRow);
            found = nameOf (best.key, best.scale);
            confidence = best.confidence;
        }
        allowed += allAllowed ? 1 : 0;
        own += isOwn ? 1 : 0;
        char line[160];
        std::snprintf (line, sizeof line, "[ figures  ] %-18s %2zu notes: %-18s confidence %.2f, %s\n",
                       nameOf (m.key, m.minor ? naturalMinorRow : majorRow).c_str(), m.notes.size(), found.c_str(),
                       confidence, allAllowed ? "every note allowed" : "NOT every note allowed");
        table += line;
    }
    std::printf ("%s", table.c_str());
    // One melody of the 24 may have a note shut out, and four may be given another key. The table
    // goes into the failure message, so it shows which ones.
    EXPECT_GE (allowed, 23) << table;
    EXPECT_GE (own, 20) << table;
}

TEST (KeyFinder, SilenceNoiseAndASpeechLikeGlideHaveNoClearKey)
{
    const std::pair<const char*, std::vector<float>> cases[] = {
        { "silence", std::vector<float> ((size_t) (3 * rate), 0.0f) },
        { "noise", signals::whiteNoise (0.2f, (size_t) (3 * rate), 5) },
        { "speech-like glide", speechLikeGlide (rate) },
    };
    for (const auto& [what, samples] : cases)
    {
        const auto verdict = analysis::hearKey (samples, rate);
        // The name is worked out only if the check fails. It reads the first candidate of a
        // doubtful verdict, which relies on the ranking being filled even then, as the judgement
        // test below requires.
        EXPECT_FALSE (verdict.clear()) << what << ": " << nameOf (verdict.ranked[0].key, verdict.ranked[0].scale);
    }
}

// The judgement on its own, from weights per pitch class (C first).
TEST (KeyFinder, AKeyNeedsHeldNotesOfSeveralPitchesThatFitOneScale)
{
    // This line and the next use the same seven pitch classes, so the set of notes can't tell them
    // apart. The weights do: 5 on C and 4 on G here, 5 on A and 4 on E for A minor.
    const std::array<float, 12> cMajorLine { 5, 0, 2, 0, 3, 1.5f, 0, 4, 0, 2, 0, 1.5f };
    const std::array<float, 12> aMinorLine { 3, 0, 1.5f, 0, 4, 2, 0, 1, 0, 5, 0, 1.5f };
    const std::array<float, 12> whiteKeysAlike { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 };
    std::array<float, 12> chromatic {};
    chromatic.fill (1.0f);
    const std::array<float, 12> fifthOnly { 5, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0 };

    struct Case
    {
        const char* what;
        mv::KeyEvidence evidence;
        mv::KeyDoubt doubt;
        int key, scale; // of the best key, when clear
    };
    // Each doubtful case falls short in one respect. "five notes" is held for 2.0 of 2.2 voiced
    // seconds, so just its count is low; "gliding" has 20 notes but holds 3.0 of 7.0 seconds,
    // against 6.0 of 7.0 in the clear cases.
    const Case cases[] = {
        { "C major", evidenceOf (cMajorLine, 20, 6.0, 7.0), mv::KeyDoubt::none, 0, majorRow },
        { "A minor", evidenceOf (aMinorLine, 20, 6.0, 7.0), mv::KeyDoubt::none, 9, naturalMinorRow },
        { "no tonic, one set of notes", evidenceOf (whiteKeysAlike, 20, 6.0, 7.0), mv::KeyDoubt::none, -1, -1 },
        { "five notes", evidenceOf (cMajorLine, 5, 2.0, 2.2), mv::KeyDoubt::tooFewHeldNotes, -1, -1 },
        { "gliding", evidenceOf (cMajorLine, 20, 3.0, 7.0), mv::KeyDoubt::mostlyGliding, -1, -1 },
        { "two pitch classes", evidenceOf (fifthOnly, 20, 6.0, 7.0), mv::KeyDoubt::tooFewPitchClasses, -1, -1 },
        { "chromatic", evidenceOf (chromatic, 20, 6.0, 7.0), mv::KeyDoubt::fitsNoScale, -1, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto verdict = mv::judgeKey (c.evidence);
        EXPECT_EQ (verdict.doubt, c.doubt) << mv::describeDoubt (verdict.doubt);
        // Fatal, because the lines below index the first two candidates.
        ASSERT_EQ (verdict.ranked.size(), 3u);
        const auto& best = verdict.ranked.front();
        EXPECT_GE (best.confidence, verdict.ranked[1].confidence);
        // A key of -1 skips the name check: in the doubtful cases no key is right, and with seven
        // equal weights no tonic stands out.
        if (c.key >= 0)
        {
            EXPECT_EQ (nameOf (best.key, best.scale), nameOf (c.key, c.scale));
        }
        if (c.doubt == mv::KeyDoubt::none)
        {
            // Whatever the tonic, the scale is the sung notes'.
            EXPECT_FLOAT_EQ (best.inScale, 1.0f);
            // The set of notes can be surer than the tonic, since C major and A minor share
            // theirs; it must never be less sure.
            EXPECT_GE (verdict.notesConfidence, best.confidence);
        }
    }
}

// A note sung a little off is counted on its own pitch class; a melody sung
// sharp as a whole is heard from its own tuning.
TEST (KeyFinder, NotesCountOnTheirPitchClassAndAShiftedTuningIsHeardAsOne)
{
    // Each note lasts 0.4 s at full clarity and starts 0.5 s after the one before, so a note
    // counted once weighs 0.4.
    auto weightsOf = [] (std::vector<float> pitches, float& tuning)
    {
        std::vector<mv::HeldNote> notes;
        for (size_t i = 0; i < pitches.size(); ++i)
            notes.push_back ({ 0.5 * (double) i, 0.4, pitches[i], 1.0f });
        const auto e = mv::weighNotes (notes, 0.5 * (double) pitches.size());
        tuning = e.tuningCents;
        return e.weights;
    };

    float tuning = 0.0f;
    // 60 sung 35 cents flat, 62 30 cents sharp, 64 20 flat, 67 38 sharp: scattered, so no shift.
    auto w = weightsOf ({ 59.65f, 62.3f, 63.8f, 67.38f }, tuning);
    // The offsets -35, +30, -20 and +38 average 3.25 cents, yet the tuning must be exactly zero
    // and not that small remainder.
    EXPECT_EQ (tuning, 0.0f);
    EXPECT_FLOAT_EQ (w[0], 0.4f);
    EXPECT_FLOAT_EQ (w[2], 0.4f);
    EXPECT_FLOAT_EQ (w[4], 0.4f);
    EXPECT_FLOAT_EQ (w[7], 0.8f); // the last note counts twice

    // The same notes 35 to 45 cents sharp: from 440 Hz, D would be shared
    // with D#; from the singer's own tuning every note is whole.
    w = weightsOf ({ 60.35f, 62.45f, 64.4f, 67.42f }, tuning);
    // The last note counts twice here too: (35 + 45 + 40 + 2 x 42) / 5 = 40.8 cents.
    EXPECT_NEAR (tuning, 40.8f, 0.5f);
    // Three notes at 0.4 and the last at 0.8 make 2.0, so these four classes hold all the weight
    // and none has leaked to a neighbour.
    EXPECT_NEAR (w[0] + w[2] + w[4] + w[7], 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ (w[7], 0.8f);
}

class RendererKeys : public testing_support::FolderTest
{
protected:
    RendererKeys()
        : FolderTest ("melvar-render-key-test")
    {
    }

    // A failed ASSERT leaves this helper but not the test that called it, which then runs on
    // without the file.
    void writeWav (const char* name, const std::vector<float>& samples)
    {
        ASSERT_TRUE (
            testing_support::writeWav (folder.getChildFile (name), testing_support::bufferOf ({ samples }), rate));
    }
};

TEST_F (RendererKeys, AutoKeyRendersInTheKeyFoundUnlessASetOfKeyOrScaleSaysOtherwise)
{
    writeWav ("minor.wav", sungMelody (19).samples); // A natural minor
    writeWav ("silence.wav", std::vector<float> ((size_t) rate, 0.0f));
    folder.getChildFile ("outs").createDirectory();

    // Neither the key nor the scale is the one sung in minor.wav, so a render that kept the
    // session's values can be told from one that used the key found.
    MelvarProcessor session; // E Harmonic Minor
    testing_support::setParameter (session, "key", 4);
    testing_support::setParameter (session, "scale", 3);
    const auto blob = testing_support::saveState (session);
    folder.getChildFile ("session.bin").replaceWithData (blob.getData(), blob.getSize());

    struct Case
    {
        juce::StringArray args;
        const char* says;
        int key, scale; // rendered with, -1 when nothing is rendered or saved
    };
    // With --set key=D the two sources mix: the tonic is the given D (2), while the scale row is
    // still the Natural Minor (2) heard in the melody.
    const Case cases[] = {
        { { "minor.wav", "--detect-key" }, "melvar-render: key: A Natural Minor, confidence 0.", -1, -1 },
        { { "silence.wav", "--detect-key" }, "melvar-render: no clear key", -1, -1 },
        { { "minor.wav", "out.wav", "--state", "session.bin", "--auto-key" }, "auto key: A Natural Minor", 9, 2 },
        { { "minor.wav", "out.wav", "--auto-key", "--set", "key=D" },
          "rendering in D Natural Minor as --set key says",
          2,
          2 },
        { { "silence.wav", "out.wav", "--state", "session.bin", "--auto-key" },
          "no clear key (nothing sung); the key stays E Harmonic Minor",
          4,
          3 },
        { { "--out-dir", "outs", "--auto-key", "minor.wav" }, "auto key: A Natural Minor", -1, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        // Otherwise an out.wav left by the case before would pass the existence check below.
        folder.getChildFile ("out.wav").deleteFile();
        auto args = c.args;
        // Cases with key -1 are judged by exit code and printed text alone, so they ask for no
        // state.
        if (c.key >= 0)
            args.addArray ({ "--save-state", "used.bin" });
        const auto run = testing_support::runRenderer (folder, args);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains (c.says)) << run.out;
        if (c.key < 0)
            continue;
        EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile());
        juce::MemoryBlock used;
        ASSERT_TRUE (folder.getChildFile ("used.bin").loadFileAsData (used));
        MelvarProcessor rendered;
        // Loading the saved state into a fresh processor shows the parameters the render really
        // used, apart from what it printed.
        rendered.setStateInformation (used.getData(), (int) used.getSize());
        EXPECT_EQ (rendered.rawValue ("key"), (float) c.key);
        EXPECT_EQ (rendered.rawValue ("scale"), (float) c.scale);
    }
}
