/*
 * Drives the plugin editor and its parts without a window or a message loop, and compares what
 * they show with the state of a real processor. State enters through parameters, the analysis feed
 * or simulated input; a test then calls the timer callback or the scope's advance() itself and
 * reads back texts, bounds, raw parameter values or pixels of a snapshot. The editor tests share a
 * fixture that finds controls by child index or by caption, so the order in which the editor adds
 * its children is part of what is checked. Scope tests fill the whole history before advancing,
 * because the first fit jumps to its range and later ones glide. Keyboard tests run the strip
 * alone on its own processor.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "editor/Notes.h"
#include "editor/Palette.h"
#include "editor/PluginEditor.h"
#include "editor/Text.h"
#include "editor/TopBar.h"
#include "support/SavedState.h"
#include "testkit/ProcessorHarness.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

using testing_support::parameterValues;
using testing_support::setParameter;

namespace
{

// Compares channel by channel and ignores alpha. The tolerance is inclusive and absorbs small
// rounding from blending: with 2, a red of 100 matches 98 to 102 but not 103.
bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// The scale is fixed at 1, so a pixel of the image has the same coordinates as in the component,
// whatever the display's scaling. The pixel positions in the tests rely on this.
juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Hands the press straight to the component's mouseDown, with no hit test before it and no mouseUp
// after it. A point outside the bounds therefore arrives too, which the "above the strip" case
// uses with y = -1.
void clickAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> at ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at,
                              juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                              juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1,
                              false);
    c.mouseDown (e);
}

/** Fills the whole scope history: entry k (oldest first) gets the notes and
    voicing the function returns for it. */
void fillHistory (
    MelvarProcessor& processor,
    const std::function<void (int entry, float& input, float& output, float& target, bool& voiced)>& entryAt)
{
    // The feed thins its history, so the same values are sent this many times for one entry.
    // Sending them once would leave the history mostly unfilled.
    const int samplesPerEntry = processor.feed.getHistoryDecimation();
    for (int k = 0; k < mv::ScopeHistory::length; ++k)
    {
        // Set afresh for every entry, so a function that assigns nothing yields silence at note
        // 60, and one that sets only the notes stays unvoiced.
        float input = 60.0f, output = 60.0f, target = 60.0f;
        bool voiced = false;
        entryAt (k, input, output, target, voiced);
        for (int s = 0; s < samplesPerEntry; ++s)
            processor.feed.historyStep (input, output, target, voiced);
    }
}

// Takes a snapshot for the sake of running the drawing code and drops the image.
void paint (juce::Component& c)
{
    (void) snapshotOf (c);
}

/** The knobs in creation order: parameter, caption, row (0 = TUNE), column. */
struct KnobPlace
{
    const char* id;
    const char* caption;
    int row, column;
};

// The order matters as much as the content: the layout test expects a slider and then its caption
// for each row here, after seven other children. With 28 knobs they take indices 7 to 62, so the
// key box is child 63 and the preset box child 76, numbers that other tests use directly.
const std::vector<KnobPlace> knobTable {
    { "amount", "Amount", 0, 0 },        { "speed", "Speed", 0, 1 },      { "flex", "Flex", 0, 2 },
    { "humanise", "Humanise", 0, 3 },    { "glide", "Glide", 0, 4 },      { "smooth", "Transition", 0, 5 },
    { "maxPull", "Max Pull", 0, 6 },     { "vibKeep", "Keep Vib", 1, 0 }, { "vibSplit", "Split", 1, 1 },
    { "vibRate", "Rate", 1, 2 },         { "vibDepth", "Depth", 1, 3 },   { "vibDelay", "Delay", 1, 4 },
    { "vibOnset", "Onset", 1, 5 },       { "drift", "Drift", 1, 6 },      { "driftRate", "Drift Rate", 1, 7 },
    { "clarity", "Clarity", 2, 0 },      { "gate", "Gate", 2, 1 },        { "octBias", "Octave Lock", 2, 2 },
    { "consonant", "Consonants", 2, 3 }, { "uvFade", "Release", 2, 4 },   { "formant", "Shift", 3, 0 },
    { "preserve", "Preserve", 3, 1 },    { "gender", "Gender", 3, 2 },    { "transpose", "Transpose", 3, 3 },
    { "detune", "Detune", 3, 4 },        { "mix", "Mix", 3, 5 },          { "inGain", "Input", 3, 6 },
    { "outGain", "Output", 3, 7 },
};

// Gives every test a processor with default parameters and an editor already open on it. A test
// may close or replace the editor, since TearDown accepts an empty pointer.
class Editor : public ::testing::Test
{
protected:
    void SetUp() override { editor = std::make_unique<MelvarEditor> (processor); }
    void TearDown() override { editor.reset(); }

    // Children are numbered in the order they were added. An index past the end gives null, so
    // callers cast the result and assert on it before use.
    juce::Component* child (int index) { return editor->getChildComponent (index); }

    /** The slider of the knob whose caption is given. */
    juce::Slider* knob (const juce::String& caption)
    {
        // A caption is added right after its slider, so the match is the label at i with a slider
        // at i - 1. Starting at 1 keeps i - 1 valid. Labels that follow a combo box or another
        // label, such as "Key" or "VIBRATO", fail the slider cast and are passed over.
        for (int i = 1; i < editor->getNumChildComponents(); ++i)
            if (auto* label = dynamic_cast<juce::Label*> (child (i)); label != nullptr && label->getText() == caption)
                if (auto* slider = dynamic_cast<juce::Slider*> (child (i - 1)))
                    return slider;
        return nullptr;
    }

