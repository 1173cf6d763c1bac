#include <gtest/gtest.h>

#include "dsp/EpochPsola.h"
#include "testkit/Measure.h"
#include "testkit/SyntheticSpeech.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

struct Controls
{
    float period = 200.0f;
    float pitchRatio = 1.0f;
    float formantRatio = 1.0f;
};

std::vector<float> shift (mv::EpochPsola& shifter, const std::vector<float>& input, Controls c)
{
    std::vector<float> out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = shifter.process (input[i], c.period, c.pitchRatio, c.formantRatio);
    return out;
}

/** A buzzy periodic tone, pulse-like as a voice is: ten harmonics of falling
    strength, peak near 0.5. */
std::vector<float> buzz (int length, int periodSamples)
{
    std::vector<float> s ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::cos (6.283185307179586 * h * (i % periodSamples) / periodSamples) / h;
        s[(size_t) i] = (float) (0.17 * v);
    }
    return s;
}

std::vector<float> sungVowel (double rate, float midiNote, double seconds)
{
    voice::Settings settings;
    settings.sampleRate = rate;
    return voice::sing ({ { 0.0, seconds, midiNote, 0.0f } }, settings, seconds).samples;
}

using analysis::rms;

/** Period in samples of the stretch [from, to) by normalised autocorrelation:
    the shortest lag that comes close to the best match, refined between samples. */
double measurePeriod (const std::vector<float>& s, size_t from, size_t to, int minLag, int maxLag)
{
    const auto n = (to - from) - (size_t) maxLag - 1;
    std::vector<double> score ((size_t) maxLag + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double cross = 0.0, a = 0.0, b = 0.0;
        for (size_t i = from; i < from + n; ++i)
        {
            cross += (double) s[i] * s[i + (size_t) lag];
            a += (double) s[i] * s[i];
            b += (double) s[i + (size_t) lag] * s[i + (size_t) lag];
        }
        score[(size_t) lag] = cross / std::sqrt (a * b + 1e-30);
    }

    const double best = *std::max_element (score.begin() + minLag, score.begin() + maxLag + 1);
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double l = score[(size_t) lag - 1], c = score[(size_t) lag], r = score[(size_t) lag + 1];
        if (c >= 0.95 * best && c >= l && c >= r)
        {
            const double bend = l - 2.0 * c + r;
            return lag + (bend < 0.0 ? 0.5 * (l - r) / bend : 0.0);
        }
    }
    return 0.0;
}

} // namespace

TEST (EpochPsola, AtUnityRatioTheInputComesOutUnchangedExactlyTheLookaheadLate)
{
    // A tone whose period is a whole number of samples, and a sung vowel whose
    // period is not and wanders: at unity nothing may move, not even by a
    // fraction of a period. What is left is rounding in the windows' sum.
    struct Case
    {
        double rate;
        int periodSamples;
        float midiNote;
        float tolerance;
    };
    for (const auto c :
         { Case { 44100.0, 200, 0.0f, 1e-4f }, Case { 48000.0, 160, 0.0f, 1e-4f }, Case { 96000.0, 437, 0.0f, 1e-4f },
           Case { 44100.0, 0, 55.3f, 0.01f }, Case { 48000.0, 0, 67.6f, 0.01f } })
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.midiNote);
        mv::EpochPsola shifter;
        shifter.prepare (c.rate);
        const auto in = c.periodSamples > 0 ? buzz (12000, c.periodSamples) : sungVowel (c.rate, c.midiNote, 0.5);
        const float period = c.periodSamples > 0
                                 ? (float) c.periodSamples
                                 : (float) (c.rate / (440.0 * std::exp2 ((c.midiNote - 69.0f) / 12.0f)));
        const auto out = shift (shifter, in, { period, 1.0f, 1.0f });
        const auto lookahead = (size_t) shifter.getLookahead();

        const size_t from = lookahead + 6 * (size_t) period;
        double error = 0.0, peak = 0.0;
        for (size_t i = from; i < out.size(); ++i)
        {
            error = std::max (error, (double) std::abs (out[i] - in[i - lookahead]));
            peak = std::max (peak, (double) std::abs (in[i - lookahead]));
        }
        EXPECT_LT (error, c.tolerance * std::max (peak, 1.0));
    }
}

