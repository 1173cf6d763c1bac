#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mv
{

/** Pitch-synchronous overlap-add pitch shifter for one channel.

    It marks one epoch per pitch period, each at the same point of the
    waveform as the one before and between samples (the first one in the
    middle of its period's energy), cuts a grain around an epoch and lays the
    grains down at the period divided by the pitch ratio, at fractional
    positions. Each grain is cut from the epoch nearest to where it is laid,
    so the output's pulses sit where the input's did: exactly there while
    the shift is near zero (the grains lock onto the epochs), and centred on
    them while it is larger, a pulse repeated or dropped now and then rather
    than every one late. Each grain's window falls over the span to the next grain as
    that one's rises, so the windows always sum to one and a shifted voice
    keeps its level; with every grain cut at the same point and laid exactly a
    period apart the output is as periodic as the input. Reading each grain
    faster or slower than real time moves the spectral envelope (the formants)
    on its own.

    The output runs `lookahead` samples behind the input; that delay is the
    whole latency of the effect. At unity pitch and formant ratio grains are
    cut where they are laid, so the output is the input exactly that late.
    After prepare() or reset() the output is silent until the first epoch is
    found and the output clock has passed two periods: about lookahead + 2
    periods. */
class EpochPsola
{
public:
    /** Sizes the rings, applies the default range (65 Hz) for this rate and
        resets. Allocates; not for the audio thread. */
    void prepare (double newSampleRate);

    /** Sizes the longest period, the look-ahead and the epoch low-pass for a
        lowest pitch in Hz. A value within 0.01 Hz of the current one is
        ignored, so a range that did not really change keeps its latency. */
    void setRange (float lowestHz) noexcept;

    /** Clears the rings and the running state; sizes stay. */
    void reset() noexcept;

    /** Takes one input sample and returns one output sample, `lookahead`
        samples late. period: pitch period in samples; pitchRatio: output over
        input frequency (0.25 … 4); formantRatio: spectral envelope scale
        (0.5 … 2). Values outside those ranges are clamped; a period that
        is not a number is ignored, ratios that are not numbers count as 1,
        and a non-finite input sample counts as silence. */
    float process (float input, float period, float pitchRatio, float formantRatio) noexcept;

    /** True when the next process() call, given this period, may lay a grain:
        only then does it read the pitch and formant ratios. A caller that
        computes them at a cost may pass the last ones otherwise. */
    bool laysGrainNext (float periodIn) const noexcept
    {
        // What process() will find, from the same arithmetic.
        const float T = std::max (std::min (nextPeriod (periodIn), (float) maxPeriod), (float) minPeriod);
        const std::int64_t t = written + 1 - lookahead;
        if (t <= (std::int64_t) (2.0f * T))
            return false;
        return ! synthStarted || nextGrain < (double) t + (double) T;
    }

    int getLookahead() const noexcept { return lookahead; }
    int getMaxPeriod() const noexcept { return maxPeriod; }
    int getMinPeriod() const noexcept { return minPeriod; }
    float getRangeLow() const noexcept { return rangeLow; }

    /** Past the start-up silence: the first grain has been laid. */
    bool isSounding() const noexcept { return synthStarted; }

private:
    void applyRange (float lowestHz) noexcept;
    float nextPeriod (float periodIn) const noexcept
    {
        if (std::isnan (periodIn))
            return period;
        const float clamped = std::max (std::min (periodIn, (float) maxPeriod), (float) minPeriod);
        return period + (clamped - period) * periodSmoothing;
    }
    void addMark (double position, bool tracked) noexcept;
    struct Epoch
    {
        double position = 0.0;
        bool tracked = false;   // found by following the waveform, not a stand-in
        std::int32_t chain = 0; // epochs that followed one another share a chain
    };
    Epoch nearestEpoch (double position, float periodSamples) const noexcept;
    double nextHop (double alignedAt, double plainHop, float pitchCents, float periodSamples) noexcept;
    struct TrackSpan
    {
        std::int64_t anchor = 0;   // the last epoch's whole sample
        int lagLo = 0, lagHi = 0;  // the lags tried, in samples
        int width = 0, before = 0; // the matched stretch and how much of it lies before the anchor
    };
    TrackSpan trackSpan (float periodSamples) const noexcept;
    bool trackEpoch (const TrackSpan& span, double& epoch) noexcept;
    double anchorEpoch (float periodSamples) const noexcept;
    void layGrain (double centre, double source, double hop, float periodSamples, float formant, float liftShare,
                   std::int64_t outputClock, double oldestSource, double newestSource) noexcept;
    float readInput (double position) const noexcept;
    void keepCrossoverLevel (double centre, double offset, double stretch, float liftShare, std::int64_t outputClock,
                             double oldestSource, double newestSource) noexcept;

    std::vector<float> inBuf, lpBuf, outBuf;
    std::vector<float> scratch, scores; // the epoch match: the input laid out straight, and the score of each lag

    // Two cascaded one-pole low-passes with the same corner, so that each
    // epoch lands on the fundamental's peak rather than on a formant ripple.
    float lpCoef = 0.0f, lpStateA = 0.0f, lpStateB = 0.0f;

    double sampleRate = 44100.0;
    std::int64_t size = 32768;
    std::int64_t mask = 32767;
    std::int64_t written = 0;
    double nextGrain = 0.0;

    std::array<double, 64> marks {};
    std::array<bool, 64> marksTracked {};
    std::array<std::int32_t, 64> marksChain {};
    std::int32_t chain = 0; // the chain of the newest epoch; each epoch found afresh starts one
    std::int32_t markCount = 0;
    std::int32_t markWrite = 0;
    double lastMark = 0.0;
    bool haveMarks = false;
    bool markFollowsShape = false; // the last epoch lies on the waveform (not a placeholder)

    // The span from the last grain laid to the next one: its length and where
    // the last grain's window falls and the next one's rises within it.
    double spanHop = 0.0;
    double spanFallFrom = 0.0, spanRiseFrom = 0.0, spanTaper = 1.0;
    float spanGain = 1.0f;
    // The last grain: where it was laid and how it read the input.
    double spanCentre = 0.0, spanOffset = 0.0, spanStretch = 0.0;
    bool synthStarted = false;

    // Whether the grains have been laid onto the epochs since the voice was
    // last found, and for how many grains in a row the source has been a
    // stand-in epoch (silence, noise, a voice lost).
    bool onEpochs = false;
    bool acquiring = false; // being brought onto the epochs
    int untrackedRun = 0;
    int sinceFound = 0;            // grains laid onto the voice since it was found
    std::int32_t lockedChain = -1; // the chain the grains were last laid onto
    float meanShiftCents = 0.0f;   // the pitch shift averaged over the last grains

    std::int32_t lookahead = 0;
    std::int32_t maxPeriod = 0;
    std::int32_t minPeriod = 4;
    float rangeLow = 0.0f;
    float period = 200.0f;
    float inPlaceShare = 1.0f;     // 1: grains cut where they are laid (unity); 0: cut at epochs
    float periodSmoothing = 0.05f; // per sample: follows a new period within about 20 samples
};

} // namespace mv
