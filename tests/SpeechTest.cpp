// Speech through the effect, as a host runs it: short vowels whose pitch
// never holds still, between hiss, plosives and short silences. The blends of
// the dry and the shifted voice that speech keeps passing through (the
// consonant bypass, each onset and release) and the shifter's crossovers
// between grains that do not line up must not make it quieter.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "testkit/Measure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticSpeech.h"

#include <cmath>
#include <cstdint>
#include <vector>

using namespace testing_support;

namespace
{

struct Take
{
    voice::Register reg;
    double rate;
    bool hardTune;
    std::uint32_t seed;
};

std::vector<Take> everyTake()
{
    std::vector<Take> takes;
    for (const auto reg : { voice::Register::low, voice::Register::high })
        for (const double rate : { 44100.0, 48000.0 })
            for (const bool hardTune : { true, false })
                for (const std::uint32_t seed : { 1u, 2u, 3u })
                    takes.push_back ({ reg, rate, hardTune, seed });
    return takes;
}

testing::Message describe (const Take& t)
{
    return testing::Message() << (t.reg == voice::Register::low ? "low" : "high") << " voice, " << t.rate << " Hz, "
                              << (t.hardTune ? "Hard Tune" : "defaults") << ", take " << t.seed;
}

/** The output, aligned with the input by the reported latency. */
std::vector<float> process (const std::vector<float>& input, const Take& t)
{
    MelvarProcessor processor;
    if (t.hardTune)
        mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    prepare (processor, t.rate, 1);
    return processAligned (processor, input, { 512 });
}

} // namespace

TEST (Speech, KeepsItsLevelAtTheDefaultsAndUnderHardTune)
{
    for (const auto& t : everyTake())
    {
        SCOPED_TRACE (describe (t));
        const auto speech = voice::speak (t.reg, t.rate, t.seed);
        const auto out = process (speech.samples, t);
        const double changeDb = 20.0 * std::log10 (analysis::rms (out) / analysis::rms (speech.samples));
        EXPECT_NEAR (changeDb, 0.0, 0.2);
    }
}