    /** Types the text into the knob's value box and presses Return. */
    void typeInto (juce::Slider& slider, const juce::String& text)
    {
        // The slider keeps its value box as a child Label. A failed assertion here leaves just
        // this helper, not the calling test.
        juce::Label* box = nullptr;
        for (auto* c : slider.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (c))
                box = l;
        ASSERT_NE (box, nullptr);
        box->showEditor();
        ASSERT_NE (box->getCurrentTextEditor(), nullptr);
        box->getCurrentTextEditor()->setText (text);
        // False means the typed text is not discarded, so closing the editor commits it to the
        // slider as Return would.
        box->hideEditor (false);
    }

    // Declared before the editor, so it is destroyed after it: the editor refers to the processor
    // for as long as it lives.
    MelvarProcessor processor;
    std::unique_ptr<MelvarEditor> editor;
};

} // namespace

//==============================================================================
TEST (NoteName, NamesTheNearestSemitoneWithItsOctave)
{
    struct Case
    {
        float note;
        const char* name;
    };
    // 61.6 rounds to 62 = 5 * 12 + 2, which is D, and the octave is 5 - 1 = 4. Halves round up:
    // 58.5 becomes 59 (B3), where rounding to the even number would give 58. 11.0 and 0.0 cover
    // octave -1.
    const std::vector<Case> cases { { 60.0f, "C4" }, { 69.0f, "A4" }, { 61.6f, "D4" }, { 11.0f, "B-1" },
                                    { 0.0f, "C-1" }, { 59.5f, "C4" }, { 58.5f, "B3" } };
    for (const auto& c : cases)
        EXPECT_EQ (noteName (c.note), juce::String (c.name)) << "note " << c.note;
}

