#include "PitchDetector.h"

#include "FftwPlanner.h"
#include "Pitch.h"
#include "Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mv
{

namespace
{
// The band searched until a range is chosen, and the hop until a quality is.
constexpr float defaultLowHz = 65.0f, defaultHighHz = 1000.0f;
constexpr int defaultHopSize = 128;

// Front-end corners: rumble below 45 Hz is no part of a voice; the
// anti-noise low-pass sits at 2.5 x the highest pitch searched, kept
// between 900 Hz and 4 kHz.
constexpr float highPassHz = 45.0f;
constexpr float lowPassPerHighestPitch = 2.5f;
constexpr float lowPassMinHz = 900.0f, lowPassMaxHz = 4000.0f;

// Consonants and breath live above 3.5 kHz; both levels are smoothed at
// 12 Hz, fast enough to follow syllables.
constexpr float splitHz = 3500.0f;
constexpr float levelSmootherHz = 12.0f;

// Samples beyond +30 dBFS are not audio. Clamping them (and replacing
// non-finite ones by silence) keeps every square and sum finite.
constexpr float maxInputMagnitude = 32.0f;

// Hop analysis thresholds.
constexpr float silentFrameEnergy = 1e-9f;
constexpr float tinyDenominator = 1e-12f;
constexpr float lowestUsablePeak = 0.25f;  // below this no pitch is trusted
constexpr float peakThresholdShare = 0.9f; // candidates within 90 % of the best
// Hops an earlier detection steers the choice, the window and the leaps.
// Long enough to outlast a fast legato glide (a fifth in 40 ms), through
// which a voice may go undetected for a few hops: once it is over, the
// voice's own short window finds it again, where the whole ring, still
// holding both notes, can take a formant's harmonic for the pitch.
constexpr int octaveMemoryHops = 12;
constexpr float subharmonicLagTolerance = 0.03f;   // how near half the lag counts as the half
constexpr float subharmonicValueTolerance = 0.01f; // how much lower the half may match and still win
constexpr float halfPeriodMargin = 0.08f;          // how much better the double must match to win
constexpr float multipleMargin = 0.25f;            // ... and the whole ring's reading at a multiple of a short window's
constexpr float gateHysteresis = 0.7f;             // about 3.1 dB below the gate
constexpr float aboveNoiseFloor = 2.0f;            // 6 dB: a voice stands this far above the room
constexpr float clarityHysteresis = 0.8f;
constexpr float medianAgreementOctaves = 0.06f; // about 72 cents

// Once a pitch is known, the analysis window holds this many of its
// periods: lags up to half the window (an octave and a major third below
// the last pitch) keep an overlap of two and a half periods, and a note
// change blurs the window for a few periods rather than for 85 ms.
constexpr float trackingPeriods = 5.0f;

// While the pitch moves (a glide, a scoop), the window is shorter, so that
// it holds less of the move; when even that window is murky, one of two
// and a half periods is tried as well. Moving: the last detection changed
// the pitch faster than 20 semitones a second.
constexpr float movingTrackingPeriods = 4.0f;
constexpr float murkyTrackingPeriods = 2.5f;
constexpr float murkyTracking = 0.9f; // a tracking window less clear than this tries the shorter one
constexpr float movingSemitonesPerSecond = 20.0f;

constexpr float leapOctaves = 0.125f;            // a tone and a half
constexpr float leapAgreementOctaves = 0.06f;    // about 72 cents
constexpr float leapClarity = 0.8f;              // a leap less clear than this is dropped
constexpr float murkyMoveOctaves = 0.4f / 12.0f; // ... and so is any move this large (no sung glide moves a hop so far)
constexpr double murkyHoldSeconds = 0.009;       // ... for this long at most: a long fast glide is murky throughout
constexpr float octaveLeapClarity = 0.9f;        // ... and one to about twice, three times or half the period
constexpr float octaveLeapOctaves =
    0.1f; // how near such a multiple counts (a semitone and a fifth: the pitch moves on meanwhile)
constexpr int shortestTrackingWindow = 256;
// A murky short window is checked against one of two and a quarter of the
// longest period searched, centred where the short one is: long enough for
// any pitch of the band, short enough (35 to 40 ms) to hold a glide's end
// rather than the glide. The whole ring (85 to 93 ms, up to the newest
// sample) replaces its reading only where the ring is clear.
constexpr float centredWindowLags = 2.25f;
constexpr float clearRing = 0.9f;
constexpr float clearTracking = 0.8f;      // a short window less clear than this is checked against a longer one
constexpr float fadeEnergyBalance = 0.25f; // the later half of a short window 6 dB below the earlier: a fade

// Fry: a voice that comes in bursts no longer than 25 ms (a pulse or two and the
// ringing of the formants it excites), each between stretches more than
// 12 dB quieter than the burst, within 50 ms around the shifted audio (80 ms
// for a pitch far from the last: fry as slow as 25 Hz). The stretches are
// one analysed period long, so a steady voice, whose every period holds one
// pulse, never looks so; fry, whose ringing the analysis hears as a pitch
// far above its pulses, does.
constexpr double pulseSpanSeconds = 0.05;
constexpr double widePulseSpanSeconds = 0.08; // for a pitch far from the last one: slow fry too
constexpr float farFromLastOctaves = 0.6f;    // seven semitones
constexpr double longestBurstSeconds = 0.025;
constexpr float pulseQuietShare = 1.0f / 16.0f;
constexpr float pulseFloorShare = 1.0e-3f;
constexpr int pulseSegments = 128; // most stretches a span is cut into
constexpr int fewestPulseSegments = 4;
constexpr double fryHoldSeconds = 0.12;  // fry stays fry this long after its last burst, unless a voice returns
constexpr float clarityAfterFry = 0.95f; // what a voice must reach to be heard again in that time
// Fry is read more than 3 semitones above the voice sung before it (the ringing) or more than a fifth below it
// (the pulses).
constexpr float ringingAbovePeriodShare = 0.84f;
constexpr float fryBelowPeriodShare = 1.5f;

// Counters saturate long before they could overflow; only "recent or
// not" and "at least three" matter.
constexpr int hopsSinceDetectionCap = 1 << 30;
constexpr int historyCountCap = 1 << 30;

float sanitiseSample (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return std::clamp (x, -maxInputMagnitude, maxInputMagnitude);
}
} // namespace

//==============================================================================
KeyMaxima findKeyMaxima (const float* nsdf, int minLag, int maxLag, int* lags, float* values, int capacity) noexcept
{
    KeyMaxima found;
    int tau = minLag;

    // The peak around lag 0 may reach into the band: skip its positive tail.
    // Only that peak's, though: a curve that already went through zero below
    // the band is at minLag on the lobe of a short period, and for a pitch in
    // the band's top quarter that lobe holds the period itself.
    bool zeroLagTail = true;
    for (int t = 1; t <= minLag && zeroLagTail; ++t)
        zeroLagTail = nsdf[t] > 0.0f;
    while (zeroLagTail && tau < maxLag && nsdf[tau] > 0.0f)
        ++tau;

    while (tau < maxLag && found.count < capacity)
    {
        if (nsdf[tau] <= 0.0f)
        {
            ++tau;
            continue;
        }

        int peakLag = tau;
        while (tau < maxLag && nsdf[tau] > 0.0f)
        {
            if (nsdf[tau] > nsdf[peakLag])
                peakLag = tau;
            ++tau;
        }

        if (peakLag > minLag && peakLag < maxLag - 1)
        {
            lags[found.count] = peakLag;
            values[found.count] = nsdf[peakLag];
            found.best = std::max (found.best, nsdf[peakLag]);
            ++found.count;
        }
    }
    return found;
}

int chooseMaximum (const int* lags, const float* values, int count, float best, bool octaveBiased, float previousPeriod,
                   float octaveBias) noexcept
{
    const float threshold = peakThresholdShare * best;

    if (! octaveBiased)
    {
        for (int k = 0; k < count; ++k)
            if (values[k] >= threshold)
                return k;
        return -1;
    }

    int chosen = -1;
    float bestScore = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        if (values[k] < threshold)
            continue;
        const float octaves = std::abs (std::log2 ((float) lags[k] / previousPeriod));
        const float score = values[k] - octaveBias * octaves;
        if (chosen < 0 || score > bestScore)
        {
            chosen = k;
            bestScore = score;
        }
    }

    // The other way round, a voice whose second harmonic is strong matches
    // nearly as well at half its period, and once a window picked the half
    // the lock would hold it. A maximum at about twice the chosen lag that
    // matches clearly better (by more than a match's usual spread) is the
    // voice's own period: take the double.
    for (bool doubled = octaveBiased && chosen >= 0; doubled;)
    {
        doubled = false;
        const float twice = 2.0f * (float) lags[chosen];
        for (int k = chosen + 1; k < count; ++k)
            if (std::abs ((float) lags[k] - twice) <= std::max (2.0f, subharmonicLagTolerance * twice) &&
                values[k] > values[chosen] + halfPeriodMargin)
            {
                chosen = k;
                doubled = true;
                break;
            }
    }

    // A voice with period P matches just as well at 2P or 3P, so the lock
    // alone could hold a subharmonic for a whole note once a murky window at
    // a note change picked it. When a maximum at about a half or a third of
    // the chosen lag matches as well (within a hair), the longer lag holds no
    // evidence of its own: take the shorter. A half that is clearly worse,
    // as when a formant sits on the second harmonic, leaves the choice alone.
    for (bool divided = octaveBiased && chosen >= 0; divided;)
    {
        divided = false;
        for (float parts : { 2.0f, 3.0f })
        {
            const float part = (float) lags[chosen] / parts;
            for (int k = 0; k < chosen && ! divided; ++k)
                if (std::abs ((float) lags[k] - part) <= std::max (2.0f, subharmonicLagTolerance * part) &&
                    values[k] >= values[chosen] - subharmonicValueTolerance)
                {
                    chosen = k;
                    divided = true;
                }
            if (divided)
                break;
        }
    }
    return chosen;
}