TEST (EpochPsola, BeyondACentFromUnityGrainsStartOnEpochs)
{
    // Ten cents up: the grains come from the epochs, so the period shrinks as
    // asked instead of the input passing through unchanged.
    mv::EpochPsola shifter;
    shifter.prepare (48000.0);
    const auto in = buzz (48000, 200);
    const float ratio = std::exp2 (10.0f / 1200.0f);
    const auto out = shift (shifter, in, { 200.0f, ratio, 1.0f });
    EXPECT_NEAR (measurePeriod (out, 8000, 40000, 150, 260), 200.0 / ratio, 0.1);
}

TEST (EpochPsola, PitchRatioMovesTheOutputPeriod)
{
    // A sung vowel at 220.5 Hz, a period of 200 samples at 44.1 kHz.
    struct Case
    {
        float ratio;
        double expectedPeriod;
    };
    const float sung = 69.0f + 12.0f * std::log2 (220.5f / 440.0f);
    const auto in = sungVowel (44100.0, sung, 1.0);
    for (const auto c : { Case { 2.0f, 100.0 }, Case { 0.5f, 400.0 }, Case { 1.5f, 133.33 }, Case { 3.0f, 66.67 } })
    {
        SCOPED_TRACE (c.ratio);
        mv::EpochPsola shifter;
        shifter.prepare (44100.0);
        const auto out = shift (shifter, in, { 200.0f, c.ratio, 1.0f });
        const size_t from = 20000, to = 40000;
        const auto measured = measurePeriod (out, from, to, 40, 600);
        EXPECT_NEAR (measured, c.expectedPeriod, 0.01 * c.expectedPeriod);

        // Each grain keeps its period's pulse at full weight, as a voice sung
        // at the new pitch would; how much of its ring reaches the next pulse
        // changes with the spacing, so the level moves by a few dB.
        const auto levelDb = 20.0 * std::log10 (rms (out, from, to) / rms (in, from, to));
        EXPECT_GT (levelDb, -6.0);
        EXPECT_LT (levelDb, 3.0);
    }
}

TEST (EpochPsola, OverlapAddKeepsASteadySignalAtItsLevelAtEveryRatio)
{
    // The windows sum to one at every spacing; an octave down they leave a
    // gap between grains, which the grains' gain makes up on average.
    struct Case
    {
        float ratio;
        float ripple;
    };
    for (const auto c : { Case { 1.0f, 1e-4f }, Case { 2.0f, 1e-4f }, Case { 4.0f, 1e-4f }, Case { 0.5f, 1.0f } })
    {
        SCOPED_TRACE (c.ratio);
        mv::EpochPsola shifter;
        shifter.prepare (44100.0);
        const auto out = shift (shifter, std::vector<float> (8000, 0.25f), { 200.0f, c.ratio, 1.0f });
        const size_t from = 3000, to = 7800; // a whole number of 400-sample grains
        double mean = 0.0, deviation = 0.0;
        for (size_t i = from; i < to; ++i)
            mean += out[i];
        mean /= (double) (to - from);
        for (size_t i = from; i < to; ++i)
            deviation = std::max (deviation, std::abs (out[i] - 0.25));
        EXPECT_NEAR (mean, 0.25, 0.0025);
        EXPECT_LE (deviation, 0.25 * c.ripple);
    }
}

