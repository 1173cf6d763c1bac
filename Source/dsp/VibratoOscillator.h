#pragma once

#include "Maths.h"
#include "Modes.h"
#include "Pitch.h"
#include "Smoothing.h"
#include "XorShift32.h"

#include <cmath>

namespace mv
{

/** The synthetic vibrato: a wave of the chosen shape, rate and depth that
    starts Delay ms into every voiced stretch and reaches full depth Onset ms
    later. The phase runs freely across notes; the random shape takes a new
    level at the start of every cycle.

    The corrector runs it every fraction of a millisecond, so advance() is
    defined here, inline. Audio thread only; nothing here allocates. */
class VibratoOscillator
{
public:
    /** Back to the start of a cycle, no voice heard, a random level of 0. */
    void reset() noexcept;

    /** The settings for the coming block: the depth in cents, the rate in Hz,
        the delay and onset in ms, and the shape. */
    void setParams (float depthCents, float rateHz, float delayMs, float onsetMs, VibratoShape shape,
                    double sampleRate) noexcept;

    /** Runs over a stretch of `steps` samples, spanMs long, and returns the
        vibrato at its end in semitones. rng gives the random shape its level
        for each cycle begun. A depth below a thousandth of a cent stops the
        wave where it is and returns 0. */
    float advance (bool voiced, int steps, float spanMs, XorShift32& rng) noexcept;

private:
    // Shallower than this many cents the vibrato is off and its phase holds.
    static constexpr float offBelowCents = 0.001f;

    // The phase runs from 0 to a whole cycle.
    static constexpr float wholeCycle = 1.0f;

    // Every wave swings from -1 to +1: the ramp rises over the whole cycle,
    // the triangle falls to its trough half a cycle in and rises back.
    static constexpr float waveTop = 1.0f;
    static constexpr float rampRise = 2.0f * waveTop;      // per cycle
    static constexpr float triangleRise = 2.0f * rampRise; // per cycle, falling in the first half
    static constexpr float triangleTrough = 0.5f;          // cycles into the wave

    float depthCents = 0.0f;
    float delayMs = 0.0f;
    float onsetMs = 1.0f;
    VibratoShape shape = VibratoShape::sine;
    float phaseInc = 0.0f; // cycles per sample

    float phase = 0.0f;       // 0 ... 1 through the cycle
    float voicedMs = 0.0f;    // how long the voice has sounded without a break
    float randomLevel = 0.0f; // the random shape's level in this cycle
};

inline float VibratoOscillator::advance (bool voiced, int steps, float spanMs, XorShift32& rng) noexcept
{
    voicedMs = voiced ? voicedMs + spanMs : 0.0f;

    if (! (depthCents > offBelowCents))
        return 0.0f;

    phase += phaseInc * (float) steps;
    while (phase >= wholeCycle)
    {
        phase -= wholeCycle;
        randomLevel = rng.nextBipolar();
    }

    const float envelope = smoothstep ((voicedMs - delayMs) / onsetMs);

    float wave;
    switch (shape)
    {
        case VibratoShape::triangle: wave = triangleRise * std::abs (phase - triangleTrough) - waveTop; break;
        case VibratoShape::ramp: wave = rampRise * phase - waveTop; break;
        case VibratoShape::random: wave = randomLevel; break;
        case VibratoShape::sine:
        default: wave = std::sin (twoPiFloat * phase); break;
    }
    return envelope * wave * depthCents * semitonesPerCent;
}

} // namespace mv
