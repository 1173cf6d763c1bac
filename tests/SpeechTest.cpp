// Speech through the effect, as a host runs it: short vowels whose pitch
// never holds still, between hiss, plosives and short silences. The blends of
// the dry and the shifted voice that speech keeps passing through (the
// consonant bypass, each onset and release) and the shifter's crossovers
// between grains that do not line up must not make it quieter. And however
// the voice glides, the output must sit on the allowed note nearest it, not
// on one the voice has left.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "dsp/Pitch.h"
#include "testkit/Measure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticSpeech.h"

#include <algorithm>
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

/** The C-major note nearest x (C major is the effect's default scale); every
    gap in it is one or two semitones, so it lies within a semitone of x. */
float nearestInCMajor (float x)
{
    static constexpr bool inScale[12] = { true, false, true, false, true, true, false, true, false, true, false, true };
    float best = 0.0f;
    float distance = 2.0f;
    for (float n = std::floor (x) - 1.0f; n <= std::floor (x) + 2.0f; n += 1.0f)
        if (inScale[(std::size_t) (((int) n % 12 + 12) % 12)] && std::abs (n - x) < distance)
        {
            best = n;
            distance = std::abs (n - x);
        }
    return best;
}

/** The lengths in seconds of the stretches of consecutive analysis hops in
    which the output sits more than a semitone from the C-major note nearest
    the spoken pitch. Each hop tells what the effect heard and how far it
    moved the voice; with the spoken pitch known, that is the pitch the output
    has at the moment the hop analysed. Only moments the speaker voices and
    the effect hears as voiced count; any other moment ends a stretch. */
std::vector<double> stretchesOffTheNearestNote (const voice::Speech& speech, const Take& t)
{
    MelvarProcessor processor;
    if (t.hardTune)
        mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    std::vector<double> stretches;
    juce::int64 previousHop = -1;
    double run = 0.0;
    processor.setHopListener (
        [&] (const MelvarProcessor::HopReport& h)
        {
            const double hopSeconds = previousHop < 0 ? 0.0 : (double) (h.sample - previousHop) / t.rate;
            previousHop = h.sample;
            const auto at = (std::size_t) std::max<juce::int64> (h.analysedSample, 0);
            bool off = false;
            if (at < speech.trueHz.size() && speech.trueHz[at] > 0.0f && h.voiced)
            {
                const float spoken = mv::hzToNote (speech.trueHz[at]);
                const float out = spoken + h.outputNote - h.note;
                off = std::abs (out - nearestInCMajor (spoken)) > 1.0f;
            }
            if (off)
                run += hopSeconds;
            else if (run > 0.0)
            {
                stretches.push_back (run);
                run = 0.0;
            }
        });
    prepare (processor, t.rate, 1);
    processAligned (processor, speech.samples, { 512 });
    if (run > 0.0)
        stretches.push_back (run);
    return stretches;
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

TEST (Speech, LandsOnTheAllowedNoteNearestTheVoiceAtTheDefaultsAndUnderHardTune)
{
    // Intonation glides, slow ones too, and quick ones between consonants: no
    // moment longer than 30 ms may sit more than a semitone from the C-major
    // note nearest the voice (a note the voice has left, or one beyond it).
    for (const auto& t : everyTake())
    {
        SCOPED_TRACE (describe (t));
        const auto speech = voice::speak (t.reg, t.rate, t.seed);
        int longOnes = 0;
        double longest = 0.0;
        for (const double seconds : stretchesOffTheNearestNote (speech, t))
        {
            longest = std::max (longest, seconds);
            if (seconds > 0.030)
                ++longOnes;
        }
        EXPECT_EQ (longOnes, 0) << "stretches over 30 ms off the nearest note; the longest " << 1000.0 * longest
                                << " ms";
    }
}
