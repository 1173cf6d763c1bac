#include "EpochPsola.h"

#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
    constexpr std::int64_t ringLength = 32768;      // about 0.7 s at 44.1 kHz: a grain and its source always fit
    constexpr std::int64_t longestPeriodCap = ringLength / 8;
    constexpr float defaultLowestHz = 65.0f;
    constexpr float rangeTolerance = 0.01f;         // Hz: closer than this counts as the same range
    constexpr float resetPeriod = 200.0f;
    constexpr int maxEpochsPerCall = 7;             // bounds the work of one sample
    constexpr int maxGrainsPerCall = 63;
    constexpr int minGrainHalfLength = 8;
    constexpr std::int64_t sourceGuard = 64;        // keeps grain reads clear of the ring's oldest samples
    constexpr float twoPi = 6.283185307179586f;
    constexpr float unityCents = 0.01f;             // ratios this close to 1 shift nothing
    constexpr float inPlaceRise = 0.05f;            // per grain at unity: about twenty grains
    constexpr float inPlaceFall = 0.5f;             // per grain away from it: a few grains

    // Clamp where the lower bound wins when the bounds cross.
    float clampLowerWins (float v, float lowest, float highest) noexcept
    {
        return std::max (std::min (v, highest), lowest);
    }

    // Clamp for a control value; a non-number falls back to the neutral value.
    float clampOr (float v, float lowest, float highest, float fallback) noexcept
    {
        return std::isnan (v) ? fallback : std::clamp (v, lowest, highest);
    }
} // namespace

void EpochPsola::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;
    size = ringLength;
    mask = ringLength - 1;
    inBuf.assign ((size_t) size, 0.0f);
    lpBuf.assign ((size_t) size, 0.0f);
    outBuf.assign ((size_t) size, 0.0f);

    minPeriod = std::max ((std::int32_t) (sampleRate / 2000.0), 4); // 2 kHz: no voice sings higher

    // Always recomputed here, even when the lowest pitch is already 65 Hz: the
    // sizes depend on the new rate.
    applyRange (defaultLowestHz);
    reset();
}

void EpochPsola::setRange (float lowestHz) noexcept
{
    if (! (std::abs (lowestHz - rangeLow) >= rangeTolerance))
        return;

    applyRange (lowestHz);
}

void EpochPsola::applyRange (float lowestHz) noexcept
{
    rangeLow = lowestHz;

    auto longest = std::ceil (sampleRate / (double) lowestHz);
    if (! (longest > 0.0) || longest > (double) longestPeriodCap)
        longest = (double) longestPeriodCap;
    maxPeriod = (std::int32_t) longest;

    // Two of the longest periods (a whole grain) plus some slack for the epoch search.
    lookahead = 2 * maxPeriod + 128;

    // Corner at eight times the lowest pitch, kept within 300 to 1200 Hz
    // (520 Hz for 65 Hz): the fundamental passes, the formant ripple that
    // would put several peaks into one period does not.
    const auto cornerHz = std::clamp (8.0f * lowestHz, 300.0f, 1200.0f);
    lpCoefA = cornerCoef (cornerHz, sampleRate);
    lpCoefB = lpCoefA;
}

void EpochPsola::reset() noexcept
{
    std::fill (inBuf.begin(), inBuf.end(), 0.0f);
    std::fill (lpBuf.begin(), lpBuf.end(), 0.0f);
    std::fill (outBuf.begin(), outBuf.end(), 0.0f);
    lpStateA = 0.0f;
    lpStateB = 0.0f;
    written = 0;
    nextGrain = 0.0;
    markCount = 0;
    markWrite = 0;
    lastMark = 0;
    haveMarks = false;
    synthStarted = false;
    period = resetPeriod;
    inPlaceShare = 1.0f;
}

void EpochPsola::addMark (std::int64_t position) noexcept
{
    marks[(size_t) markWrite] = position;
    markWrite = (markWrite + 1) % (std::int32_t) marks.size();
    markCount = std::min (markCount + 1, (std::int32_t) marks.size());
    lastMark = position;
}

double EpochPsola::sourceEpoch (double position, float periodSamples) const noexcept
{
    // The newest epoch at or before the synthesis position, so that time is
    // neither stretched nor compressed.
    bool found = false;
    std::int64_t newest = 0;
    for (std::int32_t m = 0; m < markCount; ++m)
    {
        const auto mark = marks[(size_t) m];
        if ((double) mark <= position && (! found || mark > newest))
        {
            newest = mark;
            found = true;
        }
    }

    if (found)
        return (double) newest;

    return std::floor (position / (double) periodSamples) * (double) periodSamples;
}

