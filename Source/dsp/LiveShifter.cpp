#include "LiveShifter.h"

#include "GrainMaths.h"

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
constexpr double lagSpread = 0.12;               // the next epoch is sought within 12 % of a period of its due
constexpr double matchBefore = 0.35;             // the matched stretch: this much of a period before an epoch...
constexpr double matchAfter = 0.1;               // ...and this much after it, so the next is known soon after its pulse
constexpr double sameWave = 0.5;                 // a poorer match is no longer the same waveform
constexpr double periodGain = 0.5;               // the spacing ahead follows the matched intervals, averaged over a few
constexpr double energyReach = 0.125;            // periods either side of a point whose power is summed to find a pulse
constexpr double slideShare = 0.2;               // periods: the least a foretold epoch's correction is spread over
constexpr double farthestMove = 0.25;            // periods: a foretold epoch further off than this was another pulse
constexpr double steepestSlide = 0.05;           // the quickest a slide reads: 5 % faster or slower than the input
constexpr double newSpacingOctaves = 1.0 / 60.0; // 20 cents: a new note, laid within the span
constexpr double crossfadeShare = 0.4;           // periods: neighbouring pulses cross over in the quietest 40 %
constexpr float unityRatioTolerance = 6.0e-6f;   // a hundredth of a cent
constexpr double settleAfterSeconds = 0.01;      // the voice gone this long...
constexpr double settleSeconds = 0.005;          // ...the delay fades back to the latency over this
constexpr double dryTolerance = 0.25;            // periods the dry signal may lie off the shifted voice's middle
// Each grain carries a little of the period before it (neighbourShare), laid
// on it by the epochs: the averaging of neighbouring periods that overlapping
// grains give the studio shifter, which single-period grains lack. Only where
// the voice repeats itself clearly (its epochs matched at 0.8, fully at
// 0.95): fry and noise averaged over a period would take on a pitch.
constexpr float steadyFrom = 0.8f, steadyAt = 0.95f;

float clampOr (float v, float lowest, float highest, float fallback) noexcept
{
    return std::isnan (v) ? fallback : std::clamp (v, lowest, highest);
}

// The rising half of a raised cosine over 0 ... 1.
float rise (double t) noexcept
{
    return t >= 1.0 ? 1.0f : raisedCosine.rise ((float) t);
}
} // namespace

void LiveShifter::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
    size = ringLength;
    mask = ringLength - 1;
    inBuf.assign ((size_t) size, 0.0f);
    scores.assign ((size_t) longestPeriodCap, 0.0f);
    line.assign ((size_t) (2 * longestPeriodCap), 0.0f);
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
    written = 0;
    period = resetPeriod;
    heardPeriod = resetPeriod;
    markCount = markWrite = 0;
    lastMark = 0.0;
    anchored = false;
    neighbourWeight = 0.0f;
    markPeriod = 0.0;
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
    dryDelay = dryFrom = (double) latency;
    dryFadeLeft = 0;
    spanSamePitch = false;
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
    return catmullRom (a, b, c, d, f);
}

double LiveShifter::readPosition (const Grain& g, std::int64_t m) noexcept
{
    const double x = (double) m - g.centre;
    return g.source + slideLeft (g, m) + x * (double) g.stretch;
}

float LiveShifter::readGrain (const Grain& g, std::int64_t m) const noexcept
{
    const double position = readPosition (g, m);
    const float y = read (position);
    return g.carried > 0.0f ? (1.0f - g.carried) * y + g.carried * read (position - g.periodBefore) : y;
}

double LiveShifter::slideLeft (const Grain& g, std::int64_t m) noexcept
{
    const double sliding = (double) m - g.slideStart;
    return sliding < g.slideLength ? g.slide * (1.0 - std::max (sliding, 0.0) / g.slideLength) : 0.0;
}

