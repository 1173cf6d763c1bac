#include <benchmark/benchmark.h>

#include "dsp/Corrector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace
{

enum class Extras
{
    none,
    sineVibratoAndDrift,
    randomVibratoAndDrift,
    hardTune
};

// The corrector's sample step alone, fed a sung line with vibrato that moves
// between notes, as the detector would hand it over (a new value every
// 128-sample hop). Reports nanoseconds per sample and the share of one
// real-time core it takes.
void correctorStep (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const auto extras = (Extras) state.range (1);
    constexpr int blockSize = 512;
    constexpr int hop = 128;

    mv::CorrParams p;
    p.map.notes = { true, false, true, false, true, true, false, true, false, true, false, true };
    p.humanise = 0.5f;
    p.flex = 0.3f;
    p.glide = 20.0f;
    p.consonant = 0.6f;
    if (extras == Extras::sineVibratoAndDrift || extras == Extras::randomVibratoAndDrift)
    {
        p.vibDepth = 40.0f;
        p.vibShape = extras == Extras::randomVibratoAndDrift ? mv::VibratoShape::random : mv::VibratoShape::sine;
        p.drift = 20.0f;
    }
    p.hardMode = extras == Extras::hardTune;

    mv::Corrector corrector;
    corrector.prepare (sampleRate);
    corrector.setParams (p);

    // Four seconds of detected notes, one per hop.
    std::vector<float> notes;
    const int hops = (int) (4.0 * sampleRate) / hop;
    for (int h = 0; h < hops; ++h)
    {
        const double t = (double) h * hop / sampleRate;
        const float note = 60.0f + 2.0f * (float) ((h * 4) / hops) - 0.3f;
        notes.push_back (note + 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 5.5 * t));
    }

    // As inside processBlock.
    juce::ScopedNoDenormals noDenormals;

    // Voiced for 300 hops of every 400, then a rest; each hop's
    // note and voicing are found once, outside the sample loop.
    size_t hopIndex = 0;
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        corrector.setParams (p);
        for (int h = 0; h < blockSize / hop; ++h)
        {
            const float note = notes[hopIndex];
            const bool voiced = (hopIndex % 400) < 300;
            if (++hopIndex == notes.size())
                hopIndex = 0;
            for (int i = 0; i < hop; ++i)
                corrector.process (note, voiced, 0.2f, -1.0f);
        }
        benchmark::DoNotOptimize (corrector.getPitchRatio());
        benchmark::DoNotOptimize (corrector.getFormantRatio());
        benchmark::DoNotOptimize (corrector.getWetWeight());
        samples += blockSize;
    }

    state.counters["ns_per_sample"] = benchmark::Counter (
        (double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["realtime_x"] = benchmark::Counter ((double) samples / sampleRate, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK (correctorStep)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1, 2, 3 } })
    ->ArgNames ({ "rate", "extras" })
    ->Unit (benchmark::kMicrosecond);
