#include "Drift.h"

#include <algorithm>

namespace mv
{

namespace
{

// The wander's pace: from a slow sway over many seconds to a quick waver.
constexpr float slowestRateHz = 0.05f;
constexpr float fastestRateHz = 6.0f;

} // namespace

void Drift::setParams (float newDepthCents, float rateHz, double sampleRate) noexcept
{
    depthCents = newDepthCents;
    coef = cornerCoef (std::clamp (rateHz, slowestRateHz, fastestRateHz), sampleRate);
}

} // namespace mv
