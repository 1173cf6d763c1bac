#pragma once

#include <cstdint>

namespace mv
{

/** A tiny, fast, repeatable noise source: 32-bit xorshift (13, 17, 5). The
    same seed always gives the same sequence, so a render is reproducible. */
struct XorShift32
{
    std::uint32_t state = 0x9E3779B9u;

    /** Uniform in [0, 1), from the top 24 bits of the new state. */
    float next() noexcept
    {
        auto x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return (float) (x >> 8) * (1.0f / 16777216.0f);
    }

    /** Uniform in [-1, 1). */
    float nextBipolar() noexcept { return 2.0f * next() - 1.0f; }
};

} // namespace mv
