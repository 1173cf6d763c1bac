/*
 * Tests a pitch detector that takes one sample at a time, returns true when a hop ends and leaves
 * its result in public fields such as detectedHz, clarity and voiced. Signals of known pitch go
 * through the whole detector, while the peak search, octave choice, median and voicing rule are
 * also called directly with small hand-made tables. The detector carries its state from sample to
 * sample, so a test prepares it first and then feeds enough signal to fill the analysis window
 * before it trusts a reading. The accuracy tests at the end render sung phrases, record a track of
 * hops, let judge compare each hop with the pitch sung in its window, and pool the counts in
 * Accuracy before they are held against bounds.
 */
#include <gtest/gtest.h>

#include "dsp/Maths.h"
#include "dsp/PitchDetector.h"
#include "testkit/PitchMeasure.h"
#include "testkit/Signals.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
using analysis::centsBetween;
using analysis::median;
using analysis::prepareDetector;
using signals::samplesIn;
using signals::sine;
using signals::whiteNoise;

using mv::twoPi;

// Drops the hop result of processSample, so it suits tests that look just at the state after the
// last sample. The detector is not reset here: a second call continues the same stream.
void feed (mv::PitchDetector& detector, const std::vector<float>& samples)
{
    for (float x : samples)
        detector.processSample (x);
}

} // namespace

//==============================================================================
TEST (PitchDetector, A220HzSineAt48kHzIsHeardAsA3WithFullClarityByEveryTransform)
{
    struct Engine
    {
        const char* name;
        mv::TransformSize size;
    };
    const Engine engines[] = { { "compact", mv::TransformSize::compact }, { "doubled", mv::TransformSize::doubled } };

    // 0.4 s is 19200 samples, more than four windows of 4096, so the last hop sees nothing but
    // steady tone. The same samples serve both transform sizes.
    const auto tone = sine (220.0f, 0.3f, samplesIn (0.4, 48000.0), 48000.0);
    for (const auto& e : engines)
    {
        SCOPED_TRACE (e.name);
        mv::PitchDetector detector;
        detector.setTransformSize (e.size);
        prepareDetector (detector, 48000.0);
        feed (detector, tone);

        // The tolerances on period, frequency and note are about equally tight: 0.02 samples in
        // 218.18 and 0.02 Hz in 220 are both near 0.16 cents, and 0.002 of a note number is 0.2
        // cents. Note 57 is 220 Hz because 440 Hz is note 69 and an octave is 12 notes.
        EXPECT_NEAR (detector.detectedPeriod, 48000.0f / 220.0f, 0.02f); // 218.18 samples
        EXPECT_NEAR (detector.detectedHz, 220.0f, 0.02f);
        EXPECT_NEAR (detector.detectedNote, 57.0f, 0.002f);
        EXPECT_GT (detector.clarity, 0.98f);
        EXPECT_TRUE (detector.voiced);
        EXPECT_TRUE (detector.lastHopDetected);
    }
}

TEST (Autocorrelation, EveryTransformSizeGivesTheLinearAutocorrelationAtEveryLagSearched)
{
    // Each case pairs a transform size with a frame length, since together with the largest lag
    // they decide the length of the transform that has to avoid wrap-around.
    struct Case
    {
        mv::TransformSize size;
        int frameLength;
    };
    const Case cases[] = { { mv::TransformSize::compact, 2048 },
                           { mv::TransformSize::compact, 4096 },
                           { mv::TransformSize::doubled, 4096 },
                           { mv::TransformSize::compact, 8192 },
                           // tracking frames, whose transforms are 3 and 15 times a power of two
                           { mv::TransformSize::compact, 976 },
                           { mv::TransformSize::compact, 1250 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.frameLength) +
                      (c.size == mv::TransformSize::compact ? " compact" : " doubled"));
        // A third of the frame, rounded down: 4096 gives 1365 and 976 gives 325. The same limit
        // holds between the detector's largest lag and its window.
        const int maxLag = c.frameLength / 3;
        // Noise on a DC offset: a wrapped-around tail would show at every lag.
        auto frame = whiteNoise (1.0f, (size_t) c.frameLength, 7);
        // Fixes the length at exactly frameLength, because compute receives a bare pointer and no
        // size. Samples added here, if there are any, start at 0.1 and end at 0.6 after the
        // offset.
        frame.resize ((size_t) c.frameLength, 0.1f);
        for (auto& x : frame)
            x += 0.5f;

        mv::Autocorrelator correlator;
        correlator.prepare (c.frameLength, maxLag, c.size);
        // A transform of length L computes a circular correlation, in which lag k also picks up
        // the products of lag L - k. With L at least frameLength + maxLag, L - k is no smaller
        // than the frame for each lag searched, and such a lag has no products. For 4096 and 1365
        // that takes 5461 points.
        EXPECT_GE (correlator.getTransformLength(), c.frameLength + maxLag);
        const float* r = correlator.compute (frame.data());

        // The energy of the frame, which is its autocorrelation at lag 0 and the largest value the
        // curve can reach. Dividing the errors by it makes the bound below independent of the
        // frame's length and loudness.
        double zeroLag = 0.0;
        for (float x : frame)
            zeroLag += (double) x * x;
        double worst = 0.0;
        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double direct = 0.0;
            // The reference sum stops where the shifted sample would leave the frame, so nothing
            // wraps. At lag 1365 a frame of 4096 contributes 2731 products.
            for (int j = 0; j + lag < c.frameLength; ++j)
                direct += (double) frame[(size_t) j] * frame[(size_t) (j + lag)];
            // Keeps the largest error over all lags, so one bad lag is enough to fail the case.
            worst = std::max (worst, std::abs (r[lag] - direct) / zeroLag);
        }
        EXPECT_LT (worst, 1e-5);
    }
}

TEST (Autocorrelation, CompactTransformsAreShorterThanDoubledOnes)
{
    // The length has to reach frame plus lag: 4096 + 1365 = 5461 fits in 6144 = 3 x 2048, and 8192
    // + 2730 = 10922 fits in 12288 = 3 x 4096. The doubled size takes 8192 for the same 5461.
    EXPECT_EQ (mv::Autocorrelator::transformLengthFor (4096, 1365, mv::TransformSize::compact), 6144);
    EXPECT_EQ (mv::Autocorrelator::transformLengthFor (8192, 2730, mv::TransformSize::compact), 12288);
    // Five periods of 220 Hz at 48 kHz in a tracking frame of 1250: 1920 = 15 x 128 rather than 2048.
    EXPECT_EQ (mv::Autocorrelator::transformLengthFor (1250, 625, mv::TransformSize::compact), 1920);
    EXPECT_EQ (mv::Autocorrelator::transformLengthFor (4096, 1365, mv::TransformSize::doubled), 8192);
}