void LiveShifter::findEpochs (float T, std::int64_t p0, bool voiced) noexcept
{
    const auto addMark = [&] (double found, bool matched)
    {
        const double interval = found - lastMark;
        if (haveMarks && matched)
            markPeriod += periodGain * (interval - markPeriod);
        else
            markPeriod = (double) T;
        marks[(size_t) markWrite] = found;
        markWrite = (markWrite + 1) % markSlots;
        markCount = std::min (markCount + 1, markSlots);
        lastMark = found;
        haveMarks = true;
    };

    // The middle of a pulse's energy: where the input's power, summed over
    // an eighth of a period either side, is greatest within from ... to.
    const auto energyPeak = [&] (std::int64_t from, std::int64_t to)
    {
        const auto w = std::max ((std::int64_t) std::lround (energyReach * (double) T), (std::int64_t) 1);
        const auto power = [this] (std::int64_t j)
        {
            const float v = inBuf[(size_t) (j & mask)];
            return (double) v * (double) v;
        };
        double sum = 0.0;
        for (auto k = from - w; k <= from + w; ++k)
            sum += power (k);
        auto best = from;
        double bestSum = sum;
        for (auto j = from + 1; j <= to; ++j)
        {
            sum += power (j + w) - power (j - w - 1);
            if (sum > bestSum)
            {
                bestSum = sum;
                best = j;
            }
        }
        return best;
    };
    // A voice found (again): its first epoch in the middle of the energy of
    // the last period's pulse, so that grains cut there cross over where the
    // voice is quiet. Without a voice there is no pulse to find, nor a
    // period to find it by.
    if (! voiced)
        anchored = false;
    if (! anchored)
    {
        neighbourWeight = 0.0f;
        if (! voiced)
            return;
        const auto Ti = (std::int64_t) T;
        const auto w = std::max ((std::int64_t) std::lround (energyReach * (double) T), (std::int64_t) 1);
        if (p0 < 2 * Ti + w || (haveMarks && (double) p0 < lastMark + 1.5 * (double) T))
            return;
        addMark ((double) energyPeak (p0 - w - Ti, p0 - w), false);
        anchored = true;
        return;
    }

    // Each later epoch is where the waveform around the last one comes
    // again: the stretch from a third of a period before it to a tenth after
    // is matched against the input a period on, so every epoch falls at the
    // same point of the wave and the grains cut there line up. The stretch
    // lies mostly before the epoch, so it is known a fifth of a period after
    // its pulse: the fewer pulses are foretold, the less of the voice's own
    // jitter the foretelling adds (measured: the low sung voice's
    // harmonicity, -0.55 dB with a stretch of a quarter period either side,
    // -0.04 dB so).
    for (int placed = 0; placed < maxEpochsPerCall; ++placed)
    {
        double P = markPeriod > 0.0 ? markPeriod : (double) T;
        if (std::abs (P - (double) T) > 0.2 * (double) T)
        {
            anchored = false; // the detector has moved on to another note
            return;
        }
        const auto before = std::max ((std::int64_t) std::lround (matchBefore * P), (std::int64_t) 4);
        const auto after = std::max ((std::int64_t) std::lround (matchAfter * P), (std::int64_t) 2);
        const auto anchor = (std::int64_t) std::floor (lastMark + 0.5);
        const auto lagLo = std::max ((std::int64_t) std::floor ((1.0 - lagSpread) * P), (std::int64_t) minPeriod);
        const auto lagHi = std::max ((std::int64_t) std::ceil ((1.0 + lagSpread) * P), lagLo + 2);
        if (p0 < anchor + lagHi + after + 1)
            return;

        // The stretch from the reference to the latest lag's end, laid out
        // straight; each lag's power from running sums over it.
        const auto width = (int) (before + after + 1);
        const auto count = (int) std::min<std::int64_t> (lagHi - lagLo + 1, (std::int64_t) scores.size());
        const auto span = (int) (lagHi + before + after + 1);
        if (span > (int) line.size())
            return;
        for (int k = 0; k < span; ++k)
            line[(size_t) k] = inBuf[(size_t) ((anchor - before + k) & mask)];
        double refEnergy = 0.0;
        for (int k = 0; k < width; ++k)
            refEnergy += (double) line[(size_t) k] * (double) line[(size_t) k];
        double energy = 0.0;
        for (int k = 0; k < width; ++k)
        {
            const double v = line[(size_t) (lagLo + k)];
            energy += v * v;
        }
        int bestIndex = -1;
        double bestScore = -2.0;
        for (int li = 0; li < count; ++li)
        {
            const auto lag = (int) lagLo + li;
            if (li > 0)
            {
                const double in = line[(size_t) (lag + width - 1)], out = line[(size_t) (lag - 1)];
                energy = std::max (energy + in * in - out * out, 0.0);
            }
            const double cross = dotProduct (line.data(), line.data() + lag, width);
            const double score = refEnergy > 0.0 && energy > 0.0 ? cross / std::sqrt (refEnergy * energy) : 0.0;
            scores[(size_t) li] = (float) score;
            if (score > bestScore)
            {
                bestScore = score;
                bestIndex = li;
            }
        }

        if (bestIndex < 0 || bestScore < sameWave)
        {
            // No longer the same wave (a consonant, a new vowel, silence):
            // the voice is found afresh once it comes back.
            anchored = false;
            return;
        }
        double fraction = 0.0;
        if (bestIndex > 0 && bestIndex + 1 < count)
        {
            const double a = scores[(size_t) bestIndex - 1], b = scores[(size_t) bestIndex],
                         c = scores[(size_t) bestIndex + 1];
            const double curve = a - 2.0 * b + c;
            if (curve < 0.0)
                fraction = std::clamp (0.5 * (a - c) / curve, -0.5, 0.5);
        }
        addMark (lastMark + (double) (lagLo + bestIndex) + fraction, true);
        neighbourWeight =
            neighbourShare * std::clamp (((float) bestScore - steadyFrom) / (steadyAt - steadyFrom), 0.0f, 1.0f);
    }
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

void LiveShifter::refineForetold (Grain& g, float T, std::int64_t m) noexcept
{
    // The epoch a grain was cut at was foretold by the spacing of the last
    // ones; a voice's pulses come a little early or late (its jitter, its
    // vibrato). Once the pulse has been matched, the grain is moved onto it,
    // a slide of a sample or two over a fifth of a period, so that the
    // output's pulses are the input's, laid at the new spacing.
    const double P = markPeriod > 0.0 ? markPeriod : (double) T;
    if (! g.foretold || lastMark < g.source - 0.5 * P)
        return;
    g.foretold = false;
    double nearest = g.source, distance = 0.5 * P;
    for (int k = 1; k <= markCount; ++k)
    {
        const double mark = marks[(size_t) ((markWrite - k + markSlots) % markSlots)];
        if (std::abs (mark - g.source) < distance)
        {
            distance = std::abs (mark - g.source);
            nearest = mark;
        }
        if (mark < g.source - 0.5 * P)
            break;
    }
    // Never later than the latency allows, nor a period more.
    const double latest = g.centre - (double) latency - std::abs ((double) g.stretch - 1.0) * (double) T;
    nearest = std::clamp (nearest, latest - (double) T, latest);
    const double move = nearest - g.source;
    if (move == 0.0 || std::abs (move) > farthestMove * P)
        return;
    g.source = nearest;
    g.slide = slideLeft (g, m) - move;
    g.slideStart = (double) m;
    g.slideLength = std::max ({ g.centre - (double) m, slideShare * P, std::abs (move) / steepestSlide });
}

void LiveShifter::carryBefore (Grain& g, float T) const noexcept
{
    // Fixed for the grain's whole life: a share that changed within it would
    // step its output.
    g.carried = neighbourWeight;
    g.periodBefore = markPeriod > 0.0 ? markPeriod : (double) T;
}

LiveShifter::SpanShape LiveShifter::spanShape (float T, double hop) noexcept
{
    // The span to the next pulse: the current grain falls and the next one
    // rises in its middle, over at most 0.4 periods, and never reads further
    // than a period from its own pulse. A span wider than 1.6 periods (more
    // than eight semitones down) leaves a gap between the two; it is raised
    // so that its mean stays one.
    SpanShape shape;
    shape.hop = std::max (hop, 2.0);
    shape.taper = std::min (shape.hop, crossfadeShare * (double) T);
    shape.fallFrom = std::min (0.5 * (shape.hop - shape.taper), (double) T - shape.taper);
    shape.riseFrom = std::max (0.5 * (shape.hop - shape.taper), shape.hop - (double) T);
    return shape;
}

void LiveShifter::startSpan (double centre, float T, double hop, bool samePitch) noexcept
{
    const auto shape = spanShape (T, hop);
    spanSamePitch = samePitch;
    spanHop = shape.hop;
    taper = shape.taper;
    fallStart = centre + shape.fallFrom;
    riseStart = centre + shape.riseFrom;
    spanGain = (float) (shape.hop / (shape.hop + shape.fallFrom - shape.riseFrom));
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
    next.foretold = anchored && source > lastMark;
    carryBefore (next, T);
    nextChosen = true;
}

LiveShifter::Output LiveShifter::process (float input, float periodIn, float pitchRatio, float formantRatio,
                                          bool voiced) noexcept
{
    const float x = std::isfinite (input) ? input : 0.0f;
    const auto slot = (size_t) (written & mask);
    inBuf[slot] = x;
    const std::int64_t m = written; // the newest sample's position, and the output's clock
    ++written;

    if (! std::isnan (periodIn))
    {
        heardPeriod = std::clamp (periodIn, (float) minPeriod, (float) maxPeriod);
        period += (heardPeriod - period) * periodSmoothing;
    }
    const float T = std::max (std::min (period, (float) maxPeriod), (float) minPeriod);
    findEpochs (T, m, voiced);

    const float ratio = clampOr (pitchRatio, 0.25f, 4.0f, 1.0f);
    const float formant = clampOr (formantRatio, 0.5f, 2.0f, 1.0f);
    const bool unity = std::abs (ratio - 1.0f) < unityRatioTolerance && std::abs (formant - 1.0f) < unityRatioTolerance;
    const bool shift = voiced && ! unity;
    // The pulses are laid at the period heard divided by the ratio: the
    // pitch asked for, taken from the same reading as the ratio, so that
    // no smoothing of the one against the other bends it.
    const double hop = (double) heardPeriod / (double) ratio;
    const bool samePitch = std::abs (ratio - 1.0f) < unityRatioTolerance;
    unvoicedFor = voiced ? 0 : std::min (unvoicedFor + 1, 1 << 30);

    if (! shifting && shift && settleLeft == 0)
    {
        // Pick up at the pulse last read out, at the delay the output has now,
        // so the first crossover starts from where the output already is.
        const double delay = cur.centre - cur.source;
        const double source = latestEpochAtOrBefore ((double) m - delay, T);
        cur = { source, source + delay, 1.0f };
        carryBefore (cur, T);
        startSpan (cur.centre, T, hop, samePitch);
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
        // A new note within the span: its next pulse is laid at the new
        // spacing at once, unless the crossover to it has already begun (the
        // ratios are read every 32 samples until then). Measured on the low
        // sampled voice at 44.1 kHz: settling 71 to 68 ms.
        if (! nextChosen && shift && (m & (ratioReadStride - 1)) == 0 && (double) m < riseStart &&
            std::abs (std::log2 (hop / spanHop)) > newSpacingOctaves)
        {
            const auto shape = spanShape (T, hop);
            if ((double) m < cur.centre + std::min (shape.fallFrom, shape.riseFrom))
                startSpan (cur.centre, T, hop, samePitch);
        }
        if (nextChosen)
            refineForetold (next, T, m);
        if (nextChosen && (double) m >= cur.centre + spanHop)
        {
            cur = next;
            if (shift)
                startSpan (cur.centre, T, hop, samePitch);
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
        float wet = 0.0f;
        if (wCur > 0.0f)
            wet += wCur * readGrain (cur, m);
        if (wNext > 0.0f)
            wet += wNext * readGrain (next, m);
        out.wet = spanGain * wet;
        // The dry voice lies where the shifted one is on average: at its
        // pulse's delay while the pitch stays (only the formants move), else
        // at the middle of its wander. It moves there, and with a new note to
        // the new note's middle, by a crossfade.
        const double target =
            spanSamePitch
                ? cur.centre - cur.source
                : std::round ((double) latency + std::abs ((double) cur.stretch - 1.0) * (double) T + 0.5 * (double) T);
        if (dryFadeLeft == 0 && std::abs (target - dryDelay) > (spanSamePitch ? 1.0 : dryTolerance * (double) T))
            moveDry (target);
        out.dry = readDry (m);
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
    out.wet = y;
    // Nothing shifted: the dry signal is the wet one, once it has come back
    // from the shifted voice's middle (in step with the wet signal's own
    // fade back to the latency, the two are the same).
    const double now = cur.centre - cur.source;
    if (dryFadeLeft == 0 && dryDelay != now)
        moveDry (now);
    out.dry = dryFadeLeft > 0 ? readDry (m) : y;
    return out;
}

void LiveShifter::moveDry (double delay) noexcept
{
    dryFrom = dryDelay;
    dryDelay = delay;
    dryFadeLeft = settleLength;
}

float LiveShifter::readDry (std::int64_t m) noexcept
{
    float y = read ((double) m - dryDelay);
    if (dryFadeLeft > 0)
    {
        const float w = rise ((double) (settleLength - dryFadeLeft + 1) / (double) (settleLength + 1));
        y = (1.0f - w) * read ((double) m - dryFrom) + w * y;
        --dryFadeLeft;
    }
    return y;
}

} // namespace mv
