#include "LiveShifter.h"

#include "Maths.h"
#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
constexpr std::int64_t ringLength = 32768;
constexpr std::int64_t longestPeriodCap = ringLength / 8;
constexpr float defaultLowestHz = 65.0f;
constexpr float rangeTolerance = 0.01f;
constexpr float resetPeriod = 200.0f;
constexpr float periodSmoothing = 0.05f; // per sample, as the studio shifter's
constexpr double latencySeconds = 0.0015;
constexpr int maxEpochsPerCall = 7;
constexpr double searchEarly = 0.8, searchLate = 1.25; // periods after the last epoch where the next is sought
constexpr double confirmShare = 0.3;                   // periods the low-passed wave falls from a peak before it counts
constexpr double markAgreement = 0.15;  // an epoch found this near where it was due keeps the pulses' rhythm...
constexpr double phaseGain = 0.3;       // ...moving the next one by this share of its miss
constexpr double periodGain = 0.1;      // ...and the spacing by this
constexpr double periodPull = 0.1;      // the spacing drawn toward the detector's period
constexpr double cornerOverPitch = 1.5;                // the epoch low-pass's corner, over the voice's pitch
constexpr double crossfadeShare = 0.4;                 // periods: neighbouring pulses cross over in the quietest 40 %
constexpr float unityRatioTolerance = 6.0e-6f;         // a hundredth of a cent
constexpr double settleAfterSeconds = 0.01;            // the voice gone this long...
constexpr double settleSeconds = 0.005;                // ...the delay fades back to the latency over this

float clampOr (float v, float lowest, float highest, float fallback) noexcept
{
    return std::isnan (v) ? fallback : std::clamp (v, lowest, highest);
}

// The rising half of a raised cosine over 0 ... 1.
float rise (double t) noexcept
{
    if (! (t > 0.0))
        return 0.0f;
    if (t >= 1.0)
        return 1.0f;
    return (float) (0.5 - 0.5 * std::cos (pi * t));
}
} // namespace

void LiveShifter::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
    size = ringLength;
    mask = ringLength - 1;
    inBuf.assign ((size_t) size, 0.0f);
    lpBuf.assign ((size_t) size, 0.0f);
    minPeriod = std::max ((std::int32_t) (sampleRate / 2000.0), 4);
    latency = (std::int32_t) std::max (8L, std::lround (latencySeconds * sampleRate));
    settleLength = std::max ((int) std::lround (settleSeconds * sampleRate), 1);
    rangeLow = 0.0f;
    setRange (defaultLowestHz);
    reset();
}

void LiveShifter::setRange (float lowestHz) noexcept
{
    if (! (std::abs (lowestHz - rangeLow) >= rangeTolerance) || ! (lowestHz > 0.0f))
        return;
    rangeLow = lowestHz;
    auto longest = std::ceil (sampleRate / (double) lowestHz);
    if (! (longest > 0.0) || longest > (double) longestPeriodCap)
        longest = (double) longestPeriodCap;
    maxPeriod = std::max ((std::int32_t) longest, minPeriod);
}

void LiveShifter::reset() noexcept
{
    std::fill (inBuf.begin(), inBuf.end(), 0.0f);
    std::fill (lpBuf.begin(), lpBuf.end(), 0.0f);
    written = 0;
    lpStateA = lpStateB = 0.0f;
    period = resetPeriod;
    markCount = markWrite = 0;
    lastMark = 0.0;
    lastPeak = 0;
    markPeriod = 0.0;
    bestValue = -1.0e30f;
    bestAt = 0;
    lpPeriod = 0.0f;
    haveMarks = false;
    cur = { -(double) latency, 0.0, 1.0f };
    next = cur;
    nextChosen = false;
    shifting = false;
    spanHop = 0.0;
    fallStart = riseStart = 0.0;
    taper = 1.0;
    spanGain = 1.0f;
    unvoicedFor = 0;
    settleLeft = 0;
    settleFrom = (double) latency;
}

void LiveShifter::prime (const float* samples, int count) noexcept
{
    for (int k = 0; k < count; ++k)
        process (samples[k], period, 1.0f, 1.0f, false);
}

float LiveShifter::read (double position) const noexcept
{
    // Catmull-Rom between the four samples around the position, kept inside
    // the written part of the ring; exact on a whole sample.
    const auto newest = (double) (written - 3);
    const auto oldest = (double) (written - size + 8);
    const double u = std::clamp (position, oldest, newest);
    auto index = (std::int64_t) std::floor (u);
    const auto f = (float) (u - (double) index);
    const float a = inBuf[(size_t) ((index - 1) & mask)];
    const float b = inBuf[(size_t) (index & mask)];
    const float c = inBuf[(size_t) ((index + 1) & mask)];
    const float d = inBuf[(size_t) ((index + 2) & mask)];
    return b + 0.5f * f * (c - a + f * (2.0f * a - 5.0f * b + 4.0f * c - d + f * (3.0f * (b - c) + d - a)));
}

