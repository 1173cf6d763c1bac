// Whatever rate and block size a host picks, the effect sounds, stays inside
// full scale, never sends a non-finite or subnormal sample, and reports the
// latency its look-ahead needs.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/XorShift32.h"
#include "testkit/OutputChecks.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using namespace testing_support;

namespace
{

struct RateCase
{
    double rate;
    int latency; // "Wide" reaches down to 55 Hz: two of its periods plus 128
};

const RateCase rateCases[] = {
    { 22050.0, 930 }, { 44100.0, 1732 }, { 48000.0, 1874 }, { 88200.0, 3336 }, { 96000.0, 3620 }, { 192000.0, 7110 },
};

constexpr int largestBlock = 4096;

/** Block sizes a host might use, and a seeded jumble of sizes from 1 to the
    largest, short ones more often than long ones, as a host's callback does
    when its buffer and the device disagree. */
std::vector<std::pair<std::string, std::vector<int>>> blockPatterns (std::uint32_t seed)
{
    std::vector<std::pair<std::string, std::vector<int>>> patterns;
    for (int n : { 1, 17, 64, 512, largestBlock })
        patterns.push_back ({ "blocks of " + std::to_string (n), { n } });

    mv::XorShift32 random { seed };
    std::vector<int> varying;
    for (int k = 0; k < 300; ++k)
    {
        const float u = random.next();
        varying.push_back (1 + (int) (u * u * u * (float) (largestBlock - 1)));
    }
    patterns.push_back ({ "varying blocks", varying });
    return patterns;
}

/** 0.3 s: a loud sung A3 (pushed past full scale by the input gain, so the
    limiter has work), then a tail of subnormal numbers, which must not come
    out as such. */
std::vector<float> loudNoteThenSubnormalTail (double rate)
{
    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 3);
    settings.level = 0.6f;
    auto sung = voice::sing ({ { 0.02, 0.2, 57.0f, 0.0f } }, settings, 0.3).samples;

    mv::XorShift32 random { 99 };
    constexpr float tiny = std::numeric_limits<float>::min() * 0.5f;
    for (size_t i = (size_t) (0.24 * rate); i < sung.size(); ++i)
        sung[i] = tiny * random.nextBipolar();
    return sung;
}

} // namespace

class RatesAndBlocks : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (RatesAndBlocks, EveryBlockSizeMonoAndStereoSoundsWithinFullScaleWithoutNonFiniteOrSubnormalSamples)
{
    const auto c = GetParam();
    const auto input = loudNoteThenSubnormalTail (c.rate);

    for (int channels : { 1, 2 })
    {
        for (const auto& [name, sizes] : blockPatterns ((std::uint32_t) c.rate))
        {
            SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (channels) + " channel(s), " + name);

            MelvarProcessor processor;
            setParameter (processor, "inGain", 12.0f);
            prepare (processor, c.rate, channels, largestBlock);
            EXPECT_EQ (processor.getLatencySamples(), c.latency);

            std::vector<std::vector<float>> audio ((size_t) channels, input);
            runBlocks (processor, audio, sizes);

            for (const auto& channel : audio)
            {
                OutputSummary out;
                out.add (channel);
                EXPECT_TRUE (out.clean()) << out.describe();
                // The voice came through, and loud enough that the limiter held it.
                EXPECT_GT (out.peak, 0.9f) << out.describe();
            }
            EXPECT_EQ (processor.getLatencySamples(), c.latency);
            EXPECT_EQ (processor.feed.feedLatency.load(), c.latency);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryRate, RatesAndBlocks, ::testing::ValuesIn (rateCases),
                          [] (const ::testing::TestParamInfo<RateCase>& rateInfo)
                          { return std::to_string ((int) rateInfo.param.rate) + "Hz"; });

namespace
{

/** The median pitch of the voiced hops of an output stretch, in cents from the
    given pitch, with the share of hops voiced. */
std::pair<float, double> pitchOf (const std::vector<float>& output, size_t from, size_t to, double rate,
                                  float expectedHz)
{
    analysis::PitchMeasureSettings measure;
    measure.range = 2; // "Tenor", for the low voice
    measure.independentHops = true;
    const auto [cents, hops] = analysis::centsFrom (expectedHz, output, from, to, rate, measure);
    if (cents.empty())
        return { 1.0e9f, 0.0 };
    return { analysis::median (cents), (double) cents.size() / (double) std::max (hops, 1) };
}

} // namespace

TEST (HostContract, ABlockTwiceThePreparedSizeAndAPrepareAtANewRateWithoutReleaseBothSingTheRightNote)
{
    // A3 sung 30 cents flat: the default C major pulls it onto A3, 220 Hz.
    const float a3 = 220.0f;
    auto sungAt = [] (double rate)
    {
        return voice::sing ({ { 0.05, 0.9, 57.0f, -30.0f } },
                            voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 2), 1.0)
            .samples;
    };

    MelvarProcessor processor;
    setParameter (processor, "range", 2.0f);
    prepare (processor, 44100.0, 1, 256);

    // The host promised 256 and sends 512, 1024 and odd sizes beyond 256.
    const auto first = processAligned (processor, sungAt (44100.0), { 512, 1024, 300, 257 });
    const auto [firstCents, firstVoiced] =
        pitchOf (first, (size_t) (0.3 * 44100.0), (size_t) (0.9 * 44100.0), 44100.0, a3);
    EXPECT_LT (firstCents, 5.0f);
    EXPECT_GT (firstVoiced, 0.9);

    // Straight to a new rate, as after a device change: no releaseResources.
    prepare (processor, 96000.0, 1, 256);
    EXPECT_EQ (processor.getLatencySamples(), 2688);
    const auto second = processAligned (processor, sungAt (96000.0), { 512, 4096, 1000 });
    const auto [secondCents, secondVoiced] =
        pitchOf (second, (size_t) (0.3 * 96000.0), (size_t) (0.9 * 96000.0), 96000.0, a3);
    EXPECT_LT (secondCents, 5.0f);
    EXPECT_GT (secondVoiced, 0.9);

    OutputSummary out;
    out.add (first);
    out.add (second);
    EXPECT_TRUE (out.clean()) << out.describe();
}
