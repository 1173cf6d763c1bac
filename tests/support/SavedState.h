#pragma once

// Saved states as a host handles them: taken from a processor, given back to
// one, written by hand (well formed or damaged) and compared.

#include "PluginProcessor.h"

#include <map>
#include <string>

namespace testing_support
{

/** The state the processor saves, as a host would keep it. */
juce::MemoryBlock saveState (MelvarProcessor& processor);

/** Gives the processor a saved state, as a host restoring a session does. */
void loadState (MelvarProcessor& processor, const juce::MemoryBlock& blob);

/** A state laid out as the processor writes one ("VC2!", the length of the
    text, the text, a zero byte) around the XML declaration and the given XML.
    The XML is taken byte for byte, so it may hold what a damaged file does. */
juce::MemoryBlock stateBlob (const std::string& xml);

/** The blob with another number in its length field. */
juce::MemoryBlock withLengthField (juce::MemoryBlock blob, juce::int64 length);

/** Every parameter's normalised value, by ID. */
std::map<juce::String, float> parameterValues (MelvarProcessor& processor);

} // namespace testing_support