double LiveShifter::readPosition (const Grain& g, std::int64_t m, bool stretched) noexcept
{
    const double x = (double) m - g.centre;
    return g.source + x * (stretched ? (double) g.stretch : 1.0);
}

void LiveShifter::findEpochs (float T, std::int64_t p0) noexcept
{
    // The low-pass's corner follows the voice, at twice its pitch: what is
    // left is mostly the fundamental, one peak a period.
    if (std::abs (T - lpPeriod) > 0.02f * lpPeriod)
    {
        lpPeriod = T;
        lpCornerHz = std::clamp ((float) (cornerOverPitch * sampleRate / (double) T), 60.0f, 2000.0f);
        lpCoef = cornerCoef (lpCornerHz, sampleRate);
    }

    const auto value = [this] (std::int64_t j) { return lpBuf[(size_t) (j & mask)]; };
    // The two poles delay the fundamental's peak by their phase at the
    // voice's pitch: the epoch is put back by as much, onto the pulse.
    const auto addMark = [&] (std::int64_t peak)
    {
        const float a = value (peak - 1), b = value (peak), c = value (peak + 1);
        const float curve = a - 2.0f * b + c;
        const double fraction = curve < 0.0f ? std::clamp (0.5 * (double) (a - c) / (double) curve, -0.5, 0.5) : 0.0;
        const double lag = (double) T * std::atan (sampleRate / ((double) T * (double) lpCornerHz)) / pi;
        const double found = (double) peak + fraction - lag;
        // Each epoch found is drawn only part of the way from where the ones
        // before foretold it, and the spacing learns from the difference: the
        // pulses a grain is cut at come regularly, as the voice's do, rather
        // than with the wobble of a peak's measurement. Cut at alternately
        // early and late points, the output's periods would alternate, and
        // an ear (and a pitch tracker) would hear the octave below.
        const double due = lastMark + markPeriod;
        double position = found;
        if (haveMarks && markPeriod > 0.0 && std::abs (found - due) < markAgreement * (double) T)
        {
            const double miss = found - due;
            position = due + phaseGain * miss;
            markPeriod += periodGain * miss + periodPull * ((double) T - markPeriod);
        }
        else
            markPeriod = (double) T;
        marks[(size_t) markWrite] = position;
        markWrite = (markWrite + 1) % markSlots;
        markCount = std::min (markCount + 1, markSlots);
        lastMark = position;
        lastPeak = peak;
        haveMarks = true;
        bestValue = -1.0e30f;
    };

    if (! haveMarks)
    {
        const auto Ti = (std::int64_t) T;
        if (p0 < 2 * Ti)
            return;
        std::int64_t best = p0 - Ti;
        for (auto j = p0 - Ti; j <= p0 - 2; ++j)
            if (value (j) > value (best))
                best = j;
        addMark (best);
        return;
    }

    // The next peak is taken as soon as the low-passed wave has fallen from
    // it for a fifth of a period, rather than once the whole stretch where
    // it may lie has passed: the epochs are then known a fraction of a
    // period after the pulse, and the pulses due before the next one is in
    // are foretold from a period's distance, not from two.
    const auto from = lastPeak + (std::int64_t) std::lround (searchEarly * (double) T);
    const auto to = lastPeak + (std::int64_t) std::lround (searchLate * (double) T);
    const auto newest = p0 - 1; // its neighbour on the right is in
    if (newest < from)
        return;
    if (bestValue < -1.0e29f)
        for (auto j = from; j < newest; ++j) // a search just begun, or a period shortened
            if (value (j) > bestValue)
            {
                bestValue = value (j);
                bestAt = j;
            }
    if (value (newest) > bestValue)
    {
        bestValue = value (newest);
        bestAt = newest;
    }
    const auto confirm = std::max ((std::int64_t) std::lround (confirmShare * (double) T), (std::int64_t) 2);
    if ((bestAt > from && newest - bestAt >= confirm) || newest >= to)
        addMark (bestAt);
}

double LiveShifter::latestEpochAtOrBefore (double position, float T) const noexcept
{
    if (! haveMarks)
        return position;
    // Ahead of the last epoch found, the epochs are where the period says.
    if (position >= lastMark)
    {
        const double step = markPeriod > 0.0 ? markPeriod : (double) T;
        return lastMark + std::floor ((position - lastMark) / step) * step;
    }
    for (int k = 1; k <= markCount; ++k)
    {
        const double mark = marks[(size_t) ((markWrite - k + markSlots) % markSlots)];
        if (mark <= position)
            return mark;
    }
    return position;
}

void LiveShifter::startSpan (double centre, float T, float ratio) noexcept
{
    // The span to the next pulse: the current grain falls and the next one
    // rises in its middle, over at most 0.4 periods, and never reads further
    // than a period from its own pulse. A span wider than 1.6 periods (more
    // than eight semitones down) leaves a gap between the two; it is raised
    // so that its mean stays one.
    const double h = std::max ((double) T / (double) ratio, 2.0);
    const double t = std::min (h, crossfadeShare * (double) T);
    const double fallFrom = std::min (0.5 * (h - t), (double) T - t);
    const double riseFrom = std::max (0.5 * (h - t), h - (double) T);
    spanHop = h;
    taper = t;
    fallStart = centre + fallFrom;
    riseStart = centre + riseFrom;
    spanGain = (float) (h / (h + fallFrom - riseFrom));
    nextChosen = false;
}