//==============================================================================
TEST_F (Editor, EveryChildSitsWhereTheLayoutPutsItInTheOrderItWasAdded)
{
    struct Expected
    {
        juce::String what;
        juce::Rectangle<int> bounds;
    };
    // Listed in child order, since the loop below compares by index. These seven come before the
    // knobs.
    std::vector<Expected> expected { { "scope", { 14, 76, 1012, 180 } },    { "keyboard", { 14, 272, 430, 58 } },
                                     { "TUNE", { 14, 352, 200, 18 } },      { "VIBRATO", { 14, 472, 200, 18 } },
                                     { "DETECTION", { 14, 592, 200, 18 } }, { "FORMANT", { 14, 712, 200, 18 } },
                                     { "OUTPUT", { 392, 712, 200, 18 } } };
    for (const auto& k : knobTable)
    {
        // "vibDelay" in row 1, column 4 gets its slider at x 20 + 504 = 524, y 370 + 120 = 490,
        // and its caption at 518, 572. The caption starts exactly where the 82 px slider ends, and
        // the slider is centred in its 126 px column.
        expected.push_back ({ juce::String ("slider ") + k.id, { 20 + 126 * k.column, 370 + 120 * k.row, 114, 82 } });
        expected.push_back ({ k.caption, { 14 + 126 * k.column, 452 + 120 * k.row, 126, 16 } });
    }
    // A box comes before its label here, except for the preset, whose label is child 75 and box
    // child 76.
    const std::vector<Expected> selectors { { "box key", { 468, 292, 76, 28 } },
                                            { "Key", { 468, 276, 76, 16 } },
                                            { "box scale", { 556, 292, 150, 28 } },
                                            { "Scale", { 556, 276, 150, 16 } },
                                            { "box targetMode", { 718, 292, 110, 28 } },
                                            { "Target", { 718, 276, 110, 16 } },
                                            { "box vibShape", { 882, 470, 144, 22 } },
                                            { "Shape", { 836, 472, 46, 18 } },
                                            { "box range", { 646, 590, 164, 22 } },
                                            { "Range", { 600, 592, 46, 18 } },
                                            { "box quality", { 878, 590, 148, 22 } },
                                            { "Quality", { 826, 592, 52, 18 } },
                                            { "Preset", { 840, 276, 150, 16 } },
                                            { "box preset", { 840, 292, 150, 28 } },
                                            { "Hard Tune", { 916, 352, 110, 18 } },
                                            { "MIDI Out", { 916, 712, 110, 18 } },
                                            // Learn came later, after every other child so each kept its index.
                                            { "learn", { 468, 352, 436, 18 } },
                                            // Live later still, in the top bar beside the latency readout.
                                            { "Live", { 744, 31, 60, 18 } } };
    expected.insert (expected.end(), selectors.begin(), selectors.end());

    EXPECT_EQ (editor->getWidth(), 1040);
    EXPECT_EQ (editor->getHeight(), 846);
    // Stops the test on a mismatch, because the loop below dereferences child (i) for every
    // expected entry.
    ASSERT_EQ (editor->getNumChildComponents(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto* c = child ((int) i);
        const auto& e = expected[i];
        EXPECT_EQ (c->getBounds(), e.bounds) << e.what;
        EXPECT_TRUE (c->isVisible()) << e.what;

        // Each child is the kind of control it should be, with its text.
        if (auto* label = dynamic_cast<juce::Label*> (c))
            EXPECT_EQ (label->getText(), e.what);
        else if (auto* button = dynamic_cast<juce::ToggleButton*> (c))
            EXPECT_EQ (button->getButtonText(), e.what);
        else if (dynamic_cast<juce::Slider*> (c) != nullptr)
            EXPECT_TRUE (e.what.startsWith ("slider ")) << e.what;
        else if (dynamic_cast<juce::ComboBox*> (c) != nullptr)
            EXPECT_TRUE (e.what.startsWith ("box ")) << e.what;
        else if (i == 0)
            EXPECT_NE (dynamic_cast<ScopeView*> (c), nullptr);
        else if (i == 1)
            EXPECT_NE (dynamic_cast<KeyboardStrip*> (c), nullptr);
        else if (auto* learn = dynamic_cast<KeyLearnPanel*> (c))
        {
            // The switch under the Key box, the key heard under Scale and
            // Target, Apply under the preset box.
            EXPECT_EQ (e.what, "learn");
            EXPECT_EQ (learn->getLearnButton().getButtonText(), "Learn");
            // The button's bounds are relative to the panel, so the panel's position is added to
            // compare in editor coordinates.
            EXPECT_EQ (learn->getLearnButton().getBoundsInParent() + learn->getPosition(),
                       juce::Rectangle<int> (468, 352, 88, 18));
            // Its right edge, 840 + 64 = 904, is also the panel's: 468 + 436.
            EXPECT_EQ (learn->getApplyButton().getBoundsInParent() + learn->getPosition(),
                       juce::Rectangle<int> (840, 352, 64, 18));
        }
        else
            ADD_FAILURE() << e.what << " is of an unexpected kind";
    }
}

// The layout uses fixed margins and offsets much larger than these sizes, so subtracting them from
// the width or height could go below zero.
TEST_F (Editor, NoBoundGoesNegativeAtSmallSizes)
{
    for (auto size : { juce::Point<int> (300, 200), juce::Point<int> (20, 10), juce::Point<int> (0, 0) })
    {
        // Lays the children out again before returning, so the bounds read next belong to this
        // size.
        editor->setSize (size.x, size.y);
        for (auto* c : editor->getChildren())
        {
            EXPECT_GE (c->getWidth(), 0) << "at " << size.x << " x " << size.y;
            EXPECT_GE (c->getHeight(), 0) << "at " << size.x << " x " << size.y;
        }
        // Runs the drawing code on the squeezed layout as well. At 0 x 0 there is no area to draw
        // and the snapshot is empty.
        paint (*editor);
    }
}

TEST_F (Editor, KnobsReadTheirDefaultsWithUnitAndTheDecimalsTheirStepAllows)
{
    const std::map<juce::String, juce::String> texts {
        { "Amount", "100.0 %" }, { "Speed", "20.0 ms" },     { "Flex", "0.0 %" },         { "Humanise", "0.0 %" },
        { "Glide", "0.0 ms" },   { "Transition", "4.0 ms" }, { "Max Pull", "12.0 st" },   { "Keep Vib", "100.0 %" },
        { "Split", "4.00 Hz" },  { "Rate", "5.00 Hz" },      { "Depth", "0.0 ct" },       { "Delay", "250 ms" },
        { "Onset", "200 ms" },   { "Drift", "0.0 ct" },      { "Drift Rate", "0.70 Hz" }, { "Clarity", "0.55" },
        { "Gate", "-60.0 dB" },  { "Octave Lock", "0.35" },  { "Consonants", "60.0 %" },  { "Release", "30.0 ms" },
        { "Shift", "0.00 st" },  { "Preserve", "100.0 %" },  { "Gender", "0.00 st" },     { "Transpose", "0 st" },
        { "Detune", "0.0 ct" },  { "Mix", "100.0 %" },       { "Input", "0.0 dB" },       { "Output", "0.0 dB" },
    };
    // Guards against a knob added to one table but not to the other; texts.at() would throw for a
    // caption it does not know.
    ASSERT_EQ (texts.size(), knobTable.size());

    for (const auto& k : knobTable)
    {
        auto* slider = knob (k.caption);
        ASSERT_NE (slider, nullptr) << k.caption;
        EXPECT_EQ (slider->getTextFromValue (slider->getValue()), texts.at (k.caption)) << k.id;

        // The knob is bound: it shows the parameter's value and range.
        auto* parameter = processor.parameters.getParameter (k.id);
        // The parameter stores a normalised 0 to 1 value, so it is converted to real units before
        // being compared with the slider.
        EXPECT_DOUBLE_EQ (slider->getValue(), parameter->convertFrom0to1 (parameter->getValue())) << k.id;
        EXPECT_DOUBLE_EQ (slider->getMinimum(), parameter->getNormalisableRange().start) << k.id;
    }

    // Below zero by less than the last decimal never reads as a negative zero
    // (the cents readout of the top bar is written the same way).
    EXPECT_EQ (knob ("Detune")->getTextFromValue (-0.0004), "0.0 ct");
    EXPECT_EQ (knob ("Detune")->getTextFromValue (-0.0), "0.0 ct");
    EXPECT_EQ (knob ("Detune")->getTextFromValue (-0.04), "0.0 ct");
    // The counterpart to the cases above: at one decimal -0.04 rounds to zero and loses its sign,
    // while -0.06 rounds to -0.1 and must keep it.
    EXPECT_EQ (knob ("Detune")->getTextFromValue (-0.06), "-0.1 ct");
    EXPECT_EQ (knob ("Shift")->getTextFromValue (-0.004), "0.00 st");
}

TEST_F (Editor, TypedKnobValuesTakeTheLeadingNumberAndClampToTheRange)
{
    // Moved away first because 250 ms is the default; otherwise the check would pass even if
    // typing did nothing.
    setParameter (processor, "vibDelay", 600.0f);

    typeInto (*knob ("Delay"), "250 ms");
    EXPECT_FLOAT_EQ (processor.rawValue ("vibDelay"), 250.0f);

    // Moved away again, so that the second entry has to show its own effect and not the first
    // one's.
    setParameter (processor, "vibDelay", 600.0f);
    typeInto (*knob ("Delay"), "250");
    EXPECT_FLOAT_EQ (processor.rawValue ("vibDelay"), 250.0f);

    // No number reads as 0, which the gate's range clamps to its top, -20 dB.
    typeInto (*knob ("Gate"), "abc");
    EXPECT_FLOAT_EQ (processor.rawValue ("gate"), -20.0f);
    EXPECT_EQ (knob ("Gate")->getTextFromValue (knob ("Gate")->getValue()), "-20.0 dB");
}

// Opening binds the controls to the parameters, and a control that starts with its own value could
// push it back. The values are compared while the editor is open and again after it has closed.
TEST_F (Editor, OpeningChangesNoParameterAndThePresetMenuShowsInit)
{
    // Has a processor of its own because the fixture's already has an editor open on it.
    MelvarProcessor fresh;
    // Values other than the defaults, so that an editor writing defaults back would be noticed.
    setParameter (fresh, "speed", 123.0f);
    setParameter (fresh, "key", 3.0f);
    const auto before = parameterValues (fresh);
    {
        MelvarEditor another (fresh);
        paint (another);
        EXPECT_EQ (parameterValues (fresh), before);

        // Child 76: 7 leading children, 28 knobs with a caption each, then 13 selector children
        // before it.
        auto* presetBox = dynamic_cast<juce::ComboBox*> (another.getChildComponent (76));
        ASSERT_NE (presetBox, nullptr);
        // The menu shows "Init" although speed and key have been changed: it names an entry and
        // does not compare values. Ids start at 1 because a combo box uses 0 for no selection.
        EXPECT_EQ (presetBox->getSelectedId(), 1);
        EXPECT_EQ (presetBox->getText(), "Init");
        EXPECT_EQ (presetBox->getNumItems(), 12);
    }
    EXPECT_EQ (parameterValues (fresh), before);
}

TEST_F (Editor, ChoosingHardTuneFromThePresetMenuTurnsTheHardTuneToggleOn)
{
    auto* presetBox = dynamic_cast<juce::ComboBox*> (child (76));
    auto* hardTune = dynamic_cast<juce::ToggleButton*> (child (77));
    ASSERT_NE (presetBox, nullptr);
    ASSERT_NE (hardTune, nullptr);
    EXPECT_FALSE (hardTune->getToggleState());

    // Synchronous, so the preset is applied before this call returns. An asynchronous notification
    // would need a running message loop.
    presetBox->setSelectedId (5, juce::sendNotificationSync);

    EXPECT_EQ (presetBox->getText(), "Hard Tune");
    EXPECT_GT (processor.rawValue ("hardMode"), 0.5f);
    EXPECT_TRUE (hardTune->getToggleState());
    EXPECT_EQ (knob ("Speed")->getTextFromValue (knob ("Speed")->getValue()), "0.0 ms");

    // And back: "Init" resets it, and the toggle follows.
    presetBox->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (hardTune->getToggleState());
}

TEST_F (Editor, SelectorsFollowTheirParameters)
{
    auto* keyBox = dynamic_cast<juce::ComboBox*> (child (63));
    auto* scaleBox = dynamic_cast<juce::ComboBox*> (child (65));
    ASSERT_NE (keyBox, nullptr);
    ASSERT_NE (scaleBox, nullptr);
    EXPECT_EQ (keyBox->getText(), "C");
    EXPECT_EQ (scaleBox->getText(), "Major");
    EXPECT_EQ (scaleBox->getNumItems(), 16);

    // Parameter to box first, then box to parameter: choosing the last entry below must make the
    // processor report the custom scale.
    setParameter (processor, "key", 2.0f);
    EXPECT_EQ (keyBox->getText(), "D");

    scaleBox->setSelectedId (scaleBox->getNumItems(), juce::sendNotificationSync);
    EXPECT_TRUE (processor.isCustomScale());
}

//==============================================================================
TEST_F (Editor, LatencyReadsInSamplesAndMillisecondsAfterATimerTick)
{
    // The text is built in the timer callback, not in the constructor, so it is empty until the
    // first tick.
    EXPECT_TRUE (editor->getLatencyText().isEmpty());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int latency;
        double sampleRate; // 0: not yet known
        bool live;
        float voiceDelay; // samples, as the processor publishes it
        const char* text; // UTF-8
    };
    // The first case must stay first: with no rate known the text assumes 44100 Hz (441 / 44100 =
    // 10.0 ms), and once a rate is set nothing here unsets it. The voice figure is the whole
    // delay, not an addition to the latency: 292.8 / 48000 = 6.1 ms. The three unusable delays
    // follow a case that shows a voice part, so text left standing from before would be caught.
    const std::vector<Case> cases {
        { 441, 0.0, false, 0.0f, "latency 441 smp  (10.0 ms)" },
        { 1000, 48000.0, false, 0.0f, "latency 1000 smp  (20.8 ms)" },
        { 1874, 48000.0, false, 0.0f, "latency 1874 smp  (39.0 ms)" },
        { 0, 96000.0, false, 0.0f, "latency 0 smp  (0.0 ms)" },
        // With Live on, the corrected voice's mean delay follows.
        { 72, 48000.0, true, 292.8f, "latency 72 smp  (1.5 ms) \xc2\xb7 voice 6.1 ms" },
        { 144, 96000.0, true, 1000.0f, "latency 144 smp  (1.5 ms) \xc2\xb7 voice 10.4 ms" },
        // No delay measured yet (the audio has not run since Live went on), or a broken one.
        { 72, 48000.0, true, 0.0f, "latency 72 smp  (1.5 ms)" },
        { 72, 48000.0, true, nan, "latency 72 smp  (1.5 ms)" },
        { 72, 48000.0, true, -5.0f, "latency 72 smp  (1.5 ms)" },
        // Live off: a delay the feed kept from before never shows.
        { 1874, 48000.0, false, 292.8f, "latency 1874 smp  (39.0 ms)" },
    };
    for (const auto& c : cases)
    {
        // A rate of 0 is not passed on; it stands for a processor that has not been told its rate.
        if (c.sampleRate > 0.0)
            processor.setRateAndBufferSizeDetails (c.sampleRate, 512);
        setParameter (processor, "live", c.live ? 1.0f : 0.0f);
        processor.feed.publishLatency (c.latency);
        processor.feed.feedVoiceDelay.store (c.voiceDelay);
        // Called by hand in place of the running timer; it has to come after the parameter and the
        // feed are set, since it reads them.
        editor->timerCallback();
        // The expected text holds a two-byte UTF-8 character, the middle dot, so it must be
        // decoded as UTF-8 and not be taken as plain ASCII.
        EXPECT_EQ (editor->getLatencyText(), juce::String (juce::CharPointer_UTF8 (c.text)));
    }
}

