/*
 * Pins the scale table to a second, hand-readable copy: every row is compared by name, by bit mask
 * and by its notes spelled from C. The second test checks that the list of names follows the same
 * order and that the custom scale comes last. Reordering or adding scales therefore means changing
 * both tests.
 */
#include <gtest/gtest.h>

#include "dsp/Scales.h"

#include <string>

namespace
{

/** The notes of a mask spelled from C, as a musician would read them. */
std::string spellFromC (std::uint32_t mask)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::string notes;
    // Bit n stands for the note n semitones above C. 0x295 has bits 0, 2, 4, 7 and 9 set, which
    // gives "C D E G A".
    for (int n = 0; n < 12; ++n)
        if ((mask >> n) & 1u)
            notes += (notes.empty() ? "" : " ") + std::string (names[n]);
    return notes;
}

} // namespace

TEST (Scales, TheTableHoldsSixteenScalesSpelledRight)
{
    struct Row
    {
        const char* name;
        std::uint32_t mask;
        const char* inC;
    };
    const Row rows[] = {
        { "Chromatic", 0xFFF, "C C# D D# E F F# G G# A A# B" },
        { "Major", 0xAB5, "C D E F G A B" },
        { "Natural Minor", 0x5AD, "C D D# F G G# A#" },
        { "Harmonic Minor", 0x9AD, "C D D# F G G# B" },
        { "Melodic Minor", 0xAAD, "C D D# F G A B" },
        { "Dorian", 0x6AD, "C D D# F G A A#" },
        { "Phrygian", 0x5AB, "C C# D# F G G# A#" },
        { "Lydian", 0xAD5, "C D E F# G A B" },
        { "Mixolydian", 0x6B5, "C D E F G A A#" },
        { "Locrian", 0x56B, "C C# D# F F# G# A#" },
        { "Major Pentatonic", 0x295, "C D E G A" },
        { "Minor Pentatonic", 0x4A9, "C D# F G A#" },
        { "Blues", 0x4E9, "C D# F F# G A#" },
        { "Whole Tone", 0x555, "C D E F# G# A#" },
        { "Japanese", 0x1A3, "C C# F G G#" },
        { "Custom", 0xFFF, "C C# D D# E F F# G G# A A# B" },
    };

    const auto& table = mv::scales();
    // Must be fatal, because the loop indexes rows by the table's size.
    ASSERT_EQ (table.size(), std::size (rows));
    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ (table[i].name, rows[i].name);
        EXPECT_EQ (table[i].mask, rows[i].mask);
        EXPECT_EQ (spellFromC (table[i].mask), rows[i].inC);
    }
}

TEST (Scales, NamesFollowTheTableAndTheLastRowIsCustom)
{
    const auto names = mv::scaleNames();
    ASSERT_EQ (names.size(), 16u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[i], mv::scales()[i].name);
    EXPECT_EQ (mv::customScaleIndex(), 15);
    EXPECT_EQ (names.back(), "Custom");
}