TEST (EpochPsola, OutOfRangeControlsActLikeTheNearestLimit)
{
    mv::EpochPsola probe;
    probe.prepare (44100.0);
    const auto longest = (float) probe.getMaxPeriod();
    const auto shortest = (float) probe.getMinPeriod();
    ASSERT_EQ (longest, 679.0f);
    ASSERT_EQ (shortest, 22.0f);

    struct Case
    {
        const char* what;
        Controls given, limit;
    };
    const Case cases[] = {
        { "pitch ratio 8 is 4", { 200.0f, 8.0f, 1.0f }, { 200.0f, 4.0f, 1.0f } },
        { "pitch ratio 0.1 is 0.25", { 200.0f, 0.1f, 1.0f }, { 200.0f, 0.25f, 1.0f } },
        { "pitch ratio -3 is 0.25", { 200.0f, -3.0f, 1.0f }, { 200.0f, 0.25f, 1.0f } },
        { "formant ratio 3 is 2", { 200.0f, 1.0f, 3.0f }, { 200.0f, 1.0f, 2.0f } },
        { "formant ratio 0.1 is 0.5", { 200.0f, 1.0f, 0.1f }, { 200.0f, 1.0f, 0.5f } },
        { "period 10000 is the longest", { 10000.0f, 1.0f, 1.0f }, { longest, 1.0f, 1.0f } },
        { "period 1 is the shortest", { 1.0f, 1.0f, 1.0f }, { shortest, 1.0f, 1.0f } },
    };

    const auto in = sungVowel (44100.0, 57.0f, 0.4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mv::EpochPsola a, b;
        a.prepare (44100.0);
        b.prepare (44100.0);
        const auto given = shift (a, in, c.given);
        const auto limit = shift (b, in, c.limit);
        EXPECT_EQ (given, limit);
        EXPECT_GT (rms (limit, limit.size() / 2, limit.size()), 0.01);
    }
}

TEST (EpochPsola, StartsSilentForTheLookaheadPlusTwoPeriods)
{
    // After the silence the first sample is the centre of the first grain,
    // read from the input near the output clock (a rising ramp shows where).
    struct Case
    {
        double rate;
        int silentCalls;
        int sourceIndex;
    };
    for (const auto c : { Case { 44100.0, 1486 + 400, 400 }, Case { 48000.0, 1606 + 436, 436 } })
    {
        SCOPED_TRACE (c.rate);
        mv::EpochPsola shifter;
        shifter.prepare (c.rate);
        std::vector<float> ramp (4000);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = 0.0005f * (float) i;
        const auto out = shift (shifter, ramp, { (float) (c.rate / 220.0), 1.0f, 1.0f });

        const auto firstSound = std::find_if (out.begin(), out.end(), [] (float v) { return v != 0.0f; });
        EXPECT_EQ (firstSound - out.begin(), c.silentCalls);
        EXPECT_GE (out[(size_t) c.silentCalls], ramp[(size_t) c.sourceIndex]);
        EXPECT_LE (out[(size_t) c.silentCalls], ramp[(size_t) c.sourceIndex + 1]);
    }
}

TEST (EpochPsola, RangeSetsTheLongestPeriodAndTheLookahead)
{
    struct Case
    {
        double rate;
        float lowestHz;
        int maxPeriod, lookahead, minPeriod;
    };
    const Case cases[] = {
        { 44100.0, 65.0f, 679, 1486, 22 }, // as prepared
        { 44100.0, 55.0f, 802, 1732, 22 },  { 44100.0, 190.0f, 233, 594, 22 }, { 48000.0, 55.0f, 873, 1874, 24 },
        { 96000.0, 55.0f, 1746, 3620, 48 }, { 44100.0, 1.0f, 4096, 8320, 22 }, // capped at an eighth of the ring
        { 6000.0, 190.0f, 32, 192, 4 }, // the shortest period never drops below 4
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, lowest " << c.lowestHz);
        mv::EpochPsola shifter;
        shifter.prepare (c.rate);
        shifter.setRange (c.lowestHz);
        EXPECT_EQ (shifter.getMaxPeriod(), c.maxPeriod);
        EXPECT_EQ (shifter.getLookahead(), c.lookahead);
        EXPECT_EQ (shifter.getMinPeriod(), c.minPeriod);
    }
}

