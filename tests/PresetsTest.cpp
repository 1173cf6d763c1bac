/*
 * Applies presets to real processors and checks three outcomes for a parameter: kept, set by the
 * preset, or reset to its default. A typical test first moves settings away from their defaults,
 * applies a preset by its menu id, then reads values back in plain units, because a value that
 * started at its default could not show a reset. The later tests attach a listener that records
 * what the host is told. It must be removed before it goes out of scope, since the processor holds
 * only a pointer to it.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "support/SavedState.h"
#include "testkit/ProcessorHarness.h"

#include <climits>
#include <map>

using testing_support::parameterValues;
using testing_support::setParameter;

namespace
{

float raw (MelvarProcessor& p, const char* id)
{
    return p.rawValue (id);
}

/** Moves every parameter away from its default (to the far end of its travel),
    so that a reset, a preset value and an untouched setting can all be told apart. */
void moveEverythingOffDefault (MelvarProcessor& processor)
{
    // Works on the 0 to 1 scale: a default of 0.8 goes to 0, while 0.2 or exactly 0.5 goes to 1,
    // so the new value always differs from the default.
    for (auto* base : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
            p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
}

// Menu ids start at 1, so the preset at index 0 has id 1. An unknown name fails the test without
// stopping it, and the 0 returned is an id that applyPreset ignores.
int menuIdOf (const char* name)
{
    const auto& list = mv::presets();
    for (size_t i = 0; i < list.size(); ++i)
        if (juce::String (list[i].name) == name)
            return (int) i + 1;
    ADD_FAILURE() << "no preset " << name;
    return 0;
}

void apply (MelvarProcessor& processor, const char* name)
{
    mv::applyPreset (processor.parameters, menuIdOf (name));
}

// Keeps parameter indices in the order they arrive, repeats included, so a test can check both how
// many changes were sent and their sequence.
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changes.push_back (index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begin and end share one counter, so a complete gesture would add 2. The tests only need it
    // to stay at 0.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<int> changes;
    int gestures = 0;
};

} // namespace

TEST (Presets, TheMenuListsTwelvePresetsInOrder)
{
    const char* const names[] = { "Init",     "Transparent",        "Natural",   "Modern Pop",    "Hard Tune",
                                  "Robot",    "Live / Low Latency", "Chorister", "Voice: Bigger", "Voice: Smaller",
                                  "Chipmunk", "Octave Down" };
    const auto& list = mv::presets();
    ASSERT_EQ (list.size(), 12u);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_STREQ (list[i].name, names[i]);
    EXPECT_TRUE (list[0].values.empty());
    // Each call must return the same list object, as callers hold references into it.
    EXPECT_EQ (&list, &mv::presets());
}

// The whole rule at once, for every preset: the session's own settings stay as
// the user had them, every listed value lands exactly (so a misspelt ID or a value
// off its step would show), and everything else is back at its default.
TEST (Presets, EveryPresetKeepsTheSessionSetsItsValuesAndResetsTheRest)
{
    // These 12 names and the 12 note parameters make up the 24 that a preset must leave alone.
    const juce::StringArray session { "key",    "scale",   "targetMode", "range", "quality", "mix",
                                      "inGain", "outGain", "midiOut",    "gate",  "maxPull", "live" };
    const auto& list = mv::presets();

    for (int id = 1; id <= (int) list.size(); ++id)
    {
        const auto& preset = list[(size_t) id - 1];
        SCOPED_TRACE (preset.name);
        // A new processor for each preset keeps one preset's values from hiding what the next one
        // fails to reset.
        MelvarProcessor processor;
        moveEverythingOffDefault (processor);
        const auto before = parameterValues (processor);

        mv::applyPreset (processor.parameters, id);

        int sessionCount = 0;
        for (auto* base : processor.getParameters())
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
            const auto pid = p->getParameterID();
            SCOPED_TRACE (pid);
            if (pid.startsWith ("note") || session.contains (pid))
            {
                ++sessionCount;
                EXPECT_EQ (p->getValue(), before.at (pid));
                continue;
            }
            auto listed = std::find_if (preset.values.begin(), preset.values.end(),
                                        [&] (const mv::PresetVal& v) { return pid == v.paramId; });
            // Defaults are compared on the 0 to 1 scale, listed values in plain units. The
            // tolerance there grows with the value: 0.00001 for 0, but 0.00013 for 12.
            if (listed == preset.values.end())
                EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue());
            else
                EXPECT_NEAR (processor.rawValue (pid), listed->paramValue,
                             1e-5f * (1.0f + std::abs (listed->paramValue)));
        }
        // A misspelt name in the session list would match no parameter and lower this count.
        EXPECT_EQ (sessionCount, 24);

        // The loop above starts from the processor's parameters, so it would never meet a preset
        // entry whose ID does not exist. This one starts from the entries.
        for (const auto& v : preset.values)
        {
            EXPECT_NE (processor.parameters.getParameter (v.paramId), nullptr) << v.paramId;
            EXPECT_FALSE (juce::String (v.paramId).startsWith ("note") || session.contains (v.paramId)) << v.paramId;
        }
    }
}

TEST (Presets, InitAfterChipmunkBringsBackNaturalPitchAndKeepsTheKey)
{
    MelvarProcessor processor;
    setParameter (processor, "key", 4);
    setParameter (processor, "scale", 15);
    setParameter (processor, "note1", 1);
    setParameter (processor, "note4", 0);

    // Transpose and preserve are checked here first, so that their return to 0 and 100 below
    // proves Init did the work.
    apply (processor, "Chipmunk");
    EXPECT_EQ (raw (processor, "transpose"), 12.0f);
    EXPECT_EQ (raw (processor, "preserve"), 0.0f);

    apply (processor, "Init");
    EXPECT_EQ (raw (processor, "transpose"), 0.0f);
    EXPECT_EQ (raw (processor, "preserve"), 100.0f);
    EXPECT_EQ (raw (processor, "amount"), 100.0f);
    EXPECT_EQ (raw (processor, "key"), 4.0f);
    EXPECT_EQ (raw (processor, "scale"), 15.0f);
    EXPECT_EQ (raw (processor, "note1"), 1.0f);
    EXPECT_EQ (raw (processor, "note4"), 0.0f);
}

