#include "VibratoOscillator.h"

#include <algorithm>

namespace mv
{

namespace
{

// The rates a vibrato can be sung at, and a little beyond: slower than a
// tenth of a cycle a second it is a slow swell, faster than 14 a trill.
constexpr float slowestRateHz = 0.1f;
constexpr float fastestRateHz = 14.0f;

// An onset shorter than this is a jump to full depth.
constexpr float shortestOnsetMs = 1.0f;

} // namespace

void VibratoOscillator::reset() noexcept
{
    phase = 0.0f;
    voicedMs = 0.0f;
    randomLevel = 0.0f;
}

void VibratoOscillator::setParams (float newDepthCents, float rateHz, float newDelayMs, float newOnsetMs,
                                   VibratoShape newShape, double sampleRate) noexcept
{
    depthCents = newDepthCents;
    delayMs = newDelayMs;
    onsetMs = std::max (newOnsetMs, shortestOnsetMs);
    shape = newShape;
    phaseInc = std::clamp (rateHz, slowestRateHz, fastestRateHz) / (float) sampleRate;
}

} // namespace mv