TEST (EpochPsola, ARangeWithinAHundredthOfAHertzIsTheSameRange)
{
    // 44100 / 100 is exactly 441; anything lower rounds the longest period up to 442.
    mv::EpochPsola shifter;
    shifter.prepare (44100.0);
    shifter.setRange (100.0f);
    ASSERT_EQ (shifter.getMaxPeriod(), 441);

    shifter.setRange (99.995f);
    EXPECT_EQ (shifter.getMaxPeriod(), 441);
    EXPECT_EQ (shifter.getLookahead(), 1010);
    EXPECT_EQ (shifter.getRangeLow(), 100.0f);

    shifter.setRange (99.99f);
    EXPECT_EQ (shifter.getMaxPeriod(), 442);
    EXPECT_EQ (shifter.getLookahead(), 1012);

    shifter.setRange (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (shifter.getMaxPeriod(), 442);
}

TEST (EpochPsola, PreparingAtANewRateResizesEvenForTheSameRange)
{
    mv::EpochPsola shifter;
    shifter.prepare (48000.0);
    ASSERT_EQ (shifter.getMaxPeriod(), 739);
    shifter.prepare (44100.0);
    EXPECT_EQ (shifter.getMaxPeriod(), 679);
    EXPECT_EQ (shifter.getLookahead(), 1486);
}

TEST (EpochPsola, NonNumbersPassAsSilenceOrNeutralControls)
{
    // A run with a stretch of poison must sound exactly like one with a
    // stretch of silence (or of neutral controls) in its place.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        float input;
        Controls controls;
    };
    const Case cases[] = {
        { "NaN input", nan, {} },
        { "infinite input", inf, {} },
        { "negative infinite input", -inf, {} },
        { "NaN period", 0.0f, { nan, 1.0f, 1.0f } },
        { "NaN pitch ratio", 0.0f, { 200.0f, nan, 1.0f } },
        { "NaN formant ratio", 0.0f, { 200.0f, 1.0f, nan } },
    };

    const auto in = sungVowel (44100.0, 57.0f, 1.0);
    const size_t poisonFrom = 8000, poisonTo = 12000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mv::EpochPsola poisoned, clean;
        poisoned.prepare (44100.0);
        clean.prepare (44100.0);
        std::vector<float> heard, expected;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const bool poison = i >= poisonFrom && i < poisonTo;
            const auto x = poison ? c.input : in[i];
            const auto controls = poison ? c.controls : Controls {};
            heard.push_back (poisoned.process (x, controls.period, controls.pitchRatio, controls.formantRatio));
            expected.push_back (clean.process (poison ? 0.0f : in[i], 200.0f, 1.0f, 1.0f));
        }
        EXPECT_EQ (heard, expected);
        EXPECT_GT (rms (heard, in.size() - 10000, in.size()), 0.05);
    }
}

TEST (EpochPsola, AbsurdlyLoudInputDoesNotLeaveItSilentOrStuck)
{
    auto in = sungVowel (44100.0, 57.0f, 1.5);
    std::vector<float> reference = in;
    for (size_t i = 8000; i < 9000; ++i)
    {
        in[i] = (i % 2 == 0 ? 3.0e38f : -3.0e38f);
        reference[i] = 0.0f;
    }

    mv::EpochPsola loud, calm;
    loud.prepare (44100.0);
    calm.prepare (44100.0);
    const auto heard = shift (loud, in, {});
    const auto expected = shift (calm, reference, {});

    EXPECT_TRUE (std::all_of (heard.begin(), heard.end(), [] (float v) { return std::isfinite (v); }));

    // Once the loud stretch has left the epoch filter and the grains, the
    // voice is back at its pitch and level (the epochs may have settled on
    // another point of the period, so the samples need not match).
    const size_t from = 9000 + 4 * 1486, to = 60000;
    EXPECT_NEAR (measurePeriod (heard, from, to, 100, 300), measurePeriod (expected, from, to, 100, 300), 0.5);
    EXPECT_NEAR (20.0 * std::log10 (rms (heard, from, to) / rms (expected, from, to)), 0.0, 1.0);
}

