#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include "Reference.h"
#include "dsp/Autocorrelation.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <vector>

namespace
{

void fftwReference (benchmark::State& state)
{
    mv::Autocorrelator transform;
    transform.prepare (4096, 4096, mv::TransformSize::doubled);
    std::vector<float> frame (4096, 0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize (transform.compute (frame.data()));
}

// Whole processBlock at default settings on a sung voice, in blocks of the
// given size; reports how many times faster than real time the effect runs.
void runProcessBlock (benchmark::State& state, double sampleRate, int channels, int quality, int blockSize,
                      bool live = false)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MelvarProcessor processor;
    testing_support::setParameter (processor, "quality", (float) quality);
    if (live)
        testing_support::setParameter (processor, "live", 1.0f);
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
    state.counters["refs_per_s"] = benchmark::Counter (seconds * bench::referenceSeconds(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void processBlockDefaults (benchmark::State& state)
{
    runProcessBlock (state, (double) state.range (0), (int) state.range (1), (int) state.range (2), 512);
}

// One mono instance at 48 kHz, "Balanced", in a live host's small blocks
// and in the usual 512, with Live off and on: what the block loop's fixed
// costs add, and what the short monitoring path costs.
void processBlockSizes (benchmark::State& state)
{
    runProcessBlock (state, 48000.0, 1, 1, (int) state.range (0), state.range (1) != 0);
}

} // namespace

BENCHMARK (fftwReference)->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockDefaults)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 0, 1, 2 } })
    ->ArgNames ({ "rate", "channels", "quality" })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockSizes)
    ->ArgsProduct ({ { 64, 512 }, { 0, 1 } })
    ->ArgNames ({ "block", "live" })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