float medianOfThree (std::array<float, 3>& periodHistory, int& historyCount, float period) noexcept
{
    periodHistory[0] = periodHistory[1];
    periodHistory[1] = periodHistory[2];
    periodHistory[2] = period;
    historyCount = std::min (historyCount + 1, historyCountCap);

    if (historyCount < 3)
        return period;

    const float a = periodHistory[0], b = periodHistory[1], c = periodHistory[2];
    const float median = std::max (std::min (a, b), std::min (std::max (a, b), c));
    if (std::abs (std::log2 (median / period)) < medianAgreementOctaves)
        return median;
    return period;
}

bool decideVoiced (bool wasVoiced, float clarity, float level, float clarityThreshold, float gateLevel) noexcept
{
    if (wasVoiced)
        return clarity > clarityHysteresis * clarityThreshold && level > gateHysteresis * gateLevel;
    return clarity > clarityThreshold && level > gateLevel;
}

//==============================================================================
PitchDetector::PitchDetector() = default;
PitchDetector::~PitchDetector() = default;

void PitchDetector::setTransformSize (TransformSize size) noexcept
{
    transformSize = size;
}

void PitchDetector::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;

    // Above 64 kHz the analysis hears every second (above 128 kHz every
    // fourth) sample of its low-passed input: a voice's fundamental and the
    // harmonics that find it lie far below the lower rate's Nyquist, and at
    // twice the rate the analysis would otherwise cost four times as much.
    decimation = sampleRate > 128000.0 ? 4 : sampleRate > 64000.0 ? 2 : 1;
    analysisRate = sampleRate / decimation;

    // About 3.5 periods of 50 Hz, as a power of two.
    const int fiftyHzPeriod = (int) (analysisRate / 50.0);
    const int wanted = std::min ((int) (fiftyHzPeriod * 3.5), 16384);
    int n = 2048;
    while (n < wanted)
        n *= 2;

    windowSize = n;
    ringMask = n - 1;

    // The longest lag ever searched is a third of the window.
    autocorrelator.prepare (n, n / 3, transformSize);
    fftSize = autocorrelator.getTransformLength();

    // One tracking frame per transform length FFTW is fast at, each as long
    // as that length can correlate up to half the frame: a window of a few
    // periods is padded by a fifth at most, not by up to half as with powers
    // of two alone.
    trackerCount = 0;
    for (int length = shortestTrackingWindow; trackerCount < maxTrackers;)
    {
        const int frameLength = std::min (length, n / 2);
        const int transform = Autocorrelator::transformLengthFor (frameLength, frameLength / 2, transformSize);
        const int longest = std::clamp ((2 * transform) / 3, frameLength, n / 2);
        trackers[(size_t) trackerCount++].prepare (longest, longest / 2, transformSize);
        if (longest >= n / 2)
            break;
        length = longest + 1;
    }
    if (auto* save = wisdomKeeper().saveIfGrown)
        save();
    trackingDelay = n / 2; // the whole window's centre, until told where the shifted audio is

    analysisRing.assign ((size_t) n, 0.0f);
    frame.assign ((size_t) n, 0.0f);
    nsdf.assign ((size_t) n, 0.0f);
    energyPrefix.assign ((size_t) n + 1, 0.0f);

    highPassCoef = cornerCoef (highPassHz, sampleRate);
    splitCoef = cornerCoef (splitHz, sampleRate);
    levelSmootherCoef = cornerCoef (levelSmootherHz, sampleRate);
    hfSmootherCoef = cornerCoef (levelSmootherHz, sampleRate);

    hopSize = defaultHopSize;
    noiseFloor.prepare (hopSize / sampleRate);

    // The lags belong to the rate: recompute them even when the band is the
    // one already set.
    bandLowHz = bandHighHz = 0.0f;
    setBand (defaultLowHz, defaultHighHz);

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (analysisRing.begin(), analysisRing.end(), 0.0f);
    std::fill (frame.begin(), frame.end(), 0.0f);
    std::fill (nsdf.begin(), nsdf.end(), 0.0f);
    std::fill (energyPrefix.begin(), energyPrefix.end(), 0.0f);
    peakLags.fill (0);
    peakValues.fill (0.0f);
    peakCount = 0;

    hopCounter = 0;
    writePos = 0;
    decimationPhase = 0;
    highPassState = lowPassState1 = lowPassState2 = 0.0f;
    meanSquareState = hfMeanSquareState = splitState = 0.0f;

    detectedPeriod = detectedHz = detectedNote = clarity = 0.0f;
    level = hfRatio = 0.0f;
    voiced = false;
    lastHopDetected = false;
    inFry = false;
    hopsSincePulsed = 1000;

    previousPeriod = 0.0f;
    pendingLeap = 0.0f;
    moving = false;
    hopsSinceDetection = 1000; // the first detection is never steered by an old one
    murkyHopsHeld = 0;
    lastVoicedPeriod = 0.0f;
    periodHistory.fill (0.0f);
    historyCount = 0;
    noiseFloor.reset();
    aboveRoom = false;
}

