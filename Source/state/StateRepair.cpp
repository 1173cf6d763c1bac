#include "StateRepair.h"

#include <cmath>
#include <limits>
#include <map>

namespace mv
{

namespace
{
/** Leaves an element with one attribute of each name, the first.

    The tree made from the XML keeps every attribute, so with a name
    given twice a parameter would play the first value while a save
    wrote the last (or, for `id`, a save would hand the value to another
    parameter). A repeated name is damage; the first one is what the
    parameter reads, so it is the one kept. */
void keepOneAttributeOfEachName (juce::XmlElement& element)
{
    juce::StringArray names, firstValues, repeated;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);
        if (names.contains (name))
            repeated.addIfNotAlreadyThere (name);
        else
        {
            names.add (name);
            firstValues.add (element.getAttributeValue (i));
        }
    }

    for (const auto& name : repeated)
    {
        const juce::Identifier attribute (name);
        while (element.hasAttribute (name))
            element.removeAttribute (attribute);
        element.setAttribute (attribute, firstValues[names.indexOf (name)]);
    }
}
} // namespace

void completeStoredValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idAttribute ("id"), valueAttribute ("value");

    auto defaultOf = [] (const juce::RangedAudioParameter& p)
    { return (double) p.getNormalisableRange().convertFrom0to1 (p.getDefaultValue()); };

    // Each parameter follows the last child carrying its ID.
    std::map<juce::String, juce::XmlElement*> connected;

    for (auto* child : root.getChildIterator())
    {
        keepOneAttributeOfEachName (*child);
        const auto id = child->getStringAttribute (idAttribute);
        auto* p = parameters.getParameter (id);
        if (p == nullptr)
            continue;
        connected[id] = child;

        if (! child->hasAttribute (valueAttribute))
            continue;

        const double stored = child->getStringAttribute (valueAttribute).getDoubleValue();
        if (std::isfinite (stored) && std::abs (stored) <= (double) std::numeric_limits<float>::max())
            continue;

        const auto& range = p->getNormalisableRange();
        child->setAttribute (valueAttribute, ! std::isfinite (stored) ? defaultOf (*p)
                                             : stored > 0.0           ? (double) range.end
                                                                      : (double) range.start);
    }

    for (auto* base : parameters.processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (p == nullptr)
            continue;

        auto* child = connected[p->getParameterID()];
        if (child == nullptr)
        {
            child = root.createNewChildElement ("PARAM");
            child->setAttribute (idAttribute, p->getParameterID());
        }
        if (! child->hasAttribute (valueAttribute))
            child->setAttribute (valueAttribute, defaultOf (*p));
    }
}

} // namespace mv