TEST_F (Editor, TheLongestReadoutsFitBesideTheLiveSwitch)
{
    // At 192 kHz, "Wide": Live off, the longest latency; Live on, the voice
    // a whole period of 55 Hz (the lowest "Wide" hears) behind the latency.
    struct Case
    {
        bool live;
        double sampleRate;
        int latency;
        float voiceDelay;
    };
    // 3779 samples is the latency of 288 plus one period of 55 Hz, 192000 / 55 = 3491. The text
    // then ends in "voice 19.7 ms".
    const std::vector<Case> cases { { false, 192000.0, 7496, 0.0f }, { true, 192000.0, 288, 3779.0f } };

    // The same top bar rectangle goes to both area functions: 1012 wide is the editor's 1040 less
    // 14 on either side.
    const auto area = latencyReadoutArea (juce::Rectangle<int> (14, 12, 1012, 56));
    EXPECT_FALSE (area.intersects (liveSwitchArea (juce::Rectangle<int> (14, 12, 1012, 56))));
    for (const auto& c : cases)
    {
        processor.setRateAndBufferSizeDetails (c.sampleRate, 512);
        setParameter (processor, "live", c.live ? 1.0f : 0.0f);
        processor.feed.publishLatency (c.latency);
        processor.feed.feedVoiceDelay.store (c.voiceDelay);
        editor->timerCallback();
        const auto& text = editor->getLatencyText();
        // Measured in a plain font of size 10. The check holds for the drawn text as long as the
        // top bar writes it in that font.
        EXPECT_LE (mv::compat::stringWidth (plainFont (10.0f), text), (float) area.getWidth()) << text;
    }
}

