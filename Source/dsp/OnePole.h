#pragma once

#include <algorithm>
#include <cmath>

namespace mv
{

/** Coefficient c of the one-pole smoother y <- x * (1 - c) + c * y for a corner
    frequency in Hz. The corner is kept between 0.01 Hz and 0.49 x the sample
    rate, so the filter stays stable and below Nyquist at every rate. */
inline float onePoleCoefficient (float cornerHz, double sampleRate) noexcept
{
    constexpr float twoPi = 6.283185307f;
    const float rate = (float) sampleRate;
    const float hz = std::max (0.01f, std::min (cornerHz, 0.49f * rate));
    return std::exp (-twoPi * hz / rate);
}

/** One step of the one-pole smoother with coefficient c; returns the new state. */
inline float onePoleStep (float& state, float input, float c) noexcept
{
    state = input * (1.0f - c) + c * state;
    return state;
}

} // namespace mv
