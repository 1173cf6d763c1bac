/*
 * Reduces samples or lists of figures to single numbers, without keeping state between calls.
 */
#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis
{

float median (std::vector<float> v)
{
    if (v.empty())
        return std::numeric_limits<float>::quiet_NaN();
    auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    // Only the middle element needs its sorted place, and the reordering touches just the by-value
    // copy. Four values give index 2, the upper middle.
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

double rms (const float* samples, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    // The floor of 1 turns an empty stretch into 0 instead of 0/0.
    return std::sqrt (sum / (double) std::max<std::size_t> (count, 1));
}

double rms (const std::vector<float>& x)
{
    return rms (x.data(), x.size());
}

double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    return rms (x.data() + from, to - from);
}

float centsBetween (float measuredHz, float referenceHz)
{
    return 1200.0f * std::log2 (measuredHz / referenceHz);
}

} // namespace analysis