void LiveShifter::chooseNext (float T, float formant) noexcept
{
    // The next pulse is the newest input pulse that lies at least the
    // latency before it (more where the formant's resampling reads ahead of
    // the pulse): repeated when the output runs ahead of the input, skipped
    // when it falls a period behind.
    const double centre = cur.centre + spanHop;
    const double reach = std::abs ((double) formant - 1.0) * (double) T;
    const double latest = centre - (double) latency - reach;
    double source = latestEpochAtOrBefore (latest, T);
    if (latest - source >= (double) T) // no epoch near: keep the delay within a period
        source = latest - std::fmod (latest - source, (double) T);
    next = { source, centre, formant };
    nextChosen = true;
}

LiveShifter::Output LiveShifter::process (float input, float periodIn, float pitchRatio, float formantRatio,
                                          bool voiced) noexcept
{
    const float x = std::isfinite (input) ? input : 0.0f;
    const auto slot = (size_t) (written & mask);
    inBuf[slot] = x;
    onePoleStep (lpStateA, x, lpCoef);
    onePoleStep (lpStateB, lpStateA, lpCoef);
    if (! std::isfinite (lpStateB))
        lpStateA = lpStateB = 0.0f;
    lpBuf[slot] = lpStateB;
    const std::int64_t m = written; // the newest sample's position, and the output's clock
    ++written;

    if (! std::isnan (periodIn))
        period += (std::clamp (periodIn, (float) minPeriod, (float) maxPeriod) - period) * periodSmoothing;
    const float T = std::max (std::min (period, (float) maxPeriod), (float) minPeriod);
    findEpochs (T, m);

    const float ratio = clampOr (pitchRatio, 0.25f, 4.0f, 1.0f);
    const float formant = clampOr (formantRatio, 0.5f, 2.0f, 1.0f);
    const bool unity = std::abs (ratio - 1.0f) < unityRatioTolerance && std::abs (formant - 1.0f) < unityRatioTolerance;
    const bool shift = voiced && ! unity;
    unvoicedFor = voiced ? 0 : std::min (unvoicedFor + 1, 1 << 30);

    if (! shifting && shift && settleLeft == 0)
    {
        // Pick up at the pulse last read out, at the delay the output has now,
        // so the first crossover starts from where the output already is.
        const double delay = cur.centre - cur.source;
        const double source = latestEpochAtOrBefore ((double) m - delay, T);
        cur = { source, source + delay, 1.0f };
        startSpan (cur.centre, T, ratio);
        const double late = (double) m + 1.0 - std::min (fallStart, riseStart);
        if (late > 0.0)
        {
            fallStart += late;
            riseStart += late;
            spanHop += late;
        }
        shifting = true;
    }

    if (shifting)
    {
        if (nextChosen && (double) m >= cur.centre + spanHop)
        {
            cur = next;
            if (shift)
                startSpan (cur.centre, T, ratio);
            else
                shifting = false; // on at the delay of the pulse just reached
        }
        if (shifting && ! nextChosen && (double) m >= riseStart)
            chooseNext (T, formant);
    }

    Output out;
    if (shifting)
    {
        const float wCur = 1.0f - rise (((double) m - fallStart) / taper);
        const float wNext = nextChosen ? rise (((double) m - riseStart) / taper) : 0.0f;
        const bool stretched = cur.stretch != 1.0f || (nextChosen && next.stretch != 1.0f);
        float wet = 0.0f, dry = 0.0f;
        if (wCur > 0.0f)
        {
            wet += wCur * read (readPosition (cur, m, true));
            if (stretched)
                dry += wCur * read (readPosition (cur, m, false));
        }
        if (wNext > 0.0f)
        {
            wet += wNext * read (readPosition (next, m, true));
            if (stretched)
                dry += wNext * read (readPosition (next, m, false));
        }
        out.wet = spanGain * wet;
        out.dry = stretched ? spanGain * dry : out.wet;
        return out;
    }

    const double delay = cur.centre - cur.source;
    // The voice gone, the delay goes back to the latency and stays there.
    if (settleLeft == 0 && unvoicedFor >= (int) (settleAfterSeconds * sampleRate) && delay != (double) latency)
    {
        settleFrom = delay;
        settleLeft = settleLength;
        cur = { -(double) latency, 0.0, 1.0f };
    }
    float y = read ((double) m - (cur.centre - cur.source));
    if (settleLeft > 0)
    {
        const float w = rise ((double) (settleLength - settleLeft + 1) / (double) (settleLength + 1));
        y = (1.0f - w) * read ((double) m - settleFrom) + w * y;
        --settleLeft;
    }
    out.wet = out.dry = y;
    return out;
}

} // namespace mv
