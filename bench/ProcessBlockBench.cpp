#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include "dsp/Autocorrelation.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{

// A fixed reference that runs on the same machine in the same run: one FFTW
// forward and inverse real transform of 8192 points (an autocorrelation of
// 4096 samples, zero-padded). The effect's cost is also given in these
// units, which a busy or slower machine changes far less than the times.
double referenceSeconds()
{
    static const double seconds = []
    {
        mv::Autocorrelator transform;
        transform.prepare (4096, 4096, mv::TransformSize::doubled);
        std::vector<float> frame (4096);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = (float) std::sin (0.01 * (double) i) + 0.25f * (float) std::sin (0.37 * (double) i);

        float sink = 0.0f;
        for (int i = 0; i < 200; ++i)
            sink += transform.compute (frame.data())[1];

        // The best of several rounds: the reference should not carry the noise.
        double best = 1.0e9;
        for (int round = 0; round < 5; ++round)
        {
            constexpr int runs = 500;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < runs; ++i)
                sink += transform.compute (frame.data())[1];
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            best = std::min (best, elapsed.count() / runs);
        }
        benchmark::DoNotOptimize (sink);
        return best;
    }();
    return seconds;
}

void fftwReference (benchmark::State& state)
{
    mv::Autocorrelator transform;
    transform.prepare (4096, 4096, mv::TransformSize::doubled);
    std::vector<float> frame (4096, 0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize (transform.compute (frame.data()));
}

// Whole processBlock at default settings on a sung voice; reports how many
// times faster than real time the effect runs.
void processBlockDefaults (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int channels = (int) state.range (1);
    const int quality = (int) state.range (2);
    constexpr int blockSize = 512;

    juce::ScopedJuceInitialiser_GUI juce;
    MelvarProcessor processor;
    testing_support::setParameter (processor, "quality", (float) quality);
    testing_support::prepare (processor, sampleRate, channels, blockSize);

    voice::Settings settings;
    settings.sampleRate = sampleRate;
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 30.0f;
    const auto sung = voice::sing ({ { 0.0, 2.0, 57.0f, 20.0f } }, settings, 2.0);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        position = testing_support::fillLooped (buffer, sung.samples, position);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        samples += blockSize;
    }

    const double seconds = (double) samples / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    // How many reference transforms one second of audio costs.
    state.counters["refs_per_s"] =
        benchmark::Counter (seconds * referenceSeconds(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK (fftwReference)->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockDefaults)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 0, 1, 2 } })
    ->ArgNames ({ "rate", "channels", "quality" })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