TEST_F (Editor, TheLiveSwitchAndTheLiveParameterFollowEachOther)
{
    // Live is found as the last child, so a control added after it would break this lookup; the
    // text is asserted for that reason.
    auto* live = dynamic_cast<juce::ToggleButton*> (child (editor->getNumChildComponents() - 1));
    ASSERT_NE (live, nullptr);
    ASSERT_EQ (live->getButtonText(), "Live");
    EXPECT_FALSE (live->getToggleState());

    // Clicked on and off, as a click toggles it.
    live->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (processor.rawValue ("live"), 1.0f);
    live->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (processor.rawValue ("live"), 0.0f);

    // Set by the host or a loaded session.
    setParameter (processor, "live", 1.0f);
    EXPECT_TRUE (live->getToggleState());
    setParameter (processor, "live", 0.0f);
    EXPECT_FALSE (live->getToggleState());

    // An editor opened with Live on shows it on.
    setParameter (processor, "live", 1.0f);
    // Closed before the new one is made. Assigning directly would build the second editor while
    // the first still existed.
    editor.reset();
    editor = std::make_unique<MelvarEditor> (processor);
    // The earlier pointer died with the old editor, so the switch is looked up again.
    live = dynamic_cast<juce::ToggleButton*> (child (editor->getNumChildComponents() - 1));
    ASSERT_NE (live, nullptr);
    EXPECT_TRUE (live->getToggleState());
}

TEST_F (Editor, CentsMarkerTurnsFromGreenToAmberAtFiveCentsAndStopsAtTheBarsEnd)
{
    struct Case
    {
        float cents; // detected pitch above the target
        bool voiced;
        juce::Colour colour; // of the marker; transparent: no marker
    };
    // 4.99 and 5.01 sit on either side of the colour change, in both directions. 100 cents lies
    // beyond the bar, so the marker has to appear at its end, x 561, and -100 at x 311.
    const std::vector<Case> cases { { 0.0f, true, kGood },    { 4.99f, true, kGood },
                                    { -4.99f, true, kGood },  { 5.01f, true, kWarm },
                                    { -5.01f, true, kWarm },  { 100.0f, true, kWarm },
                                    { -100.0f, true, kWarm }, { 0.0f, false, juce::Colours::transparentBlack } };

    for (const auto& c : cases)
    {
        mv::AnalysisFeed::BlockEnd end;
        end.hadSamples = true;
        end.voiced = c.voiced;
        end.targetNote = 69.0f;
        // Notes count in semitones, so 5.01 cents is 0.0501 above the target. The output stays
        // exactly on the target: a marker that followed the output instead of the input would
        // never leave the middle.
        end.inputNote = 69.0f + c.cents / 100.0f;
        end.outputNote = 69.0f;
        end.clarity = 0.9f;
        // No timer tick follows, so the snapshot has to pick up the published values while it
        // paints.
        processor.feed.publish (end);

        const auto image = snapshotOf (*editor);
        // The bar spans x 311 … 561 for -50 … +50 cents; the marker reaches
        // 4 px above it, where only the ticks are drawn otherwise.
        const float shown = juce::jlimit (-50.0f, 50.0f, c.cents);
        // 250 px cover 100 cents, or 2.5 px per cent. 0 cents lies at 311 + 125 = 436, and 5.01
        // cents at 448.5, rounded to 449.
        const int x = (int) std::lround (311.0 + 125.0 + 2.5 * shown);
        const auto pixel = image.getPixelAt (x, 34);
        if (c.colour.isTransparent())
            EXPECT_FALSE (sameColour (pixel, kGood) || sameColour (pixel, kWarm)) << c.cents;
        else
            EXPECT_TRUE (sameColour (pixel, c.colour)) << c.cents << " cents: " << pixel.toDisplayString (false);
    }
}

