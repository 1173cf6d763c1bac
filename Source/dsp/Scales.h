#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mv
{

/** One row of the scale table: bit n of mask set means the note n semitones
    above the key belongs to the scale. */
struct ScaleDef
{
    const char* name;
    std::uint32_t mask;
};

/** The sixteen scales in the order of the `scale` choice. The last row is the
    custom scale, whose notes come from the twelve note parameters. */
const std::vector<ScaleDef>& scales();

/** The scale names in table order, for the `scale` choice list. */
std::vector<std::string> scaleNames();

/** The notes in an octave: the pitch classes, and the scale degrees counted from the key. */
inline constexpr int notesPerOctave = 12;

/** The twelve pitch-class names of the `key` choice, sharps only, C first. */
inline constexpr std::array<const char*, 12> keyNames {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"
};

/** Index of the custom scale: always the table's last row. */
int customScaleIndex();

/** Which notes are allowed targets: notes[d] is the note d semitones above key. */
struct NoteMap
{
    std::array<bool, 12> notes { true, true, true, true, true, true, true, true, true, true, true, true };
    std::int32_t key = 0;

    /** Whether the absolute pitch class pc (0 = C) is allowed. */
    bool allows (int pitchClass) const noexcept
    {
        int d = (pitchClass - key) % 12;
        if (d < 0)
            d += 12;
        return notes[(size_t) d];
    }
};

} // namespace mv