void PitchDetector::setBand (float lowHz, float highHz) noexcept
{
    if (! (std::isfinite (lowHz) && std::isfinite (highHz) && lowHz > 0.0f && highHz > 0.0f))
        return;

    if (std::abs (lowHz - bandLowHz) < 0.01f && std::abs (highHz - bandHighHz) < 0.01f)
        return;

    bandLowHz = lowHz;
    bandHighHz = highHz;

    const double lagLimit = windowSize / 3;
    minLag = (int) std::min (std::max (std::floor (analysisRate / highHz), 2.0), lagLimit);
    maxLag = (int) std::min (std::ceil (analysisRate / lowHz), lagLimit);

    const float corner = std::clamp (lowPassPerHighestPitch * highHz, lowPassMinHz, lowPassMaxHz);
    lowPassCoef = cornerCoef (corner, sampleRate);
}

void PitchDetector::setNewestOnly (bool newest) noexcept
{
    newestOnly = newest;
}

void PitchDetector::setTrackingDelay (int samples) noexcept
{
    trackingDelay = std::clamp (samples / decimation, 0, windowSize);
}

void PitchDetector::setQuality (int newHopSize, bool newMedianEnabled) noexcept
{
    const int hop = std::clamp (newHopSize, 1, windowSize);
    if (hop != hopSize)
        noiseFloor.prepare (hop / sampleRate);
    hopSize = hop;
    medianEnabled = newMedianEnabled;
}