//==============================================================================
TEST (PitchDetector, ALoud30HzSineFindsNoPitchInTheWideRangeAndKeepsTheLastOne)
{
    mv::PitchDetector detector;
    prepareDetector (detector, 48000.0);
    // Gives the detector a pitch to hold on to first. Without it, the later check that detectedHz
    // does not move would compare with a detector that had heard nothing.
    feed (detector, sine (220.0f, 0.3f, samplesIn (0.3, 48000.0), 48000.0));
    ASSERT_TRUE (detector.voiced);

    // Once the window holds nothing but 30 Hz, its curve stays negative from
    // about lag 400 to the end of the band (873): no maximum to store.
    const auto low = sine (30.0f, 0.8f, samplesIn (0.6, 48000.0), 48000.0);
    // One window plus 0.1 s, 4096 + 4800 = 8896 samples, after which the 220 Hz tone has left the
    // window. The low tone lasts 28800 samples, so plenty of hops remain to be checked.
    const size_t settled = (size_t) detector.windowSize + 4800;
    float heldHz = 0.0f;
    for (size_t i = 0; i < low.size(); ++i)
    {
        // Read before the sample at this index is processed. The checks below start with later
        // hops, so each compares against a value from before them.
        if (i == settled)
            heldHz = detector.detectedHz;
        // processSample has to stand first in the condition: with the index test in front, the
        // short-circuit would keep the early samples from ever reaching the detector.
        if (detector.processSample (low[i]) && i > settled)
        {
            ASSERT_EQ (detector.peakCount, 0) << "at sample " << i;
            ASSERT_EQ (detector.clarity, 0.0f);
            ASSERT_FALSE (detector.voiced);
            ASSERT_FALSE (detector.lastHopDetected);
            // Exact equality is intended: a hop without a detection must leave the field alone,
            // not recompute something close to it.
            ASSERT_EQ (detector.detectedHz, heldHz);
            ASSERT_GT (detector.level, 0.1f); // loud: the gate is not what stops it
        }
    }
}

TEST (PitchDetector, APureToneNearTheTopOfEveryBandIsHeardAtItsPitchNotAnOctaveLow)
{
    // At 90 % of the band's top the period's own peak is already rising at
    // the shortest lag searched; it must still count as the period's.
    for (double rate : { 44100.0, 48000.0 })
        for (int range = 0; range < 6; ++range)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, range " + std::to_string (range));
            mv::PitchDetector detector;
            prepareDetector (detector, rate, { range });
            // The period of this tone is 1 / 0.9, about 1.11 times the shortest period of the
            // band, so its peak lies just inside the searched lags.
            const float hz = 0.9f * mv::bandForRange (range).highHz;
            feed (detector, sine (hz, 0.3f, samplesIn (0.3, rate), rate));
            EXPECT_TRUE (detector.voiced);
            // An octave error would show as 1200 cents, so a tolerance of 5 separates the two
            // outcomes clearly while leaving room for the coarse lag grid at short periods.
            EXPECT_NEAR (centsBetween (detector.detectedHz, hz), 0.0f, 5.0f);
        }
}

TEST (KeyMaxima, OnlyWholePositiveRunsInsideTheBandAreStored)
{
    // Describes a curve by its positive lags alone. A gap in the list is therefore a negative
    // stretch, and it is the gaps that split the curve into separate runs.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> positive; // lag, value; every other lag is -0.2
        std::vector<int> expected;
    };
    // The lags handed to the search. The cases in the table put maxima on both sides of each
    // limit: 10 is rejected and 11 accepted at the lower end, 89 rejected and 88 accepted at the
    // upper end.
    constexpr int minLag = 10, maxLag = 90;
    // In the first case lags 0 to 12 are positive without a break, so the 0.95 at lag 11 still
    // belongs to the zero-lag peak. In the second, lags 2 to 7 are negative, which makes the run
    // from lag 8 a lobe of its own, and the same 0.95 at lag 11 counts. When a run peaks at 89,
    // the whole run is dropped: its 0.7 at lag 88 is not stored instead.
    const std::vector<Case> cases = {
        { "the zero-lag peak's tail going on at minLag is skipped",
          { { 0, 1.0f },
            { 1, 0.99f },
            { 2, 0.97f },
            { 3, 0.95f },
            { 4, 0.9f },
            { 5, 0.85f },
            { 6, 0.8f },
            { 7, 0.7f },
            { 8, 0.6f },
            { 9, 0.7f },
            { 10, 0.9f },
            { 11, 0.95f },
            { 12, 0.6f },
            { 30, 0.5f },
            { 31, 0.8f },
            { 32, 0.4f } },
          { 31 } },
        { "a later lobe going on at minLag is searched: a pitch in the band's top quarter",
          { { 0, 1.0f },
            { 1, 0.6f },
            { 8, 0.5f },
            { 9, 0.7f },
            { 10, 0.9f },
            { 11, 0.95f },
            { 12, 0.6f },
            { 30, 0.5f },
            { 31, 0.8f } },
          { 11, 31 } },
        { "a maximum at minLag is never stored", { { 10, 0.9f }, { 11, 0.5f }, { 40, 0.6f } }, { 40 } },
        { "a maximum at maxLag - 1 is never stored",
          { { 51, 0.6f }, { 86, 0.3f }, { 87, 0.5f }, { 88, 0.7f }, { 89, 0.9f } },
          { 51 } },
        { "a maximum at maxLag - 2 is stored", { { 87, 0.5f }, { 88, 0.9f }, { 89, 0.6f } }, { 88 } },
        { "equal values keep the earliest lag", { { 40, 0.8f }, { 41, 0.8f }, { 60, 0.3f } }, { 40, 60 } },
        { "runs beyond the band are ignored", { { 90, 0.9f }, { 91, 0.9f }, { 95, 1.0f } }, {} },
        { "a curve negative across the band has none", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A hundred entries reach beyond maxLag, so a case can place values at 90 to 95 and show
        // that the search does not take them. Lags in the table must stay below 100.
        std::vector<float> nsdf (100, -0.2f);
        for (const auto& [lag, value] : c.positive)
            nsdf[(size_t) lag] = value;

        int lags[mv::PitchDetector::maxPeaks];
        float values[mv::PitchDetector::maxPeaks];
        const auto found = mv::findKeyMaxima (nsdf.data(), minLag, maxLag, lags, values, mv::PitchDetector::maxPeaks);

        // Has to be an ASSERT, because the loop below uses found.count to index c.expected.
        ASSERT_EQ (found.count, (int) c.expected.size());
        // Starting from zero also covers the cases without maxima, where found.best is expected to
        // be 0.
        float best = 0.0f;
        for (int k = 0; k < found.count; ++k)
        {
            EXPECT_EQ (lags[k], c.expected[(size_t) k]);
            EXPECT_EQ (values[k], nsdf[(size_t) lags[k]]);
            best = std::max (best, values[k]);
        }
        EXPECT_EQ (found.best, best);
    }
}

TEST (KeyMaxima, AtMost48AreStoredInOrderOfLag)
{
    std::vector<float> nsdf (400, -0.1f);
    // Sixty runs of one sample each, at lags 5, 9, 13 up to 241, all inside the band. The values
    // rise from 0.30 to 0.89, so the highest ones come last.
    for (int k = 0; k < 60; ++k)
        nsdf[(size_t) (5 + 4 * k)] = 0.3f + 0.01f * (float) k;

    int lags[mv::PitchDetector::maxPeaks];
    float values[mv::PitchDetector::maxPeaks];
    const auto found = mv::findKeyMaxima (nsdf.data(), 2, 390, lags, values, mv::PitchDetector::maxPeaks);
    ASSERT_EQ (found.count, 48);
    EXPECT_EQ (lags[0], 5);
    EXPECT_EQ (lags[47], 5 + 4 * 47);
    // The best value covers the stored maxima alone: the 48th, at lag 193, has 0.77, while the
    // 0.89 at lag 241 came after the table was full and does not count.
    EXPECT_FLOAT_EQ (found.best, 0.3f + 0.47f);
}

