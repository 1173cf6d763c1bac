#pragma once

#include "XmlScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace mv
{

/** A saved state blob begins with these four bytes ("VC2!"), then the length
    of its XML text, then the text. */
constexpr juce::uint32 stateMagic = 0x21324356;
constexpr int stateHeaderBytes = 8;

/** The XML of a state blob, or the reason there is none. */
struct StateXml
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::String problem; // empty when xml was read
};

/** Reads the XML of a state blob. The text handed to the parser never
    reaches past the bytes given, whatever the length field claims: a
    truncated blob is read as far as it goes and then stands or falls on its
    XML alone. Text we never write and the framework's parser cannot take (it
    overruns or hangs) is damage, and never reaches the parser. */
inline StateXml readStateXml (const void* data, juce::int64 sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= stateHeaderBytes || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return { nullptr, "is not a Melvar state" };

    const auto claimed =
        (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (claimed <= 0)
        return { nullptr, "is a damaged Melvar state: its length field is " + juce::String (claimed) };

    const auto present = juce::jmin (sizeInBytes, stateHeaderBytes + claimed);
    const auto* text = static_cast<const char*> (data) + stateHeaderBytes;
    if (const auto problem = xmlTextProblem (text, (int) (present - stateHeaderBytes)); problem.isNotEmpty())
        return { nullptr, "is a damaged Melvar state: its settings hold " + problem };

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) present);
    if (xml == nullptr)
        return { nullptr, "is a damaged Melvar state: its settings do not read as XML" };
    return { std::move (xml), {} };
}

} // namespace mv