void PitchDetector::setThresholds (float clarityParam, float gateDb, float octBiasParam) noexcept
{
    if (std::isfinite (clarityParam))
        clarityThreshold = std::clamp (clarityParam, 0.05f, 0.99f);
    if (std::isfinite (gateDb))
        gateLevel = std::pow (10.0f, std::clamp (gateDb, -90.0f, 0.0f) / 20.0f);
    if (std::isfinite (octBiasParam))
        octaveBias = std::clamp (octBiasParam, 0.0f, 2.0f);
}

//==============================================================================
bool PitchDetector::processSample (float a) noexcept
{
    if (analysisRing.empty())
        return false;

    a = sanitiseSample (a);

    const float h = a - onePoleStep (highPassState, a, highPassCoef);
    onePoleStep (lowPassState1, h, lowPassCoef);
    onePoleStep (lowPassState2, lowPassState1, lowPassCoef);
    if (++decimationPhase >= decimation)
    {
        decimationPhase = 0;
        analysisRing[(size_t) writePos] = lowPassState2;
        writePos = (writePos + 1) & ringMask;
    }

    onePoleStep (meanSquareState, h * h, levelSmootherCoef);
    const float u = h - onePoleStep (splitState, h, splitCoef);
    onePoleStep (hfMeanSquareState, u * u, hfSmootherCoef);

    if (++hopCounter < hopSize)
        return false;

    hopCounter = 0;
    analyseHop();
    return true;
}

void PitchDetector::endHopUnvoiced (float clarityToReport) noexcept
{
    voiced = false;
    clarity = clarityToReport;
}

