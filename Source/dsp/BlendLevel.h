#pragma once

#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace mv
{

/** Keeps a blend of the dry and the wet voice at the level of its parts.

    A blend (1 - s) dry + s wet of two signals that are not one and the same
    is quieter than either: a voice and its copy a semitone away drift in and
    out of phase and, half and half, come out about 3 dB down on average; a
    hiss and the shifter's copy of it likewise. Speech, with its short vowels
    and many consonants, spends much of its time in such blends (the
    consonant bypass, the hand-over at each onset and release) and so lost up
    to a decibel.

    This follows the short-term powers of both parts and their product, and
    gives the gain that brings the blend to the level it would have if the
    parts added in phase: the share-weighted sum of their RMS levels. Parts
    that are one and the same (the wet voice at no shift, which sits exactly
    on the dry one) and the ends of the blend (all dry, all wet) get exactly
    1, as does a blend with one part silent, so a fade from silence stays the
    fade it was. Audio thread; nothing allocates. */
class BlendLevel
{
public:
    void prepare (double sampleRate) noexcept
    {
        coef = onePoleCoef (followMs, sampleRate);
        reset();
    }

    void reset() noexcept { dryPower = wetPower = crossPower = 0.0f; }

    /** Takes one sample of each part. */
    void observe (float dry, float wet) noexcept { follow (dry * dry, wet * wet, dry * wet); }

    /** Takes one sample of each part on both channels of a stereo pair,
        which share one gain. */
    void observe (float dry0, float wet0, float dry1, float wet1) noexcept
    {
        follow (dry0 * dry0 + dry1 * dry1, wet0 * wet0 + wet1 * wet1, dry0 * wet0 + dry1 * wet1);
    }

    /** The gain for a blend with the wet share s: 1 at either end and where
        the parts are one, up to maxGain where they cancel. */
    float gain (float share) const noexcept
    {
        if (! (share > 0.0f && share < 1.0f))
            return 1.0f;
        const float dryShare = 1.0f - share;
        const float level = dryShare * std::sqrt (dryPower) + share * std::sqrt (wetPower);
        const float wanted = level * level;
        const float blended =
            dryShare * dryShare * dryPower + share * share * wetPower + 2.0f * dryShare * share * crossPower;
        if (! (wanted > silentPower) || blended >= wanted)
            return 1.0f;
        if (blended * (maxGain * maxGain) <= wanted)
            return maxGain;
        return std::sqrt (wanted / blended);
    }

private:
    void follow (float drySquare, float wetSquare, float product) noexcept
    {
        dryPower += (drySquare - dryPower) * coef;
        wetPower += (wetSquare - wetPower) * coef;
        crossPower += (product - crossPower) * coef;
        // Only absurd input overflows the squares; start again rather than
        // keep a non-number for good.
        if (! std::isfinite (dryPower + wetPower + crossPower))
            reset();
    }

    // Three periods of the lowest voice and more: long enough that the gain
    // keeps the level the parts have over the drift of their phases rather
    // than riding each swell and dip of it, short enough to follow a vowel
    // giving way to a consonant.
    static constexpr float followMs = 30.0f;
    // Parts that cancel all but entirely are lifted by 6 dB at most.
    static constexpr float maxGain = 2.0f;
    // Below about -140 dBFS there is no level to keep.
    static constexpr float silentPower = 1.0e-14f;

    float coef = 1.0f;
    float dryPower = 0.0f, wetPower = 0.0f, crossPower = 0.0f;
};

} // namespace mv