// The audio thread processes blocks without a pause while this thread opens, paints and closes
// editors and changes parameters, so the paths shared between the two run at the same time.
TEST_F (Editor, OpeningAndClosingManyTimesWhileAudioRunsIsSafe)
{
    testing_support::prepare (processor, 48000.0, 2, 256);
    // The fixture's editor goes first, so that later no editor at all is left when the parameters
    // change.
    editor.reset();

    // These three are the test's only variables used by both threads, so they are atomic; the
    // buffers and the phase belong to the audio thread.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (running.load())
            {
                // The buffer is refilled for every block because processing overwrites it. The
                // phase carries on across blocks, so the 220 Hz tone has no jumps.
                for (int i = 0; i < buffer.getNumSamples();
                     ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.3f * (float) std::sin (phase));
                // Anything processBlock left in the buffer must not come back as input of the next
                // block.
                midi.clear();
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            finite = false;
                ++blocks;
            }
        });

    for (int round = 0; round < 40; ++round)
    {
        // The caller owns the editor that createEditorIfNeeded returns, hence the unique_ptr.
        std::unique_ptr<juce::AudioProcessorEditor> opened (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<MelvarEditor*> (opened.get()), nullptr);
        EXPECT_EQ (processor.getActiveEditor(), opened.get());
        dynamic_cast<MelvarEditor&> (*opened).timerCallback();
        paint (*opened);
        // Parameter changes while the editor is open reach its controls.
        setParameter (processor, "amount", (float) (round % 100));
        opened.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        // With the editor gone, nothing may still listen to the parameters.
        setParameter (processor, "speed", (float) round);
        // Changes value every round, so a listener left behind by the closed editor would be
        // called.
        setParameter (processor, "hardMode", (float) (round % 2));
    }

    // The 40 rounds may end before the audio thread has done much, so it gets time for ten blocks.
    // The deadline keeps a stalled thread from hanging the test.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (blocks.load() < 10 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    // The thread must have ended before the results are read and before the fixture destroys the
    // processor it uses.
    running = false;
    audio.join();

    EXPECT_GE (blocks.load(), 10);
    EXPECT_TRUE (finite.load());
}

//==============================================================================
TEST (Scope, FitsItsRangeToTheVoicedNotesFirstAtOnceThenByGliding)
{
    struct Case
    {
        const char* what;
        std::function<void (int, float&, float&, float&, bool&)> history;
        float centre, span;
    };
    // With no voice, or just four voiced entries, the range stays at its start of 60 and 14. A
    // steady note gets a span of 6, and the melody is centred between its ends: (55 + 79) / 2 =
    // 67. In the last case the wrong note fills 11 of 512 entries, voiced like the rest, and must
    // not pull the range down.
    const std::vector<Case> cases {
        { "no voice yet", [] (int, float&, float&, float&, bool&) {}, 60.0f, 14.0f },
        { "a steady 69",
          [] (int, float& in, float& out, float& tgt, bool& v)
          {
              in = out = tgt = 69.0f;
              v = true;
          },
          69.0f, 6.0f },
        { "a melody from 55 to 79",
          [] (int k, float& in, float& out, float& tgt, bool& v)
          {
              in = out = tgt = 55.0f + (float) (k % 25);
              v = true;
          },
          67.0f, 36.0f },
        { "four voiced moments",
          [] (int k, float& in, float& out, float& tgt, bool& v)
          {
              in = out = tgt = 80.0f;
              v = k >= 100 && k < 104;
          },
          60.0f, 14.0f },
        { "a steady 69 with a wrong detection at 15",
          [] (int k, float& in, float& out, float& tgt, bool& v)
          {
              in = out = tgt = (k % 50 == 0) ? 15.0f : 69.0f;
              v = true;
          },
          69.0f, 6.0f },
    };

    for (const auto& c : cases)
    {
        // A new scope for every case, since just the first fit is immediate; a reused one would
        // glide from the range of the case before.
        MelvarProcessor processor;
        ScopeView scope (processor);
        scope.setSize (1012, 180);
        fillHistory (processor, c.history);
        scope.advance();
        EXPECT_NEAR (scope.getCentre(), c.centre, 1.0e-4f) << c.what;
        EXPECT_NEAR (scope.getSpan(), c.span, 1.0e-4f) << c.what;
    }
}

TEST (Scope, AfterTheFirstFitAJumpOfAnOctaveMovesTheCentreByEightPercentPerFrame)
{
    MelvarProcessor processor;
    ScopeView scope (processor);
    scope.setSize (1012, 180);

    fillHistory (processor,
                 [] (int, float& in, float& out, float& tgt, bool& v)
                 {
                     in = out = tgt = 69.0f;
                     v = true;
                 });
    scope.advance();
    ASSERT_FLOAT_EQ (scope.getCentre(), 69.0f);

    // Overwrites the whole history, so no 69 is left and the new goal is exactly 81.
    fillHistory (processor,
                 [] (int, float& in, float& out, float& tgt, bool& v)
                 {
                     in = out = tgt = 81.0f;
                     v = true;
                 });
    scope.advance();
    // One frame covers 8 % of the 12 semitones: 69 + 0.08 * 12 = 69.96. The span stays at 6
    // because both histories hold a single steady note.
    EXPECT_NEAR (scope.getCentre(), 69.96f, 1.0e-4f);
    EXPECT_NEAR (scope.getSpan(), 6.0f, 1.0e-4f);

    // It keeps gliding, never overshooting; painting moves nothing.
    paint (scope);
    EXPECT_NEAR (scope.getCentre(), 69.96f, 1.0e-4f);
    // After n frames 0.92^n of the distance is left; 200 frames bring the remaining 11 semitones
    // far below the 0.01 allowed.
    for (int frame = 0; frame < 200; ++frame)
        scope.advance();
    EXPECT_NEAR (scope.getCentre(), 81.0f, 0.01f);
}

