#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace mv
{

/** Which note the voice is pulled to; the values are the `targetMode` choice
    indices. */
enum class TargetMode : std::int32_t
{
    scale = 0,    // the nearest note allowed by the key and scale (or the custom notes)
    midi = 1,     // the key held on the MIDI input, bent; nothing held leaves the voice alone
    chromatic = 2 // the nearest semitone
};

/** The synthetic vibrato's wave; the values are the `vibShape` choice indices. */
enum class VibratoShape : std::int32_t
{
    sine = 0,
    triangle = 1, // from +1
    ramp = 2,     // a rising saw
    random = 3    // a new level each cycle
};

/** The `targetMode` and `vibShape` choice lists, in index order. */
inline constexpr std::array<const char*, 3> targetModeNames { "Scale", "MIDI", "Chromatic" };
inline constexpr std::array<const char*, 4> vibratoShapeNames { "Sine", "Triangle", "Ramp", "Random" };

/** The mode of a choice index; an index outside the choices is the nearest one. */
inline TargetMode targetModeOf (int index) noexcept
{
    return (TargetMode) std::clamp (index, 0, 2);
}
inline VibratoShape vibratoShapeOf (int index) noexcept
{
    return (VibratoShape) std::clamp (index, 0, 3);
}

} // namespace mv
