/*
 * Fills buffers from the arguments alone and keeps no state between calls, so a repeated call
 * gives the same samples.
 */
#include "Signals.h"

#include "dsp/Maths.h"

#include <cmath>
#include <random>

namespace signals
{

std::size_t samplesIn (double seconds, double sampleRate)
{
    return (std::size_t) std::lround (seconds * sampleRate);
}

std::vector<float> sine (double hz, float amplitude, std::size_t length, double sampleRate)
{
    std::vector<float> out (length);
    // The phase is worked out afresh from i in double precision, so rounding errors do not pile up
    // over a long buffer.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = amplitude * (float) std::sin (mv::twoPi * hz * (double) i / sampleRate);
    return out;
}

std::vector<float> whiteNoise (float amplitude, std::size_t length, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out (length);
    for (auto& x : out)
        x = uniform (random);
    return out;
}

} // namespace signals