TEST (Scope, GridNamesNeverOverlapHoweverManyNotesItSpans)
{
    // Voices spread over 8 to 13 semitones fit spans of about 17 to 25 notes,
    // where the lines of E and F (or B and C) lie closer than a name is tall.
    for (float spread : { 8.0f, 10.0f, 12.0f, 13.0f })
    {
        MelvarProcessor processor;
        ScopeView scope (processor);
        scope.setSize (1012, 180);
        fillHistory (processor,
                     [spread] (int k, float& in, float& out, float& tgt, bool& v)
                     {
                         in = out = tgt = 60.0f + spread * (float) (k % 64) / 63.0f;
                         // Dividing by 63 makes the last of the 64 steps reach the full spread, so
                         // the notes run from 60 to 60 + spread.
                         v = true;
                     });
        scope.advance();
        SCOPED_TRACE (scope.getSpan());

        const auto named = scope.namedNotes();
        // Without a minimum, a scope that named no notes at all would pass the spacing check.
        ASSERT_GE (named.size(), 4u);
        // The plot is 160 px high. At a span of 20 a semitone takes 8 px, too little for two names
        // 11 px apart, so E and F cannot both be named, while notes two semitones apart have 16
        // px.
        const float pixelsPerNote = 160.0f / scope.getSpan();
        for (size_t i = 1; i < named.size(); ++i)
            EXPECT_GE ((float) (named[i] - named[i - 1]) * pixelsPerNote, 11.0f - 1.0e-3f)
                << named[i - 1] << " and " << named[i];
    }
}

TEST (Scope, DrawsTheCorrectedPitchWhereItIsVoicedAndLeavesGapsWhereItIsNot)
{
    MelvarProcessor processor;
    ScopeView scope (processor);
    scope.setSize (1012, 180);

    // Sung at 69 and corrected up to 70.5; the oldest half voiced, the newest silent.
    fillHistory (processor,
                 [] (int k, float& in, float& out, float& tgt, bool& v)
                 {
                     in = 69.0f;
                     // The output differs from the input so that the two traces lie at different
                     // heights and can be told apart.
                     out = 70.5f;
                     tgt = 70.5f;
                     v = k < 256;
                 });
    scope.advance();
    const auto image = snapshotOf (scope);
    // The range fits 66 … 72 over a plot from y 10 to 170, so 70.5 lies at y 50.
    const int voicedX = 10 + (int) (128.0 / 511.0 * 992.0);
    // 512 entries spread over 992 px: entry 128, in the middle of the voiced half, lies at x 258,
    // and entry 384, in the middle of the silent half, at x 755.
    const int silentX = 10 + (int) (384.0 / 511.0 * 992.0);
    EXPECT_TRUE (sameColour (image.getPixelAt (voicedX, 50), kAccent))
        << image.getPixelAt (voicedX, 50).toDisplayString (false);
    // y 90 is the sung pitch: 3 semitones below the top at 26.7 px each, plus 10. It must not
    // carry the colour of the corrected trace.
    EXPECT_FALSE (sameColour (image.getPixelAt (voicedX, 90), kAccent));
    EXPECT_FALSE (sameColour (image.getPixelAt (silentX, 50), kAccent));
}

//==============================================================================
namespace
{

// Holds the strip without an editor, at the size it has in most of the click cases' arithmetic:
// 430 / 7 = 61.4 px from one white key to the next.
struct Keyboard : public ::testing::Test
{
    Keyboard()
    {
        keyboard.setSize (430, 58);
        keyboard.onChange = [this] { ++changes; };
    }

    // Reads the custom note parameters, with index 0 for C. They keep their values even while
    // another scale is selected, so this is not necessarily what the strip shows.
    std::vector<bool> notes()
    {
        std::vector<bool> on;
        for (int n = 0; n < 12; ++n)
            on.push_back (processor.rawValue (mv::noteParamId (n)) > 0.5f);
        return on;
    }

    // Must come before the keyboard, which is constructed with a reference to it and destroyed
    // first.
    MelvarProcessor processor;
    KeyboardStrip keyboard { processor };
    int changes = 0;
};

} // namespace

TEST_F (Keyboard, AClickTogglesTheKeyUnderItAndAGapTogglesNothing)
{
    // With the custom scale already chosen, a click toggles one note and has no scale to copy
    // first.
    setParameter (processor, "scale", (float) mv::customScaleIndex());
    // The custom notes start as C major.
    const std::vector<bool> cMajor { true, false, true, false, true, true, false, true, false, true, false, true };
    ASSERT_EQ (notes(), cMajor);

    struct Case
    {
        const char* what;
        int x, y;
        int toggled; // pitch class, or -1 for none
    };
    // White keys are 59.4 px wide at steps of 61.4, which leaves 2 px between them; E and F meet
    // at x 184.3. Black keys end at y 34.8, so y 45 is always on a white key or in a gap. The C#
    // key spans x 43 to 80 and wins over C and D there.
    const std::vector<Case> cases {
        { "D below the black keys", 92, 45, 2 },
        { "over the C-D boundary, in the black keys' height", 61, 10, 1 },
        { "over the top of D where C# lies on it", 70, 10, 1 },
        { "the gap between E and F", 184, 45, -1 },
        { "the gap between E and F, at the top", 184, 2, -1 },
        { "above the strip", 92, -1, -1 },
        { "B at the right edge", 428, 50, 11 },
        { "F# over the F-G boundary", 184 + 61, 20, 6 },
    };

    // The cases build on each other: C# is switched on by the second and off again by the third.
    // The expected notes therefore start from the current state and not from C major.
    for (const auto& c : cases)
    {
        auto expected = notes();
        if (c.toggled >= 0)
            expected[(size_t) c.toggled] = ! expected[(size_t) c.toggled];
        const int changesBefore = changes;

        clickAt (keyboard, c.x, c.y);

        EXPECT_EQ (notes(), expected) << c.what;
        // One call per toggled key, and none for a click that hits nothing.
        EXPECT_EQ (changes - changesBefore, c.toggled >= 0 ? 1 : 0) << c.what;
        EXPECT_TRUE (processor.isCustomScale()) << c.what;
    }
}

