#include <gtest/gtest.h>

#include "dsp/OutputStage.h"
#include "dsp/Pitch.h"
#include "testkit/Measure.h"
#include "testkit/Signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using analysis::rms;
using signals::whiteNoise;

TEST (OutputStage, LimiterIsLinearUpTo095AndNeverPassesFullScale)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in, out, tolerance;
    };
    const Case cases[] = {
        { 0.5f, 0.5f, 0.0f }, { 0.95f, 0.95f, 0.0f },      { -0.95f, -0.95f, 0.0f },
        { 2.0f, 1.0f, 0.0f }, { -1.0f, -0.98808f, 1e-5f }, { 1.0e30f, 1.0f, 0.0f },
        { inf, 1.0f, 0.0f },  { -inf, -1.0f, 0.0f },       { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        EXPECT_NEAR (mv::OutputStage::softLimit (c.in), c.out, c.tolerance);
    }

    float previous = 0.0f;
    for (int i = 0; i <= 3000; ++i)
    {
        const float limited = mv::OutputStage::softLimit (0.001f * (float) i);
        ASSERT_GE (limited, previous);
        ASSERT_LE (limited, 1.0f);
        previous = limited;
    }
}

TEST (OutputStage, DryOnlyIsTheInputDelayedByTheLatencyTimesTheGain)
{
    struct Case
    {
        double rate;
        int latency;
    };
    const Case cases[] = { { 44100.0, 0 }, { 44100.0, 1 }, { 44100.0, 1732 }, { 48000.0, 1874 }, { 48000.0, 3391 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, latency " << c.latency);
        mv::OutputStage stage;
        stage.prepare (c.rate);
        stage.setLatency (c.latency);
        stage.beginBlock (true);

        const auto left = whiteNoise (0.6f, 6000, 1), right = whiteNoise (0.6f, 6000, 2),
                   wet = whiteNoise (0.6f, 6000, 3);
        constexpr float gain = 1.5f;
        for (size_t i = 0; i < left.size(); ++i)
        {
            const auto out = stage.process ({ left[i], right[i] }, { wet[i], wet[i] }, 1.0f, 0.0f, gain);
            const bool delayed = i >= (size_t) c.latency;
            ASSERT_EQ (out.ch0, delayed ? gain * left[i - (size_t) c.latency] : 0.0f) << i;
            ASSERT_EQ (out.ch1, delayed ? gain * right[i - (size_t) c.latency] : 0.0f) << i;
        }
    }
}

TEST (OutputStage, FullyWetIsTheShifterOutputTimesTheGainOnceFadedIn)
{
    mv::OutputStage stage;
    stage.prepare (48000.0);
    stage.setLatency (1874);
    stage.beginBlock (true);
    const auto dry = whiteNoise (0.5f, 4000, 4), wet0 = whiteNoise (0.5f, 4000, 5), wet1 = whiteNoise (0.5f, 4000, 6);
    constexpr float gain = 0.5f;
    for (size_t i = 0; i < dry.size(); ++i)
    {
        const auto out = stage.process ({ dry[i], dry[i] }, { wet0[i], wet1[i] }, 1.0f, 1.0f, gain);
        if (i >= 960)
        {
            ASSERT_NEAR (out.ch0, gain * wet0[i], 1e-6f);
            ASSERT_NEAR (out.ch1, gain * wet1[i], 1e-6f);
        }
    }
}

TEST (OutputStage, MonoProcessingCopiesChannelZeroToChannelOne)
{
    mv::OutputStage stage;
    stage.prepare (44100.0);
    stage.setLatency (300);
    stage.beginBlock (true);
    const auto a = whiteNoise (0.9f, 3000, 7), b = whiteNoise (0.9f, 3000, 8);

    // Stereo first, so that the second dry line holds other material when mono begins.
    for (size_t i = 0; i < 1500; ++i)
        stage.process ({ a[i], b[i] }, { b[i], a[i] }, 0.7f, 0.6f, 1.3f);
    stage.beginBlock (false);
    for (size_t i = 1500; i < a.size(); ++i)
    {
        const auto out = stage.process ({ a[i], b[i] }, { b[i], a[i] }, 0.7f, 0.6f, 1.3f);
        ASSERT_EQ (out.ch1, out.ch0) << i;
    }
}

TEST (OutputStage, WetShareFadesInOver20MsAfterPrepareAndRestart)
{
    struct Case
    {
        double rate;
        int fadeSamples;
    };
    for (const auto c : { Case { 44100.0, 882 }, Case { 48000.0, 960 }, Case { 96000.0, 1920 } })
    {
        SCOPED_TRACE (c.rate);
        mv::OutputStage stage;
        stage.prepare (c.rate);
        stage.beginBlock (true);

        // Silence on the dry path, a steady 0.5 from the shifter: the output is the fade itself.
        for (int round = 0; round < 2; ++round)
        {
            std::vector<float> out;
            for (int i = 0; i < 3 * c.fadeSamples; ++i)
                out.push_back (stage.process ({}, { 0.5f, 0.5f }, 1.0f, 1.0f, 1.0f).ch0);

            EXPECT_NEAR (out[0], 0.5f / (float) c.fadeSamples, 1e-6f);
            EXPECT_NEAR (out[(size_t) c.fadeSamples / 2 - 1], 0.25f, 1e-4f);
            const auto full = std::find (out.begin(), out.end(), 0.5f) - out.begin();
            EXPECT_NEAR ((double) full, c.fadeSamples - 1, 1.0);
            EXPECT_TRUE (std::all_of (out.begin() + full, out.end(), [] (float v) { return v == 0.5f; }));

            stage.restartFade();
        }
    }
}

TEST (OutputStage, TheWetFadeWaitsUntilTheShiftersSound)
{
    // While the shifters are still silent after a restart the dry voice goes
    // on at full level; the 20 ms fade starts with their first sample.
    mv::OutputStage stage;
    stage.prepare (48000.0);
    stage.beginBlock (true);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (stage.process ({ 0.3f, 0.3f }, {}, 1.0f, 1.0f, 1.0f, false).ch0, 0.3f) << i;

    const auto first = stage.process ({ 0.3f, 0.3f }, { 0.5f, 0.5f }, 1.0f, 1.0f, 1.0f).ch0;
    EXPECT_NEAR (first, 0.3f + 0.2f / 960.0f, 1e-6f);
}

TEST (OutputStage, AChangeOfDelayBlendsOverThreeMillisecondsInsteadOfStepping)
{
    // A rising ramp read 100 samples late, then 1100: the output would drop
    // by 0.1 at once. Held and blended, it moves by little per sample and
    // never leaves the span between the old and the new signal.
    mv::OutputStage stage;
    stage.prepare (48000.0);
    stage.setLatency (100);
    stage.beginBlock (false);
    std::vector<float> out;
    for (int i = 0; i < 4000; ++i)
    {
        if (i == 2000)
            stage.setLatency (1100);
        out.push_back (stage.process ({ 1e-4f * (float) i, 0.0f }, {}, 0.0f, 0.0f, 1.0f).ch0);
    }

    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largestStep, 0.005f);
    for (int i = 2000; i < 2144; ++i)
    {
        EXPECT_LE (out[(size_t) i], 1e-4f * (float) (1999 - 100) + 1e-6f);
        EXPECT_GE (out[(size_t) i], 1e-4f * (float) (i - 1100) - 1e-6f);
    }
    for (int i = 2144; i < 4000; ++i)
        ASSERT_EQ (out[(size_t) i], 1e-4f * (float) (i - 1100)) << i;
}

