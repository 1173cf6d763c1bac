#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "SyntheticVoice.h"

#include <juce_events/juce_events.h>

namespace
{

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
    if (auto* q = processor.parameters.getParameter ("quality"))
        q->setValueNotifyingHost (q->convertTo0to1 ((float) quality));
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    processor.setBusesLayout (buses);
    processor.prepareToPlay (sampleRate, blockSize);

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
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, sung.samples[(position + (size_t) i) % sung.samples.size()]);
        position += blockSize;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        samples += blockSize;
    }

    const double seconds = (double) samples / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK (processBlockDefaults)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 0, 1, 2 } })
    ->ArgNames ({ "rate", "channels", "quality" })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
