// Learn: the key heard while the singer sings, in the processor and the
// editor, judged by the same key finder as the renderer's --detect-key.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/KeyFinder.h"
#include "dsp/Scales.h"
#include "editor/KeyLearnPanel.h"
#include "editor/PluginEditor.h"
#include "support/RendererRun.h"
#include "support/SavedState.h"
#include "support/SungMelodies.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/Signals.h"

#include <cstdio>
#include <string>

using testing_support::setParameter;

namespace
{

// Verdicts are compared through this text, so two doubtful ones agree only if they give the same
// reason.
std::string nameOf (const mv::KeyVerdict& verdict)
{
    if (! verdict.clear())
        return "no clear key (" + std::string (mv::describeDoubt (verdict.doubt)) + ")";
    const auto& best = verdict.ranked.front();
    return std::string (mv::keyNames[(size_t) best.key]) + " " + mv::scales()[(size_t) best.scale].name;
}

/** Runs a mono take through a prepared processor in host blocks. */
void play (MelvarProcessor& processor, const std::vector<float>& samples, std::size_t from = 0,
           std::size_t to = (std::size_t) -1)
{
    // The default end is the largest size_t, which this cuts to the length of the take. The start
    // is not cut, so it must not lie beyond the end.
    to = std::min (to, samples.size());
    std::vector<std::vector<float>> audio { { samples.begin() + (std::ptrdiff_t) from,
                                              samples.begin() + (std::ptrdiff_t) to } };
    // Blocks of unequal length make the block edges fall at shifting places in the melody, so a
    // result that depended on them would show up.
    testing_support::runBlocks (processor, audio, { 512, 480, 64, 1024 });
}

/** A processor that has listened to the take with Learn on. */
mv::KeyVerdict learnedFrom (const std::vector<float>& samples, double rate)
{
    // The order matters: the processor is prepared, then Learn is switched on, then the take is
    // played, because audio played with Learn off adds no notes.
    MelvarProcessor processor;
    testing_support::prepare (processor, rate, 1, 1024);
    processor.keyLearning.setLearning (true);
    play (processor, samples);
    // The silence after the take, as a host keeps playing.
    play (processor, std::vector<float> ((size_t) (0.2 * rate), 0.0f));
    // A note is handed over when it ends, so without the silence just played the last one could
    // still be open and missing from the verdict.
    return processor.keyLearning.verdict();
}

// Turns the offline pitch measurement into the hops a HeldNoteFinder hears. Times become seconds,
// so sample 22050 at 22050 Hz is 1.0, and a hop counts as voiced only if it also has a frequency
// above zero.
std::vector<mv::HeardHop> heardHops (const std::vector<float>& samples, double rate)
{
    std::vector<mv::HeardHop> hops;
    for (const auto& h : analysis::measurePitch (samples, rate).hops)
        hops.push_back ({ (double) h.sampleIndex / rate, h.note, h.clarity, h.voiced && h.hz > 0.0f });
    return hops;
}

// Compares with no tolerance, in order and field by field. This holds only while both ways of
// finding notes do the same arithmetic, so a harmless-looking change to the rounding in one of
// them fails the test.
bool sameNotes (const std::vector<mv::HeldNote>& a, const std::vector<mv::HeldNote>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].seconds != b[i].seconds || a[i].note != b[i].note ||
            a[i].clarity != b[i].clarity)
            return false;
    return true;
}

} // namespace

// Hop by hop, as the audio thread hears them, the held notes are exactly the
// ones the whole take's finder finds.
TEST (KeyLearning, HeldNotesFoundHopByHopAreTheWholeTakesNotes)
{
    constexpr double rate = 22050.0;
    for (int i : { 0, 3, 6, 10, 19 })
    {
        SCOPED_TRACE (i);
        const auto hops = heardHops (testing_support::sungMelody (i, rate).samples, rate);
        // The average spacing: n hops have n - 1 gaps between them. At least two hops are needed,
        // or this divides by zero.
        const double hopSeconds = (hops.back().seconds - hops.front().seconds) / (double) (hops.size() - 1);

        mv::HeldNoteFinder finder;
        // The room is counted in hops of one note. It has to exceed the longest note in these
        // melodies, or the finder would cut that note and the lists would differ.
        finder.prepare (10000);
        std::vector<mv::HeldNote> live;
        mv::HeldNote note;
        // One hop completes at most one note; hear() returns true when it has filled the note in.
        for (const auto& h : hops)
            if (finder.hear (h, hopSeconds, note))
                live.push_back (note);
        // No hop follows the last one to end a note still sounding, so finish() hands it over.
        // Leaving this out could lose the final note.
        if (finder.finish (hopSeconds, note))
            live.push_back (note);

        const auto whole = mv::findHeldNotes (hops);
        // Keeps the comparison below from passing on two empty or nearly empty lists.
        EXPECT_GE (whole.size(), 15u);
        EXPECT_TRUE (sameNotes (live, whole)) << live.size() << " notes hop by hop, " << whole.size() << " in all";
    }

    // A note longer than the room for it is cut in two, never overrun.
    std::vector<mv::HeardHop> held;
    // One second of a single note in hops of 10 ms, wavering through 60.0, 60.1 and 60.2, which is
    // too little to count as a change of note.
    for (int k = 0; k < 100; ++k)
        held.push_back ({ k * 0.01, 60.0f + 0.1f * (float) (k % 3), 0.9f, true });
    // This unvoiced hop ends the note, so the count below needs no call to finish().
    held.push_back ({ 1.0, 0.0f, 0.0f, false });
    mv::HeldNoteFinder small;
    small.prepare (60);
    int notes = 0;
    mv::HeldNote note;
    for (const auto& h : held)
        notes += small.hear (h, 0.01, note) ? 1 : 0;
    // The 100 hops don't fit a room of 60: one note comes out when the room is used up, and the
    // other, made of the remaining hops, when the unvoiced hop arrives.
    EXPECT_EQ (notes, 2);
}

