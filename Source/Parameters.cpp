/*
 * Defines the host parameters and turns their raw values into the settings the audio code
 * consumes. createLayout() fixes each parameter's ID, range, default and position; ParameterValues
 * then looks up a pointer for each ID once, in its constructor. After that, read() loads through
 * those pointers, converts units, and gathers the correction settings and the note map into one
 * Settings. An ID therefore has to match in the layout and in the constructor, and the parameter
 * tree has to outlive the ParameterValues object.
 */
#include "Parameters.h"

#include "dsp/RangeQuality.h"
#include "dsp/Scales.h"

#include <stdexcept>
#include <string>

namespace mv
{

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Range = juce::NormalisableRange<float>;

constexpr int idVersion = 1;

// The range's four numbers are minimum, maximum, step and skew. A skew below 1 gives the low end
// more of the control's travel: for `speed`, 0 to 500 with skew 0.35, the halfway position is 500
// * 0.5^(1/0.35), about 69 ms instead of 250.
void addFloat (Layout& layout, const char* id, const char* name, Range range, float defaultValue, const char* label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, idVersion }, name, range,
                                                             defaultValue,
                                                             juce::AudioParameterFloatAttributes().withLabel (label)));
}

// Keeps the table's order, because a choice parameter's value is the index into this list and the
// same index is later used to pick from the table.
template <typename Names>
juce::StringArray listOf (const Names& names)
{
    juce::StringArray items;
    for (const auto& name : names)
        items.add (juce::String (name));
    return items;
}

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

// Out-of-range classes are clamped, not wrapped: 12 gives "note11", not "note0". The strings are
// static, so the returned pointer stays valid.
const char* noteParamId (int pitchClass) noexcept
{
    static constexpr const char* ids[12] = { "note0", "note1", "note2", "note3", "note4",  "note5",
                                             "note6", "note7", "note8", "note9", "note10", "note11" };
    return ids[juce::jlimit (0, 11, pitchClass)];
}

