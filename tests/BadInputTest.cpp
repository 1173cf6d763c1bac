// Whatever arrives at the input, the effect sends out finite samples inside
// full scale, and once a singer is back it hears and sings the right note
// again within its look-ahead plus one analysis window.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/Pitch.h"
#include "testkit/OutputChecks.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

using namespace testing_support;

namespace
{

struct BadStretch
{
    const char* name;
    double seconds;
    std::function<float (long i, double rate)> sample;
};

/** Seeded white noise in -1 ... 1, the same for the same index. */
float noise (long i)
{
    auto x = (std::uint32_t) i * 2654435761u + 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return (float) (x >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

float squareWave (long i, double rate, double hz)
{
    return std::fmod ((double) i * hz / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
}

const std::vector<BadStretch>& badStretches()
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    static const std::vector<BadStretch> all {
        { "NaN", 0.5, [=] (long, double) { return nan; } },
        { "+infinity", 0.5, [=] (long, double) { return inf; } },
        { "-infinity", 0.5, [=] (long, double) { return -inf; } },
        { "NaN and infinities scattered through loud noise", 0.5,
          [=] (long i, double) { return i % 7 == 0    ? nan
                                        : i % 11 == 0 ? -inf
                                                      : 0.9f * noise (i); } },
        { "huge numbers", 0.5, [] (long i, double) { return i % 2 == 0 ? 3.0e38f : -3.0e38f; } },
        { "full-scale DC", 0.5, [] (long, double) { return 1.0f; } },
        { "full-scale square at 100 Hz", 0.5, [] (long i, double rate) { return squareWave (i, rate, 100.0); } },
        { "full-scale square at 1 kHz", 0.5, [] (long i, double rate) { return squareWave (i, rate, 1000.0); } },
        { "full-scale square at half the Nyquist rate", 0.5,
          [] (long i, double) { return i % 2 == 0 ? 1.0f : -1.0f; } },
        { "a very long silence", 30.0, [] (long, double) { return 0.0f; } },
    };
    return all;
}

} // namespace

TEST (BadInput, OutputStaysFiniteAndTheVoiceIsBackWithinTheLookaheadPlusOneAnalysisWindow)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    constexpr int analysisWindow = 4096; // the detector's window at 48 kHz
    constexpr int hop = 128;             // "Balanced"
    constexpr float secondNote = 55.0f;  // G3, in C major
    const float secondHz = mv::noteToHz (secondNote);

    for (const auto& bad : badStretches())
    {
        SCOPED_TRACE (bad.name);

        // A3 for 0.4 s, the bad stretch, then G3 sung in tune.
        const double before = 0.4, after = 0.6;
        const auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 21);
        const auto sung =
            voice::sing ({ { 0.0, before, 57.0f, 0.0f }, { before + bad.seconds, after, secondNote, 0.0f } }, settings,
                         before + bad.seconds + after);
        std::vector<float> input = sung.samples;
        const auto badFrom = (long) (before * rate), badTo = (long) ((before + bad.seconds) * rate);
        for (long i = badFrom; i < badTo; ++i)
            input[(size_t) i] = bad.sample (i - badFrom, rate);
        const long backAt = badTo; // the singer starts again here

        MelvarProcessor processor;
        setParameter (processor, "range", 2.0f); // "Tenor", as a user picks it for this voice
        prepare (processor, rate, 1, blockSize);
        const int latency = processor.getLatencySamples();

        std::vector<std::vector<float>> audio { input };
        audio[0].resize (input.size() + (size_t) latency, 0.0f);
        long heardAgainAt = -1;
        runBlocks (processor, audio, { blockSize }, {},
                   [&] (int start, int n, const juce::MidiBuffer&)
                   {
                       const long end = start + n;
                       const float hz = processor.feed.feedInputHz.load();
                       if (heardAgainAt < 0 && end > backAt && processor.feed.feedVoiced.load() &&
                           std::abs (analysis::centsBetween (hz, secondHz)) < 25.0f)
                           heardAgainAt = end;
                   });

        OutputSummary out;
        out.add (audio[0]);
        EXPECT_TRUE (out.clean()) << out.describe();

        // The detector hears the singer again once its window has let go of
        // the bad stretch, plus the hop that notices and, when the voice is
        // far from what the bad stretch seemed to sing, the hop that confirms
        // the leap.
        EXPECT_GE (heardAgainAt, 0) << "the voice was never heard again";
        EXPECT_LE (heardAgainAt - backAt, analysisWindow + 2 * hop);

        // And the output sings the note from the look-ahead plus one window on:
        // in the output aligned with the input, from backAt + window.
        const std::vector<float> aligned (audio[0].begin() + latency, audio[0].end());
        const auto from = (size_t) (backAt + analysisWindow);
        const auto to = (size_t) (backAt + (long) ((after - 0.05) * rate));
        analysis::PitchMeasureSettings measure;
        measure.range = 2;
        measure.independentHops = true;
        const auto [cents, hops] = analysis::centsFrom (secondHz, aligned, from, to, rate, measure);
        ASSERT_GT (hops, 0);
        EXPECT_GE ((double) cents.size(), 0.9 * hops) << "the output must be voiced again";
        EXPECT_LT (analysis::median (cents), 5.0f);
        EXPECT_EQ (std::count_if (cents.begin(), cents.end(), [] (float c) { return c > 50.0f; }), 0);
    }
}