// The processor, driven block by block with Learn on, reports what
// --detect-key reports for the same audio: the 24 melodies in every key.
TEST (KeyLearning, TheProcessorLearnsTheKeyTheRendererDetectsOnEveryMelody)
{
    int same = 0, total = 0;
    std::string table;
    // Two rates and 24 melodies make 48 comparisons, each melody being synthesised afresh at its
    // rate.
    for (const double rate : { 44100.0, 48000.0 })
        for (int i = 0; i < 24; ++i)
        {
            const auto m = testing_support::sungMelody (i, rate);
            const auto learned = learnedFrom (m.samples, rate);
            const auto detected = analysis::hearKey (m.samples, rate);
            // Just the names have to agree. Confidence and the number of notes are printed for
            // both sides, but a difference there does not fail the test.
            const bool agree = nameOf (learned) == nameOf (detected);
            same += agree ? 1 : 0;
            ++total;
            char line[200];
            std::snprintf (line, sizeof line,
                           "[ figures  ] %5.1f kHz melody %2d: learned %-18s %.2f (%d notes), "
                           "--detect-key %-18s %.2f (%d notes)%s\n",
                           rate / 1000.0, i, nameOf (learned).c_str(),
                           learned.clear() ? learned.ranked[0].confidence : 0.0f, learned.evidence.heldNotes,
                           nameOf (detected).c_str(), detected.clear() ? detected.ranked[0].confidence : 0.0f,
                           detected.evidence.heldNotes, agree ? "" : "  DIFFERENT");
            table += line;
            // Needed beside the comparison of names, since two verdicts with the same doubt would
            // also compare equal.
            EXPECT_TRUE (learned.clear()) << line;
            EXPECT_EQ (nameOf (learned), nameOf (detected)) << line;
        }
    std::printf ("%s[ figures  ] the same key %d of %d\n", table.c_str(), same, total);
}

TEST (KeyLearning, SilenceNoiseAndASpeechLikeGlideHaveNoClearKey)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const std::pair<const char*, std::vector<float>> cases[] = {
            { "silence", std::vector<float> ((size_t) (3 * rate), 0.0f) },
            { "noise", signals::whiteNoise (0.2f, (size_t) (3 * rate), 5) },
            { "speech-like glide", testing_support::speechLikeGlide (rate) },
        };
        for (const auto& [what, samples] : cases)
        {
            SCOPED_TRACE (what);
            const auto verdict = learnedFrom (samples, rate);
            EXPECT_FALSE (verdict.clear()) << nameOf (verdict);
            const auto said = KeyLearnPanel::describe (verdict, true, true);
            EXPECT_TRUE (said.startsWith ("no clear key yet: ")) << said;
        }
    }
}

//==============================================================================
class Learning : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;

    // Learn is still off after this, so each test switches it on itself. The processor is new for
    // each test, and no heard notes carry over from one to the next.
    void SetUp() override
    {
        testing_support::prepare (processor, rate, 1, 512);
        melody = testing_support::sungMelody (19, rate).samples; // A natural minor
    }

    MelvarProcessor processor;
    std::vector<float> melody;
};

/** Counts the gestures a host sees. */
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    // Adds one to begun or ended, whichever the flag picks. Equal totals mean that as many
    // gestures were closed as opened.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
    int begun = 0, ended = 0;
};