TEST (OctaveChoice, ARecentPitchPullsTheChoiceTowardsItsOwnOctave)
{
    // One call of the chooser: candidate maxima in rising order of lag, the memory of the last
    // pitch, and the lag that should win. previousPeriod matters when recentDetection is set.
    struct Case
    {
        const char* what;
        std::vector<int> lags;
        std::vector<float> values;
        bool recentDetection;
        float previousPeriod, octaveBias;
        int expectedLag;
    };
    // The scores in these labels are the value minus octaveBias for each octave between the lag
    // and the previous period: with 400 before, lag 200 gets 0.95 - 0.35 = 0.60. The 90 % rule
    // comes first. In the sixth case lag 100 would score 0.85 against 1.0 - 0.70 = 0.30 for lag
    // 400, yet 0.85 is below 0.9 and never competes. The last three cases bracket how good a half
    // must be to replace a held subharmonic: 0.992 of the best is enough, 0.985 is not.
    const std::vector<Case> cases = {
        { "no recent pitch: the first maximum within 90 % of the best",
          { 200, 400 },
          { 0.95f, 1.0f },
          false,
          0.0f,
          0.35f,
          200 },
        { "last heard at 400: the lower octave scores 1.0 against 0.60",
          { 200, 400 },
          { 0.95f, 1.0f },
          true,
          400.0f,
          0.35f,
          400 },
        { "last heard at 200: the upper octave scores 0.95 against 0.65",
          { 200, 400 },
          { 0.95f, 1.0f },
          true,
          200.0f,
          0.35f,
          200 },
        { "no lock: the highest maximum wins, even a later one",
          { 200, 400 },
          { 0.95f, 1.0f },
          true,
          200.0f,
          0.0f,
          400 },
        { "maxima below 90 % of the best never compete",
          { 100, 200, 400 },
          { 0.85f, 0.95f, 1.0f },
          false,
          0.0f,
          0.35f,
          200 },
        { "below 90 % is out even at the previous period", { 100, 400 }, { 0.85f, 1.0f }, true, 100.0f, 0.35f, 400 },
        { "equal scores go to the smaller lag", { 200, 400 }, { 1.0f, 1.0f }, true, 300.0f, 0.0f, 200 },
        { "a held subharmonic gives way to its half when that matches as well",
          { 212, 423, 635 },
          { 0.992f, 1.0f, 0.999f },
          true,
          423.0f,
          0.35f,
          212 },
        { "and so on down: a quarter that matches as well wins over two octaves",
          { 106, 212, 423 },
          { 0.992f, 0.996f, 1.0f },
          true,
          423.0f,
          0.35f,
          106 },
        { "a half a little worse than that keeps the lock", { 212, 423 }, { 0.985f, 1.0f }, true, 423.0f, 0.35f, 423 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The chooser takes the best value as an argument, so the test has to supply the maximum
        // of the same list for the 90 % limit to mean anything.
        const float best = *std::max_element (c.values.begin(), c.values.end());
        const int chosen = mv::chooseMaximum (c.lags.data(), c.values.data(), (int) c.lags.size(), best,
                                              c.recentDetection, c.previousPeriod, c.octaveBias);
        // Stops the test before a negative result is cast to size_t and used as an index.
        ASSERT_GE (chosen, 0);
        EXPECT_EQ (c.lags[(size_t) chosen], c.expectedLag);
    }
}

TEST (MedianOfThree, SteadiesFromTheThirdEstimateOnAndLetsJumpsThrough)
{
    struct Case
    {
        const char* what;
        std::vector<float> estimates, expected;
    };
    // The third estimate in the first case, 103.5, is about 25 cents above the median 102 and is
    // replaced by it. An octave jump is far beyond the 72 cent limit, so 200 comes through
    // although the median would be 100. In the last case 104 is 68 cents from 100, so the first
    // 104 gives 100. The second gives 104 because the history then holds 100, 104, 104; had the
    // smoothed 100 been stored, the median would have stayed at 100.
    const std::vector<Case> cases = {
        { "the first two pass as they are, the third takes the median",
          { 100.0f, 102.0f, 103.5f },
          { 100.0f, 102.0f, 102.0f } },
        { "an octave jump passes unchanged", { 100.0f, 100.0f, 200.0f }, { 100.0f, 100.0f, 200.0f } },
        { "a new note (over 72 cents) passes unchanged",
          { 100.0f, 101.0f, 102.0f, 140.0f, 102.0f },
          { 100.0f, 101.0f, 101.0f, 140.0f, 102.0f } },
        { "the history keeps the raw estimates",
          { 100.0f, 100.0f, 104.0f, 104.0f },
          { 100.0f, 100.0f, 100.0f, 104.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Fresh for each case, since medianOfThree updates both the history and the count it is
        // given.
        std::array<float, 3> history {};
        int count = 0;
        for (size_t k = 0; k < c.estimates.size(); ++k)
            EXPECT_EQ (mv::medianOfThree (history, count, c.estimates[k]), c.expected[k]) << "estimate " << k;
        // The count goes on past the three places of the history: the case with five estimates
        // ends at 5.
        EXPECT_EQ (count, (int) c.estimates.size());
    }
}

TEST (PitchDetector, FastQualityHasNoMedianAndTheOthersCountEveryDetection)
{
    struct Case
    {
        int quality, hopSize;
        bool median;
    };
    const Case cases[] = { { 0, 256, false }, { 1, 128, true }, { 2, 64, true } };

    const auto tone = sine (330.0f, 0.3f, samplesIn (0.3, 44100.0), 44100.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.quality);
        mv::PitchDetector detector;
        // The braces hold the range first and the quality second. Range 0 stays fixed here while
        // the quality varies.
        prepareDetector (detector, 44100.0, { 0, c.quality });
        EXPECT_EQ (detector.hopSize, c.hopSize);
        EXPECT_EQ (detector.medianEnabled, c.median);

        int detections = 0;
        // lastHopDetected keeps its value between hops, so it is read just when processSample
        // reports the end of one. Otherwise a single detection would be counted once per sample.
        for (float x : tone)
            if (detector.processSample (x) && detector.lastHopDetected)
                ++detections;
        EXPECT_GT (detections, 10);
        // With the median on, each detection must enter the history exactly once. With it off, the
        // history must stay untouched.
        EXPECT_EQ (detector.historyCount, c.median ? detections : 0);
        EXPECT_NEAR (detector.detectedHz, 330.0f, 0.05f);
    }
}

//==============================================================================
TEST (Voicing, ThresholdsAreStrictAndLetGoOnlyWellBelowThem)
{
    // One call of the voicing rule, whose limits depend on the previous state: an unvoiced
    // detector needs more than the full threshold and gate, a voiced one more than 80 % and 70 %
    // of them.
    struct Case
    {
        const char* what;
        bool wasVoiced;
        float clarity, level, threshold, gate;
        bool expected;
    };
    // The cases at an exact limit use a threshold of 0.5 and a gate of 1.0. Scaling by a power of
    // two adds no rounding, so 0.4 and 0.7 land on the limits themselves and show that equality
    // lets go. In each of these cases the other quantity is well clear of its own limit, so one
    // comparison decides the result.
    const std::vector<Case> cases = {
        { "clear and loud becomes voiced", false, 0.9f, 0.0011f, 0.55f, 0.001f, true },
        { "clarity 0.5 under 0.55 stays unvoiced", false, 0.5f, 0.01f, 0.55f, 0.001f, false },
        { "clarity 0.5 above 0.44 stays voiced", true, 0.5f, 0.01f, 0.55f, 0.001f, true },
        { "clarity equal to the threshold is not enough", false, 0.55f, 0.01f, 0.55f, 0.001f, false },
        { "level equal to the gate is not enough", false, 0.9f, 0.001f, 0.55f, 0.001f, false },
        { "clarity at exactly 80 % of the threshold lets go", true, 0.4f, 0.9f, 0.5f, 1.0f, false },
        { "clarity just above 80 % holds", true, 0.41f, 0.9f, 0.5f, 1.0f, true },
        { "level at exactly 70 % of the gate lets go", true, 0.9f, 0.7f, 0.5f, 1.0f, false },
        { "level just above 70 % holds", true, 0.9f, 0.71f, 0.5f, 1.0f, true },
        { "level between 70 % and the gate does not start a voice", false, 0.9f, 0.99f, 0.5f, 1.0f, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (mv::decideVoiced (c.wasVoiced, c.clarity, c.level, c.threshold, c.gate), c.expected) << c.what;
}

TEST (Voicing, AGateAtMinus60dBSkipsQuietInputAndHoldsAVoiceThatFadesALittle)
{
    // A continuous 220 Hz tone whose RMS level steps from segment to segment,
    // against the -60 dB gate (0.001; a voice is let go at 0.0007).
    struct Segment
    {
        const char* what;
        float rms;
        bool voicedAtEnd, analysedAtEnd, voicedAnywhere;
    };
    const Segment segments[] = {
        { "between 70 % of the gate and the gate: analysed, never voiced", 0.00085f, false, true, false },
        { "above the gate: voiced", 0.0012f, true, true, true },
        { "back between: still voiced", 0.00085f, true, true, true },
        { "below 70 % of the gate: no analysis, unvoiced", 0.0006f, false, false, true },
        { "above the gate again: voiced", 0.0012f, true, true, true },
    };

    constexpr double sampleRate = 48000.0, segmentSeconds = 0.3;
    constexpr float highPassGain = 0.978f; // of the 45 Hz high-pass at 220 Hz
    mv::PitchDetector detector;
    prepareDetector (detector, sampleRate);
    const auto segmentLength = (size_t) (segmentSeconds * sampleRate);

    size_t i = 0;
    for (const auto& s : segments)
    {
        SCOPED_TRACE (s.what);
        // Turns the wanted RMS into a peak amplitude for a sine and makes up for the loss in the
        // high-pass. For 0.0012 this gives 0.0012 x 1.414 / 0.978 = 0.00174.
        const float amplitude = s.rms * std::sqrt (2.0f) / highPassGain;
        bool voicedAnywhere = false;
        // The index i runs on across segments while k counts within one, so the phase of the sine
        // is continuous and a change of level brings no jump in phase.
        for (size_t k = 0; k < segmentLength; ++k, ++i)
            if (detector.processSample (amplitude * (float) std::sin (twoPi * 220.0 * (double) i / sampleRate)))
                voicedAnywhere = voicedAnywhere || detector.voiced;

        // In the fourth segment this is true although the segment ends unvoiced: its first hops
        // still belong to the voice of the segment before, until the measured level has fallen
        // below 0.0007.
        EXPECT_EQ (voicedAnywhere, s.voicedAnywhere);
        EXPECT_EQ (detector.voiced, s.voicedAtEnd);
        EXPECT_EQ (detector.lastHopDetected, s.analysedAtEnd);
        // Confirms that the segment really sits where its label says. An error of 3 % is too small
        // to carry 0.00085 across either limit, 0.0007 or 0.001.
        EXPECT_NEAR (detector.level, s.rms, 0.03f * s.rms);
        // A hop stopped by the gate must also clear the clarity, so no reading from an earlier hop
        // is left standing.
        if (! s.analysedAtEnd)
        {
            EXPECT_EQ (detector.clarity, 0.0f);
        }
    }
}

TEST (Voicing, APitchLessClearThanTheThresholdStillMovesTheDetectedPitchButIsNotVoiced)
{
    // A 330 Hz tone in noise: clear enough to find, not clear enough for the
    // strictest setting.
    auto signal = whiteNoise (0.2f, samplesIn (0.4, 48000.0), 5);
    const auto tone = sine (330.0f, 0.3f, samplesIn (0.4, 48000.0), 48000.0);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += tone[i];

    mv::PitchDetector detector;
    prepareDetector (detector, 48000.0);
    // The arguments are the clarity threshold, the gate in dB and the octave bias. 0.99 is the
    // highest clarity threshold the detector accepts.
    detector.setThresholds (0.99f, -60.0f, 0.35f);
    int detections = 0, voicedHops = 0;
    for (float x : signal)
        if (detector.processSample (x))
        {
            detections += detector.lastHopDetected ? 1 : 0;
            voicedHops += detector.voiced ? 1 : 0;
        }

    EXPECT_GT (detections, 100);
    EXPECT_EQ (voicedHops, 0);
    // Together the two limits show why no hop was voiced: the pitch was found with a fair clarity,
    // but one below the threshold. A level under the gate would have left the clarity at zero.
    EXPECT_GT (detector.clarity, 0.5f);
    EXPECT_LT (detector.clarity, 0.99f);
    EXPECT_NEAR (centsBetween (detector.detectedHz, 330.0f), 0.0f, 5.0f);
}

TEST (Voicing, HighFrequencyRatioOfPureTonesFollowsTheSplitAndNoiseIsFarHigher)
{
    struct Case
    {
        float hz, expected;
    };
    // At these low frequencies the expected ratio grows almost in proportion to the pitch: 440 Hz
    // is four times 110 Hz, and 0.098 is about four times 0.025.
    const Case cases[] = { { 110.0f, 0.025f }, { 440.0f, 0.098f }, { 1000.0f, 0.217f } };
    // Averaged over the hops of the last quarter second: the two level
    // trackers ripple at twice the tone's frequency, out of phase.
    const auto meanRatio = [] (const std::vector<float>& signal)
    {
        mv::PitchDetector detector;
        prepareDetector (detector, 48000.0);
        // An unsigned subtraction, so a signal has to be at least 12000 samples long. Those passed
        // in below have 24000.
        const size_t from = signal.size() - 12000;
        double sum = 0.0;
        int hops = 0;
        // The whole signal goes through the detector, and the index merely decides which hops are
        // averaged. The first half gives the level trackers time to settle.
        for (size_t i = 0; i < signal.size(); ++i)
            if (detector.processSample (signal[i]) && i >= from)
            {
                sum += detector.hfRatio;
                ++hops;
            }
        return (float) (sum / hops);
    };

    for (const auto& c : cases)
        EXPECT_NEAR (meanRatio (sine (c.hz, 0.5f, samplesIn (0.5, 48000.0), 48000.0)), c.expected, 0.04f * c.expected)
            << c.hz << " Hz";

    const float noiseRatio = meanRatio (whiteNoise (0.3f, samplesIn (0.5, 48000.0), 3));
    EXPECT_GT (noiseRatio, 0.6f);
    EXPECT_LE (noiseRatio, 4.0f);
}

//==============================================================================
TEST (RangeAndQuality, EveryRangeSearchesTheLagsOfItsBandAtEachRate)
{
    struct Case
    {
        double rate;
        int range, minLag, maxLag;
    };
    const std::vector<Case> cases = {
        { 44100, 0, 29, 802 },
        { 44100, 1, 110, 802 },
        { 44100, 2, 63, 588 },
        { 44100, 3, 49, 401 },
        { 44100, 4, 31, 294 },
        { 44100, 5, 27, 233 },
        { 48000, 0, 32, 873 },
        { 48000, 1, 120, 873 },
        { 48000, 2, 68, 640 },
        { 48000, 3, 53, 437 },
        { 48000, 4, 34, 320 },
        { 48000, 5, 30, 253 },
        // Analysed at 48 kHz, every second sample.
        { 96000, 0, 32, 873 },
        { 96000, 1, 120, 873 },
        { 96000, 2, 68, 640 },
        { 96000, 3, 53, 437 },
        { 96000, 4, 34, 320 },
        { 96000, 5, 30, 253 },
        // Any other index searches the "Wide" band.
        { 48000, -1, 32, 873 },
        { 48000, 6, 32, 873 },
        { 48000, 99, 32, 873 },
    };

    // One detector serves all the cases, so each band also has to replace the one before it
    // completely.
    mv::PitchDetector detector;
    double preparedRate = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, range " + std::to_string (c.range));
        // Prepares again just when the rate changes, so most cases test setBand on a detector that
        // is already running at that rate.
        if (c.rate != preparedRate)
        {
            detector.prepare (c.rate);
            preparedRate = c.rate;
        }
        const auto band = mv::bandForRange (c.range);
        detector.setBand (band.lowHz, band.highHz);
        EXPECT_EQ (detector.minLag, c.minLag);
        EXPECT_EQ (detector.maxLag, c.maxLag);
        // Keeps at least three periods of the lowest pitch inside the window. The longest lag in
        // the table, 873, is well below 4096 / 3 = 1365.
        EXPECT_LE (detector.maxLag, detector.windowSize / 3);
    }
}

TEST (RangeAndQuality, TheWindowHoldsAbout3Point5PeriodsOf50HzAndPreparingAgainResizesIt)
{
    // The shortest lag is rounded down and the longest up, so the band's ends stay inside the
    // search: at 44100 Hz, 44100 / 1000 = 44.1 gives 44 and 44100 / 65 = 678.5 gives 679. The
    // window is the power of two above 3.5 periods of 50 Hz: 3360 samples at 48 kHz become 4096,
    // and 1544 at 22050 Hz become 2048.
    struct Case
    {
        double rate;
        int decimation;
        int window, minLag, maxLag; // in analysis samples, with the default 65 Hz to 1000 Hz band
    };
    // Above 64 kHz the analysis takes every second sample, above 128 kHz every fourth.
    const Case cases[] = { { 22050, 1, 2048, 22, 340 }, { 44100, 1, 4096, 44, 679 }, { 48000, 1, 4096, 48, 739 },
                           { 88200, 2, 4096, 44, 679 }, { 96000, 2, 4096, 48, 739 }, { 192000, 4, 4096, 48, 739 },
                           { 44100, 1, 4096, 44, 679 } };

    // One detector prepared again and again, as a host changes device rate.
    mv::PitchDetector detector;
    // The list goes up and down in rate and comes back to 44100 Hz at the end, so the result must
    // depend on the new rate alone and not on what was prepared before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        detector.prepare (c.rate);
        EXPECT_EQ (detector.decimation, c.decimation);
        EXPECT_EQ (detector.windowSize, c.window);
        // The hop is counted in analysis samples like the window, so it remains 128 when the input
        // is decimated.
        EXPECT_EQ (detector.hopSize, 128);
        EXPECT_EQ (detector.minLag, c.minLag);
        EXPECT_EQ (detector.maxLag, c.maxLag);
        // The ring has to follow the window exactly, also when it grows from 2048 to 4096 after
        // the first case.
        EXPECT_EQ ((int) detector.analysisRing.size(), c.window);
    }
}

TEST (RangeAndQuality, EveryQualitySetsItsHopAndMedianAndOtherIndicesTakeTheNearestEnd)
{
    struct Case
    {
        int index, hop;
        bool median;
    };
    // An index outside 0 to 2 is clamped, so -3 acts as 0 and 7 as 2. This differs from the range
    // index, where a value outside the list falls back to range 0.
    const Case cases[] = { { -3, 256, false }, { 0, 256, false }, { 1, 128, true }, { 2, 64, true }, { 7, 64, true } };
    for (const auto& c : cases)
    {
        const auto setting = mv::settingForQuality (c.index);
        EXPECT_EQ (setting.hopSize, c.hop) << c.index;
        EXPECT_EQ (setting.medianEnabled, c.median) << c.index;
    }
}

namespace
{
/** The detector state that lives on across range and quality changes. */
struct RunningState
{
    // A copy of the samples, not a reference, so the snapshot keeps its contents while the
    // detector goes on.
    std::vector<float> ring;
    std::array<float, 3> history;
    int historyCount, hopCounter, writePos;
    // Holds the six filter and level states in the order given by the constructor, as an array so
    // that one std::equal compares them all.
    float filters[6];
    float period;
    bool voiced;

    explicit RunningState (const mv::PitchDetector& d)
        : ring (d.analysisRing),
          history (d.periodHistory),
          historyCount (d.historyCount),
          hopCounter (d.hopCounter),
          writePos (d.writePos),
          filters { d.highPassState,   d.lowPassState1,     d.lowPassState2,
                    d.meanSquareState, d.hfMeanSquareState, d.splitState },
          period (d.detectedPeriod),
          voiced (d.voiced)
    {
    }

    // Compares floats exactly on purpose: a setting that must not touch the signal state has no
    // reason to change a single bit. A NaN in either snapshot would make the two unequal.
    bool operator== (const RunningState& o) const
    {
        return ring == o.ring && history == o.history && historyCount == o.historyCount && hopCounter == o.hopCounter &&
               writePos == o.writePos &&
               std::equal (std::begin (filters), std::end (filters), std::begin (o.filters)) && period == o.period &&
               voiced == o.voiced;
    }
};
} // namespace

TEST (RangeAndQuality, SwitchingChangesOnlyTheSearchAndTheHopNeverTheSignalState)
{
    const auto sung = voice::sing ({ { 0.05, 0.5, 57.0f, 10.0f } },
                                   voice::voiceOf (voice::Register::low, voice::Vowel::a, 48000.0), 0.5);
    mv::PitchDetector detector;
    prepareDetector (detector, 48000.0, { 0, 1 });
    // Written as i + 1000 < size because size - 1000 would wrap around for a signal shorter than
    // that. The last 1000 samples are left out.
    for (size_t i = 0; i + 1000 < sung.samples.size(); ++i)
        detector.processSample (sung.samples[i]);
    // Makes sure there is something to lose: a voice in progress and a median history that has
    // filled up. On an empty state the comparisons below would prove little.
    ASSERT_TRUE (detector.voiced);
    ASSERT_GT (detector.historyCount, 3);
    const RunningState before (detector);

    // "Wide" + "Balanced" to "Tenor" + "Fast", then to "Low Latency" + "Precise".
    const auto tenor = mv::bandForRange (2);
    detector.setBand (tenor.lowHz, tenor.highHz);
    detector.setQuality (256, false);
    EXPECT_EQ (detector.minLag, 68);
    EXPECT_EQ (detector.maxLag, 640);
    EXPECT_EQ (detector.hopSize, 256);
    EXPECT_FALSE (detector.medianEnabled);
    // Switching the median off must also leave its history in place, as the snapshot includes both
    // the estimates and their count.
    EXPECT_TRUE (RunningState (detector) == before);

    const auto lowLatency = mv::bandForRange (5);
    detector.setBand (lowLatency.lowHz, lowLatency.highHz);
    detector.setQuality (64, true);
    EXPECT_EQ (detector.minLag, 30);
    EXPECT_EQ (detector.maxLag, 253);
    // Still compared with the first snapshot, so the two switches together must have changed
    // nothing.
    EXPECT_TRUE (RunningState (detector) == before);

    // A band within 0.01 Hz of the current one at both ends changes nothing.
    detector.setBand (lowLatency.lowHz + 0.009f, lowLatency.highHz - 0.009f);
    EXPECT_EQ (detector.bandLowHz, lowLatency.lowHz);
    EXPECT_EQ (detector.bandHighHz, lowLatency.highHz);
    // One end beyond the tolerance is enough for the new band to be taken: the low end is the same
    // as before, and the high end moves by 0.02 Hz.
    detector.setBand (lowLatency.lowHz, lowLatency.highHz - 0.02f);
    EXPECT_EQ (detector.bandHighHz, lowLatency.highHz - 0.02f);
}

TEST (RangeAndQuality, AShorterHopTakesEffectAtTheNextSample)
{
    mv::PitchDetector detector;
    prepareDetector (detector, 48000.0, { 0, 0 }); // "Fast": every 256 samples
    const auto tone = sine (220.0f, 0.3f, samplesIn (0.1, 48000.0), 48000.0);
    size_t i = 0;
    // Runs up to the end of the first hop, where the hop counter starts again. That aligns the 200
    // samples counted next. The tone has 4800 samples, which leaves room for all the steps below.
    while (! detector.processSample (tone[i++]))
    {
    }
    for (int k = 0; k < 200; ++k)
        ASSERT_FALSE (detector.processSample (tone[i++]));

    detector.setQuality (64, true); // the counter already stands at 200
    // The next sample brings the count to 201, already past the new hop of 64, so the hop ends at
    // once instead of waiting for the counter to meet 64 exactly.
    EXPECT_TRUE (detector.processSample (tone[i++]));
    // The counter restarts from zero after the late hop. The surplus of 137 is not carried over,
    // so the next result comes a full 64 samples later.
    for (int k = 0; k < 63; ++k)
        ASSERT_FALSE (detector.processSample (tone[i++]));
    EXPECT_TRUE (detector.processSample (tone[i++]));
}

TEST (RangeAndQuality, ABandThatIsNotPositiveAndFiniteIsIgnored)
{
    mv::PitchDetector detector;
    detector.prepare (48000.0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each pair has one bad end and one usable end, and the usable one must not be applied by
    // itself: taking the 1500 Hz from a pair would move minLag from 48 to 32.
    const std::pair<float, float> bad[] = {
        { 0.0f, 1000.0f }, { 55.0f, 0.0f }, { -55.0f, 1500.0f }, { nan, 1500.0f }, { 55.0f, inf }
    };
    for (const auto& [low, high] : bad)
    {
        detector.setBand (low, high);
        EXPECT_EQ (detector.minLag, 48);
        EXPECT_EQ (detector.maxLag, 739);
    }
}

//==============================================================================
TEST (Robustness, OneNonFiniteOrAbsurdSampleSpoilsTheVoiceNoLongerThanTheWindowHoldsIt)
{
    // A non-finite sample is heard as silence: the pitch never moves. An
    // absurd finite one is clamped to +30 dBFS, a loud click, after which the
    // voice is back once the window has let go of it (the octave lock may then
    // stay on a subharmonic of a pure tone, which fits the click's window too).
    struct Case
    {
        float value;
        bool pitchHeld;
    };
    const Case cases[] = { { std::numeric_limits<float>::quiet_NaN(), true },
                           { std::numeric_limits<float>::infinity(), true },
                           { -std::numeric_limits<float>::infinity(), true },
                           { 1e30f, false },
                           { -3.0e38f, false } };
    constexpr double sampleRate = 48000.0;
    const auto tone = sine (220.0f, 0.3f, samplesIn (0.8, sampleRate), sampleRate);
    // Sample 14400, by which time the window has long been full of steady tone, so the hops before
    // it serve as a check of the undisturbed state.
    const size_t spoiled = (size_t) (0.3 * sampleRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        mv::PitchDetector detector;
        prepareDetector (detector, sampleRate);
        // The window, plus 10 ms for the front end's filters to let go of it.
        const size_t margin = (size_t) detector.windowSize + 480;
        // 14400 + 4096 + 480 = 18976. The tone goes on to sample 38400, so the recovery is checked
        // over many hops.
        const size_t recovered = spoiled + margin;
        for (size_t i = 0; i < tone.size(); ++i)
        {
            if (! detector.processSample (i == spoiled ? c.value : tone[i]))
                continue;
            // Checked at each hop, including those that contain the bad sample: the published
            // values have to stay finite even while the pitch itself may be wrong.
            for (float v :
                 { detector.level, detector.hfRatio, detector.clarity, detector.detectedHz, detector.detectedPeriod })
                ASSERT_TRUE (std::isfinite (v)) << "at sample " << i;
            // Hops before the first full window are not judged. After that a voice is required
            // everywhere, except between the bad sample and the recovery in the cases where the
            // click is really heard.
            if (i >= margin && (i < spoiled || i >= recovered || c.pitchHeld))
            {
                ASSERT_TRUE (detector.voiced) << "at sample " << i;
                if (i < spoiled || c.pitchHeld)
                {
                    ASSERT_NEAR (centsBetween (detector.detectedHz, 220.0f), 0.0f, 2.0f) << "at sample " << i;
                }
            }
        }
        // A NaN in a running filter state would stay there, since arithmetic on NaN gives NaN
        // again. The states are therefore checked at the end as well as the published values.
        for (float state : { detector.highPassState, detector.lowPassState1, detector.lowPassState2,
                             detector.meanSquareState, detector.hfMeanSquareState, detector.splitState })
            EXPECT_TRUE (std::isfinite (state));
    }
}

TEST (Robustness, ADetectorNotYetPreparedIgnoresInput)
{
    mv::PitchDetector detector;
    // Covers many samples, as a hop counter that ran without preparation might get by for the
    // first few.
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE (detector.processSample (0.5f));
    EXPECT_FALSE (detector.voiced);
    EXPECT_EQ (detector.detectedHz, 0.0f);
}

TEST (Robustness, ControlsThatAreNotFiniteAreIgnoredAndTheOthersClamped)
{
    mv::PitchDetector detector;
    // The gate is given in dB and stored as a linear level: 10^(-40 / 20) = 0.01. The detector is
    // not prepared here, so thresholds can be set before a sample rate is known.
    detector.setThresholds (0.7f, -40.0f, 0.5f);
    EXPECT_FLOAT_EQ (detector.clarityThreshold, 0.7f);
    EXPECT_FLOAT_EQ (detector.gateLevel, 0.01f);
    EXPECT_FLOAT_EQ (detector.octaveBias, 0.5f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    detector.setThresholds (nan, nan, nan);
    EXPECT_FLOAT_EQ (detector.clarityThreshold, 0.7f);
    EXPECT_FLOAT_EQ (detector.gateLevel, 0.01f);
    EXPECT_FLOAT_EQ (detector.octaveBias, 0.5f);

    // Below and above their ranges the values stop at the limits: clarity at 0.05 and 0.99, the
    // gate at -90 dB and 0 dB, the octave bias at 0 and 2.
    detector.setThresholds (0.0f, -200.0f, -1.0f);
    EXPECT_FLOAT_EQ (detector.clarityThreshold, 0.05f);
    EXPECT_NEAR (detector.gateLevel, 3.1623e-5f, 1e-8f); // -90 dB
    EXPECT_FLOAT_EQ (detector.octaveBias, 0.0f);

    detector.setThresholds (1.5f, 12.0f, 5.0f);
    EXPECT_FLOAT_EQ (detector.clarityThreshold, 0.99f);
    EXPECT_FLOAT_EQ (detector.gateLevel, 1.0f);
    EXPECT_FLOAT_EQ (detector.octaveBias, 2.0f);
}

//==============================================================================
// Accuracy on the synthetic singer, whose true pitch is known sample by sample.
namespace
{
// Raw counts from which the shares are worked out on demand. Each voiced hop that judge accepts is
// either judged or transitional, so voicedHops is the sum of the two, and settledErrors has one
// entry for each hop in settledVoiced.
struct Accuracy
{
    int voicedHops = 0;
    int judgedHops = 0;          // voiced hops whose window is at least half one sung note
    int grossErrors = 0;         // judged hops more than 50 cents from every pitch of that note in the window
    int transitionalHops = 0;    // voiced hops with no note filling half their window
    int transitionalFarHops = 0; // ... more than 50 cents from every pitch sung in it
    int settledHops = 0;         // hops whose whole window lies inside one sung note
    // Counts settled hops that are voiced and within 50 cents. A settled hop heard an octave off
    // therefore lowers voicedShare in the same way as a missed one.
    int settledVoiced = 0;
    std::vector<float> settledErrors; // |cents| of the settled voiced hops without a gross error

    // Without judged hops this gives 0, which would pass an upper bound. A test that relies on it
    // also needs a lower bound on judgedHops or on voicedShare.
    float grossShare() const { return judgedHops == 0 ? 0.0f : (float) grossErrors / (float) judgedHops; }
    float voicedShare() const { return settledHops == 0 ? 0.0f : (float) settledVoiced / (float) settledHops; }
    float medianCents() const { return settledErrors.empty() ? 0.0f : median (settledErrors); }

    // Adds up counts and error lists rather than averaging shares, so each hop weighs the same: 1
    // error in 10 hops and none in 90 give 1 %, not 5 %.
    void add (const Accuracy& o)
    {
        voicedHops += o.voicedHops;
        judgedHops += o.judgedHops;
        grossErrors += o.grossErrors;
        transitionalHops += o.transitionalHops;
        transitionalFarHops += o.transitionalFarHops;
        settledHops += o.settledHops;
        settledVoiced += o.settledVoiced;
        settledErrors.insert (settledErrors.end(), o.settledErrors.begin(), o.settledErrors.end());
    }

    void print (const std::string& what) const
    {
        std::printf ("[ figures  ] %-40s %5d voiced hops: %5.2f %% off by > 50 ct, median %.2f ct, %5.1f %% of settled "
                     "hops voiced;"
                     " %d transitional, %d of them off\n",
                     what.c_str(), voicedHops, 100.0f * grossShare(), medianCents(), 100.0f * voicedShare(),
                     transitionalHops, transitionalFarHops);
    }
};

/** Judges every hop against the pitch sung inside the window it looked at:
    the note filling most of the window is the truth, when it fills at least
    half of it; the log-mean pitch over the window is the reference for the
    fine error once the window lies wholly inside one note. */
Accuracy judge (const analysis::PitchTrack& track, const voice::Rendering& sung)
{
    constexpr float grossCents = 50.0f;
    Accuracy a;
    for (const auto& hop : track.hops)
    {
        // The window the hop looked at: a few periods once a voice is
        // followed, the whole ring otherwise (and for a gated hop).
        const auto window = (size_t) (hop.windowLength > 0 ? hop.windowLength : track.windowSize);
        // One past the last sample, so the window is the half-open span from start to end. With
        // the last sample at 9999 and a window of 4096, it runs from 5904 up to 10000.
        const auto end = (size_t) (hop.windowLength > 0 ? hop.windowEnd : hop.sampleIndex) + 1;
        // Such a window would begin before the first sample, and the unsigned subtraction below
        // would wrap around. These hops enter none of the counts.
        if (end < window)
            continue;
        const size_t start = end - window;

        // The notes sung in the window and how much of it each fills.
        float notes[4] = {};
        size_t counts[4] = {};
        int noteCount = 0;
        double logSum = 0.0;
        for (size_t j = start; j < end; ++j)
        {
            if (sung.trueHz[j] <= 0.0f)
                continue;
            logSum += std::log2 ((double) sung.trueHz[j]);
            int k = 0;
            // Looks the note up by value, so k ends either at its place in the list or at
            // noteCount when it is new. Two neighbouring notes of the same target share one entry.
            while (k < noteCount && notes[k] != sung.targetNote[j])
                ++k;
            // A fifth note in one window finds no place and is not counted. Its pitch still goes
            // into logSum, which does no harm because that sum is used for windows with a single
            // note.
            if (k == noteCount && noteCount < 4)
                notes[noteCount++] = sung.targetNote[j];
            if (k < 4)
                ++counts[k];
        }
        // On a tie max_element returns the first, so when two notes fill 2048 samples each of a
        // 4096 window, the one sung first is the truth. Without any note this is 0, and the
        // noteCount test below rejects it.
        const int dominant = (int) (std::max_element (counts, counts + 4) - counts);
        // The count must equal the whole window, so a single note with some silence around it is
        // not settled.
        const bool settled = noteCount == 1 && counts[0] == window;
        const bool judged = noteCount > 0 && 2 * counts[dominant] >= window;

        // Comes before the test for voicing, so that hops where the detector missed the note are
        // part of the total that voicedShare divides by.
        if (settled)
            ++a.settledHops;
        if (! hop.voiced)
            continue;
        ++a.voicedHops;

        // Infinity stays in place when no pitch was sung in the window, so a hop voiced over
        // silence ends up among the transitional hops that are far off.
        float nearestInNote = std::numeric_limits<float>::infinity(), nearestAny = nearestInNote;
        for (size_t j = start; j < end; j += 2)
            if (sung.trueHz[j] > 0.0f)
            {
                // The distance is taken to the nearest pitch in the window rather than to its
                // average, so during a glide or vibrato a hop is right if it matches what was sung
                // at some moment of the window.
                const float cents = std::abs (centsBetween (hop.hz, sung.trueHz[j]));
                nearestAny = std::min (nearestAny, cents);
                if (noteCount > 0 && sung.targetNote[j] == notes[dominant])
                    nearestInNote = std::min (nearestInNote, cents);
            }

        if (! judged)
        {
            ++a.transitionalHops;
            if (nearestAny > grossCents)
                ++a.transitionalFarHops;
            continue;
        }

        ++a.judgedHops;
        // A gross error ends the work on this hop, so an octave slip of 1200 cents does not reach
        // the list from which the median fine error is taken.
        if (nearestInNote > grossCents)
        {
            ++a.grossErrors;
            continue;
        }
        if (settled)
        {
            ++a.settledVoiced;
            // The geometric mean of the pitch, which is the mean in cents. Dividing by window is
            // right because a settled window has contributed one logarithm for each of its
            // samples.
            const auto meanHz = (float) std::exp2 (logSum / (double) window);
            a.settledErrors.push_back (std::abs (centsBetween (hop.hz, meanHz)));
        }
    }
    return a;
}

// singPhrases takes its vowels from the front of this list, so Phrases::vowels must not exceed the
// five entries.
constexpr voice::Vowel allVowels[] = { voice::Vowel::a, voice::Vowel::e, voice::Vowel::i, voice::Vowel::o,
                                       voice::Vowel::u };

enum class Singing
{
    detached, // notes separated by breaths of 0.3 s
    legato    // notes joined by 40 ms glides
};

struct Phrases
{
    voice::Register reg = voice::Register::low;
    double sampleRate = 48000.0;
    float lowestHz = 0.0f, highestHz = 0.0f; // 0: the register's own span
    Singing singing = Singing::detached;
    bool natural = false; // vibrato, jitter, shimmer and breath
    int vowels = 5, notesPerPhrase = 6;
};

/** Phrases sung by one register, one per vowel. */
std::vector<voice::Rendering> singPhrases (const Phrases& p)
{
    const auto span = voice::spanOf (p.reg);
    const float lowest = p.lowestHz > 0.0f ? p.lowestHz : span.lowestHz;
    const float highest = p.highestHz > 0.0f ? p.highestHz : span.highestHz;

    std::vector<voice::Rendering> phrases;
    for (int v = 0; v < p.vowels; ++v)
    {
        // Fixed seeds make each run sing the same phrases. They step by 17 per vowel, giving 100
        // to 168 for the low register and 1100 to 1168 for the high one, so no two voices share a
        // seed.
        const auto seed = (std::uint32_t) (100 + 17 * v + (p.reg == voice::Register::high ? 1000 : 0));
        auto voiceSettings = voice::voiceOf (p.reg, allVowels[v], p.sampleRate, seed);
        if (p.natural)
        {
            voiceSettings.vibratoRateHz = 5.5f;
            voiceSettings.vibratoDepthCents = 40.0f;
            voiceSettings.jitter = 0.003f;
            voiceSettings.shimmer = 0.04f;
            voiceSettings.breath = 0.02f;
        }
        // Glide and pause go together: legato has 40 ms glides and no pause, detached has no glide
        // and a pause of 0.3 s.
        const bool legato = p.singing == Singing::legato;
        voiceSettings.glideSeconds = legato ? 0.04 : 0.0;
        auto notes = voice::randomPhrase (lowest, highest, p.notesPerPhrase, seed, 0.45, legato ? 0.0 : 0.3);
        if (legato)
            for (auto& n : notes)
                n.start += 0.2;
        phrases.push_back (voice::sing (notes, voiceSettings));
    }
    return phrases;
}

/** The accuracy of the detector with the given choices on phrases already sung. */
Accuracy measureSung (const std::vector<voice::Rendering>& phrases, double sampleRate,
                      const analysis::PitchMeasureSettings& settings)
{
    // Each phrase is judged against its own rendering before the counts are pooled. The sample
    // rate passed in must be the one the phrases were sung at, as judge uses the hop positions to
    // index the rendering.
    Accuracy total;
    for (const auto& sung : phrases)
        total.add (judge (analysis::measurePitch (sung.samples, sampleRate, settings), sung));
    return total;
}

/** Phrases sung by one register, one per vowel, measured with the given choices. */
Accuracy measurePhrases (const Phrases& p, const analysis::PitchMeasureSettings& settings)
{
    return measureSung (singPhrases (p), p.sampleRate, settings);
}

// Indexed by the range and quality numbers of the detector, so the order here has to follow
// bandForRange and settingForQuality for the messages to name the right setting.
const char* const rangeNames[] = { "Wide", "Bass", "Tenor", "Alto", "Soprano", "Low Latency" };
const char* const qualityNames[] = { "Fast", "Balanced", "Precise" };

std::string describe (const Phrases& p)
{
    return std::string (p.natural ? "natural " : "clean ") + (p.reg == voice::Register::low ? "low " : "high ") +
           (p.singing == Singing::legato ? "legato " : "detached ") + std::to_string ((int) p.sampleRate);
}
} // namespace

TEST (PitchAccuracy, CleanSungVowelsAreHeardWithinCentsAtTheDefaultChoices)
{
    // A steady note is measured to a fraction of a cent. What goes wrong
    // goes wrong by whole octaves: a note whose second harmonic sits on the
    // first formant can be heard an octave up (its half-period match is
    // within 90 % of the best), and in legato the mixed window of a note
    // change can be heard an octave off for a few hops. The bounds on those
    // shares are the measured ones with some room.
    struct Case
    {
        Singing singing;
        float maxGrossShare, minVoicedShare;
    };
    for (const auto& c : { Case { Singing::detached, 0.04f, 0.95f }, Case { Singing::legato, 0.07f, 0.95f } })
        for (double rate : { 44100.0, 48000.0 })
            for (auto reg : { voice::Register::low, voice::Register::high })
            {
                Phrases p;
                p.reg = reg;
                p.sampleRate = rate;
                p.singing = c.singing;
                const auto a = measurePhrases (p, {});
                SCOPED_TRACE (describe (p));
                a.print (describe (p));

                // Guards the two upper bounds that follow, which would also hold if hardly a hop
                // had been judged.
                EXPECT_GT (a.judgedHops, 1000);
                EXPECT_LE (a.grossShare(), c.maxGrossShare);
                EXPECT_LT (a.medianCents(), 5.0f);
                EXPECT_GT (a.voicedShare(), c.minVoicedShare);
            }
}

TEST (PitchAccuracy, SilenceAndNoiseAreNeverVoiced)
{
    struct Case
    {
        const char* what;
        std::vector<float> signal;
    };
    for (double rate : { 44100.0, 48000.0 })
    {
        // Each signal lasts one second and goes through all six ranges, as a band with short lags
        // can find chance matches in noise that another band would not.
        const std::vector<Case> cases = { { "silence", std::vector<float> ((size_t) rate, 0.0f) },
                                          { "white noise at -10 dBFS", whiteNoise (0.55f, samplesIn (1.0, rate), 11) },
                                          { "white noise at -40 dBFS",
                                            whiteNoise (0.017f, samplesIn (1.0, rate), 12) } };
        for (const auto& c : cases)
            for (int range = 0; range < 6; ++range)
            {
                analysis::PitchMeasureSettings settings;
                settings.range = range;
                const auto track = analysis::measurePitch (c.signal, rate, settings);
                const auto voiced =
                    std::count_if (track.hops.begin(), track.hops.end(), [] (const auto& h) { return h.voiced; });
                EXPECT_EQ (voiced, 0) << c.what << " at " << rate << " Hz, range " << rangeNames[range];
            }
    }
}

TEST (PitchAccuracy, EveryRangeAndQualityFollowsVoicesInsideItsBand)
{
    for (double rate : { 44100.0, 48000.0 })
        for (int range = 0; range < 6; ++range)
        {
            // Each register sung once inside the band (a semitone above its
            // lowest pitch and below 90 % of its highest), then measured at
            // every quality.
            const auto band = mv::bandForRange (range);
            // Sung outside the quality loop, so the three qualities hear identical phrases and a
            // difference between their figures comes from the setting alone.
            std::vector<voice::Rendering> phrases;
            for (auto reg : { voice::Register::low, voice::Register::high })
            {
                const auto span = voice::spanOf (reg);
                Phrases p;
                p.reg = reg;
                p.sampleRate = rate;
                p.lowestHz = std::max (span.lowestHz, band.lowHz * 1.06f);
                p.highestHz = std::min (span.highestHz, band.highHz * 0.9f);
                p.vowels = 3;
                p.notesPerPhrase = 5;
                // A register takes part when at least a ratio of 1.3, about four and a half
                // semitones, is left inside the band. Narrower or empty overlaps are skipped,
                // since randomPhrase needs a span to choose its notes from.
                if (p.highestHz >= p.lowestHz * 1.3f)
                    for (auto& sung : singPhrases (p))
                        phrases.push_back (std::move (sung));
            }

            for (int quality = 0; quality < 3; ++quality)
            {
                analysis::PitchMeasureSettings settings;
                settings.range = range;
                settings.quality = quality;
                const Accuracy a = measureSung (phrases, rate, settings);

                const auto what =
                    std::string (rangeNames[range]) + ", " + qualityNames[quality] + ", " + std::to_string ((int) rate);
                SCOPED_TRACE (what);
                a.print (what);
                // Shows that at least one register really was sung in this band. The bound is
                // lower than in the default test because there are fewer phrases and the longest
                // hop gives fewer results.
                EXPECT_GT (a.judgedHops, 200);
                EXPECT_LE (a.grossShare(), 0.04f);
                EXPECT_LT (a.medianCents(), 5.0f);
                EXPECT_GT (a.voicedShare(), 0.95f);
            }
        }
}

TEST (PitchAccuracy, ANaturalVoiceWithVibratoJitterAndBreathIsStillFollowed)
{
    for (auto singing : { Singing::detached, Singing::legato })
        for (auto reg : { voice::Register::low, voice::Register::high })
        {
            Phrases p;
            p.reg = reg;
            p.singing = singing;
            p.natural = true;
            const auto a = measurePhrases (p, {});
            SCOPED_TRACE (describe (p));
            a.print (describe (p));
            // The bounds are looser than for clean voices, where the shares are 0.04 detached and
            // 0.07 legato. The bound on voicedShare also catches a run without any settled hops,
            // as the share is then 0.
            EXPECT_LE (a.grossShare(), singing == Singing::legato ? 0.10f : 0.05f);
            EXPECT_LT (a.medianCents(), 10.0f);
            EXPECT_GT (a.voicedShare(), 0.85f);
        }
}
