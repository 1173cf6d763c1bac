#pragma once

#include <algorithm>
#include <cmath>

namespace mv
{

// Pitches inside the effect are fractional MIDI notes: 69 is 440 Hz and one
// unit is one semitone.

/** A cent is a hundredth of a semitone. */
inline constexpr float semitonesPerCent = 0.01f;

inline float noteToHz (float note) noexcept
{
    return 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
}

/** The note of a frequency; frequencies at or below 1e-6 Hz count as 1e-6 Hz. */
inline float hzToNote (float hz) noexcept
{
    return 69.0f + 12.0f * std::log2 (std::max (hz, 1e-6f) / 440.0f);
}

/** The note the output sings: the detected note moved by the pitch ratio. */
inline float outputNote (float detectedNote, float pitchRatio) noexcept
{
    return detectedNote + 12.0f * std::log2 (std::max (pitchRatio, 1e-6f));
}

} // namespace mv
