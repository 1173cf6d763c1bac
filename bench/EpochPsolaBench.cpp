/*
 * Measures the per-sample cost of EpochPsola and of OutputStage, each on its own. Both benchmarks
 * render the same sung note before the timed loop, then push one sample through per iteration,
 * going round the rendering for as long as the library keeps iterating.
 */
#include <benchmark/benchmark.h>

#include "dsp/EpochPsola.h"
#include "dsp/OutputStage.h"
#include "testkit/SyntheticVoice.h"

#include <cmath>

namespace
{

// Note 57 is 220 Hz, the pitch behind the fixed period in shifterPerSample; change both together.
voice::Rendering sungA3 (double sampleRate)
{
    voice::Settings settings;
    settings.sampleRate = sampleRate;
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 30.0f;
    return voice::sing ({ { 0.0, 2.0, 57.0f, 0.0f } }, settings, 2.0);
}

// One shifter on a sung vowel; per-sample cost, with the real-time factor of one channel.
void shifterPerSample (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    // Benchmark arguments are integers, so ratios come in as percentages: 50 becomes 0.5, an
    // octave down.
    const float pitchRatio = (float) state.range (1) / 100.0f;
    const float formantRatio = (float) state.range (2) / 100.0f;
    const auto sung = sungA3 (sampleRate);
    // About 218.2 samples at 48 kHz, held constant while the vibrato moves the voice around it.
    const auto period = (float) (sampleRate / 220.0);

    mv::EpochPsola shifter;
    shifter.prepare (sampleRate);
    shifter.setRange (55.0f);

    size_t position = 0;
    for (auto _ : state)
    {
        const float x = sung.samples[position];
        position = position + 1 == sung.samples.size() ? 0 : position + 1;
        benchmark::DoNotOptimize (shifter.process (x, period, pitchRatio, formantRatio));
    }

    // One iteration is one sample. At 48 kHz, 100 ns per iteration would show as about 208 times
    // real time.
    const auto samples = (double) state.iterations();
    state.counters["realtime_x"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

// The output stage alone: dry delay, fade, blend, gain, limiter, per stereo sample.
void outputStagePerSample (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const auto sung = sungA3 (sampleRate);

    mv::OutputStage stage;
    stage.prepare (sampleRate);
    // At 48 kHz this is 2 * 873 + 128 = 1874 samples.
    stage.setLatency (2 * (int) std::ceil (sampleRate / 55.0) + 128);

    size_t position = 0;
    int inBlock = 0;
    for (auto _ : state)
    {
        // The counter starts at 0 and wraps from 511 to 0, so beginBlock comes before the first
        // sample and then every 512, its cost spread over the block.
        if (inBlock == 0)
            stage.beginBlock (true);
        inBlock = (inBlock + 1) & 511;

        const float x = sung.samples[position];
        position = position + 1 == sung.samples.size() ? 0 : position + 1;
        const auto out = stage.process ({ x, x }, { 0.9f * x, 0.8f * x }, 0.8f, 0.75f, 3.0f);
        benchmark::DoNotOptimize (out);
    }

    const auto samples = (double) state.iterations();
    state.counters["realtime_x"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK (shifterPerSample)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 50, 100, 200 }, { 100, 150 } })
    ->ArgNames ({ "rate", "ratio%", "formant%" })
    ->Unit (benchmark::kNanosecond);

BENCHMARK (outputStagePerSample)
    ->Arg (44100)
    ->Arg (48000)
    ->Arg (96000)
    ->ArgName ("rate")
    ->Unit (benchmark::kNanosecond);