// The order of the calls sets each parameter's index, so a new parameter belongs at the end, and
// numParameters has to follow. The IDs are what the ParameterValues constructor looks up.
Layout createLayout()
{
    Layout layout;

    addChoice (layout, "key", "Key", listOf (keyNames), 0);
    addChoice (layout, "scale", "Scale", listOf (scaleNames()), 1);
    addChoice (layout, "targetMode", "Target", listOf (targetModeNames), 0);

    // The custom notes start as C major: the defaults come from the table's "Major" row.
    const auto majorMask = scales()[1].mask;
    // Bit n of the mask decides the default of note n, so a set bit 4 makes "note4" start switched
    // on.
    for (int n = 0; n < 12; ++n)
        addBool (layout, noteParamId (n), juce::String ("Note ") + keyNames[(size_t) n], ((majorMask >> n) & 1u) != 0);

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
    addChoice (layout, "vibShape", "Shape", listOf (vibratoShapeNames), 0);
    addFloat (layout, "drift", "Drift", { 0.0f, 50.0f, 0.1f, 1.0f }, 0.0f, "ct");
    addFloat (layout, "driftRate", "Drift Rate", { 0.05f, 5.0f, 0.01f, 0.6f }, 0.7f, "Hz");
    addFloat (layout, "formant", "Formant", { -12.0f, 12.0f, 0.01f, 1.0f }, 0.0f, "st");
    addFloat (layout, "preserve", "Preserve", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%");
    addFloat (layout, "gender", "Gender", { -12.0f, 12.0f, 0.01f, 1.0f }, 0.0f, "st");
    addChoice (layout, "range", "Range", listOf (rangeNames), 0);
    addChoice (layout, "quality", "Quality", listOf (qualityNames), 1);
    addFloat (layout, "clarity", "Clarity", { 0.2f, 0.95f, 0.001f, 1.0f }, 0.55f, "");
    addFloat (layout, "gate", "Gate", { -90.0f, -20.0f, 0.1f, 1.0f }, -60.0f, "dB");
    addFloat (layout, "octBias", "Octave Lock", { 0.0f, 1.5f, 0.01f, 1.0f }, 0.35f, "");
    addFloat (layout, "consonant", "Consonants", { 0.0f, 100.0f, 0.1f, 1.0f }, 60.0f, "%");
    addFloat (layout, "uvFade", "Release", { 2.0f, 300.0f, 0.1f, 0.5f }, 30.0f, "ms");
    // The step of 1 keeps this to whole semitones; `detune` covers the space between them in
    // cents.
    addFloat (layout, "transpose", "Transpose", { -24.0f, 24.0f, 1.0f, 1.0f }, 0.0f, "st");
    addFloat (layout, "detune", "Detune", { -100.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "ct");
    addFloat (layout, "mix", "Mix", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%");
    addFloat (layout, "inGain", "Input", { -24.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addFloat (layout, "outGain", "Output", { -24.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addBool (layout, "midiOut", "MIDI Out", false);
    // Added after the rest, so every earlier parameter keeps its index.
    addBool (layout, "live", "Live", false);

    return layout;
}

// Every ID is resolved here, so a mismatch with the layout surfaces when the object is made and
// not during playback. The pointers refer to atomics owned by the parameter tree, which must
// already hold the full layout.
ParameterValues::ParameterValues (const juce::AudioProcessorValueTreeState& parameters)
{
    const auto find = [&parameters] (const char* id) -> Value
    {
        // The tree returns null for an ID it does not know; storing that would make the first
        // get() dereference a null pointer.
        if (auto* value = parameters.getRawParameterValue (id))
            return value;
        throw std::logic_error (std::string ("Melvar: no parameter \"") + id + "\" in the layout");
    };

    rangeValue = find ("range");
    qualityValue = find ("quality");
    clarity = find ("clarity");
    gate = find ("gate");
    octBias = find ("octBias");
    inGain = find ("inGain");
    outGain = find ("outGain");
    mix = find ("mix");
    midiOut = find ("midiOut");
    liveValue = find ("live");
    targetMode = find ("targetMode");
    key = find ("key");
    scale = find ("scale");
    for (int i = 0; i < 12; ++i)
        notes[(size_t) i] = find (noteParamId (i));
    amount = find ("amount");
    speed = find ("speed");
    flex = find ("flex");
    humanise = find ("humanise");
    glide = find ("glide");
    smooth = find ("smooth");
    maxPull = find ("maxPull");
    hardMode = find ("hardMode");
    vibKeep = find ("vibKeep");
    vibSplit = find ("vibSplit");
    vibRate = find ("vibRate");
    vibDepth = find ("vibDepth");
    vibDelay = find ("vibDelay");
    vibOnset = find ("vibOnset");
    vibShape = find ("vibShape");
    drift = find ("drift");
    driftRate = find ("driftRate");
    transpose = find ("transpose");
    detune = find ("detune");
    formant = find ("formant");
    preserve = find ("preserve");
    gender = find ("gender");
    uvFade = find ("uvFade");
    consonant = find ("consonant");
}

// Each parameter is loaded separately, so a change arriving during the call may show in some
// fields and not in others. Within the block that uses the result, the values stay fixed.
Settings ParameterValues::read() const noexcept
{
    Settings s;
    s.range = range();
    s.quality = quality();
    s.clarity = get (clarity);
    s.gateDb = get (gate);
    s.octaveLock = get (octBias);
    s.inGainDb = get (inGain);
    s.outGainDb = get (outGain);
    // Percent becomes a fraction, so 25 gives 0.25; the gains just above stay in dB.
    s.mix = get (mix) * 0.01f;
    // Switches are stored as floats, 0 for off and 1 for on, so comparing with 0.5 separates the
    // two.
    s.midiOut = get (midiOut) > 0.5f;
    s.live = get (liveValue) > 0.5f;
    s.correction = correction();
    return s;
}

// Parameters shown in percent are scaled by 0.01, so an `amount` of 80 becomes 0.8. Those in ms,
// Hz, semitones or cents pass through unchanged, so a new field needs the scaling only if its
// parameter is a percentage.
CorrParams ParameterValues::correction() const noexcept
{
    CorrParams p;
    // Choice values arrive as floats holding a whole index, so the cast loses nothing.
    p.targetMode = targetModeOf ((int) get (targetMode));
    p.map = noteMap();
    p.amount = get (amount) * 0.01f;
    p.speed = get (speed);
    p.flex = get (flex) * 0.01f;
    p.humanise = get (humanise) * 0.01f;
    p.glide = get (glide);
    p.smooth = get (smooth);
    p.maxPull = get (maxPull);
    p.vibKeep = get (vibKeep) * 0.01f;
    p.vibSplit = get (vibSplit);
    p.vibRate = get (vibRate);
    p.vibDepth = get (vibDepth);
    p.vibDelay = get (vibDelay);
    p.vibOnset = get (vibOnset);
    p.vibShape = vibratoShapeOf ((int) get (vibShape));
    p.drift = get (drift);
    p.driftRate = get (driftRate);
    p.transpose = get (transpose);
    p.detune = get (detune);
    p.formant = get (formant);
    p.preserve = get (preserve) * 0.01f;
    p.gender = get (gender);
    p.uvFade = get (uvFade);
    p.consonant = get (consonant) * 0.01f;
    p.hardMode = get (hardMode) > 0.5f;
    return p;
}

NoteMap ParameterValues::noteMap() const noexcept
{
    NoteMap map;
    // Tested before the table lookup below, which would otherwise fill the map from a scale mask
    // and ignore the note switches.
    if (isCustomScale())
    {
        // The note switches name pitch classes directly, so the key is fixed at 0 and the `key`
        // parameter has no effect on a custom scale.
        map.key = 0;
        for (size_t i = 0; i < 12; ++i)
            map.notes[i] = get (notes[i]) > 0.5f;
        return map;
    }

    map.key = (int) get (key);
    const auto& table = scales();
    // The clamp keeps the index inside the table: a value past the end picks the last row.
    const int row = juce::jlimit (0, (int) table.size() - 1, (int) get (scale));
    // The mask is copied unrotated and the key travels beside it in the map. A mask with bits 0, 4
    // and 7 set turns on entries 0, 4 and 7 whatever the key is.
    for (int i = 0; i < 12; ++i)
        map.notes[(size_t) i] = ((table[(size_t) row].mask >> i) & 1u) != 0;
    return map;
}

bool ParameterValues::isCustomScale() const noexcept
{
    return (int) get (scale) == customScaleIndex();
}

int ParameterValues::range() const noexcept
{
    // Clamped to the list of names, so a caller can index a table of that size with the result.
    return juce::jlimit (0, (int) rangeNames.size() - 1, (int) get (rangeValue));
}

int ParameterValues::quality() const noexcept
{
    return juce::jlimit (0, (int) qualityNames.size() - 1, (int) get (qualityValue));
}

} // namespace mv
