#pragma once

// What any stretch of the effect's output must be, whatever went in: finite,
// inside the limiter's full scale, and free of subnormal numbers (which cost a
// host's next plug-in dearly on many processors).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace testing_support
{

struct OutputSummary
{
    long nonFinite = 0;
    long subnormal = 0;
    long beyondFullScale = 0;
    float peak = 0.0f;
    long samples = 0;

    bool clean() const noexcept { return nonFinite == 0 && subnormal == 0 && beyondFullScale == 0; }

    void add (const float* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            ++samples;
            if (! std::isfinite (v))
            {
                ++nonFinite;
                continue;
            }
            const float a = std::abs (v);
            if (a > 0.0f && a < std::numeric_limits<float>::min())
                ++subnormal;
            if (a > 1.0f)
                ++beyondFullScale;
            peak = std::max (peak, a);
        }
    }

    void add (const std::vector<float>& x) noexcept { add (x.data(), (int) x.size()); }

    std::string describe() const
    {
        return std::to_string (nonFinite) + " non-finite, " + std::to_string (subnormal) + " subnormal, " +
               std::to_string (beyondFullScale) + " beyond full scale of " + std::to_string (samples) +
               " samples; peak " + std::to_string (peak);
    }
};

} // namespace testing_support
