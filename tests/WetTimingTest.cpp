// Where the corrected voice sits in time. A host compensates the latency the
// effect reports, so the shifted voice must come out at that latency: a wet
// voice that lags its own dry signal sits late against every other track, and
// blended with the dry one it combs.
//
// Each short stretch of the wet output is a copy of some stretch of the input
// (the shifter cuts its grains from the input and lays them down unchanged);
// finding that stretch in the dry input gives the delay of the output pulse
// against the input pulse it was cut from. The sung vowel carries jitter,
// shimmer and breath, so no two of its periods are alike and the copy is found
// unambiguously.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "dsp/Pitch.h"
#include "testkit/Measure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace testing_support;

namespace
{

struct Singer
{
    const char* name;
    voice::Register reg;
    float note;   // a C-major note inside the voice's span
    int fitRange; // the Range a singer of this voice picks
};

const Singer singers[] = {
    { "low A2", voice::Register::low, 45.0f, 1 },   // 110 Hz, "Bass"
    { "high E4", voice::Register::high, 64.0f, 3 }, // 330 Hz, "Alto"
};

constexpr double noteStart = 0.1, noteSeconds = 1.5;
constexpr double steadyFrom = 0.35, steadyTo = 1.5; // seconds of the take measured

std::vector<float> heldVowel (const Singer& s, double rate, float centsOff)
{
    auto settings = voice::voiceOf (s.reg, voice::Vowel::a, rate, 11);
    settings.jitter = 0.002f;
    settings.shimmer = 0.2f;
    settings.breath = 0.05f;
    return voice::sing ({ { noteStart, noteSeconds, s.note, centsOff } }, settings, noteStart + noteSeconds + 0.2)
        .samples;
}

/** The output of "Hard Tune" on the input, aligned with it by the reported
    latency; the wet voice alone unless the mix says otherwise. */
std::vector<float> hardTuned (const std::vector<float>& input, double rate, int range, float mixPercent = 100.0f)
{
    MelvarProcessor processor;
    mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    setParameter (processor, "range", (float) range);
    setParameter (processor, "consonant", 0.0f);
    setParameter (processor, "mix", mixPercent);
    prepare (processor, rate, 1);
    return processAligned (processor, input, { 512 });
}

struct Delays
{
    double mean = 0.0;    // samples, positive when the wet voice is late
    double meanAbs = 0.0; // samples
    int found = 0;        // stretches whose copy was found
};

/** Finds each stretch of a third of a period of the wet output in the dry
    input, within a period and a half either side, and measures by how much it
    lags. Stretches that straddle the crossover of two grains match neither
    copy closely and are left out. */
Delays wetDelays (const std::vector<float>& wet, const std::vector<float>& dry, double rate, double periodSamples,
                  double widthPeriods)
{
    const int width = std::max (8, (int) (widthPeriods * periodSamples));
    const int maxLag = (int) std::ceil (1.5 * periodSamples);
    const int step = std::max (1, (int) (0.25 * periodSamples));
    const auto from = (size_t) (steadyFrom * rate), to = (size_t) (steadyTo * rate);

    Delays d;
    std::vector<double> residual ((size_t) (2 * maxLag + 1));
    for (size_t p = from; p + (size_t) (width + maxLag) < to; p += (size_t) step)
    {
        double energy = 0.0;
        for (int k = 0; k < width; ++k)
            energy += (double) wet[p + (size_t) k] * wet[p + (size_t) k];
        if (energy < 1e-9)
            continue;

        int best = 0;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            double r = 0.0;
            for (int k = 0; k < width; ++k)
            {
                const double e = (double) wet[p + (size_t) k] - (double) dry[(size_t) ((long) p + k - lag)];
                r += e * e;
            }
            residual[(size_t) (lag + maxLag)] = r;
            if (r < residual[(size_t) (best + maxLag)] || lag == -maxLag)
                best = lag;
        }
        if (residual[(size_t) (best + maxLag)] > 0.02 * energy || best == -maxLag || best == maxLag)
            continue;

        const double l = residual[(size_t) (best - 1 + maxLag)], c = residual[(size_t) (best + maxLag)],
                     r = residual[(size_t) (best + 1 + maxLag)];
        const double bend = l - 2.0 * c + r;
        const double lag = best + (bend > 0.0 ? 0.5 * (l - r) / bend : 0.0);
        d.mean += lag;
        d.meanAbs += std::abs (lag);
        ++d.found;
    }
    if (d.found > 0)
    {
        d.mean /= d.found;
        d.meanAbs /= d.found;
    }
    return d;
}

double periodOf (const Singer& s, double rate)
{
    return rate / (double) mv::noteToHz (s.note);
}

} // namespace

TEST (WetTiming, AnInTuneVowelUnderHardTuneLinesUpWithTheDryOne)
{
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& singer : singers)
            for (int range : { 0, singer.fitRange })
            {
                SCOPED_TRACE (singer.name);
                SCOPED_TRACE (rate);
                SCOPED_TRACE (range);
                const auto input = heldVowel (singer, rate, 0.0f);
                const double period = periodOf (singer, rate);

                const auto wet = hardTuned (input, rate, range);
                const auto d = wetDelays (wet, input, rate, period, 2.0);
                ASSERT_GT (d.found, 20);
                EXPECT_LT (d.meanAbs, 0.02 * period) << "mean delay " << d.mean << " of a period of " << period;

                // Half wet and half dry: two copies of one voice, so no comb.
                const auto half = hardTuned (input, rate, range, 50.0f);
                const auto from = (size_t) (steadyFrom * rate), to = (size_t) (steadyTo * rate);
                const double change =
                    20.0 * std::log10 (analysis::rms (half, from, to) / analysis::rms (input, from, to));
                EXPECT_LT (std::abs (change), 0.5) << "level change at Mix 50 %: " << change << " dB";
            }
}

TEST (WetTiming, APulledNoteStaysCentredOnTheReportedLatency)
{
    // Pulled by 20 or 50 cents, grains are repeated or dropped now and then;
    // in between each output pulse drifts from its source, but they must stay
    // centred on it, not behind it.
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& singer : singers)
            for (int range : { 0, singer.fitRange })
                for (float cents : { 20.0f, -20.0f, 50.0f, -50.0f })
                {
                    SCOPED_TRACE (singer.name);
                    SCOPED_TRACE (rate);
                    SCOPED_TRACE (range);
                    SCOPED_TRACE (cents);
                    const auto input = heldVowel (singer, rate, cents);
                    const double period = periodOf (singer, rate) / std::exp2 (cents / 1200.0);
                    const auto d = wetDelays (hardTuned (input, rate, range), input, rate, period, 0.3);
                    ASSERT_GT (d.found, 20);
                    EXPECT_LT (std::abs (d.mean), 0.1 * period) << "mean delay " << d.mean << " of " << period;
                }
}
