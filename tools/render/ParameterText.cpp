/*
 * Turns the processor's parameters into text and text into parameter values. Both directions work
 * in real units and convert to or from the normalised 0 to 1 that JUCE parameters hold.
 * applySetting() looks the ID up, reads the text according to the parameter's type, and sets the
 * value only once the text has been accepted, so a refused setting changes nothing.
 */
#include "ParameterText.h"

#include <iostream>

namespace renderer
{

namespace
{

/** The kind the table names: choice, bool or float. */
juce::String kindOf (const juce::RangedAudioParameter& p)
{
    // Decided by the parameter's class; whatever is neither a choice nor a switch counts as float.
    if (dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
        return "bool";
    return "float";
}

/** Up to four decimals, without trailing zeros or a trailing point. */
juce::String formatNumber (float v)
{
    // The four fixed decimals guarantee a point, which stops the first trim: 10.0000 becomes "10."
    // and then "10", not "1".
    return juce::String (v, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

/** Every parameter ID, for the message about one that is not. */
juce::String validIds (MelvarProcessor& processor)
{
    juce::StringArray ids;
    for (auto* base : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
            ids.add (p->getParameterID());
    return ids.joinIntoString (", ");
}

} // namespace

void listParameters (MelvarProcessor& processor)
{
    int index = 0;
    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (p == nullptr)
            continue;
        const auto& range = p->getNormalisableRange();
        juce::StringArray fields;
        // Counts only the parameters listed, so a skipped one leaves no gap in the numbering.
        fields.add (juce::String (index++));
        fields.add (p->getParameterID());
        fields.add (p->getName (100));
        fields.add (kindOf (*p));
        fields.add (formatNumber (range.start));
        fields.add (formatNumber (range.end));
        fields.add (formatNumber (range.interval));
        fields.add (formatNumber (range.skew));
        // The default is stored normalised, unlike the range, so it is converted to the same
        // units.
        fields.add (formatNumber (range.convertFrom0to1 (p->getDefaultValue())));
        fields.add (p->getLabel());
        // Other kinds get an empty last field, so every row has eleven columns.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            fields.add (choice->choices.joinIntoString ("|"));
        else
            fields.add ({});
        std::cout << fields.joinIntoString ("\t") << "\n";
    }
}

std::optional<Failure> applySetting (MelvarProcessor& processor, const Setting& setting)
{
    auto* p = processor.parameters.getParameter (setting.id);
    const auto argument = "--set " + setting.id + "=" + setting.value;

    if (p == nullptr)
        return Failure { argument + ": unknown parameter '" + setting.id + "'; valid IDs are " + validIds (processor) };

    const auto& range = p->getNormalisableRange();
    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        // The item's text is tried first, case-sensitively, and an index only if that fails. With
        // the items "2", "4" and "8", the value 2 picks the first item, while 1 picks "4".
        int index = choice->choices.indexOf (setting.value, false);
        long long n = 0;
        if (index < 0 && parseInteger (setting.value, n) && n >= 0 && n < choice->choices.size())
            index = (int) n;
        if (index < 0)
            return Failure { argument + ": '" + setting.value + "' is not an item of " + setting.id +
                             "; valid items are " + choice->choices.joinIntoString (", ") +
                             " (or their index from 0 to " + juce::String (choice->choices.size() - 1) + ")" };
        // The real value of a choice parameter is the index of its item.
        value = (float) index;
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
    {
        const auto v = setting.value.toLowerCase();
        if (v == "on" || v == "true" || v == "1")
            value = 1.0f;
        else if (v == "off" || v == "false" || v == "0")
            value = 0.0f;
        else
            return Failure { argument + ": '" + setting.value +
                             "' is not a switch value; use on, off, true, false, 1 or 0" };
    }
    else
    {
        double v = 0.0;
        if (! parseNumber (setting.value, v))
            return Failure { argument + ": '" + setting.value + "' is not a number; " + setting.id +
                             " takes a value from " + formatNumber (range.start) + " to " + formatNumber (range.end) +
                             " " + p->getLabel() };
        value = (float) v;
        // Only a warning: the value itself is limited by convertTo0to1 below, which snaps to the
        // range's legal values. The message applies the same snap, so it names the value that gets
        // set. A value inside the range is snapped to the interval without a word.
        if (value < range.start || value > range.end)
            std::cerr << "melvar-render: " << argument << " is outside " << formatNumber (range.start) << " to "
                      << formatNumber (range.end) << "; clamped to "
                      << formatNumber (range.snapToLegalValue (juce::jlimit (range.start, range.end, value))) << "\n";
    }

    // All three branches arrive here with a value in real units, while the setter expects 0 to 1.
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    return {};
}

} // namespace renderer