TEST (EpochPsola, ASoundThatEndsLeavesNoEchoARingLater)
{
    // The first grain reaches back behind the output clock; nothing of it may
    // come round when the 32768-sample ring wraps.
    auto in = sungVowel (44100.0, 57.0f, 0.12);
    in.resize (50000, 0.0f);
    mv::EpochPsola shifter;
    shifter.prepare (44100.0);
    const auto out = shift (shifter, in, { 200.0f, 1.0f, 1.0f });

    const auto soundEnds = (size_t) (0.12 * 44100.0) + (size_t) shifter.getLookahead() + 3 * 200;
    EXPECT_GT (rms (out, 2500, soundEnds - 600), 0.05);
    const auto echo = std::find_if (out.begin() + (long) soundEnds, out.end(), [] (float v) { return v != 0.0f; });
    EXPECT_EQ (echo, out.end()) << "sound at " << (echo - out.begin());
}

namespace
{

/** A natural vowel: the register's formants, a steady pitch with a singer's
    jitter, shimmer and breath (harmonicity near 20 to 25 dB), seeded. */
voice::Rendering naturalVowel (voice::Register reg, double rate, const std::vector<float>& midiNotes,
                               double noteSeconds)
{
    auto settings = voice::voiceOf (reg, voice::Vowel::a, rate, 11);
    settings.jitter = 0.004f;
    settings.shimmer = 0.04f;
    settings.breath = 0.03f;
    std::vector<voice::Note> notes;
    for (size_t k = 0; k < midiNotes.size(); ++k)
        notes.push_back ({ 0.05 + (double) k * (noteSeconds + 0.1), noteSeconds, midiNotes[k], 0.0f });
    return voice::sing (notes, settings);
}

/** Harmonicity in dB of [from, to) at a period known in advance: the
    normalised autocorrelation's peak within a sample of it, refined between
    lags by a parabola, as harmonics-to-noise ratio. */
double harmonicityDb (const std::vector<float>& s, size_t from, size_t to, double periodSamples)
{
    const auto correlation = [&] (int lag)
    {
        double cross = 0.0, a = 0.0, b = 0.0;
        for (size_t i = from; i + (size_t) lag < to; ++i)
        {
            cross += (double) s[i] * s[i + (size_t) lag];
            a += (double) s[i] * s[i];
            b += (double) s[i + (size_t) lag] * s[i + (size_t) lag];
        }
        return cross / std::sqrt (a * b + 1e-30);
    };
    int best = (int) std::round (periodSamples);
    for (int lag = (int) std::floor (periodSamples) - 1; lag <= (int) std::ceil (periodSamples) + 1; ++lag)
        if (correlation (lag) > correlation (best))
            best = lag;
    const double l = correlation (best - 1), c = correlation (best), r = correlation (best + 1);
    const double bend = l - 2.0 * c + r;
    const double peak = std::min (bend < 0.0 ? c - 0.125 * (l - r) * (l - r) / bend : c, 0.999999);
    return 10.0 * std::log10 (peak / (1.0 - peak));
}

double midiToHz (float note)
{
    return 440.0 * std::exp2 ((note - 69.0) / 12.0);
}

} // namespace

