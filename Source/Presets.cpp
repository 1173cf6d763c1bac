/*
 * Holds the factory presets as a table of parameter IDs and values in plain units, and writes a
 * chosen one into the plug-in's parameter tree. A preset lists just its differences from the
 * defaults, so applying one takes two passes: reset the sound parameters, then set the listed
 * values. Menu item IDs tie the functions together: name lookup yields an ID, and applying turns
 * it back into a table index.
 */
#include "Presets.h"

#include <stdexcept>
#include <string>

namespace mv
{

const std::vector<Preset>& presets()
{
    // The order is part of the contract: an entry inserted in the middle shifts the menu ID of
    // every later one. "Init" has no values, so choosing it performs the reset alone.
    static const std::vector<Preset> list {
        { "Init", {} },
        { "Transparent",
          { { "amount", 60.0f },
            { "speed", 90.0f },
            { "flex", 60.0f },
            { "humanise", 65.0f },
            { "vibKeep", 100.0f },
            { "consonant", 80.0f },
            { "smooth", 8.0f } } },
        { "Natural",
          { { "amount", 85.0f },
            { "speed", 45.0f },
            { "flex", 35.0f },
            { "humanise", 45.0f },
            { "vibKeep", 100.0f },
            { "consonant", 70.0f },
            { "smooth", 6.0f },
            { "glide", 40.0f } } },
        { "Modern Pop",
          { { "amount", 100.0f },
            { "speed", 12.0f },
            { "flex", 10.0f },
            { "humanise", 15.0f },
            { "vibKeep", 70.0f },
            { "consonant", 55.0f },
            { "smooth", 3.0f } } },
        { "Hard Tune",
          { { "hardMode", 1.0f },
            { "amount", 100.0f },
            { "speed", 0.0f },
            { "vibKeep", 0.0f },
            { "flex", 0.0f },
            { "consonant", 25.0f },
            { "smooth", 1.5f } } },
        { "Robot",
          { { "hardMode", 1.0f },
            { "consonant", 0.0f },
            { "smooth", 0.5f },
            { "uvFade", 4.0f },
            { "clarity", 0.35f } } },
        { "Live / Low Latency",
          { { "amount", 90.0f },
            { "speed", 25.0f },
            { "flex", 25.0f },
            { "humanise", 30.0f },
            { "consonant", 75.0f },
            { "smooth", 5.0f } } },
        { "Chorister",
          { { "amount", 95.0f },
            { "speed", 35.0f },
            { "humanise", 55.0f },
            { "vibKeep", 60.0f },
            { "vibDepth", 28.0f },
            { "vibRate", 5.4f },
            { "vibDelay", 380.0f },
            { "vibOnset", 260.0f },
            { "drift", 6.0f } } },
        { "Voice: Bigger",
          { { "amount", 80.0f },
            { "speed", 40.0f },
            { "formant", -4.0f },
            { "gender", -2.0f },
            { "preserve", 100.0f } } },
        { "Voice: Smaller",
          { { "amount", 80.0f },
            { "speed", 40.0f },
            { "formant", 4.5f },
            { "gender", 2.0f },
            { "preserve", 100.0f } } },
        { "Chipmunk",
          { { "amount", 100.0f },
            { "speed", 10.0f },
            { "transpose", 12.0f },
            { "preserve", 0.0f },
            { "vibKeep", 80.0f } } },
        { "Octave Down",
          { { "amount", 90.0f },
            { "speed", 25.0f },
            { "transpose", -12.0f },
            { "preserve", 100.0f },
            { "vibKeep", 100.0f } } },
    };
    return list;
}

namespace
{
/** Settings that belong to the user's session rather than to a sound:
    what to tune to, how the detector is set up for this singer and room,
    levels and MIDI. A preset leaves them alone. */
bool isSessionSetting (const juce::String& id)
{
    // A new parameter that should survive a preset change must be added here, or the reset puts it
    // back to its default.
    static const juce::StringArray session { "key",    "scale",   "targetMode", "range", "quality", "mix",
                                             "inGain", "outGain", "midiOut",    "gate",  "maxPull", "live" };
    // The prefix covers a whole family of IDs at once; the list needs an exact, case-sensitive
    // match.
    return id.startsWith ("note") || session.contains (id);
}
} // namespace

void applyPreset (juce::AudioProcessorValueTreeState& parameters, int menuItemId)
{
    const auto& list = presets();
    // 0, which presetMenuId() returns for an unknown name, ends here before anything is reset.
    if (menuItemId < 1 || menuItemId > (int) list.size())
        return;

    for (auto* base : parameters.processor.getParameters())
    {
        // Only ranged parameters carry the ID that the session check needs, so other kinds are
        // skipped.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (p == nullptr || isSessionSetting (p->getParameterID()))
            continue;
        // The default is already normalised to 0..1, so it needs no conversion.
        p->setValueNotifyingHost (p->getDefaultValue());
    }

    // IDs count from 1 and the table from 0: ID 5 reads list[4], "Hard Tune". This pass has to
    // follow the reset, which would otherwise wipe the values.
    for (const auto& v : list[(size_t) (menuItemId - 1)].values)
    {
        // The table names only parameters of the layout; a slip fails here, loudly.
        auto* p = parameters.getParameter (v.paramId);
        if (p == nullptr)
            throw std::logic_error (std::string ("Melvar: preset value for no parameter \"") + v.paramId + "\"");
        // Table values are in the parameter's own units, while the host expects 0..1.
        p->setValueNotifyingHost (p->convertTo0to1 (v.paramValue));
    }
}

int presetMenuId (const juce::String& name)
{
    const auto& list = presets();
    // Only the given name is trimmed: " hard tune " matches at i = 4 and gives 5.
    for (size_t i = 0; i < list.size(); ++i)
        if (name.trim().equalsIgnoreCase (list[i].name))
            return (int) i + 1;
    return 0;
}

} // namespace mv