float EpochPsola::process (float input, float periodIn, float pitchRatio, float formantRatio) noexcept
{
    // A non-finite sample enters as silence: kept in the ring it would spoil
    // every grain that reads it, and in the low-pass the epoch search for good.
    const float x = std::isfinite (input) ? input : 0.0f;
    const auto slotIn = (size_t) (written & mask);
    inBuf[slotIn] = x;
    lpStateA = x * (1.0f - lpCoefA) + lpCoefA * lpStateA;
    lpStateB = lpStateA * (1.0f - lpCoefB) + lpCoefB * lpStateB;
    if (! std::isfinite (lpStateB)) // overflow from absurdly loud input
    {
        lpStateA = 0.0f;
        lpStateB = 0.0f;
    }
    lpBuf[slotIn] = lpStateB;
    const std::int64_t p0 = written;
    ++written;
    const std::int64_t n = written;

    const auto shortest = (float) minPeriod;
    const auto longest = (float) maxPeriod;
    if (! std::isnan (periodIn))
        period += (clampLowerWins (periodIn, shortest, longest) - period) * periodSmoothing;
    const float T = clampLowerWins (period, shortest, longest);

    // Epochs: one per period, at the peak of the low-passed input.
    if (! haveMarks)
    {
        if (p0 < (std::int64_t) (4.0f * T))
            return 0.0f;

        addMark (n - (std::int64_t) T);
        haveMarks = true;
    }

    const auto searchFrom = (std::int64_t) std::round (0.7f * T);
    const auto searchTo = (std::int64_t) std::round (1.35f * T);
    for (int placed = 0; placed < maxEpochsPerCall && p0 >= lastMark + searchTo + 2; ++placed)
    {
        float best = -1.0e30f;
        std::int64_t epoch = lastMark + (std::int64_t) std::round (T);
        for (auto j = lastMark + searchFrom; j <= lastMark + searchTo; ++j)
        {
            const float v = lpBuf[(size_t) (j & mask)];
            if (v > best)
            {
                best = v;
                epoch = j;
            }
        }
        addMark (epoch);
    }

    const std::int64_t t = n - lookahead;
    if (t <= (std::int64_t) (2.0f * T))
        return 0.0f;

    if (! synthStarted)
    {
        nextGrain = (double) t;
        synthStarted = true;
    }

    const double grainLimit = (double) t + (double) T;
    if (nextGrain < grainLimit)
    {
        const float ratio = clampOr (pitchRatio, 0.25f, 4.0f, 1.0f);
        // Grains overlap `ratio` times as densely as at unity, so each is scaled down by as much.
        const float gain = std::clamp (1.0f / ratio, 0.25f, 4.0f);
        const float formant = clampOr (formantRatio, 0.5f, 2.0f, 1.0f);
        const double hop = (double) std::max (T / ratio, 2.0f);
        const int half = std::max ((int) std::round (T), minGrainHalfLength);
        const int length = 2 * half;
        // A grain read faster than real time reaches further ahead; starting it
        // that many periods earlier keeps its far end inside the written input.
        const float sourceOffset = T * std::max (formant - 1.0f, 0.0f);
        const auto oldestSource = (double) (n - size + sourceGuard);
        const auto newestSource = (double) (n - 1);

        // At unity pitch and formant nothing moves, so each grain is cut from
        // exactly where it is laid and the voice comes out as it went in, in
        // line with the dry path; taken from the newest epoch it would lag by
        // up to a period. Slot t is heard at input position t + lookahead - 1,
        // hence the one-sample step back. The share of that in-place source
        // grows slowly, so a ratio that only passes through unity, as vibrato
        // does, hardly moves a grain, and falls within a few grains once the
        // pitch is to change, so a correction starts at once.
        const float centsOff = 1200.0f * std::max (std::abs (std::log2 (ratio)), std::abs (std::log2 (formant)));
        const float inPlaceTarget = centsOff < unityCents ? 1.0f : 0.0f;

        int laid = 0;
        while (nextGrain < grainLimit && laid < maxGrainsPerCall)
        {
            const auto centre = (std::int64_t) std::round (nextGrain);
            inPlaceShare += (inPlaceTarget - inPlaceShare) * (inPlaceTarget > inPlaceShare ? inPlaceRise : inPlaceFall);
            if (inPlaceShare < 1.0e-6f)
                inPlaceShare = 0.0f;
            const double inPlace = (double) (centre - 1) - (double) sourceOffset;
            const double epoch = sourceEpoch (nextGrain - (double) sourceOffset, T);
            const double source = epoch + (double) inPlaceShare * (inPlace - epoch);
            const auto start = centre - half;

            // Only slots not yet read out. The first grain after a reset, or one
            // laid while the period grows, reaches back behind the output clock;
            // what it left there would sound a whole ring later.
            const auto firstK = (int) std::clamp<std::int64_t> (t - start, 0, length + 1);

            for (int k = firstK; k <= length; ++k)
            {
                const float w = 0.5f - 0.5f * std::cos (twoPi * (float) k / (float) length);
                const double u = std::clamp (source + (double) ((float) (k - half) * formant), oldestSource, newestSource);
                const double whole = std::floor (u);
                const auto index = (std::int64_t) whole;
                const auto frac = (float) (u - whole);
                const float a = inBuf[(size_t) (index & mask)];
                const float b = inBuf[(size_t) ((index + 1) & mask)];
                outBuf[(size_t) ((start + k) & mask)] += w * gain * (a + frac * (b - a));
            }

            nextGrain += hop;
            ++laid;
        }

        if (laid == maxGrainsPerCall && nextGrain < grainLimit)
            nextGrain = grainLimit;
    }

    const auto slotOut = (size_t) (t & mask);
    const float y = outBuf[slotOut];
    outBuf[slotOut] = 0.0f;
    if (! std::isfinite (y) || std::abs (y) < 1.0e-20f)
        return 0.0f;
    return y;
}

} // namespace mv
