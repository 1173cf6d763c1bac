#include "EpochPsola.h"

#include "GrainMaths.h"
#include "Maths.h"
#include "Smoothing.h"

#include <algorithm>
#include <cmath>

// The hottest loops get a second version for processors with AVX2 and FMA,
// which the loader picks at start (on one machine every run takes the same).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
#define MELVAR_X86_64_V3_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define MELVAR_X86_64_V3_CLONES
#endif

namespace mv
{

namespace
{
constexpr std::int64_t ringLength = 32768; // about 0.7 s at 44.1 kHz: a grain and its source always fit
constexpr std::int64_t longestPeriodCap = ringLength / 8;
constexpr float defaultLowestHz = 65.0f;
constexpr float rangeTolerance = 0.01f; // Hz: closer than this counts as the same range
constexpr float resetPeriod = 200.0f;
constexpr int maxEpochsPerCall = 7; // bounds the work of one sample
constexpr int maxGrainsPerCall = 63;
constexpr int minGrainHalfLength = 8;
constexpr std::int64_t sourceGuard = 64; // keeps grain reads clear of the ring's oldest samples
constexpr float unityCents = 0.01f;      // ratios this close to 1 shift nothing
constexpr float inPlaceRise = 0.05f;     // per grain at unity: about twenty grains at most
constexpr double slidePerHop = 0.0005; // how far the source may slide toward its place per grain, in hops: under a cent
constexpr float inPlaceFall = 0.5f;    // per grain away from it: a few grains
constexpr float trackSpread = 0.1f;    // the next epoch is sought within 10 % of a period of its due
constexpr float trackFloor = 0.5f;     // a match poorer than this is no longer the same waveform
constexpr double crossfadeShare = 0.4; // periods: neighbouring grains cross over in the quietest 40 %
constexpr double searchEarly = 0.7, searchLate = 1.35; // periods after the last epoch where a lost one is sought
constexpr int relockAfter = 3;        // grains cut from stand-in epochs before the voice counts as lost
constexpr double acquireSlew = 0.1;   // periods per grain while the pulses are brought onto the epochs
constexpr double settledShare = 0.02; // periods: close enough to hold from there
constexpr int settlingGrains = 32;    // grains after a voice is found in which its epochs may still be found afresh
constexpr float lockFullCents = 1.0f; // within this the pulses are held on the epochs...
constexpr float lockFadeCents = 3.0f; // ...and beyond this left to drift through them
constexpr float shiftAveraging = 1.0f / 16.0f; // per grain: a singer's jitter, corrected, averages out
constexpr double lockGain = 0.1;               // per grain: how much of the pulse's lateness is taken back
constexpr double lockSlew = 0.0015;            // periods per grain at most: a bend of under 3 cents
constexpr double sameWaveform = 1.0e-3;        // grains this alike cross over as they are
constexpr float fullLiftCents = 200.0f;        // a crossover's dip is lifted in full up to this shift...
constexpr float noLiftCents = 500.0f;          // ...and not at all from this one
// Grains that share nothing are lifted as if they shared half: 1.25 dB at the
// crossover's middle rather than 3. That keeps speech's level; the full lift
// also raised a reverberant room's tail of the last note, which a crossover
// there holds as much as the voice, and the output was heard on a wrong note
// more often.
constexpr double mostUnlike = 0.5;

// The whole sample at or below a position.
std::int64_t floorOf (double u) noexcept
{
    auto index = (std::int64_t) u; // toward zero, then down to the floor
    if ((double) index > u)
        --index;
    return index;
}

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
    scratch.assign ((size_t) (3 * longestPeriodCap + 16), 0.0f);
    scores.assign ((size_t) longestPeriodCap / 2, 0.0f);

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
    lpCoef = cornerCoef (cornerHz, sampleRate);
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
    lastMark = 0.0;
    haveMarks = false;
    markFollowsShape = false;
    spanHop = 0.0;
    spanFallFrom = 0.0;
    spanRiseFrom = 0.0;
    spanTaper = 1.0;
    spanGain = 1.0f;
    spanCentre = 0.0;
    spanOffset = 0.0;
    spanStretch = 0.0;
    synthStarted = false;
    period = resetPeriod;
    inPlaceShare = 1.0f;
    onEpochs = false;
    acquiring = false;
    sinceFound = 0;
    untrackedRun = 0;
    lockedChain = -1;
    chain = 0;
    meanShiftCents = 0.0f;
}

void EpochPsola::addMark (double position, bool tracked) noexcept
{
    marks[(size_t) markWrite] = position;
    marksTracked[(size_t) markWrite] = tracked;
    if (! tracked)
        ++chain;
    marksChain[(size_t) markWrite] = chain;
    markWrite = (markWrite + 1) % (std::int32_t) marks.size();
    markCount = std::min (markCount + 1, (std::int32_t) marks.size());
    lastMark = position;
}

double EpochPsola::anchorEpoch (float T) const noexcept
{
    // The highest point of the low-passed input between 0.7 and 1.35 periods
    // after the last epoch finds the period; the epoch itself goes to the
    // middle of that period's energy (the circular mean of the squared signal
    // over the period before the peak). Grains centred there cross over
    // where the period is quietest, so what they do not share costs little.
    const auto from = (std::int64_t) std::ceil (lastMark + searchEarly * (double) T);
    const auto to = (std::int64_t) std::floor (lastMark + searchLate * (double) T);
    float best = -1.0e30f;
    std::int64_t peak = from;
    for (auto j = from; j <= to; ++j)
    {
        const float v = lpBuf[(size_t) (j & mask)];
        if (v > best)
        {
            best = v;
            peak = j;
        }
    }

    const int length = std::max ((int) std::round (T), minGrainHalfLength);
    const float step = twoPiFloat / (float) length;
    float sine = 0.0f, cosine = 0.0f;
    for (int j = 1; j <= length; ++j)
    {
        const float v = inBuf[(size_t) ((peak - j) & mask)];
        sine -= v * v * std::sin (step * (float) j);
        cosine += v * v * std::cos (step * (float) j);
    }
    double epoch = (double) peak + (double) (std::atan2 (sine, cosine) / step);
    if (! std::isfinite (epoch)) // absurdly loud input overflows the energies
        epoch = (double) peak;

    // One epoch per period: the same point of the waveform a period on or back.
    while (epoch < lastMark + 0.5 * (double) T)
        epoch += (double) T;
    while (epoch > lastMark + 1.5 * (double) T)
        epoch -= (double) T;
    return epoch;
}

EpochPsola::TrackSpan EpochPsola::trackSpan (float T) const noexcept
{
    TrackSpan span;
    span.anchor = (std::int64_t) std::floor (lastMark);
    span.lagLo = std::max ((int) std::floor ((1.0f - trackSpread) * T), minPeriod);
    span.lagHi = std::max ((int) std::ceil ((1.0f + trackSpread) * T), span.lagLo + 2);
    span.width = std::max ((int) std::round (T), minGrainHalfLength);
    span.before = (3 * span.width) / 4;
    return span;
}

bool EpochPsola::trackEpoch (const TrackSpan& span, double& epoch) noexcept
{
    // The period of input that ends a quarter period after the last epoch,
    // matched against the input a period (±10 %) later: the best lag, refined
    // between samples by a parabola, puts the new epoch at the same point of
    // the waveform as the last one. A peak picked afresh each period would
    // wander by a sample or more with breath and jitter, and grains cut at
    // wandering points make neighbouring output periods differ.
    const int width = span.width;
    const int lo = span.lagLo - 1, hi = span.lagHi + 1;
    const int count = width + hi + 1;
    const auto first = span.anchor - span.before;
    for (int i = 0; i < count; ++i)
        scratch[(size_t) i] = inBuf[(size_t) ((first + i) & mask)];

    const float* ref = scratch.data();
    double refEnergy = 0.0, candEnergy = 0.0;
    for (int i = 0; i < width; ++i)
    {
        refEnergy += (double) ref[i] * ref[i];
        candEnergy += (double) ref[lo + i] * ref[lo + i];
    }

    for (int lag = lo; lag <= hi; ++lag)
    {
        const float* cand = ref + lag;
        const double dot = dotProduct (ref, cand, width);
        scores[(size_t) (lag - lo)] = (float) (dot / std::sqrt (refEnergy * candEnergy + 1.0e-30));
        candEnergy += (double) cand[width] * cand[width] - (double) cand[0] * cand[0];
    }

    int bestLag = span.lagLo;
    for (int lag = span.lagLo + 1; lag <= span.lagHi; ++lag)
        if (scores[(size_t) (lag - lo)] > scores[(size_t) (bestLag - lo)])
            bestLag = lag;

    const float before = scores[(size_t) (bestLag - 1 - lo)];
    const float best = scores[(size_t) (bestLag - lo)];
    const float after = scores[(size_t) (bestLag + 1 - lo)];
    // A best match at the edge of the span or a poor one: the pitch has moved
    // further than the period said, or there is no steady waveform to follow.
    if (! (best >= trackFloor) || bestLag == span.lagLo || bestLag == span.lagHi || ! std::isfinite (before + after))
        return false;

    const float bend = before - 2.0f * best + after;
    const float offset = bend < 0.0f ? std::clamp (0.5f * (before - after) / bend, -0.5f, 0.5f) : 0.0f;
    epoch = lastMark + (double) bestLag + (double) offset;
    return true;
}

EpochPsola::Epoch EpochPsola::nearestEpoch (double position, float periodSamples) const noexcept
{
    // The epoch nearest to where the grain's pulse will sound: time is
    // neither stretched nor compressed, and the output's pulses stay centred
    // on the input's.
    Epoch nearest;
    double distance = 0.0;
    bool found = false;
    for (std::int32_t m = 0; m < markCount; ++m)
    {
        const double d = std::abs (marks[(size_t) m] - position);
        if (! found || d < distance)
        {
            nearest = { marks[(size_t) m], marksTracked[(size_t) m], marksChain[(size_t) m] };
            distance = d;
            found = true;
        }
    }

    if (! found)
        nearest.position = std::floor (position / (double) periodSamples) * (double) periodSamples;
    return nearest;
}

double EpochPsola::nextHop (double alignedAt, double plainHop, float pitchCents, float T) noexcept
{
    // Where the next grain's pulse would land against the epoch nearest to it.
    const auto next = nearestEpoch (alignedAt + plainHop, T);
    const double late = alignedAt + plainHop - next.position;

    if (! next.tracked)
    {
        if (++untrackedRun >= relockAfter)
            onEpochs = false;
        return plainHop;
    }
    untrackedRun = 0;
    // Epochs found afresh soon after the voice was, as its first periods settle.
    sinceFound = onEpochs ? std::min (sinceFound + 1, settlingGrains) : 0;
    const bool found = ! onEpochs || (next.chain != lockedChain && sinceFound < settlingGrains);
    lockedChain = next.chain;

    // Near no shift at all the pulses are held on the epochs, so the wet voice
    // is the dry one, on time, and blends with it without combing; further
    // from unity the pulses drift through the epochs as the shift asks. The
    // shift that counts is averaged over a few grains: a singer's jitter,
    // corrected grain by grain, is no shift.
    meanShiftCents = onEpochs ? meanShiftCents + (pitchCents - meanShiftCents) * shiftAveraging : pitchCents;
    onEpochs = true;
    const float u =
        std::clamp ((lockFadeCents - std::abs (meanShiftCents)) / (lockFadeCents - lockFullCents), 0.0f, 1.0f);
    const double hold = (double) (u * u * (3.0f - 2.0f * u));

    // A voice found again, or its epochs found afresh, near no shift: the pulses
    // are brought onto them within a few grains, each output period changed
    // by at most a tenth. Once there they are held, the pull back bending
    // the pitch by at most a few cents.
    acquiring = hold > 0.0 && (found || acquiring) && std::abs (late) >= settledShare * (double) T;
    const double slew = hold * (acquiring ? acquireSlew : lockSlew) * (double) T;
    const double gain = acquiring ? 1.0 : lockGain;
    return plainHop - std::clamp (gain * late, -slew, slew);
}

MELVAR_X86_64_V3_CLONES
void EpochPsola::layGrain (double centre, double source, double hop, float T, float formant, float liftShare,
                           std::int64_t t, double oldestSource, double newestSource) noexcept
{
    // Each grain owns the span to the next one: its window falls there as
    // the next one's rises, by a raised cosine over the same stretch, so the
    // windows sum to exactly one at any spacing and any fractional position,
    // and a grain's centre keeps its full weight. The crossover sits in the
    // middle of the span, as far from both centres as it can, and lasts at
    // most 0.4 periods; a longer one mixes more of two copies of the period
    // that the new spacing has slid against each other. No window reaches a
    // period past its centre, where its source holds the neighbouring
    // epoch. Spans longer than 1.6 periods (more than eight semitones down)
    // leave a gap between the windows; the grains of such a span are raised
    // so that its mean stays one.
    const auto periodLength = (double) T;
    const double taper = std::min (hop, crossfadeShare * periodLength);
    const double fallFrom = std::min (0.5 * (hop - taper), periodLength - taper);
    const double riseFrom = std::max (0.5 * (hop - taper), hop - periodLength);
    const auto gain = (float) (hop / (hop + fallFrom - riseFrom));
    const bool hasPrevious = spanHop > 0.0;
    if (! hasPrevious) // the first grain: its left half mirrors its right
    {
        spanHop = hop;
        spanFallFrom = fallFrom;
        spanRiseFrom = riseFrom;
        spanTaper = taper;
        spanGain = gain;
    }

    // At unity the source is exactly one sample behind the centre and the
    // formant ratio one, so every read lands on a whole sample.
    const double offset = source - centre;
    const double stretch = (double) (formant - 1.0f);
    const auto leftTaper = (float) spanTaper, rightTaper = (float) taper;
    const auto leftScale = 1.0f / leftTaper, rightScale = 1.0f / rightTaper;

    // Only slots not yet read out. The first grain after a reset, or one laid
    // while the period grows, reaches back behind the output clock; what it
    // left there would sound a whole ring later.
    const auto firstSlot = std::max ((std::int64_t) std::floor (centre - spanHop + spanRiseFrom) + 1, t);
    const auto endSlot = (std::int64_t) std::ceil (centre + fallFrom + taper);
    // Each grain's window: it rises over the span it shares with the grain
    // before and falls over the one it shares with the next.
    const auto window = [&] (double x) noexcept
    {
        if (x < 0.0)
        {
            const auto y = (float) (x + spanHop - spanRiseFrom);
            const float w = y <= 0.0f ? 0.0f : y >= leftTaper ? 1.0f : raisedCosine.rise (y * leftScale);
            return w * spanGain;
        }
        const auto y = (float) (x - fallFrom);
        const float w = y <= 0.0f ? 1.0f : y >= rightTaper ? 0.0f : 1.0f - raisedCosine.rise (y * rightScale);
        return w * gain;
    };

    // With the formant left where it is the grain is read one input sample
    // per output sample, so the fraction and with it the interpolation's four
    // weights hold for the whole grain (a whole sample, at unity: weights 0,
    // 1, 0, 0, the input itself).
    const double firstRead = (double) firstSlot + offset, lastRead = (double) (endSlot - 1) + offset;
    if (stretch == 0.0 && firstRead >= oldestSource && lastRead <= newestSource)
    {
        const auto firstIndex = floorOf (firstRead);
        const auto f = (float) (firstRead - (double) firstIndex);
        const float f2 = f * f, f3 = f2 * f;
        const float wa = 0.5f * (2.0f * f2 - f - f3);
        const float wb = 1.0f + 0.5f * (3.0f * f3 - 5.0f * f2);
        const float wc = 0.5f * (f + 4.0f * f2 - 3.0f * f3);
        const float wd = 0.5f * (f3 - f2);
        auto index = firstIndex;
        for (auto m = firstSlot; m < endSlot; ++m, ++index)
        {
            const float a = inBuf[(size_t) ((index - 1) & mask)];
            const float b = inBuf[(size_t) (index & mask)];
            const float c = inBuf[(size_t) ((index + 1) & mask)];
            const float d = inBuf[(size_t) ((index + 2) & mask)];
            outBuf[(size_t) (m & mask)] += window ((double) m - centre) * (wa * a + wb * b + wc * c + wd * d);
        }
    }
    else
    {
        for (auto m = firstSlot; m < endSlot; ++m)
        {
            const double x = (double) m - centre;
            const double u = std::clamp ((double) m + offset + x * stretch, oldestSource, newestSource);
            outBuf[(size_t) (m & mask)] += window (x) * readInput (u);
        }
    }

    if (hasPrevious && spanFallFrom == spanRiseFrom && liftShare > 0.0f)
        keepCrossoverLevel (centre, offset, stretch, liftShare, t, oldestSource, newestSource);

    spanHop = hop;
    spanFallFrom = fallFrom;
    spanRiseFrom = riseFrom;
    spanTaper = taper;
    spanGain = gain;
    spanCentre = centre;
    spanOffset = offset;
    spanStretch = stretch;
}

float EpochPsola::readInput (double position) const noexcept
{
    // Catmull-Rom between the four samples around the read position.
    const auto index = floorOf (position);
    const auto f = (float) (position - (double) index);
    const float a = inBuf[(size_t) ((index - 1) & mask)];
    const float b = inBuf[(size_t) (index & mask)];
    const float c = inBuf[(size_t) ((index + 1) & mask)];
    const float d = inBuf[(size_t) ((index + 2) & mask)];
    return catmullRom (a, b, c, d, f);
}

void EpochPsola::keepCrossoverLevel (double centre, double offset, double stretch, float liftShare, std::int64_t t,
                                     double oldestSource, double newestSource) noexcept
{
    // Across the crossover the output is (1 - r) p + r q: the last grain's
    // stretch of input p fading as this one's q rises. Where p and q are the
    // same waveform (a steady voice cut at matching epochs) that keeps the
    // level; where they share little (hiss, breath, a voice gliding faster
    // than the grains follow) the blend dips by 2 r (1 - r) (1 - correlation)
    // of their power, 3 dB at the middle for unrelated sound. Measured on
    // the pair, the dip is lifted back out (up to a limit, mostUnlike). Shifted by several semitones
    // even a steady voice crosses over between stretches a good part of a
    // period apart, and how loud that sounds is the grains' way of singing
    // at the new pitch (the lift would add up to half a decibel there), so
    // the lift is for corrections, fading out from two semitones to five.
    const double crossStart = centre - spanHop + spanRiseFrom;
    const auto first = std::max ((std::int64_t) std::floor (crossStart) + 1, t);
    const auto end = (std::int64_t) std::ceil (crossStart + spanTaper);
    if (end <= first)
        return;

    double pp = 0.0, qq = 0.0, pq = 0.0;
    for (auto m = first; m < end; ++m)
    {
        const auto slot = (double) m;
        const float p =
            readInput (std::clamp (slot + spanOffset + (slot - spanCentre) * spanStretch, oldestSource, newestSource));
        const float q = readInput (std::clamp (slot + offset + (slot - centre) * stretch, oldestSource, newestSource));
        pp += (double) p * p;
        qq += (double) q * q;
        pq += (double) p * q;
    }
    if (! (pp > 0.0 && qq > 0.0))
        return;
    const double unlike =
        std::min (1.0 - std::clamp (pq / std::sqrt (pp * qq), 0.0, 1.0), mostUnlike) * (double) liftShare;
    if (unlike < sameWaveform)
        return;

    const auto scale = (float) (1.0 / spanTaper);
    for (auto m = first; m < end; ++m)
    {
        const float r = raisedCosine.rise ((float) ((double) m - crossStart) * scale);
        outBuf[(size_t) (m & mask)] /= std::sqrt (1.0f - 2.0f * r * (1.0f - r) * (float) unlike);
    }
}

float EpochPsola::process (float input, float periodIn, float pitchRatio, float formantRatio) noexcept
{
    // A non-finite sample enters as silence: kept in the ring it would spoil
    // every grain that reads it, and in the low-pass the epoch search for good.
    const float x = std::isfinite (input) ? input : 0.0f;
    const auto slotIn = (size_t) (written & mask);
    inBuf[slotIn] = x;
    onePoleStep (lpStateA, x, lpCoef);
    onePoleStep (lpStateB, lpStateA, lpCoef);
    if (! std::isfinite (lpStateB)) // overflow from absurdly loud input
    {
        lpStateA = 0.0f;
        lpStateB = 0.0f;
    }
    lpBuf[slotIn] = lpStateB;
    const std::int64_t p0 = written;
    ++written;
    const std::int64_t n = written;

    period = nextPeriod (periodIn);
    const float T = clampLowerWins (period, (float) minPeriod, (float) maxPeriod);

    if (! haveMarks)
    {
        if (p0 < (std::int64_t) (4.0f * T))
            return 0.0f;

        addMark ((double) (n - (std::int64_t) T), false);
        haveMarks = true;
        markFollowsShape = false;
    }

    // Epochs: one per period, each at the same point of the waveform as the
    // one before, found as soon as the input a period and a bit past the
    // last one is in.
    for (int placed = 0; placed < maxEpochsPerCall; ++placed)
    {
        // Never due before the search reaches 1.35 periods past the last
        // epoch: nearly every sample stops here.
        if ((double) p0 <= lastMark + searchLate * (double) T)
            break;

        const auto span = trackSpan (T);
        const auto needed = std::max (span.anchor - span.before + span.width + span.lagHi + 2,
                                      (std::int64_t) std::floor (lastMark + searchLate * (double) T) + 1);
        if (p0 < needed)
            break;

        double epoch = 0.0;
        const bool tracked = markFollowsShape && trackEpoch (span, epoch);
        if (! tracked)
            epoch = anchorEpoch (T);
        addMark (epoch, tracked);
        markFollowsShape = true;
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
        const float formant = clampOr (formantRatio, 0.5f, 2.0f, 1.0f);
        const double plainHop = (double) std::max (T / ratio, 2.0f);
        const float sourceOffset = T * std::max (formant - 1.0f, 0.0f);
        const auto oldestSource = (double) (n - size + sourceGuard);
        const auto newestSource = (double) (n - 3);

        const float pitchCents = 1200.0f * std::log2 (ratio);
        const float centsOff = std::max (std::abs (pitchCents), 1200.0f * std::abs (std::log2 (formant)));
        const float inPlaceTarget = centsOff < unityCents ? 1.0f : 0.0f;
        const float liftShare =
            1.0f - smoothstep ((std::abs (pitchCents) - fullLiftCents) / (noLiftCents - fullLiftCents));

        int laid = 0;
        while (nextGrain < grainLimit && laid < maxGrainsPerCall)
        {
            const double centre = nextGrain;
            // Cut here, the grain is the input itself, exactly the look-ahead late.
            const double inPlace = centre - 1.0 - (double) sourceOffset;
            const double epoch = nearestEpoch (inPlace, T).position;

            // Back at unity the source slides to where the grain is laid, but
            // slowly: a source sliding through the waveform bends the pitch by
            // its speed, so a period's slide over twenty grains would sing
            // tens of cents off for a tenth of a second. Away from unity it
            // returns to the epochs within a few grains.
            if (inPlaceTarget > inPlaceShare)
            {
                const double gap = std::abs (epoch - inPlace) * (double) (1.0f - inPlaceShare);
                const double slide = slidePerHop * plainHop;
                inPlaceShare =
                    gap <= slide ? 1.0f
                                 : inPlaceShare + (1.0f - inPlaceShare) * std::min (inPlaceRise, (float) (slide / gap));
            }
            else
            {
                inPlaceShare += (inPlaceTarget - inPlaceShare) * inPlaceFall;
                if (inPlaceShare < 1.0e-6f)
                    inPlaceShare = 0.0f;
            }
            const double source = inPlace + (double) (1.0f - inPlaceShare) * (epoch - inPlace);
            const double hop = nextHop (inPlace, plainHop, pitchCents, T);
            layGrain (centre, source, hop, T, formant, liftShare, t, oldestSource, newestSource);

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