TEST (EpochPsola, AShiftedVowelIsAsPeriodicAndAsLoudAsTheVowelSungAtTheNewPitch)
{
    // Three notes of a natural vowel, shifted with the formants kept, against
    // the same notes sung at the new pitch with the same formants. On the
    // steady middle of each note: the harmonicity, averaged over the notes,
    // falls at most half a dB below the input's (grains laid exactly a
    // period apart leave out the singer's jitter, so it may rise; the breath
    // the singer sang stays). A correction of 30 cents keeps the input's
    // level within 0.2 dB. Shifted by semitones the level follows the vowel
    // sung at the new pitch, as closely as grains one period long can know
    // the vocal tract: a high voice's harmonics land on or off a narrow
    // formant that such a grain only sees smoothed, which moves a note by a
    // dB or two either way.
    struct Case
    {
        double rate;
        voice::Register reg;
        float cents;
        double levelTolerance;
    };
    std::vector<Case> cases;
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto reg : { voice::Register::low, voice::Register::high })
            for (const float cents : { 30.0f, -300.0f, 700.0f })
                cases.push_back ({ rate, reg, cents, cents == 30.0f ? 0.2 : reg == voice::Register::low ? 1.0 : 2.5 });

    constexpr double noteSeconds = 0.7;
    for (const auto& c : cases)
    {
        const bool low = c.reg == voice::Register::low;
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << (low ? "low" : "high") << " voice, " << c.cents
                                         << " cents");
        const std::vector<float> notes =
            low ? std::vector<float> { 45.0f, 48.0f, 52.0f } : std::vector<float> { 64.0f, 67.0f, 71.0f };
        std::vector<float> shiftedNotes;
        for (const auto n : notes)
            shiftedNotes.push_back (n + 0.01f * c.cents);
        const auto sung = naturalVowel (c.reg, c.rate, notes, noteSeconds);
        const auto ideal = naturalVowel (c.reg, c.rate, shiftedNotes, noteSeconds);

        mv::EpochPsola shifter;
        shifter.prepare (c.rate);
        const float ratio = std::exp2 (c.cents / 1200.0f);
        std::vector<float> out (sung.samples.size() + (size_t) shifter.getLookahead());
        for (size_t i = 0; i < out.size(); ++i)
        {
            const float note = i < sung.targetNote.size() ? sung.targetNote[i] : -1.0f;
            const auto period =
                note > 0.0f ? (float) (c.rate / midiToHz (note)) : std::numeric_limits<float>::quiet_NaN();
            out[i] = shifter.process (i < sung.samples.size() ? sung.samples[i] : 0.0f, period, ratio, 1.0f);
        }
        const auto lookahead = (size_t) shifter.getLookahead();

        double outHnr = 0.0, inHnr = 0.0, outEnergy = 0.0, inEnergy = 0.0, idealEnergy = 0.0;
        for (size_t k = 0; k < notes.size(); ++k)
        {
            const auto from = (size_t) ((0.05 + (double) k * (noteSeconds + 0.1) + 0.2) * c.rate);
            const auto to = (size_t) ((0.05 + (double) k * (noteSeconds + 0.1) + noteSeconds - 0.1) * c.rate);
            const double idealPeriod = c.rate / midiToHz (shiftedNotes[k]);
            outHnr += harmonicityDb (out, from + lookahead, to + lookahead, idealPeriod) / (double) notes.size();
            inHnr += harmonicityDb (sung.samples, from, to, c.rate / midiToHz (notes[k])) / (double) notes.size();
            outEnergy += std::pow (rms (out, from + lookahead, to + lookahead), 2.0);
            inEnergy += std::pow (rms (sung.samples, from, to), 2.0);
            idealEnergy += std::pow (rms (ideal.samples, from, to), 2.0);
        }
        EXPECT_GT (outHnr, inHnr - 0.5);
        const double reference = c.cents == 30.0f ? inEnergy : idealEnergy;
        EXPECT_NEAR (10.0 * std::log10 (outEnergy / reference), 0.0, c.levelTolerance);
    }
}

