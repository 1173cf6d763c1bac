/*
 * Moves a processor's state in and out as a memory block and builds such blocks by hand. A block
 * from saveState or stateBlob can go through withLengthField before loadState, and parameterValues
 * shows what the processor made of it.
 */
#include "SavedState.h"

#include <cstring>

namespace testing_support
{

juce::MemoryBlock saveState (MelvarProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void loadState (MelvarProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::MemoryBlock stateBlob (const std::string& xml)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + xml;
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock withLengthField (juce::MemoryBlock blob, juce::int64 length)
{
    // Keeps the low 32 bits in little-endian order, so a length of -1 is stored as four 0xFF
    // bytes.
    const auto field = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (juce::int32) length);
    // The field follows the four magic bytes, so the blob must hold at least 8 bytes.
    std::memcpy (static_cast<char*> (blob.getData()) + 4, &field, 4);
    return blob;
}

std::map<juce::String, float> parameterValues (MelvarProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* base : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
            values[p->getParameterID()] = p->getValue();
    return values;
}

} // namespace testing_support
