#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "Reference.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int instanceCount = 32;
constexpr double blockSeconds = blockSize / sampleRate;
constexpr int warmUpBlocks = 750; // one second
constexpr int timedBlocks = 7500; // ten seconds

// Settings applied to every instance on top of "Wide" (and the default
// "Balanced"), each in its parameter's own units. A variant naming a
// parameter this build does not have is skipped.
struct Variant
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
};

const std::vector<Variant>& variants()
{
    static const std::vector<Variant> all {
        { "defaults", {} },
        { "live", { { "live", 1.0f } } },
    };
    return all;
}

struct Instance
{
    std::unique_ptr<MelvarProcessor> processor;
    voice::Rendering sung;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    size_t position = 0;
};

// Each instance sings its own seeded phrase: low and high voices in turn,
// different vowels, vibrato, a little jitter and breath. In their own
// rhythm, notes and rests last a little longer or shorter from one instance
// to the next; in a shared one every singer starts and stops at the same
// moments, as a stack of backing vocals would.
voice::Rendering phraseFor (int index, bool sharedRhythm)
{
    const auto reg = index % 2 == 0 ? voice::Register::low : voice::Register::high;
    const auto seed = (std::uint32_t) (100 + index);
    auto settings = voice::voiceOf (reg, (voice::Vowel) (index % 5), sampleRate, seed);
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 30.0f;
    settings.jitter = 0.003f;
    settings.breath = 0.01f;
    const double noteSeconds = sharedRhythm ? 0.45 : 0.35 + 0.025 * (index % 9);
    const double restSeconds = sharedRhythm ? 0.08 : 0.05 + 0.015 * (index % 5);
    const auto span = voice::spanOf (reg);
    return voice::sing (voice::randomPhrase (span.lowestHz, span.highestHz, 6, seed, noteSeconds, restSeconds),
                        settings);
}

// A session of 32 instances at 48 kHz in 64-sample blocks, each processed
// in turn as a host does within one block period. Every period is timed
// (only the processBlock calls); its mean and 99th percentile are given as
// the share of one core's block duration they take, as times faster than
// real time, and in reference transforms per second of audio for all 32
// instances together (the 99th percentile: as if every period cost that).
void manyInstances (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const auto& variant = variants()[(size_t) state.range (1)];
    const bool sharedRhythm = state.range (2) != 0;
    state.SetLabel (std::string (variant.name) + (sharedRhythm ? ", shared rhythm" : ""));

    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<Instance> instances ((size_t) instanceCount);
    for (int i = 0; i < instanceCount; ++i)
    {
        auto& instance = instances[(size_t) i];
        instance.processor = std::make_unique<MelvarProcessor>();
        testing_support::setParameter (*instance.processor, "range", 0.0f); // "Wide", whatever the default
        for (const auto& [id, value] : variant.settings)
        {
            if (instance.processor->parameters.getParameter (id) == nullptr)
            {
                state.SkipWithError ((std::string ("skipped: this build has no parameter \"") + id + "\"").c_str());
                return;
            }
            testing_support::setParameter (*instance.processor, id, value);
        }
        testing_support::prepare (*instance.processor, sampleRate, channels, blockSize);
        instance.sung = phraseFor (i, sharedRhythm);
        instance.buffer.setSize (channels, blockSize);
    }

    const auto runPeriod = [&instances]
    {
        for (auto& instance : instances)
            instance.position = testing_support::fillLooped (instance.buffer, instance.sung.samples, instance.position);
        const auto start = std::chrono::steady_clock::now();
        for (auto& instance : instances)
            instance.processor->processBlock (instance.buffer, instance.midi);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count();
    };

    for (int b = 0; b < warmUpBlocks; ++b)
        runPeriod();

    std::vector<double> periods;
    periods.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        const double seconds = runPeriod();
        state.SetIterationTime (seconds);
        periods.push_back (seconds);
    }
    for (auto& instance : instances)
        benchmark::DoNotOptimize (instance.buffer.getReadPointer (0));

    const double mean = std::accumulate (periods.begin(), periods.end(), 0.0) / (double) periods.size();
    std::sort (periods.begin(), periods.end());
    const double p99 = periods[(size_t) std::ceil (0.99 * (double) periods.size()) - 1];
    const double reference = bench::referenceSeconds();

    state.counters["core_pct_mean"] = 100.0 * mean / blockSeconds;
    state.counters["core_pct_p99"] = 100.0 * p99 / blockSeconds;
    state.counters["refs_per_s_mean"] = mean / blockSeconds / reference;
    state.counters["refs_per_s_p99"] = p99 / blockSeconds / reference;
    state.counters["realtime_x_mean"] = blockSeconds / mean;
    state.counters["realtime_x_p99"] = blockSeconds / p99;
}

} // namespace

BENCHMARK (manyInstances)
    ->Apply (
        [] (benchmark::internal::Benchmark* b)
        {
            for (int channels : { 1, 2 })
                for (int v = 0; v < (int) variants().size(); ++v)
                    for (int shared : { 0, 1 })
                        b->Args ({ channels, v, shared });
        })
    ->ArgNames ({ "channels", "variant", "shared" })
    ->Iterations (timedBlocks)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
