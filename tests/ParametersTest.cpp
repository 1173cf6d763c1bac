/*
 * Pins down the parameter set that a freshly built MelvarProcessor shows to a host. One test walks
 * the host's parameter list in step with a table of expected entries, so position in that table
 * matters as much as content. The others look parameters up by ID and check choice lists, skew,
 * snapping, text entry and the twelve note switches, each against literals of its own. Every test
 * builds its own processor, so a value set in one cannot reach another.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "PluginProcessor.h"
#include "testkit/ProcessorHarness.h"

namespace
{

// Selects which JUCE parameter class an entry must be. The range alone would not settle it: a
// switch and a choice of two items both run from 0 to 1 in steps of 1.
enum class Kind
{
    Float,
    Choice,
    Bool
};

// One row per parameter, matched by position and not by ID, so a new parameter needs its row at
// the same index as in the host's list.
struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // In the parameter's own units. A choice runs from 0 to its item count minus one, a switch
    // from 0 to 1. A skew of 1 is linear; below 1 the low values get more of the control's travel.
    float min, max, step, skew, defaultValue;
    const char* label;
    // Written without the unit, with as many decimals as the step has: 4 with a step of 0.01 reads
    // "4.00". Null, as in the switches' rows, skips the text check.
    const char* defaultText;
};

// Host order, IDs, names, ranges and defaults as a host and a saved session see them.
const Expected expected[] = {
    { "key", "Key", Kind::Choice, 0, 11, 1, 1, 0, "", "C" },
    { "scale", "Scale", Kind::Choice, 0, 15, 1, 1, 1, "", "Major" },
    { "targetMode", "Target", Kind::Choice, 0, 2, 1, 1, 0, "", "Scale" },
    { "note0", "Note C", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "note1", "Note C#", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "note2", "Note D", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "note3", "Note D#", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "note4", "Note E", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "note5", "Note F", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "note6", "Note F#", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "note7", "Note G", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "note8", "Note G#", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "note9", "Note A", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "note10", "Note A#", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "note11", "Note B", Kind::Bool, 0, 1, 1, 1, 1, "", nullptr },
    { "amount", "Amount", Kind::Float, 0, 100, 0.1f, 1, 100, "%", "100.0" },
    { "speed", "Speed", Kind::Float, 0, 500, 0.1f, 0.35f, 20, "ms", "20.0" },
    { "flex", "Flex", Kind::Float, 0, 100, 0.1f, 1, 0, "%", "0.0" },
    { "humanise", "Humanise", Kind::Float, 0, 100, 0.1f, 1, 0, "%", "0.0" },
    { "glide", "Glide", Kind::Float, 0, 500, 0.1f, 0.35f, 0, "ms", "0.0" },
    { "smooth", "Transition", Kind::Float, 0.5f, 60, 0.1f, 0.5f, 4, "ms", "4.0" },
    { "maxPull", "Max Pull", Kind::Float, 1, 24, 0.1f, 1, 12, "st", "12.0" },
    { "hardMode", "Hard Tune", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "vibKeep", "Keep Vibrato", Kind::Float, 0, 100, 0.1f, 1, 100, "%", "100.0" },
    { "vibSplit", "Split", Kind::Float, 1, 12, 0.01f, 1, 4, "Hz", "4.00" },
    { "vibRate", "Rate", Kind::Float, 0.1f, 12, 0.01f, 0.6f, 5, "Hz", "5.00" },
    { "vibDepth", "Depth", Kind::Float, 0, 100, 0.1f, 1, 0, "ct", "0.0" },
    { "vibDelay", "Delay", Kind::Float, 0, 1000, 1, 0.6f, 250, "ms", "250" },
    { "vibOnset", "Onset", Kind::Float, 0, 1000, 1, 0.6f, 200, "ms", "200" },
    { "vibShape", "Shape", Kind::Choice, 0, 3, 1, 1, 0, "", "Sine" },
    { "drift", "Drift", Kind::Float, 0, 50, 0.1f, 1, 0, "ct", "0.0" },
    { "driftRate", "Drift Rate", Kind::Float, 0.05f, 5, 0.01f, 0.6f, 0.7f, "Hz", "0.70" },
    { "formant", "Formant", Kind::Float, -12, 12, 0.01f, 1, 0, "st", "0.00" },
    { "preserve", "Preserve", Kind::Float, 0, 100, 0.1f, 1, 100, "%", "100.0" },
    { "gender", "Gender", Kind::Float, -12, 12, 0.01f, 1, 0, "st", "0.00" },
    { "range", "Range", Kind::Choice, 0, 5, 1, 1, 0, "", "Wide" },
    { "quality", "Quality", Kind::Choice, 0, 2, 1, 1, 1, "", "Balanced" },
    { "clarity", "Clarity", Kind::Float, 0.2f, 0.95f, 0.001f, 1, 0.55f, "", "0.550" },
    { "gate", "Gate", Kind::Float, -90, -20, 0.1f, 1, -60, "dB", "-60.0" },
    { "octBias", "Octave Lock", Kind::Float, 0, 1.5f, 0.01f, 1, 0.35f, "", "0.35" },
    { "consonant", "Consonants", Kind::Float, 0, 100, 0.1f, 1, 60, "%", "60.0" },
    { "uvFade", "Release", Kind::Float, 2, 300, 0.1f, 0.5f, 30, "ms", "30.0" },
    { "transpose", "Transpose", Kind::Float, -24, 24, 1, 1, 0, "st", "0" },
    { "detune", "Detune", Kind::Float, -100, 100, 0.1f, 1, 0, "ct", "0.0" },
    { "mix", "Mix", Kind::Float, 0, 100, 0.1f, 1, 100, "%", "100.0" },
    { "inGain", "Input", Kind::Float, -24, 24, 0.1f, 1, 0, "dB", "0.0" },
    { "outGain", "Output", Kind::Float, -24, 12, 0.1f, 1, 0, "dB", "0.0" },
    { "midiOut", "MIDI Out", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
    { "live", "Live", Kind::Bool, 0, 1, 1, 1, 0, "", nullptr },
};

// Returns a reference into the processor, which has to outlive it.
juce::RangedAudioParameter& param (MelvarProcessor& p, const char* id)
{
    auto* found = p.parameters.getParameter (id);
    // Throwing ends the test with the missing ID in the message, where dereferencing the null
    // pointer would bring down the whole test run.
    if (found == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *found;
}

} // namespace

TEST (Parameters, HostSeesAll49InOrderWithTheirRangesDefaultsLabelsAndTexts)
{
    MelvarProcessor processor;
    const auto& params = processor.getParameters();
    // Has to be an ASSERT: the loop below indexes both the host's list and the table up to 48, and
    // a shorter list must stop the test first.
    ASSERT_EQ (params.size(), 49);

    for (int i = 0; i < 49; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        // The host's list holds base class pointers; ID, range and conversion to real units are
        // only available from the ranged class.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        EXPECT_FLOAT_EQ (range.interval, e.step);
        EXPECT_FLOAT_EQ (range.skew, e.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // Two separate things: the value a new processor actually holds, and the default the
        // parameter declares, which is stored normalised and so is converted back first.
        EXPECT_FLOAT_EQ (processor.rawValue (e.id), e.defaultValue);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);

        switch (e.kind)
        {
            case Kind::Float: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
            case Kind::Choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr); break;
            case Kind::Bool: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
        }

        if (e.defaultText != nullptr)
        {
            EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        }
    }
}

TEST (Parameters, ChoiceListsAreInIndexOrder)
{
    MelvarProcessor processor;
    // The cast to a reference throws if the parameter is not a choice. The list is returned by
    // value, so the result does not depend on the processor.
    auto items = [&] (const char* id)
    { return dynamic_cast<juce::AudioParameterChoice&> (param (processor, id)).choices; };

    // Comparing the joined text checks spelling, count and order at once. Order matters because a
    // choice's value is its index: an item inserted in the middle would give every later index
    // another meaning.
    EXPECT_EQ (items ("key").joinIntoString (","), "C,C#,D,D#,E,F,F#,G,G#,A,A#,B");
    EXPECT_EQ (items ("scale").joinIntoString (","),
               "Chromatic,Major,Natural Minor,Harmonic Minor,Melodic Minor,Dorian,Phrygian,Lydian,Mixolydian,Locrian,"
               "Major Pentatonic,Minor Pentatonic,Blues,Whole Tone,Japanese,Custom");
    EXPECT_EQ (items ("targetMode").joinIntoString (","), "Scale,MIDI,Chromatic");
    EXPECT_EQ (items ("vibShape").joinIntoString (","), "Sine,Triangle,Ramp,Random");
    EXPECT_EQ (items ("range").joinIntoString (","), "Wide,Bass,Tenor,Alto,Soprano,Low Latency");
    EXPECT_EQ (items ("quality").joinIntoString (","), "Fast,Balanced,Precise");
}

TEST (Parameters, SkewedRangesPutTheirDefaultsAndMidpointsWhereTheHostExpects)
{
    MelvarProcessor processor;
    struct Case
    {
        const char* id;
        // The default's share of the range raised to the skew. For speed that is 20 / 500 = 0.04,
        // and 0.04 to the power 0.35 is 0.3241.
        float normalisedDefault;
        // The inverse, snapped to the step. For smooth, 0.5 to the power 1 / 0.5 is 0.25, so 0.5 +
        // 0.25 * 59.5 = 15.375, which snaps to 15.4.
        float valueAtHalf;
    };
    const Case cases[] = {
        { "speed", 0.3241f, 69.0f },     { "glide", 0.0f, 69.0f },        { "smooth", 0.2425f, 15.4f },
        { "vibRate", 0.5872f, 3.85f },   { "vibDelay", 0.4353f, 315.0f }, { "vibOnset", 0.3807f, 315.0f },
        { "driftRate", 0.2958f, 1.61f }, { "uvFade", 0.3065f, 76.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = param (processor, c.id);
        EXPECT_NEAR (p.getDefaultValue(), c.normalisedDefault, 0.0001f);
        // The tolerance is well below the 0.1 step, so the unsnapped 15.375 of smooth would fail
        // here.
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.valueAtHalf, 0.0051f);
    }
}

TEST (Parameters, ValuesSnapToTheStepAndClampToTheRange)
{
    MelvarProcessor processor;
    struct Case
    {
        const char* id;
        float set;
        // Steps are counted from the start of the range: clarity at 0.5004 lies 300.4 steps of
        // 0.001 above 0.2, rounds to 300 and gives 0.5. Values outside the range end on its nearer
        // limit.
        float stored;
    };
    const Case cases[] = {
        { "transpose", 2.6f, 3.0f }, { "vibDelay", 250.4f, 250.0f }, { "gate", 0.0f, -20.0f },
        { "speed", 900.0f, 500.0f }, { "maxPull", 0.0f, 1.0f },      { "clarity", 0.5004f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        testing_support::setParameter (processor, c.id, c.set);
        EXPECT_NEAR (processor.rawValue (c.id), c.stored, 1e-4f);
    }
}

TEST (Parameters, TextEntryReadsNumbersAndExactChoiceNames)
{
    MelvarProcessor processor;
    // Parsing yields a normalised position, so it is converted back to let the expectations be
    // written in real units or as a choice index.
    auto textToValue = [&] (const char* id, const char* text)
    {
        auto& p = param (processor, id);
        return p.convertFrom0to1 (p.getValueForText (text));
    };

    EXPECT_FLOAT_EQ (textToValue ("key", "D#"), 3.0f);
    EXPECT_FLOAT_EQ (textToValue ("vibShape", "Sine"), 0.0f);
    EXPECT_FLOAT_EQ (textToValue ("vibShape", "sine"), 0.0f); // no such item: the first one
    EXPECT_FLOAT_EQ (textToValue ("scale", "Blues"), 12.0f);
    EXPECT_NEAR (textToValue ("speed", "250"), 250.0f, 1e-3f);
    // Text without a number reads as 0, which lies inside -24 to 24 and is therefore kept.
    EXPECT_NEAR (textToValue ("transpose", "abc"), 0.0f, 1e-6f);
    EXPECT_NEAR (textToValue ("gate", "abc"), -20.0f, 1e-4f); // 0 clamped into the range
}

TEST (Parameters, NoteDefaultsFollowTheMajorScale)
{
    MelvarProcessor processor;
    // Indexed by semitones above C. The pattern agrees with the defaults of key (C) and scale
    // (Major) in the table, so changing one of these defaults means changing the others.
    const bool on[12] = { true, false, true, false, true, true, false, true, false, true, false, true };
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ (processor.rawValue (mv::noteParamId (n)) > 0.5f, on[n]) << "note" << n;
}

TEST (Parameters, AnUnknownIdFailsLoudly)
{
    // A mistyped ID used to read 0 for ever; now it is an error where it is made.
    MelvarProcessor processor;
    // Goes through the processor's own lookup, not the param() helper, which throws a different
    // exception type.
    EXPECT_THROW (processor.rawValue ("noSuchParameter"), std::invalid_argument);
}