void PitchDetector::analyseHop() noexcept
{
    if (analysisRing.empty())
        return;

    lastHopDetected = false;
    lastWindowLength = 0;
    lastWindowFromEnd = 0;
    hopsSincePulsed = std::min (hopsSincePulsed + 1, hopsSinceDetectionCap);
    inFry = inFry && hopsSincePulsed * hopSize <= (int) (fryHoldSeconds * sampleRate);
    hopsSinceDetection = std::min (hopsSinceDetection + 1, hopsSinceDetectionCap);

    level = std::sqrt (std::max (meanSquareState, 0.0f));
    hfRatio = std::clamp (std::sqrt (std::max (hfMeanSquareState, 0.0f)) / std::max (level, 1e-9f), 0.0f, 4.0f);
    // Clear of the room's own level: hum and noise, however periodic, are
    // what is left when nobody sings.
    const float roomGate = aboveNoiseFloor * noiseFloor.step (level);
    aboveRoom = level > (aboveRoom ? gateHysteresis : 1.0f) * roomGate;

    // Below the gate: no analysis at all, so silence costs almost nothing.
    if (level < gateHysteresis * gateLevel)
    {
        endHopUnvoiced (0.0f);
        return;
    }

    // A voice followed within the last few hops is analysed on a window of a
    // few of its periods, centred on the audio the result will shift. When
    // that window holds no clear voice (the voice began after it, in the
    // look-ahead) or no voice was followed, the whole ring is searched, so
    // that any pitch of the band can be acquired.
    const bool recent = previousPeriod > 0.0f && hopsSinceDetection <= octaveMemoryHops;
    const int n = windowSize;
    int length = n; // n: no tracking window chosen (yet)

    // The longest window: the whole ring, or, reading the newest samples
    // only, a few of the band's longest periods ending at the newest one.
    Autocorrelator* ring = &autocorrelator;
    int ringLength = n, ringLagTop = maxLag, ringFromEnd = 0;
    if (newestOnly)
        findWindow ((int) (centredWindowLags * (float) maxLag), ring, ringLength, ringFromEnd, ringLagTop);
    int chosen = -1;
    float best = 0.0f;

    Autocorrelator* tracker = nullptr;
    int trackLength = 0, trackFromEnd = 0, trackLagTop = 0;
    float trackedClarity = 0.0f;
    bool trackedFades = false;
    if (recent &&
        findTracker (moving ? movingTrackingPeriods : trackingPeriods, tracker, trackLength, trackFromEnd, trackLagTop))
    {
        chosen = searchWindow (*tracker, trackLength, trackFromEnd, trackLagTop, true, best);
        trackedClarity = chosen >= 0 ? peakValues[(size_t) chosen] : 0.0f;

        // At a fast note change even a few periods hold two pitches: a
        // shorter window, which holds less of the move, may hear the voice
        // more clearly.
        Autocorrelator* murky = nullptr;
        int murkyLength = 0, murkyFromEnd = 0, murkyLagTop = 0;
        if (trackedClarity < murkyTracking &&
            findTracker (murkyTrackingPeriods, murky, murkyLength, murkyFromEnd, murkyLagTop) &&
            murkyLength < trackLength)
        {
            float murkyBest = 0.0f;
            const int murkyChosen = searchWindow (*murky, murkyLength, murkyFromEnd, murkyLagTop, true, murkyBest);
            const float murkyClarity = murkyChosen >= 0 ? peakValues[(size_t) murkyChosen] : 0.0f;
            if (murkyClarity > trackedClarity)
            {
                tracker = murky;
                trackLength = murkyLength;
                trackFromEnd = murkyFromEnd;
                trackLagTop = murkyLagTop;
                chosen = murkyChosen;
                best = murkyBest;
                trackedClarity = murkyClarity;
            }
            else
            {
                chosen = searchWindow (*tracker, trackLength, trackFromEnd, trackLagTop, true, best);
            }
        }

        const float earlyEnergy = energyPrefix[(size_t) trackLength / 2];
        const float lateEnergy = energyPrefix[(size_t) trackLength] - earlyEnergy;
        trackedFades = lateEnergy < fadeEnergyBalance * earlyEnergy;
        if (trackedClarity > clarityHysteresis * clarityThreshold)
        {
            length = trackLength;
            lastWindowFromEnd = trackFromEnd;
        }
    }

    // A murky short window (a note change, or a window that has slipped onto
    // a harmonic and no longer holds the voice's own period), or one in which
    // the voice fades out (a few periods of a dying tone can match best at
    // odd lags), is checked against a longer one, and the clearer of the
    // two wins. That is a window centred on the short one and long enough for
    // any pitch of the band: in a reverberant room a fast glide leaves the
    // whole ring holding the glide, the last note's tail and the new note at
    // once, murky at every lag but a formant's, while the centred window
    // already holds the new note. The whole ring still has its say where it
    // is clear: at the start of fry, whose pulses blur the centred window, it
    // holds the voice sung just before. Without a voice followed, the whole
    // ring alone is searched, up to the newest sample, to find one early.
    if (length == n || trackedClarity < clearTracking || trackedFades)
    {
        const float trackedLag = chosen >= 0 && length != n ? (float) peakLags[(size_t) chosen] : 0.0f;
        Autocorrelator* centred = nullptr;
        int centredLength = 0, centredFromEnd = 0, centredLagTop = 0;
        bool inCentre = recent && ! newestOnly &&
                        findWindow ((int) (centredWindowLags * (float) maxLag), centred, centredLength, centredFromEnd,
                                    centredLagTop);
        // The ring first: the centred window, which wins far more often,
        // then leaves its curve in place, and only a clear ring is searched
        // again.
        float longBest = 0.0f;
        int longChosen = searchWindow (*ring, ringLength, 0, ringLagTop, recent, longBest);
        if (inCentre)
        {
            const float ringClarity = longChosen >= 0 ? peakValues[(size_t) longChosen] : 0.0f;
            float centredBest = 0.0f;
            const int centredChosen =
                searchWindow (*centred, centredLength, centredFromEnd, centredLagTop, true, centredBest);
            const float centredClarity = centredChosen >= 0 ? peakValues[(size_t) centredChosen] : 0.0f;
            if (ringClarity >= clearRing && ringClarity > centredClarity)
            {
                inCentre = false;
                longChosen = searchWindow (*ring, ringLength, 0, ringLagTop, recent, longBest);
            }
            else
            {
                longChosen = centredChosen;
                longBest = centredBest;
            }
        }
        const float longClarity = longChosen >= 0 ? peakValues[(size_t) longChosen] : 0.0f;
        // A longer window, which holds the last note's reverberation as well
        // as the new note, can match the new voice at two or three of its
        // periods better than at one: such a reading must be clearly better
        // than the short window's at one period to replace it.
        bool multiple = false;
        if (trackedLag > 0.0f && longChosen >= 0)
            for (float k : { 2.0f, 3.0f })
                multiple = multiple || std::abs ((float) peakLags[(size_t) longChosen] - k * trackedLag) <=
                                           std::max (2.0f, subharmonicLagTolerance * k * trackedLag);
        if (length == n || longClarity > trackedClarity + (multiple ? multipleMargin : 0.0f))
        {
            length = inCentre ? centredLength : n;
            lastWindowFromEnd = inCentre ? centredFromEnd : 0;
            chosen = longChosen;
            best = longBest;
        }
        else
        {
            chosen = searchWindow (*tracker, trackLength, trackFromEnd, trackLagTop, true, best);
        }
    }
    lastWindowLength = (length == n ? ringLength : length) * decimation;
    lastWindowFromEnd *= decimation;

    if (chosen < 0)
    {
        endHopUnvoiced (best);
        return;
    }

    // The true peak between lags, from a parabola through three points.
    const int lag = peakLags[(size_t) chosen];
    const float below = nsdf[(size_t) lag - 1], at = nsdf[(size_t) lag], above = nsdf[(size_t) lag + 1];
    const float curvature = below - 2.0f * at + above;
    const float offset = std::abs (curvature) > tinyDenominator ? 0.5f * (below - above) / curvature : 0.0f;
    float period = (float) lag + std::clamp (offset, -1.0f, 1.0f);
    const float peakClarity = std::clamp (at - 0.25f * (below - above) * offset, 0.0f, 1.0f);

    // Fry is no note: what the analysis hears in it is the ringing of the
    // formants between widely spaced pulses, well above the note sung before
    // it, or the pulses themselves, far below it. Nothing of it is followed.
    // A window read near the voice is the voice, however bursty: two pitches
    // beating, as a new note over the last one's reverberation does, come
    // in bursts too.
    const bool farFromLast =
        previousPeriod > 0.0f && std::abs (std::log2 (period / previousPeriod)) > farFromLastOctaves;
    const bool whereFryIsRead = lastVoicedPeriod <= 0.0f || period < ringingAbovePeriodShare * lastVoicedPeriod ||
                                period > fryBelowPeriodShare * lastVoicedPeriod;
    if (whereFryIsRead && sparsePulses (period, farFromLast ? widePulseSpanSeconds : pulseSpanSeconds))
    {
        inFry = true;
        hopsSincePulsed = 0;
        // A moment of it inside a followed voice (a murky window at a note
        // change, a glottal catch) is dropped and the last pitch holds;
        // fry that goes on lets the voice go.
        if (voiced && hopsSinceDetection <= octaveMemoryHops)
            clarity = peakClarity;
        else
            endHopUnvoiced (peakClarity);
        return;
    }

    if (medianEnabled)
        period = medianOfThree (periodHistory, historyCount, period);

    // A followed voice does not leap more than a tone and a half within one
    // hop (legato glides move a fraction of a semitone per hop). Such a leap
    // counts only when it is clear and the next hop confirms it; an odd hop
    // out, as a murky window in a note change can give, is dropped and the
    // last pitch holds. A leap to about twice, three times or half the
    // period is the usual error of a window blurred by a glide (the voice
    // matches itself two periods on), so it must be clearer still; so must
    // any leap while the voice's window fades, where the formants of a dying
    // tone (the first pulses of fry) ring on clearly far above it. A voice
    // that really went elsewhere is found again by the whole ring once a few
    // hops have passed without a detection.
    const float leap = previousPeriod > 0.0f ? std::log2 (period / previousPeriod) : 0.0f;
    if (recent && std::abs (leap) > leapOctaves)
    {
        const bool confirmed = pendingLeap > 0.0f && std::abs (std::log2 (period / pendingLeap)) < leapAgreementOctaves;
        const bool octaveLike = std::abs (leap - std::round (leap)) < octaveLeapOctaves ||
                                std::abs (leap - std::log2 (3.0f)) < octaveLeapOctaves;
        const float needed = octaveLike || trackedFades ? octaveLeapClarity : leapClarity;
        if (! confirmed || peakClarity < needed)
        {
            pendingLeap = peakClarity < needed ? 0.0f : period;
            clarity = peakClarity;
            return;
        }
    }
    pendingLeap = 0.0f;

    // In a fast step the window holds both notes and reads a pitch between
    // them, murkily; published, it would pull the target to a third note
    // for a hop or two. A move more than a glide makes in a hop must be
    // clear to be published at once; a murky one is followed here but the
    // published pitch holds, for a few hops: a wide glide sung fast is murky
    // all the way, and is published murkily rather than lost.
    const bool murkyMove = recent && peakClarity < leapClarity && detectedPeriod > 0.0f &&
                           std::abs (std::log2 (period * (float) decimation / detectedPeriod)) > murkyMoveOctaves &&
                           murkyHopsHeld * hopSize < (int) (murkyHoldSeconds * sampleRate);
    murkyHopsHeld = murkyMove ? murkyHopsHeld + 1 : 0;
    if (! murkyMove)
    {
        detectedPeriod = period * (float) decimation;
        detectedHz = (float) analysisRate / period;
        detectedNote = hzToNote (detectedHz);
    }
    clarity = peakClarity;
    lastHopDetected = true;

    // Between the pulses of fry the formants ring on, clear enough for a
    // hop or two to pass for a voice; a voice coming out of fry is clearer.
    // Only where fry is read, though: a voice near the one sung before comes
    // back as clear as it must ever be. In a reverberant room a fast glide
    // beats against the last note's tail in bursts that look like fry, and
    // the new note, read right at clarity 0.85 to 0.93, was otherwise held
    // silent for up to 120 ms.
    voiced = decideVoiced (voiced, peakClarity, level, clarityThreshold, gateLevel) &&
             (voiced || ! inFry || peakClarity >= clarityAfterFry || ! whereFryIsRead);
    inFry = inFry && ! voiced;
    if (voiced)
        lastVoicedPeriod = period;

    const float hopsApart = (float) std::max (hopsSinceDetection, 1) * (float) hopSize;
    moving = recent && std::abs (leap) * 12.0f * (float) sampleRate > movingSemitonesPerSecond * hopsApart;
    previousPeriod = period;
    hopsSinceDetection = 0;
}

