#pragma once

// Test signals made in code: a plain sine and seeded white noise.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace signals
{

/** The number of samples nearest to the duration. */
std::size_t samplesIn (double seconds, double sampleRate);

/** length samples of amplitude * sin (2 pi hz t), starting at phase 0. */
std::vector<float> sine (double hz, float amplitude, std::size_t length, double sampleRate);

/** length samples of white noise, uniform between -amplitude and amplitude,
    the same for the same seed. */
std::vector<float> whiteNoise (float amplitude, std::size_t length, std::uint32_t seed);

} // namespace signals