TEST (OutputStage, PeakIsChannelZeroAfterTheLimiterPerBlock)
{
    mv::OutputStage stage;
    stage.prepare (44100.0);
    stage.setLatency (0);

    stage.beginBlock (true);
    stage.process ({ 0.2f, 0.0f }, {}, 0.0f, 0.0f, 10.0f); // 2.0 before the limiter
    stage.process ({ 0.01f, 0.9f }, {}, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ (stage.getBlockPeak(), 1.0f);

    stage.beginBlock (true);
    EXPECT_EQ (stage.getBlockPeak(), 0.0f);
    stage.process ({ -0.3f, 0.9f }, {}, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ (stage.getBlockPeak(), 0.3f);
}

TEST (OutputStage, NonNumbersNeverReachTheOutput)
{
    // Fully wet: a poisoned dry sample must not spoil the blend when it comes
    // out of the delay; a poisoned wet sample leaves as silence.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    mv::OutputStage stage;
    stage.prepare (44100.0);
    stage.setLatency (100);
    stage.beginBlock (true);
    for (int i = 0; i < 2000; ++i)
    {
        const bool dryPoison = i >= 1000 && i < 1100;
        const bool wetPoison = i >= 1500 && i < 1600;
        const auto dry = dryPoison ? nan : 0.1f;
        const auto out = stage.process ({ dry, dry }, { wetPoison ? nan : 0.2f, 0.2f }, 1.0f, 1.0f, 1.0f);
        ASSERT_TRUE (std::isfinite (out.ch0) && std::isfinite (out.ch1)) << i;
        if (i >= 900)
        {
            ASSERT_NEAR (out.ch0, wetPoison ? 0.0f : 0.2f, 1e-6f) << i;
            ASSERT_NEAR (out.ch1, 0.2f, 1e-6f) << i;
        }
    }
}

TEST (OutputStage, LatencyStaysInsideTheDryLines)
{
    struct Case
    {
        double rate;
        int drySize;
    };
    for (const auto c : { Case { 44100.0, 3158 }, Case { 48000.0, 3392 }, Case { 96000.0, 6272 } })
    {
        SCOPED_TRACE (c.rate);
        mv::OutputStage stage;
        stage.prepare (c.rate);
        EXPECT_EQ (stage.getDrySize(), c.drySize);
        stage.setLatency (100000);
        EXPECT_EQ (stage.getLatency(), c.drySize - 1);
        stage.setLatency (-5);
        EXPECT_EQ (stage.getLatency(), 0);
    }

    // A latency kept through a new preparation is brought inside the new, shorter lines.
    mv::OutputStage stage;
    stage.prepare (96000.0);
    stage.setLatency (6000);
    stage.prepare (44100.0);
    EXPECT_EQ (stage.getLatency(), 3157);
}

TEST (OutputStage, OutputNoteIsTheDetectedNoteMovedByThePitchRatio)
{
    struct Case
    {
        float note, ratio, expected;
    };
    const Case cases[] = {
        { 60.0f, 1.0f, 60.0f },
        { 60.0f, 2.0f, 72.0f },
        { 57.0f, 0.5f, 45.0f },
        { 60.0f, 0.0f, 60.0f - 239.18f },
        { 60.0f, -1.0f, 60.0f - 239.18f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (mv::outputNote (c.note, c.ratio), c.expected, 0.01f) << c.ratio;
}

TEST (OutputStage, ABlendOfTwoSoundsThatDoNotLineUpKeepsTheLevelOfItsParts)
{
    // Two copies of a voice a semitone apart drift in and out of phase; half
    // and half they would come out 3 dB down on average, a hiss and the
    // shifter's unrelated copy of it likewise. The blend keeps the level of
    // its parts; one voice on both paths, or a voice blended with silence,
    // is left as the plain blend.
    const auto voiceAt = [] (double hz, size_t length, double rate)
    {
        std::vector<float> v (length, 0.0f);
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
        {
            const auto partial = signals::sine (hz * harmonic, 0.3f / (float) harmonic, length, rate);
            for (size_t i = 0; i < length; ++i)
                v[i] += partial[i];
        }
        return v;
    };
    constexpr double rate = 48000.0;
    constexpr size_t length = 96000;
    const auto voice = voiceAt (150.0, length, rate),
               semitoneUp = voiceAt (150.0 * std::exp2 (1.0 / 12.0), length, rate);
    const auto hiss = whiteNoise (0.2f, length, 11), otherHiss = whiteNoise (0.2f, length, 12);
    const std::vector<float> silence (length, 0.0f);

    struct Case
    {
        const char* what;
        const std::vector<float>& dry;
        const std::vector<float>& wet;
        float wetWeight, mix;
        float levelDb; // of the output against the louder part
        bool plain;    // the output is the plain blend, sample for sample
    };
    const Case cases[] = {
        { "a voice and its copy a semitone up, half and half by the mix", voice, semitoneUp, 1.0f, 0.5f, 0.0f, false },
        { "a voice and its copy a semitone up, a quarter wet", voice, semitoneUp, 0.25f, 1.0f, 0.0f, false },
        { "a hiss and an unrelated copy, 40 % wet (the consonant share)", hiss, otherHiss, 0.4f, 1.0f, 0.0f, false },
        { "one voice on both paths", voice, voice, 0.5f, 1.0f, 0.0f, true },
        { "a voice blended with silence", silence, voice, 0.3f, 1.0f, 20.0f * std::log10 (0.3f), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mv::OutputStage stage;
        stage.prepare (rate);
        stage.setLatency (0);
        stage.beginBlock (false);
        std::vector<float> out (length);
        for (size_t i = 0; i < length; ++i)
            out[i] = stage.process ({ c.dry[i], c.dry[i] }, { c.wet[i], c.wet[i] }, c.wetWeight, c.mix, 1.0f).ch0;

        // From 0.1 s on: past the start of the fade and of the level's measure.
        const size_t from = 4800;
        for (size_t i = from; c.plain && i < length; ++i)
            ASSERT_NEAR (out[i], c.dry[i] + c.wetWeight * c.mix * (c.wet[i] - c.dry[i]), 1e-6f) << i;
        const double parts = std::max (rms (c.dry, from, length), rms (c.wet, from, length));
        EXPECT_NEAR (20.0 * std::log10 (rms (out, from, length) / parts), c.levelDb, 0.3);
    }
}
