/*
 * Keeps the scale table in one place and derives the name list and the custom scale's index from
 * it.
 */
#include "Scales.h"

namespace mv
{

const std::vector<ScaleDef>& scales()
{
    // Built on the first call, then shared by reference. Bit 0 is the key itself: 0xAB5 sets bits
    // 0, 2, 4, 5, 7, 9 and 11.
    static const std::vector<ScaleDef> table {
        { "Chromatic", 0xFFF },
        { "Major", 0xAB5 },
        { "Natural Minor", 0x5AD },
        { "Harmonic Minor", 0x9AD },
        { "Melodic Minor", 0xAAD },
        { "Dorian", 0x6AD },
        { "Phrygian", 0x5AB },
        { "Lydian", 0xAD5 },
        { "Mixolydian", 0x6B5 },
        { "Locrian", 0x56B },
        { "Major Pentatonic", 0x295 },
        { "Minor Pentatonic", 0x4A9 },
        { "Blues", 0x4E9 },
        { "Whole Tone", 0x555 },
        { "Japanese", 0x1A3 },
        { "Custom", 0xFFF },
    };
    return table;
}

std::vector<std::string> scaleNames()
{
    std::vector<std::string> names;
    for (const auto& row : scales())
        names.emplace_back (row.name);
    return names;
}

int customScaleIndex()
{
    // Sixteen rows give 15; a row appended after "Custom" would be taken for it.
    return (int) scales().size() - 1;
}

} // namespace mv