bool PitchDetector::sparsePulses (float period, double spanSeconds) const noexcept
{
    // Never more than the ring holds (at some rates 80 ms is more).
    const int span = std::min ((int) (spanSeconds * analysisRate), windowSize);
    const int segment = std::max ((int) std::lround (period), (span + pulseSegments - 1) / pulseSegments);
    const int count = std::min (span / std::max (segment, 1), pulseSegments);
    if (count < fewestPulseSegments)
        return false;

    const int length = count * segment;
    const int fromEnd = std::clamp (trackingDelay - length / 2, 0, windowSize - length);
    std::array<float, pulseSegments> energy {};
    float loudest = 0.0f;
    int at = (writePos - fromEnd - length) & ringMask;
    for (int k = 0; k < count; ++k)
    {
        float sum = 0.0f;
        for (int j = 0; j < segment; ++j, at = (at + 1) & ringMask)
            sum += analysisRing[(size_t) at] * analysisRing[(size_t) at];
        energy[(size_t) k] = sum;
        loudest = std::max (loudest, sum);
    }
    if (loudest < silentFrameEnergy)
        return false;

    // A burst cut by either end of the span proves nothing; one that is
    // whole, short and stands out of quiet stretches on both sides is a pulse
    // of fry. Each burst is measured against its own peak, so that weak
    // pulses after a loud note still count, and only bursts within 30 dB of
    // the loudest: the room's own rustle is no pulse.
    const int longestBurst = std::max (1, (int) (longestBurstSeconds * analysisRate) / segment);
    for (int k = 1; k + 1 < count; ++k)
    {
        const float peak = energy[(size_t) k];
        if (peak < pulseFloorShare * loudest || peak < energy[(size_t) k - 1] || peak < energy[(size_t) k + 1])
            continue;
        const float quiet = pulseQuietShare * peak;
        int first = k, last = k;
        while (first > 0 && energy[(size_t) first - 1] > quiet)
            --first;
        while (last + 1 < count && energy[(size_t) last + 1] > quiet)
            ++last;
        if (first > 0 && last + 1 < count && last - first + 1 <= longestBurst)
            return true;
    }
    return false;
}