// The custom notes still hold C major before the click, so C and F must be cleared and C# and F#
// set by the copy; toggling E alone would not give this result.
TEST_F (Keyboard, TheFirstClickOnDMajorCopiesItIntoTheCustomNotesThenTogglesE)
{
    setParameter (processor, "key", 2.0f); // D
    ASSERT_FALSE (processor.isCustomScale());

    clickAt (keyboard, 150, 45); // E, below the black keys

    //                              C      C#    D     D#     E      F      F#    G     G#     A     A#     B
    const std::vector<bool> dMajorWithoutE { false, true, true,  false, false, false,
                                             true,  true, false, true,  false, true };
    EXPECT_EQ (notes(), dMajorWithoutE);
    EXPECT_TRUE (processor.isCustomScale());
    // Copying the scale changes several notes but is reported as a single change.
    EXPECT_EQ (changes, 1);

    // The map the corrector uses now is exactly what was shown, minus E.
    const auto map = processor.currentMap();
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ (map.allows (pc), (bool) dMajorWithoutE[(size_t) pc]) << pc;
}

TEST_F (Keyboard, TheKeysOfTheScaleLightUp)
{
    struct Case
    {
        int key;
        std::vector<int> lit;
    };
    const std::vector<Case> cases { { 0, { 0, 2, 4, 5, 7, 9, 11 } }, { 2, { 1, 2, 4, 6, 7, 9, 11 } } };

    for (const auto& c : cases)
    {
        setParameter (processor, "key", (float) c.key);
        const auto image = snapshotOf (keyboard);
        for (int pc = 0; pc < 12; ++pc)
        {
            const auto r = keyboard.keyBounds (pc);
            // The strip is 58 px high and white keys fill it, so a shorter key is a black one.
            const bool black = r.getHeight() < 58.0f;
            // A spot inside the key, clear of its name and of the black keys.
            const auto pixel = image.getPixelAt ((int) r.getCentreX(), black ? 8 : 40);
            const bool lit = std::find (c.lit.begin(), c.lit.end(), pc) != c.lit.end();
            // Green tells lit from unlit for white and black keys alike, so one threshold serves
            // both.
            EXPECT_EQ (pixel.getGreen() > 100, lit)
                << "key " << c.key << ", pitch class " << pc << ": " << pixel.toDisplayString (false);
        }
    }
}

TEST_F (Keyboard, KeyGeometryFollowsTheStripSize)
{
    // At 430 x 58 a white key is about 59.4 x 58 and a black key about 36.9 x 34.8.
    EXPECT_NEAR (keyboard.keyBounds (2).getWidth(), 59.43f, 0.01f);
    EXPECT_FLOAT_EQ (keyboard.keyBounds (2).getHeight(), 58.0f);
    EXPECT_NEAR (keyboard.keyBounds (1).getWidth(), 36.86f, 0.01f);
    // Both black key sizes are 0.6 of a white one's: 0.6 * 61.43 = 36.86 wide, counting the gap,
    // and 0.6 * 58 = 34.8 high.
    EXPECT_NEAR (keyboard.keyBounds (1).getHeight(), 34.8f, 0.001f);
    // Black keys are centred on the boundary between their white neighbours.
    EXPECT_NEAR (keyboard.keyBounds (1).getCentreX(), 430.0f / 7.0f, 0.001f);
    // A# (10) sits between A and B, the sixth and seventh white keys, so its centre is six steps
    // from the left.
    EXPECT_NEAR (keyboard.keyBounds (10).getCentreX(), 6.0f * 430.0f / 7.0f, 0.001f);
}

// NaN fails every ordered comparison and infinity swamps a sum, so one such value could spoil a
// range fit or a pixel position if it were used.
TEST_F (Editor, NumbersThatAreNotNumbersInTheFeedDrawNothingAndDisturbNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // A history with a steady 69 and a few broken moments among it.
    fillHistory (processor,
                 [nan, inf] (int k, float& in, float& out, float& tgt, bool& v)
                 {
                     in = out = tgt = 69.0f;
                     // Every 40th entry is broken, NaN and infinity in turn. They are marked
                     // voiced like the others, so the voiced flag alone cannot filter them out.
                     if (k % 40 == 0)
                         in = out = tgt = (k % 80 == 0) ? nan : inf;
                     v = true;
                 });
    mv::AnalysisFeed::BlockEnd end;
    end.hadSamples = true;
    end.voiced = true;
    end.inputNote = nan;
    end.outputNote = inf;
    end.targetNote = 69.0f;
    end.clarity = nan;
    end.pull = -inf;
    processor.feed.publish (end);

    editor->timerCallback(); // the frame that follows the new history
    const auto image = snapshotOf (*editor);
    auto* scope = dynamic_cast<ScopeView*> (child (0));
    ASSERT_NE (scope, nullptr);
    // The same centre and span as for an unbroken steady 69.
    EXPECT_FLOAT_EQ (scope->getCentre(), 69.0f);
    EXPECT_FLOAT_EQ (scope->getSpan(), 6.0f);
    // No cents marker for a detected pitch that is not a number.
    const auto centre = image.getPixelAt (436, 34);
    // x 436 is where 0 cents lies, so a NaN treated as zero would show up here.
    EXPECT_FALSE (sameColour (centre, kGood) || sameColour (centre, kWarm));
}
