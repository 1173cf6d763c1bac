#include "GrainMaths.h"

#include "Maths.h"

#include <cmath>

// The hottest loop gets a second version for processors with AVX2 and FMA,
// which the loader picks at start (on one machine every run takes the same).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
#define MELVAR_X86_64_V3_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define MELVAR_X86_64_V3_CLONES
#endif

namespace mv
{

RaisedCosine::RaisedCosine() noexcept
{
    for (int i = 0; i <= steps + 1; ++i)
        table[i] = (float) (0.5 - 0.5 * std::cos (pi * std::min (i, steps) / steps));
}

const RaisedCosine raisedCosine;

MELVAR_X86_64_V3_CLONES
double dotProduct (const float* a, const float* b, int count) noexcept
{
    float sums[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            sums[k] += a[i + k] * b[i + k];
    for (; i < count; ++i)
        sums[0] += a[i] * b[i];
    return (double) ((sums[0] + sums[1]) + (sums[2] + sums[3])) + (double) ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

} // namespace mv
