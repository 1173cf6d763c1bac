/*
 * Builds the plug-in's parameter layout, the list of settings a JUCE host can show, automate and
 * save. createLayout() works top to bottom through three small helpers, each of which makes one
 * kind of parameter and hands its ownership to the layout, so the order of the calls is the order
 * the host sees. The key names and note IDs come from shared functions, so that other code can
 * look them up without repeating the strings. Saved state is matched by ID, so renaming an ID cuts
 * a setting off from the values stored under it.
 */
#include "Parameters.h"

#include "Scales.h"

namespace mv
{

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Range = juce::NormalisableRange<float>;

// The version hint JUCE stores in each ParameterID; Audio Unit hosts use it to keep parameter
// order stable when later releases add parameters with a higher hint.
constexpr int idVersion = 1;

// A range reads as start, end, step and skew. A skew below 1 gives the low end more of the
// control's travel: with 0 to 500 and skew 0.35, the halfway position is 500 * 0.5^(1/0.35), about
// 69.
void addFloat (Layout& layout, const char* id, const char* name, Range range, float defaultValue, const char* label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, idVersion }, name, range,
                                                             defaultValue,
                                                             juce::AudioParameterFloatAttributes().withLabel (label)));
}

// The host sees a choice as index / (items - 1), so adding an item moves existing automation:
// index 1 of three sits at 0.5, of four at 0.33.
void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& items, int defaultIndex)
{
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, idVersion }, name, items, defaultIndex));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, idVersion }, name, defaultValue));
}
} // namespace

juce::StringArray keyNames()
{
    return { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

// An index outside 0 to 11 is clamped, not wrapped: 12 gives "note11", not "note0".
const char* noteParamId (int pitchClass) noexcept
{
    static constexpr const char* ids[12] = { "note0", "note1", "note2", "note3", "note4",  "note5",
                                             "note6", "note7", "note8", "note9", "note10", "note11" };
    return ids[juce::jlimit (0, 11, pitchClass)];
}

Layout createLayout()
{
    Layout layout;

    const auto keys = keyNames();
    addChoice (layout, "key", "Key", keys, 0);
    addChoice (layout, "scale", "Scale", scaleNames(), 1);
    // The item order must match the TargetMode values, since the chosen index is what
    // targetModeOf() turns into a mode.
    addChoice (layout, "targetMode", "Target", { "Scale", "MIDI", "Chromatic" }, 0);

    // The custom notes start as C major: the defaults come from the table's "Major" row.
    const auto majorMask = scales()[1].mask;
    // Bit n of the mask is pitch class n counted from C, so E (n = 4) starts on and C# (n = 1)
    // off.
    for (int n = 0; n < 12; ++n)
        addBool (layout, noteParamId (n), "Note " + keys[n], ((majorMask >> n) & 1u) != 0);

    addFloat (layout, "amount", "Amount", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%");
    addFloat (layout, "speed", "Speed", { 0.0f, 500.0f, 0.1f, 0.35f }, 20.0f, "ms");
    addFloat (layout, "flex", "Flex", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "%");
    addFloat (layout, "humanise", "Humanise", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "%");
    addFloat (layout, "glide", "Glide", { 0.0f, 500.0f, 0.1f, 0.35f }, 0.0f, "ms");
    addFloat (layout, "smooth", "Transition", { 0.5f, 60.0f, 0.1f, 0.5f }, 4.0f, "ms");
    addFloat (layout, "maxPull", "Max Pull", { 1.0f, 24.0f, 0.1f, 1.0f }, 12.0f, "st");
    addBool (layout, "hardMode", "Hard Tune", false);
    addFloat (layout, "vibKeep", "Keep Vibrato", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%");
    addFloat (layout, "vibSplit", "Split", { 1.0f, 12.0f, 0.01f, 1.0f }, 4.0f, "Hz");
    addFloat (layout, "vibRate", "Rate", { 0.1f, 12.0f, 0.01f, 0.6f }, 5.0f, "Hz");
    addFloat (layout, "vibDepth", "Depth", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "ct");
    addFloat (layout, "vibDelay", "Delay", { 0.0f, 1000.0f, 1.0f, 0.6f }, 250.0f, "ms");
    addFloat (layout, "vibOnset", "Onset", { 0.0f, 1000.0f, 1.0f, 0.6f }, 200.0f, "ms");
    // Same order as VibratoShape, whose values are these indices.
    addChoice (layout, "vibShape", "Shape", { "Sine", "Triangle", "Ramp", "Random" }, 0);
    addFloat (layout, "drift", "Drift", { 0.0f, 50.0f, 0.1f, 1.0f }, 0.0f, "ct");
    addFloat (layout, "driftRate", "Drift Rate", { 0.05f, 5.0f, 0.01f, 0.6f }, 0.7f, "Hz");
    addFloat (layout, "formant", "Formant", { -12.0f, 12.0f, 0.01f, 1.0f }, 0.0f, "st");
    addFloat (layout, "preserve", "Preserve", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%");
    addFloat (layout, "gender", "Gender", { -12.0f, 12.0f, 0.01f, 1.0f }, 0.0f, "st");
    addChoice (layout, "range", "Range", { "Wide", "Bass", "Tenor", "Alto", "Soprano", "Low Latency" }, 0);
    addChoice (layout, "quality", "Quality", { "Fast", "Balanced", "Precise" }, 1);
    addFloat (layout, "clarity", "Clarity", { 0.2f, 0.95f, 0.001f, 1.0f }, 0.55f, "");
    addFloat (layout, "gate", "Gate", { -90.0f, -20.0f, 0.1f, 1.0f }, -60.0f, "dB");
    addFloat (layout, "octBias", "Octave Lock", { 0.0f, 1.5f, 0.01f, 1.0f }, 0.35f, "");
    addFloat (layout, "consonant", "Consonants", { 0.0f, 100.0f, 0.1f, 1.0f }, 60.0f, "%");
    addFloat (layout, "uvFade", "Release", { 2.0f, 300.0f, 0.1f, 0.5f }, 30.0f, "ms");
    addFloat (layout, "transpose", "Transpose", { -24.0f, 24.0f, 1.0f, 1.0f }, 0.0f, "st");
    addFloat (layout, "detune", "Detune", { -100.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "ct");
    // In percent, whereas OutputStage::process() takes its mix as 0 to 1.
    addFloat (layout, "mix", "Mix", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%");
    addFloat (layout, "inGain", "Input", { -24.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addFloat (layout, "outGain", "Output", { -24.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addBool (layout, "midiOut", "MIDI Out", false);

    return layout;
}

} // namespace mv
