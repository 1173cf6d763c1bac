#pragma once

// The two choices that size the pitch search: which band of pitches to look
// in ("Range") and how often to look ("Quality").

#include <array>

namespace mv
{

/** The `range` and `quality` choice lists, in index order. */
inline constexpr std::array<const char*, 6> rangeNames { "Wide", "Bass", "Tenor", "Alto", "Soprano", "Low Latency" };
inline constexpr std::array<const char*, 3> qualityNames { "Fast", "Balanced", "Precise" };

/** A searched pitch band, in Hz. */
struct RangeBand
{
    float lowHz = 55.0f;
    float highHz = 1500.0f;
};

/** How often the detector analyses, and whether it steadies its estimate. */
struct QualitySetting
{
    int hopSize = 128;
    bool medianEnabled = true;
};

/** The band of a `range` choice: 0 "Wide", 1 "Bass", 2 "Tenor", 3 "Alto",
    4 "Soprano", 5 "Low Latency". Any index outside 1 to 5 is "Wide". */
inline RangeBand bandForRange (int rangeIndex) noexcept
{
    // The lowest pitch also sets the shifter look-ahead and so the latency.
    constexpr float lows[] = { 55.0f, 75.0f, 110.0f, 150.0f, 190.0f };
    constexpr float highs[] = { 400.0f, 700.0f, 900.0f, 1400.0f, 1600.0f };

    RangeBand band; // "Wide": 55 Hz to 1500 Hz
    if (rangeIndex >= 1 && rangeIndex <= 5)
        band = { lows[rangeIndex - 1], highs[rangeIndex - 1] };

    // A band narrower than a fifth leaves too few lags to find a pitch in.
    if (band.highHz < 1.5f * band.lowHz)
        band.highHz = 1.5f * band.lowHz;
    return band;
}

/** Hop size and median of a `quality` choice: 0 "Fast", 1 "Balanced",
    2 "Precise"; any index below 1 is "Fast", any above 1 "Precise". */
inline QualitySetting settingForQuality (int qualityIndex) noexcept
{
    if (qualityIndex < 1)
        return { 256, false };
    if (qualityIndex > 1)
        return { 64, true };
    return { 128, true };
}

} // namespace mv
