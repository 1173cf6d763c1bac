#pragma once

#include <algorithm>

namespace mv
{

/** The rising half of a raised cosine, 0.5 - 0.5 cos (pi t) for t in 0 ... 1,
    as a table read between entries: within 1e-7 of the cosine, at a
    fraction of its cost. A window's fall is one minus its rise, so the two
    halves of a crossover still sum to exactly one. */
struct RaisedCosine
{
    static constexpr int steps = 4096;
    float table[steps + 2];

    RaisedCosine() noexcept;

    float rise (float t) const noexcept
    {
        if (! (t > 0.0f))
            return 0.0f;
        const float position = std::min (t, 1.0f) * (float) steps;
        const int i = (int) position;
        const float f = position - (float) i;
        return table[i] + f * (table[i + 1] - table[i]);
    }
};

/** The one table both shifters read their crossovers from. */
extern const RaisedCosine raisedCosine;

/** Catmull-Rom between four neighbouring samples a, b, c, d, at the fraction
    f from b toward c: flatter than a straight line up to a quarter of the
    rate, so the top of a voice read between samples does not dull by an
    amount that changes with the fraction, and exact on a whole sample. */
inline float catmullRom (float a, float b, float c, float d, float f) noexcept
{
    return b + 0.5f * f * (c - a + f * (2.0f * a - 5.0f * b + 4.0f * c - d + f * (3.0f * (b - c) + d - a)));
}

/** The inner product of two runs of samples, as an epoch match takes it:
    eight running sums, so that the products need not wait for each other
    and fill a vector register. */
double dotProduct (const float* a, const float* b, int count) noexcept;

} // namespace mv
