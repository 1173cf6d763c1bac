/*
 * Times PitchDetector with each of two transform sizes. hopAnalysis repeats a single analysis
 * without feeding new samples, while detectorRealTime streams a whole rendered voice through the
 * detector in each iteration. Both get their detector from prepare and their input from sungVoice,
 * so results differ only by the benchmark's arguments.
 */
#include <benchmark/benchmark.h>

#include "dsp/PitchDetector.h"
#include "testkit/PitchMeasure.h"
#include "testkit/SyntheticVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{

// Transforms compared: the shortest that keeps every searched lag exact,
// and twice the window.
constexpr mv::TransformSize engines[] = { mv::TransformSize::compact, mv::TransformSize::doubled };

// Indexed in step with engines: a new transform size needs its name at the same position, and the
// index must stay within both arrays.
const char* engineName (int index)
{
    constexpr const char* names[] = { "fftw-compact", "fftw-doubled" };
    return names[index];
}

voice::Rendering sungVoice (double sampleRate)
{
    // The fixed seed, 5, gives every run and every engine the same voice settings.
    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, sampleRate, 5);
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 30.0f;
    settings.jitter = 0.003f;
    settings.breath = 0.01f;
    return voice::sing ({ { 0.0, 2.0, 57.0f, 20.0f } }, settings, 2.0);
}

void prepare (mv::PitchDetector& detector, double sampleRate, int engineIndex, int quality)
{
    // The transform size is chosen first, so that it is already set when the detector is prepared.
    detector.setTransformSize (engines[engineIndex]);
    analysis::prepareDetector (detector, sampleRate, { 0, quality }); // "Wide": the most lags to search
}

// One hop analysis on a window full of voice: microseconds per hop.
void hopAnalysis (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int engineIndex = (int) state.range (1);
    // Flushes denormal numbers to zero until the function returns, so that slow arithmetic on tiny
    // values does not distort the timing.
    juce::ScopedNoDenormals noDenormals;

    mv::PitchDetector detector;
    prepare (detector, sampleRate, engineIndex, 1);
    const auto sung = sungVoice (sampleRate);
    // Half the voice goes in untimed, so the analysis below starts on sung material, not on an
    // empty window.
    for (size_t i = 0; i < sung.samples.size() / 2; ++i)
        detector.processSample (sung.samples[i]);

    for (auto _ : state)
    {
        detector.analyseHop();
        benchmark::DoNotOptimize (detector.detectedPeriod);
    }
    state.SetLabel (engineName (engineIndex));
    state.counters["fftSize"] = detector.fftSize;
}

// The whole detector, sample by sample, on a sung voice: how many times
// faster than real time it runs.
void detectorRealTime (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int quality = (int) state.range (1);
    const int engineIndex = (int) state.range (2);
    juce::ScopedNoDenormals noDenormals;

    mv::PitchDetector detector;
    prepare (detector, sampleRate, engineIndex, quality);
    const auto sung = sungVoice (sampleRate);

    std::int64_t samples = 0;
    for (auto _ : state)
    {
        for (float x : sung.samples)
            detector.processSample (x);
        benchmark::DoNotOptimize (detector.detectedPeriod);
        // An iteration covers the whole voice, so samples are counted here, not taken from the
        // iteration count.
        samples += (std::int64_t) sung.samples.size();
    }
    state.SetLabel (engineName (engineIndex));
    state.counters["realtime_x"] = benchmark::Counter ((double) samples / sampleRate, benchmark::Counter::kIsRate);
}

} // namespace

// Quality is not an argument here: hopAnalysis fixes it at 1, leaving three rates by two engines.
BENCHMARK (hopAnalysis)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1 } })
    ->ArgNames ({ "rate", "engine" })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (detectorRealTime)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1, 2 }, { 0, 1 } })
    ->ArgNames ({ "rate", "quality", "engine" })
    ->Unit (benchmark::kMillisecond);