TEST (Presets, HardTuneKeepsTheUsersPullAndGateAndClearsHumaniseGlideAndVibrato)
{
    MelvarProcessor processor;
    setParameter (processor, "maxPull", 5.5f);
    setParameter (processor, "gate", -42.0f);
    setParameter (processor, "humanise", 50);
    setParameter (processor, "glide", 120);
    setParameter (processor, "vibDepth", 30);

    apply (processor, "Hard Tune");

    EXPECT_FLOAT_EQ (raw (processor, "maxPull"), 5.5f);
    EXPECT_FLOAT_EQ (raw (processor, "gate"), -42.0f);
    EXPECT_EQ (raw (processor, "humanise"), 0.0f);
    EXPECT_EQ (raw (processor, "glide"), 0.0f);
    EXPECT_EQ (raw (processor, "vibDepth"), 0.0f);
    EXPECT_EQ (raw (processor, "hardMode"), 1.0f);
    // Speed has a default of 20, so 0 has to come from the preset itself and not from the reset.
    EXPECT_EQ (raw (processor, "speed"), 0.0f);
    EXPECT_FLOAT_EQ (raw (processor, "smooth"), 1.5f);
}

TEST (Presets, RobotSetsClarityAndReleaseAndReturnsAmountAndSpeedToDefaults)
{
    MelvarProcessor processor;
    setParameter (processor, "amount", 40);
    setParameter (processor, "speed", 250);

    apply (processor, "Robot");

    // Values are set on a 0 to 1 scale and read back in plain units, which can cost a rounding
    // error, hence the small tolerances.
    EXPECT_NEAR (raw (processor, "clarity"), 0.35f, 1e-6f);
    EXPECT_NEAR (raw (processor, "uvFade"), 4.0f, 1e-5f);
    EXPECT_EQ (raw (processor, "amount"), 100.0f);
    EXPECT_NEAR (raw (processor, "speed"), 20.0f, 1e-5f);
}

TEST (Presets, LiveLowLatencyLeavesTheDetectorSetupAndMidiOutAlone)
{
    MelvarProcessor processor;
    setParameter (processor, "range", 2);
    setParameter (processor, "quality", 2);
    setParameter (processor, "midiOut", 1);

    apply (processor, "Live / Low Latency");

    EXPECT_EQ (raw (processor, "range"), 2.0f);
    EXPECT_EQ (raw (processor, "quality"), 2.0f);
    EXPECT_EQ (raw (processor, "midiOut"), 1.0f);
    // Amount defaults to 100, so 90 shows that the preset was applied and the three settings above
    // did not survive merely because nothing happened.
    EXPECT_EQ (raw (processor, "amount"), 90.0f);
}

TEST (Presets, OctaveDownAfterBiggerVoiceUndoesTheFormantAndGenderShift)
{
    MelvarProcessor processor;
    apply (processor, "Voice: Bigger");
    EXPECT_FLOAT_EQ (raw (processor, "formant"), -4.0f);
    EXPECT_FLOAT_EQ (raw (processor, "gender"), -2.0f);

    apply (processor, "Octave Down");
    EXPECT_EQ (raw (processor, "formant"), 0.0f);
    EXPECT_EQ (raw (processor, "gender"), 0.0f);
    EXPECT_EQ (raw (processor, "transpose"), -12.0f);
}

TEST (Presets, AMenuIdOutsideOneToTwelveChangesNothingAndTellsTheHostNothing)
{
    // 0 and 13 sit just outside the valid range. INT_MIN needs the range check to come before the
    // step from id to index, because subtracting 1 from it overflows.
    for (int id : { 0, -1, 13, 1000, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (id);
        MelvarProcessor processor;
        moveEverythingOffDefault (processor);
        const auto before = parameterValues (processor);
        // Attached after the parameters have been moved, so those moves are not counted. Equal
        // values alone would not reveal a set that wrote the same value again.
        ChangeCounter counter;
        processor.addListener (&counter);

        mv::applyPreset (processor.parameters, id);

        processor.removeListener (&counter);
        EXPECT_EQ (parameterValues (processor), before);
        EXPECT_TRUE (counter.changes.empty());
    }
}

// A host records every set, even of an unchanged value, and a parameter reset
// and then set by the preset twice; no gesture wraps them.
TEST (Presets, TheHostHearsEachResetAndEachPresetValueAsItsOwnChange)
{
    MelvarProcessor processor;
    ChangeCounter counter;
    processor.addListener (&counter);

    mv::applyPreset (processor.parameters, 1);
    EXPECT_EQ (counter.changes.size(), 25u);
    EXPECT_TRUE (std::is_sorted (counter.changes.begin(), counter.changes.end())) << "resets go in host order";

    counter.changes.clear();
    apply (processor, "Hard Tune");
    // The 25 resets come first, at positions 0 to 24, and the preset's 7 values follow, which
    // makes 32 changes and puts the first value at position 25. The size must hold before that
    // position is read.
    ASSERT_EQ (counter.changes.size(), 25u + 7u);
    EXPECT_EQ (counter.changes[25], 22) << "hardMode is the first value of Hard Tune";
    EXPECT_EQ (counter.gestures, 0);

    processor.removeListener (&counter);
}
