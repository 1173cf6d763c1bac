#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

namespace mv
{

/** What in this text the framework's XML parser must not be given, or an
    empty string when it may be parsed. Two kinds of damage make that parser misbehave, and
    neither is ever in XML the framework writes:
    - bytes that are not UTF-8: it reads past the end of the text;
    - a processing instruction ("<?...?>") anywhere but at the very start,
      followed by text: it loops for ever;
    - a hexadecimal character reference ("&#x" and hex digits) cut off by
      the end of the text: it steps over the end and reads on.
    The text ends at its first zero byte or after `bytes`. */
inline juce::String xmlTextProblem (const char* text, int bytes)
{
    if (text == nullptr || bytes <= 0)
        return {};

    const auto length = (int) ::strnlen (text, (size_t) bytes);
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return "text that is not UTF-8";

    // The declaration may open the text; no other instruction may follow.
    int from = 0;
    if (length >= 2 && text[0] == '<' && text[1] == '?')
    {
        from = 2;
        while (from + 1 < length && ! (text[from] == '?' && text[from + 1] == '>'))
            ++from;
        from += 2;
    }
    for (int i = from; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return "a processing instruction past the declaration";

    for (int i = 0; i + 2 < length; ++i)
        if (text[i] == '&' && text[i + 1] == '#' && (text[i + 2] == 'x' || text[i + 2] == 'X'))
        {
            int end = i + 3;
            while (end < length &&
                   juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[end]) >= 0)
                ++end;
            if (end == length)
                return "a character reference cut off by the end of the text";
        }

    return {};
}

} // namespace mv