TEST_F (Learning, ApplySetsExactlyKeyAndScaleInGesturesAndOnlyWithTheScaleTarget)
{
    // The key and scale both differ from the A Natural Minor about to be heard, so Apply has to
    // change the two of them.
    setParameter (processor, "key", 4.0f);   // E
    setParameter (processor, "scale", 3.0f); // Harmonic Minor
    setParameter (processor, "speed", 55.0f);

    MelvarEditor editor (processor);
    auto& panel = editor.getLearnPanel();
    // The synchronous notification runs the button's listeners before returning, so the next line
    // can already check the processor.
    panel.getLearnButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (processor.keyLearning.isLearning());
    play (processor, melody);
    play (processor, std::vector<float> (9600, 0.0f));
    // Called by hand in place of the running timer; the panel's text and the Apply button are read
    // after such a call throughout these tests.
    editor.timerCallback();
    EXPECT_TRUE (panel.getStatusText().startsWith ("A Natural Minor, ")) << panel.getStatusText();

    struct Case
    {
        int target;
        bool offered;
    };
    // The target that offers Apply comes last, because it changes the key and scale. The two
    // before it must leave everything as it was.
    for (const auto c : { Case { 1, false }, Case { 2, false }, Case { 0, true } })
    {
        SCOPED_TRACE (c.target);
        setParameter (processor, "targetMode", (float) c.target);
        editor.timerCallback();
        EXPECT_EQ (panel.getApplyButton().isVisible(), c.offered);

        GestureCount gestures;
        // Listening starts after the target has been set, so that change is not counted. The
        // listeners are removed again below, before the counter goes out of scope, or the
        // parameters would keep pointers to a dead object.
        for (auto* p : processor.getParameters())
            p->addListener (&gestures);
        auto before = testing_support::parameterValues (processor);
        panel.apply(); // what a click on Apply does
        auto after = testing_support::parameterValues (processor);
        for (auto* p : processor.getParameters())
            p->removeListener (&gestures);

        // The panel's apply() was called although its button is hidden, so the refusal has to come
        // from apply() itself and not from the button being out of reach.
        if (! c.offered)
        {
            EXPECT_EQ (after, before);
            EXPECT_EQ (gestures.begun, 0);
            continue;
        }
        EXPECT_EQ (processor.rawValue ("key"), 9.0f);
        EXPECT_EQ (processor.rawValue ("scale"), 2.0f);
        // One gesture for the key and one for the scale.
        EXPECT_EQ (gestures.begun, 2);
        EXPECT_EQ (gestures.ended, 2);
        // Nothing else moved.
        before.erase ("key");
        before.erase ("scale");
        after.erase ("key");
        after.erase ("scale");
        EXPECT_EQ (after, before);
    }
}

TEST_F (Learning, LearningGoesOnWhileTheEditorIsClosedAndIsNotSavedWithTheState)
{
    // Taken before Learn is switched on, so the later comparison shows whether learning or the
    // notes heard have found their way into the state.
    const auto stateBefore = testing_support::saveState (processor);
    {
        // The caller owns the editor, and the end of this block destroys it. That has to happen
        // before the second call below, which would otherwise return the editor that is still
        // open.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto& panel = dynamic_cast<MelvarEditor&> (*editor).getLearnPanel();
        panel.getLearnButton().setToggleState (true, juce::sendNotificationSync);
        // The first third is heard with the editor open. The rest starts at the same index after
        // it has closed, so no sample is skipped or played twice.
        play (processor, melody, 0, melody.size() / 3);
        dynamic_cast<MelvarEditor&> (*editor).timerCallback();
    }
    // Closed: the audio runs on and the notes are still gathered.
    play (processor, melody, melody.size() / 3);
    play (processor, std::vector<float> (9600, 0.0f));

    // Saving and loading leave learning alone; the state does not carry it.
    EXPECT_EQ (testing_support::saveState (processor), stateBefore);
    // This state was saved while Learn was off, yet loading it must not switch Learn off.
    testing_support::loadState (processor, stateBefore);
    EXPECT_TRUE (processor.keyLearning.isLearning());

    std::unique_ptr<juce::AudioProcessorEditor> reopened (processor.createEditorIfNeeded());
    auto& editor = dynamic_cast<MelvarEditor&> (*reopened);
    // The new editor was not there when Learn was pressed, so its button and text have to come
    // from the processor.
    editor.timerCallback();
    EXPECT_TRUE (editor.getLearnPanel().getLearnButton().getToggleState());
    EXPECT_TRUE (editor.getLearnPanel().getStatusText().startsWith ("A Natural Minor, "))
        << editor.getLearnPanel().getStatusText();

    // The same notes as a processor that listened with its editor closed throughout.
    const auto whole = learnedFrom (melody, rate);
    // Both processors heard the same melody and 0.2 s of silence, but split into blocks
    // differently, since this one's playback was restarted a third of the way in.
    EXPECT_EQ (processor.keyLearning.verdict().evidence.heldNotes, whole.evidence.heldNotes);
    EXPECT_EQ (nameOf (processor.keyLearning.verdict()), nameOf (whole));
}