bool PitchDetector::findTracker (float periods, Autocorrelator*& tracker, int& length, int& fromEnd,
                                 int& lagTop) noexcept
{
    return findWindow ((int) std::ceil (periods * previousPeriod), tracker, length, fromEnd, lagTop);
}

bool PitchDetector::findWindow (int wantedLength, Autocorrelator*& tracker, int& length, int& fromEnd,
                                int& lagTop) noexcept
{
    const int wanted = std::max (wantedLength, shortestTrackingWindow);
    const int top = std::min (maxLag, wanted / 2);
    if (top <= minLag + 2)
        return false;
    for (int k = 0; k < trackerCount; ++k)
        if (trackers[(size_t) k].getFrameLength() >= wanted)
        {
            tracker = &trackers[(size_t) k];
            length = wanted;
            fromEnd = std::clamp (trackingDelay - wanted / 2, 0, windowSize - wanted);
            lagTop = top;
            return true;
        }
    return false;
}

int PitchDetector::searchWindow (Autocorrelator& transform, int length, int fromEnd, int lagTop, bool recent,
                                 float& best) noexcept
{
    best = 0.0f;
    const int first = (writePos - fromEnd - length) & ringMask;
    const int run = std::min (length, windowSize - first);
    std::copy (analysisRing.begin() + first, analysisRing.begin() + first + run, frame.begin());
    std::copy (analysisRing.begin(), analysisRing.begin() + (length - run), frame.begin() + run);

    const float* r = transform.compute (frame.data(), length);

    energyPrefix[0] = 0.0f;
    for (int k = 0; k < length; ++k)
        energyPrefix[(size_t) k + 1] = energyPrefix[(size_t) k] + frame[(size_t) k] * frame[(size_t) k];
    const float energy = energyPrefix[(size_t) length];
    if (energy < silentFrameEnergy)
        return -1;

    // Normalised by the energy of the two overlapping parts, so a perfectly
    // periodic frame gives 1 at its period whatever its loudness.
    for (int tau = 0; tau <= lagTop; ++tau)
    {
        const float overlapEnergy = energyPrefix[(size_t) (length - tau)] + (energy - energyPrefix[(size_t) tau]);
        nsdf[(size_t) tau] = overlapEnergy > tinyDenominator ? 2.0f * r[tau] / overlapEnergy : 0.0f;
    }

    const auto maxima = findKeyMaxima (nsdf.data(), minLag, lagTop, peakLags.data(), peakValues.data(), maxPeaks);
    peakCount = maxima.count;
    best = maxima.best;
    if (maxima.count == 0 || maxima.best < lowestUsablePeak)
        return -1;

    return chooseMaximum (peakLags.data(), peakValues.data(), maxima.count, maxima.best, recent, previousPeriod,
                          octaveBias);
}

} // namespace mv