TEST (EpochPsola, ARatioGlidingThroughUnityNeitherClicksNorChangesTheLevel)
{
    // A vibrato-like sweep from 40 cents down to 40 cents up and back, through
    // unity twice: no sample-to-sample step larger than the voice's own (a
    // tenth more for the higher pitch), and every 150 ms (long enough for the
    // shimmer to average out) as loud as the input.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto sung = naturalVowel (voice::Register::low, rate, { 50.0f }, 2.0);
        const auto period = (float) (rate / midiToHz (50.0f));
        mv::EpochPsola shifter;
        shifter.prepare (rate);
        std::vector<float> out (sung.samples.size());
        const auto sweepFrom = (size_t) (0.3 * rate), sweepLength = (size_t) (1.5 * rate);
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double phase =
                std::clamp ((double) i - (double) sweepFrom, 0.0, (double) sweepLength) / (double) sweepLength;
            const auto cents = (float) (-40.0 * std::cos (6.283185307179586 * phase));
            out[i] = shifter.process (sung.samples[i], period, std::exp2 (cents / 1200.0f), 1.0f);
        }
        const auto lookahead = (size_t) shifter.getLookahead();

        const size_t from = sweepFrom - (size_t) (0.1 * rate), to = sweepFrom + sweepLength + (size_t) (0.1 * rate);
        double voiceStep = 0.0, outStep = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            voiceStep = std::max (voiceStep, (double) std::abs (sung.samples[i] - sung.samples[i - 1]));
            outStep = std::max (outStep, (double) std::abs (out[i + lookahead] - out[i + lookahead - 1]));
        }
        EXPECT_LT (outStep, 1.1 * voiceStep);

        const auto window = (size_t) (0.15 * rate);
        for (size_t w = from; w + window <= to; w += window)
            EXPECT_NEAR (20.0 * std::log10 (rms (out, w + lookahead, w + lookahead + window) /
                                            rms (sung.samples, w, w + window)),
                         0.0, 0.3)
                << "at " << (double) w / rate << " s";
    }
}

TEST (EpochPsola, ACorrectionOfSpeechKeepsTheLevelOfItsVowels)
{
    // Spoken vowels glide on and on, faster than the grains' epochs follow
    // them, so two neighbouring grains often cross over between stretches of
    // waveform that do not line up; that crossover must not dip. Corrected
    // by up to half a semitone, the vowels keep their level within 0.15 dB.
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto reg : { voice::Register::low, voice::Register::high })
            for (const float cents : { 20.0f, -20.0f, 50.0f, -50.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (reg == voice::Register::low ? "low" : "high")
                                                 << " voice, " << cents << " cents");
                double outEnergy = 0.0, inEnergy = 0.0;
                for (const std::uint32_t seed : { 1u, 2u })
                {
                    const auto speech = voice::speak (reg, rate, seed, 4.0);
                    mv::EpochPsola shifter;
                    shifter.prepare (rate);
                    const auto lookahead = (size_t) shifter.getLookahead();
                    std::vector<float> out (speech.samples.size() + lookahead);
                    float period = (float) rate / 150.0f;
                    for (size_t i = 0; i < out.size(); ++i)
                    {
                        const bool voiced = i < speech.trueHz.size() && speech.trueHz[i] > 0.0f;
                        if (voiced)
                            period = (float) rate / speech.trueHz[i];
                        out[i] = shifter.process (i < speech.samples.size() ? speech.samples[i] : 0.0f, period,
                                                  std::exp2 (cents / 1200.0f), 1.0f);
                    }
                    for (size_t i = 0; i < speech.samples.size(); ++i)
                        if (speech.sounds[i] == voice::SpeechSound::voiced)
                        {
                            outEnergy += (double) out[i + lookahead] * out[i + lookahead];
                            inEnergy += (double) speech.samples[i] * speech.samples[i];
                        }
                }
                EXPECT_NEAR (10.0 * std::log10 (outEnergy / inEnergy), 0.0, 0.15);
            }
}
