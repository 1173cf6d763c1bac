#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mv
{

/** A pitch shifter for monitoring: its output follows the input by a
    millisecond and a half, however low the voice.

    It reads the input through a delay line whose delay changes only between
    pitch pulses. Each output pulse is an input pulse (an epoch) read that
    many samples late; the pulses are laid at the period divided by the
    pitch ratio, and between two of them the read crosses over from the one
    pulse's delay to the next one's, in the quietest part of the period.
    Shifted up, the output runs out of input pulses and repeats one (the delay
    grows by a period); shifted down it skips one (the delay shrinks by a
    period). So the delay of a corrected voice wanders between the latency
    and the latency plus one period, half a period late on average.

    A voice's first epoch is the middle of a pulse's energy; each later one
    is where the waveform around the last one comes again, a period on,
    known a fifth of a period after its pulse. A pulse due sooner is taken
    where the last epochs' spacing says it will be, and once found the grain
    slides onto it, so that the voice's own jitter is not passed on. Where
    the voice repeats itself clearly, each grain carries a little of the
    period before it, as overlapping grains would.

    With no shift the output is the input at the current delay; that delay
    returns to the latency a few milliseconds after the voice ends and stays
    there, so without a voice, or with nothing to correct, the output is
    exactly the input, the latency late.

    process() also gives the dry signal to blend the wet one with: the input
    unshifted, read while a voice is shifted at the middle of the delays the
    shifted voice wanders over (the latency plus half a period), so that the
    two lie as close in time as a shifted and an unshifted voice can; with
    nothing shifted, the wet signal itself. */
class LiveShifter
{
public:
    /** Sizes the ring for the rate and resets. Allocates; not for the audio thread. */
    void prepare (double sampleRate);

    /** Sizes the longest period for a lowest pitch in Hz and sets the epoch
        low-pass for it. Nothing changes within 0.01 Hz of the current one. */
    void setRange (float lowestHz) noexcept;

    /** Clears the ring and the running state; sizes stay. */
    void reset() noexcept;

    /** After a reset: takes in the input that came before, oldest first, as
        if it had been processed without a voice, so that the output starts at
        once rather than after the latency's silence. */
    void prime (const float* samples, int count) noexcept;

    struct Output
    {
        float wet = 0.0f; // the shifted voice
        float dry = 0.0f; // the input, unshifted, lined up with it
    };

    /** Takes one input sample and returns one output sample of each kind.
        period: pitch period in samples; pitchRatio: output over input
        frequency (0.25 … 4); formantRatio: spectral envelope scale
        (0.5 … 2); voiced: a voice is heard now. Out-of-range values are
        clamped, non-numbers ignored; a non-finite input counts as silence. */
    Output process (float input, float period, float pitchRatio, float formantRatio, bool voiced) noexcept;

    /** True when the next process() call, told whether a voice is heard,
        may read the pitch and formant ratios: a caller that computes them at
        a cost may pass the last ones otherwise. */
    bool readsRatiosNext (bool voiced) const noexcept
    {
        if (! voiced)
            return false;
        if (! shifting)
            return true;
        const auto m = (double) written;
        return m >= cur.centre + spanHop ||
               (! nextChosen && (m >= riseStart || (written & (ratioReadStride - 1)) == 0));
    }

    /** The least delay of the output behind the input, in samples: the
        latency. 1.5 ms at any rate (72 samples at 48 kHz). */
    int getLatency() const noexcept { return latency; }

    /** The delay of the pulse sounding now, in samples. */
    double getDelay() const noexcept { return cur.centre - cur.source; }

    /** True while pulses are being laid at a new spacing. */
    bool isShifting() const noexcept { return shifting; }

    int getMaxPeriod() const noexcept { return maxPeriod; }

    /** The most of the period before that a grain carries, laid on it by
        the epochs, where the voice repeats itself clearly: a twentieth. */
    static constexpr float neighbourShare = 0.05f;

private:
    // Samples between readings of the ratios while a span's next pulse is
    // still to be chosen: a new note is laid within the span.
    static constexpr std::int64_t ratioReadStride = 32;

    struct Grain
    {
        double source = 0.0; // the input position read at the centre
        double centre = 0.0; // the output position of its pulse
        float stretch = 1.0f;
        bool foretold = false; // its source is an epoch not yet found, only foretold
        // Once the foretold epoch is found, the read slides from where it
        // was to where it belongs: by slide at slideStart, none slideLength on.
        double slide = 0.0, slideStart = 0.0, slideLength = 1.0;
        // The share of the period before, periodBefore earlier, read with it.
        float carried = 0.0f;
        double periodBefore = 0.0;
    };

    float read (double position) const noexcept;
    float readGrain (const Grain& g, std::int64_t m) const noexcept;
    void carryBefore (Grain& g, float T) const noexcept;
    static double readPosition (const Grain& g, std::int64_t m) noexcept;
    static double slideLeft (const Grain& g, std::int64_t m) noexcept;
    void findEpochs (float T, std::int64_t p0, bool voiced) noexcept;
    double latestEpochAtOrBefore (double position, float T) const noexcept;
    void refineForetold (Grain& g, float T, std::int64_t m) noexcept;
    // Where a span's grains cross over, from its pulse, for a period and a hop.
    struct SpanShape
    {
        double hop = 0.0, taper = 1.0, fallFrom = 0.0, riseFrom = 0.0;
    };
    static SpanShape spanShape (float T, double hop) noexcept;
    void startSpan (double centre, float T, double hop, bool samePitch) noexcept;
    void chooseNext (float T, float formant) noexcept;
    void moveDry (double delay) noexcept;
    float readDry (std::int64_t m) noexcept;

    std::vector<float> inBuf;
    std::vector<float> scores; // the epoch match's score at each lag tried
    std::vector<float> line;   // the matched stretch of input, laid out straight
    std::int64_t size = 32768, mask = 32767;
    std::int64_t written = 0;
    double sampleRate = 48000.0;
    float rangeLow = 0.0f;
    std::int32_t maxPeriod = 0, minPeriod = 4;
    std::int32_t latency = 72;
    float period = 200.0f;      // smoothed: what the epochs are sought by
    float heardPeriod = 200.0f; // as given: what the pulses are laid by

    // The epochs found lately, oldest first around a ring.
    static constexpr int markSlots = 16;
    std::array<double, markSlots> marks {};
    int markCount = 0, markWrite = 0;
    double lastMark = 0.0;   // the newest epoch
    double markPeriod = 0.0; // between the last two epochs, when that is a period
    bool haveMarks = false;
    bool anchored = false;        // the epochs follow a voice's waveform
    float neighbourWeight = 0.0f; // of the period before, for the next grain: by how clearly the voice repeats

    // The grain sounding and, once its crossover has begun, the next one.
    Grain cur, next;
    bool nextChosen = false;
    bool shifting = false;
    // The span from the current pulse to the next: where the current grain
    // falls and the next one rises, and the gain that keeps a gapped span's level.
    double spanHop = 0.0, fallStart = 0.0, riseStart = 0.0, taper = 1.0;
    float spanGain = 1.0f;

    // The dry signal: the input unshifted, at the middle of the delays the
    // shifted voice wanders over while it is shifted, at its delay otherwise;
    // a change of delay is a crossfade.
    double dryDelay = 0.0, dryFrom = 0.0;
    bool spanSamePitch = false; // the span's pulses are laid at the input's own period: only the formants move
    int dryFadeLeft = 0;

    // Going back to the latency once the voice has gone.
    int unvoicedFor = 0;
    int settleLeft = 0, settleLength = 1;
    double settleFrom = 0.0; // the delay faded out of
};

} // namespace mv
