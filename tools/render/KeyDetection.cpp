/*
 * Turns a take's audio into a key verdict, then either words that verdict as text or writes it
 * into the processor's parameters. Detection mixes the audio to mono and takes its detector
 * settings from the processor, so the processor must be configured first. Both users of a verdict
 * test clear() before they read the front of its ranked list, and share the same naming helpers.
 */
#include "KeyDetection.h"

#include "ParameterText.h"
#include "RenderAnalysis.h"

#include "dsp/Scales.h"

namespace renderer
{

namespace
{
// Both indices are clamped, so a key of 12 is named as 11 and a negative one as 0 rather than
// reading outside the tables.
juce::String nameOf (int key, int scale)
{
    const auto& table = mv::scales();
    return juce::String (mv::keyNames[(size_t) juce::jlimit (0, 11, key)]) + " " +
           table[(size_t) juce::jlimit (0, (int) table.size() - 1, scale)].name;
}

juce::String nameOf (const mv::KeyCandidate& c)
{
    return nameOf (c.key, c.scale) + ", confidence " + juce::String (c.confidence, 2);
}

juce::String noClearKey (const mv::KeyVerdict& verdict)
{
    return juce::String ("no clear key (") + mv::describeDoubt (verdict.doubt) + ")";
}

bool setByUser (const Options& options, const char* id)
{
    for (const auto& s : options.settings)
        if (s.id == id)
            return true;
    return false;
}
} // namespace

mv::KeyVerdict detectKey (const MelvarProcessor& processor, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return analysis::hearKey (renderanalysis::monoMix (audio), sampleRate,
                              renderanalysis::detectorSettings (processor));
}

juce::String describeVerdict (const mv::KeyVerdict& verdict)
{
    if (! verdict.clear())
        return "melvar-render: " + noClearKey (verdict) + "\n";

    const auto& evidence = verdict.evidence;
    juce::String text;
    text << "melvar-render: key: " << nameOf (verdict.ranked.front()) << " (its notes "
         << juce::String (verdict.notesConfidence, 2) << "; from " << evidence.heldNotes << " held notes, "
         << juce::String (evidence.heldSeconds, 1) << " s)\n";
    // Starts at 1 because the front candidate is already in the line above; a lone candidate adds
    // nothing.
    for (size_t i = 1; i < verdict.ranked.size(); ++i)
        text << "melvar-render: next: " << nameOf (verdict.ranked[i]) << "\n";
    return text;
}

juce::String applyKey (MelvarProcessor& processor, const Options& options, const mv::KeyVerdict& verdict)
{
    // Reads the parameters at each call, so the text built after the settings below names what is
    // really in effect.
    auto current = [&processor]
    { return nameOf ((int) processor.rawValue ("key"), (int) processor.rawValue ("scale")); };
    if (! verdict.clear())
        return "auto key: " + noClearKey (verdict) + "; the key stays " + current();

    // The answer goes under every --set of key or scale: skipping the
    // parameters they name is the same as setting them before.
    const auto& best = verdict.ranked.front();
    // Key and scale are judged separately: with --set key at D and a verdict of G Major, only the
    // scale is applied and the render is in D Major.
    const bool keySet = setByUser (options, "key"), scaleSet = setByUser (options, "scale");
    if (! keySet)
        applySetting (processor, { "key", mv::keyNames[(size_t) best.key] });
    if (! scaleSet)
        applySetting (processor, { "scale", mv::scales()[(size_t) best.scale].name });

    auto text = "auto key: " + nameOf (best);
    if (keySet || scaleSet)
        text << "; rendering in " << current() << " as --set "
             << (keySet && scaleSet ? "key and scale say"
                 : keySet           ? "key says"
                                    : "scale says");
    return text;
}

} // namespace renderer