TEST_F (Learning, TurningLearnOffKeepsWhatWasHeardAndOnAgainStartsAfresh)
{
    MelvarEditor editor (processor);
    auto& panel = editor.getLearnPanel();
    editor.timerCallback();
    EXPECT_EQ (panel.getStatusText(), "Learn hears the key as you sing");
    EXPECT_FALSE (panel.getApplyButton().isVisible());

    panel.getLearnButton().setToggleState (true, juce::sendNotificationSync);
    editor.timerCallback();
    EXPECT_EQ (panel.getStatusText(), "no clear key yet: nothing sung");
    play (processor, melody);
    play (processor, std::vector<float> (9600, 0.0f));
    // Kept as the yardstick: the count must stay exactly this while Learn is off, and fall well
    // below it after a fresh start.
    const int heard = processor.keyLearning.verdict().evidence.heldNotes;
    EXPECT_GE (heard, 20);

    panel.getLearnButton().setToggleState (false, juce::sendNotificationSync);
    // Half the melody again with Learn off; if it were still gathered, the count below would rise.
    play (processor, melody, 0, melody.size() / 2);
    editor.timerCallback();
    EXPECT_EQ (processor.keyLearning.verdict().evidence.heldNotes, heard);
    EXPECT_TRUE (panel.getStatusText().startsWith ("A Natural Minor, ")) << panel.getStatusText();

    // Switching on clears what was heard at once, before more audio arrives, as the text two lines
    // down shows.
    panel.getLearnButton().setToggleState (true, juce::sendNotificationSync);
    editor.timerCallback();
    EXPECT_EQ (panel.getStatusText(), "no clear key yet: nothing sung");
    play (processor, melody, 0, melody.size() / 4);
    editor.timerCallback();
    // A quarter of the melody gives fewer than half the notes. Had the old ones been kept, the
    // count would be at least the earlier total.
    EXPECT_LT (processor.keyLearning.verdict().evidence.heldNotes, heard / 2);
    EXPECT_GT (processor.keyLearning.verdict().evidence.heldNotes, 0);
}

// melvar-render --learn hears what the plug-in would, and draws it.
class RendererLearn : public testing_support::FolderTest
{
protected:
    RendererLearn()
        : FolderTest ("melvar-render-learn-test")
    {
    }
};

TEST_F (RendererLearn, LearnPrintsTheKeyDetectKeyFindsAndTheSnapshotShowsIt)
{
    const auto m = testing_support::sungMelody (19, 48000.0);
    ASSERT_TRUE (testing_support::writeWav (folder.getChildFile ("minor.wav"),
                                            testing_support::bufferOf ({ m.samples }), 48000.0));
    // Kept in the build folder, as the demo's picture is, for anyone to look at.
    const auto kept = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory()
                          .getChildFile ("editor-learn.png");
    // A picture left by an earlier run would otherwise be read below even if this run drew none.
    kept.deleteFile();

    const auto detected = testing_support::runRenderer (folder, { "minor.wav", "--detect-key" });
    ASSERT_EQ (detected.exitCode, 0) << detected.err;
    const auto learned = testing_support::runRenderer (
        folder, { "minor.wav", "out.wav", "--learn", "--editor-snapshot", kept.getFullPathName() });
    ASSERT_EQ (learned.exitCode, 0) << learned.err;
    EXPECT_TRUE (detected.out.contains ("melvar-render: key: A Natural Minor, confidence ")) << detected.out;
    EXPECT_TRUE (learned.out.contains ("melvar-render: learned key: A Natural Minor, confidence ")) << learned.out;

    // The key heard is drawn in green beside Learn, with Apply after it.
    const auto image = juce::ImageFileFormat::loadFrom (kept);
    // The area searched below is given in fixed pixels, so a change to the editor's size or layout
    // means choosing it again. An image that could not be loaded has width 0 and stops here too.
    ASSERT_EQ (image.getWidth(), 1040);
    ASSERT_EQ (image.getHeight(), 846);
    int green = 0;
    for (int y = 352; y < 370; ++y)
        for (int x = 556; x < 832; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // A pixel counts if its green is above 150 and more than 40 above its red: red 100
            // with green 200 counts, while white does not. The area is 276 by 18, or 4968 pixels,
            // of which more than 100 must pass.
            green += c.getGreen() > 150 && c.getGreen() > c.getRed() + 40 ? 1 : 0;
        }
    EXPECT_GT (green, 100);
}
