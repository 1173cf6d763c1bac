#pragma once

#include "Pitch.h"
#include "Smoothing.h"
#include "XorShift32.h"

namespace mv
{

/** The drift: low-passed noise, a slow wander of the pitch around the note.
    The corrector runs it every fraction of a millisecond, so advance() is
    defined here, inline. Audio thread only; nothing here allocates. */
class Drift
{
public:
    /** Back to no wander. */
    void reset() noexcept { state = 0.0f; }

    /** The depth in cents and the rate in Hz (the noise filter's corner) for
        the coming block. */
    void setParams (float depthCents, float rateHz, double sampleRate) noexcept;

    /** Runs over a stretch of `steps` samples, one draw of rng each, and
        returns the wander at its end in semitones. A depth below a thousandth
        of a cent draws nothing and returns 0. */
    float advance (int steps, XorShift32& rng) noexcept
    {
        if (! (depthCents > offBelowCents))
            return 0.0f;

        // A new random value every sample, as the wander's level depends on it.
        for (int k = 0; k < steps; ++k)
            onePoleStep (state, rng.nextBipolar(), coef);
        return depthCents * depthGain * state * semitonesPerCent;
    }

private:
    // Shallower than this many cents the drift is off and draws no noise.
    static constexpr float offBelowCents = 0.001f;

    // The low-passed noise is far quieter than the noise itself; the depth is
    // scaled up by this before it moves the pitch.
    static constexpr float depthGain = 3.0f;

    float depthCents = 0.0f;
    float coef = 0.0f;  // the low-pass's feedback
    float state = 0.0f; // the low-passed noise
};

} // namespace mv
