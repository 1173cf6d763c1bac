#pragma once

#include "Maths.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mv
{

/** Coefficient c of a one-pole smoother y += (x - y) * c that settles with the
    time constant timeMs. Times of 0.01 ms and less (and NaN) give 1: the value
    follows its input at once. The length in samples is formed in double
    precision so that long times at high rates keep their accuracy. */
inline float onePoleCoef (float timeMs, double sampleRate) noexcept
{
    if (! (timeMs > 0.01f))
        return 1.0f;
    const auto samples = (float) (sampleRate * (double) timeMs / 1000.0);
    return 1.0f - std::exp (-1.0f / samples);
}

/** Feedback coefficient a of a one-pole low-pass y = x * (1 - a) + y * a with
    its corner at hz, kept between 0.01 Hz and 0.49 of the sample rate so the
    filter stays stable and below Nyquist at every rate. */
inline float cornerCoef (float hz, double sampleRate) noexcept
{
    const auto rate = (float) sampleRate;
    return std::exp (-twoPiFloat * std::max (0.01f, std::min (hz, 0.49f * rate)) / rate);
}

/** One step of the one-pole low-pass with feedback coefficient a; returns the new state. */
inline float onePoleStep (float& state, float input, float a) noexcept
{
    state = input * (1.0f - a) + a * state;
    return state;
}

/** The soft threshold t^2 (3 - 2t) on t clamped to 0 ... 1. */
inline float smoothstep (float t) noexcept
{
    t = std::clamp (t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

/** The most samples of a constant input a SteppedCoef covers at once. */
inline constexpr int maxSmootherSteps = 32;

/** A one-pole smoother's coefficient c (y += (x - y) * c) for 0 to
    maxSmootherSteps samples of a constant input: 1 - (1 - c)^steps. */
struct SteppedCoef
{
    float base = -1.0f;
    std::array<float, maxSmootherSteps + 1> stepped {};

    void set (float c) noexcept
    {
        if (c == base)
            return;
        base = c;
        // The share of the gap left after each sample multiplies up; in
        // double, so 32 steps round no worse than one.
        double left = 1.0;
        for (int k = 0; k <= maxSmootherSteps; ++k)
        {
            stepped[(size_t) k] = (float) (1.0 - left);
            left *= 1.0 - (double) c;
        }
        stepped[1] = c;
    }

    float operator[] (int steps) const noexcept { return stepped[(size_t) steps]; }
};

} // namespace mv
