// The whole effect heard from outside: a synthetic singer goes in through
// processBlock in host-sized blocks, and the output's pitch, level and timing
// are measured with the project's own detector.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "dsp/Pitch.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace testing_support;
using namespace analysis;

namespace
{

/** Measures the steady part of every note (from 80 ms after its start to its
    end) on its own, with a detector that starts fresh there: every hop whose
    whole window lies in that part is visited. */
template <typename Visit>
void forSteadyHops (const std::vector<float>& signal, const std::vector<voice::Note>& notes, double rate,
                    const PitchMeasureSettings& settings, Visit&& visit)
{
    for (const auto& n : notes)
    {
        const auto from = (size_t) ((n.start + 0.08) * rate);
        const auto to = std::min (signal.size(), (size_t) ((n.start + n.duration) * rate));
        if (from >= to)
            continue;
        for (const auto& hop : hopsWithin (signal, from, to, rate, settings))
            visit (hop, n);
    }
}

struct Singer
{
    const char* name;
    voice::Register reg;
    bool vibrato;
    std::vector<voice::Note> notes;
    int range; // the Range a user picks for this voice: "Tenor" or "Alto"
};

/** Notes of C major sung 10 to 45 cents off, long enough for steady parts. */
std::vector<voice::Note> offPitch (std::initializer_list<std::pair<float, float>> noteAndCents)
{
    std::vector<voice::Note> notes;
    double t = 0.1;
    for (auto [note, cents] : noteAndCents)
    {
        notes.push_back ({ t, 0.7, note, cents });
        t += 0.8;
    }
    return notes;
}

voice::Rendering singerVoice (const Singer& s, double rate)
{
    auto settings = voice::voiceOf (s.reg, voice::Vowel::a, rate, 7);
    if (s.vibrato)
    {
        settings.vibratoRateHz = 5.5f;
        settings.vibratoDepthCents = 25.0f;
        settings.jitter = 0.003f;
        settings.shimmer = 0.03f;
    }
    return voice::sing (s.notes, settings);
}

// A clean synthetic vowel has a near-perfect match at twice its period and,
// when a formant sits on the second harmonic, nearly one at half of it: a
// range that fits the voice keeps both out of the search, as it does for a
// singer who sets it.
constexpr int tenor = 2, alto = 3;

const std::vector<Singer>& singers()
{
    static const std::vector<Singer> all {
        { "low, plain", voice::Register::low, false,
          offPitch ({ { 48, 30 }, { 50, -25 }, { 52, 45 }, { 53, -40 }, { 55, 10 } }), tenor },
        { "low, vibrato", voice::Register::low, true, offPitch ({ { 45, -35 }, { 47, 20 }, { 48, -15 }, { 50, 40 } }),
          tenor },
        { "high, plain", voice::Register::high, false,
          offPitch ({ { 64, -30 }, { 65, 35 }, { 67, -20 }, { 69, 45 }, { 72, -10 } }), alto },
        { "high, vibrato", voice::Register::high, true, offPitch ({ { 60, 25 }, { 62, -45 }, { 64, 15 }, { 67, -30 } }),
          alto },
    };
    return all;
}

} // namespace

TEST (EndToEnd, HardTuneSettlesOffPitchSingingOnTheScaleNote)
{
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& singer : singers())
        {
            SCOPED_TRACE (juce::String (singer.name) + " at " + juce::String (rate));
            const auto sung = singerVoice (singer, rate);

            MelvarProcessor processor;
            mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
            setParameter (processor, "range", (float) singer.range);
            prepare (processor, rate, 1);
            const auto out = processAligned (processor, sung.samples, { 512, 128, 1000 });

            PitchMeasureSettings measure;
            measure.range = singer.range;
            std::vector<float> deviations;
            int within10 = 0, octaveAway = 0;
            forSteadyHops (out, singer.notes, rate, measure,
                           [&] (const PitchHop& hop, const voice::Note& n)
                           {
                               if (! hop.voiced)
                                   return;
                               const float cents = centsBetween (hop.hz, mv::noteToHz (n.midiNote));
                               deviations.push_back (std::abs (cents));
                               within10 += std::abs (cents) <= 10.0f ? 1 : 0;
                               octaveAway += std::abs (cents) > 600.0f ? 1 : 0;
                           });
            int inputSteady = 0;
            forSteadyHops (sung.samples, singer.notes, rate, measure,
                           [&] (const PitchHop& hop, const voice::Note&) { inputSteady += hop.voiced; });

            ASSERT_GT (deviations.size(), 0.5 * inputSteady) << "the output must stay voiced where the input is";
            EXPECT_LT (median (deviations), 3.0f);
            EXPECT_GE ((double) within10 / (double) deviations.size(), 0.95);
            EXPECT_EQ (octaveAway, 0);
        }
}

TEST (EndToEnd, NeutralSettingsKeepTheLevelOfASustainedVowel)
{
    const double rate = 48000.0;
    for (auto reg : { voice::Register::low, voice::Register::high })
    {
        SCOPED_TRACE (reg == voice::Register::low ? "low" : "high");
        auto settings = voice::voiceOf (reg, voice::Vowel::a, rate, 3);
        const float note = reg == voice::Register::low ? 50.3f : 66.7f;
        const auto sung = voice::sing ({ { 0.1, 1.5, note, 0.0f } }, settings);

        MelvarProcessor processor;
        setParameter (processor, "amount", 0.0f);
        prepare (processor, rate, 1);
        const auto out = processAligned (processor, sung.samples, { 480 });

        const size_t from = (size_t) (0.5 * rate), to = (size_t) (1.4 * rate);
        const double gainDb = 20.0 * std::log10 (rms (out, from, to) / rms (sung.samples, from, to));
        EXPECT_NEAR (gainDb, 0.0, 1.0);
    }
}

TEST (EndToEnd, NeutralSettingsLineTheWetVoiceUpWithTheDryToTheSample)
{
    // A natural singer (vibrato, jitter, shimmer) phrase with a gap, low and
    // high. With nothing to correct the wet voice must sit exactly where the
    // dry one does: the cross-correlation peaks at the reported latency and
    // what is left over is far below the voice.
    const double rate = 44100.0;
    for (auto reg : { voice::Register::low, voice::Register::high })
    {
        SCOPED_TRACE (reg == voice::Register::low ? "low" : "high");
        auto settings = voice::voiceOf (reg, voice::Vowel::o, rate, 11);
        settings.vibratoRateHz = 5.0f;
        settings.vibratoDepthCents = 30.0f;
        settings.jitter = 0.004f;
        settings.shimmer = 0.04f;
        const float base = reg == voice::Register::low ? 48.4f : 65.2f;
        const auto sung = voice::sing ({ { 0.1, 0.6, base, 0.0f }, { 0.8, 0.6, base + 2.3f, 0.0f } }, settings);

        MelvarProcessor processor;
        setParameter (processor, "amount", 0.0f);
        prepare (processor, rate, 1);
        const auto out = processAligned (processor, sung.samples, { 256, 1000, 77 });

        const size_t from = (size_t) (0.2 * rate), to = (size_t) (1.35 * rate);
        int bestLag = 0;
        double best = -1.0;
        for (int lag = -300; lag <= 300; ++lag)
        {
            double sum = 0.0;
            for (size_t i = from; i < to; ++i)
                sum += (double) out[i] * sung.samples[(size_t) ((std::ptrdiff_t) i - lag)];
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_EQ (bestLag, 0);

        double residual = 0.0, energy = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            residual += std::pow ((double) out[i] - sung.samples[i], 2.0);
            energy += std::pow ((double) sung.samples[i], 2.0);
        }
        EXPECT_LT (10.0 * std::log10 (residual / energy), -30.0);
    }
}

TEST (EndToEnd, MixZeroIsExactlyTheInputDelayedByTheReportedLatency)
{
    const double rate = 44100.0;
    const auto sung = voice::demoPhrase (rate);
    MelvarProcessor processor;
    setParameter (processor, "mix", 0.0f);
    prepare (processor, rate, 1);
    const auto out = processAligned (processor, sung.samples, { 333 });
    // Past the 20 ms mix ramp the dry path alone is heard, sample for sample.
    for (size_t i = 2000; i < out.size(); ++i)
        ASSERT_EQ (out[i], std::clamp (sung.samples[i], -0.95f, 0.95f)) << i;
}

TEST (EndToEnd, TransposeAnOctaveUpWithoutCorrection)
{
    const double rate = 48000.0;
    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 5);
    const auto sung = voice::sing ({ { 0.1, 1.5, 45.2f, 0.0f } }, settings);

    MelvarProcessor processor;
    setParameter (processor, "amount", 0.0f);
    setParameter (processor, "transpose", 12.0f);
    prepare (processor, rate, 1);
    const auto out = processAligned (processor, sung.samples, { 512 });

    PitchMeasureSettings measure;
    measure.range = 2; // "Tenor": the octave above and below are both in its band
    std::vector<float> cents;
    forSteadyHops (out, { { 0.4, 1.2, 57.2f, 0.0f } }, rate, measure,
                   [&] (const PitchHop& hop, const voice::Note&)
                   {
                       if (hop.voiced)
                           cents.push_back (centsBetween (hop.hz, mv::noteToHz (57.2f)));
                   });
    ASSERT_GT (cents.size(), 100u);
    EXPECT_NEAR (median (cents), 0.0f, 5.0f);
}

namespace
{
/** Spectral centroid (Hz) of a Hann-windowed stretch, averaged over frames. */
double spectralCentroid (const std::vector<float>& x, size_t from, size_t to, double rate)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer (2 * size);
    double weighted = 0.0, total = 0.0;
    for (size_t start = from; start + size <= to; start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            buffer[(size_t) i] = x[start + (size_t) i] *
                                 (0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / size));
        std::fill (buffer.begin() + size, buffer.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (buffer.data());
        for (int k = 1; k < size / 2; ++k)
        {
            const double hz = k * rate / size, power = (double) buffer[(size_t) k] * buffer[(size_t) k];
            weighted += hz * power;
            total += power;
        }
    }
    return weighted / total;
}
} // namespace

TEST (EndToEnd, AnOctaveUpKeepsTheFormantsWithPreserveAndMovesThemWithout)
{
    const double rate = 48000.0;
    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 9);
    const auto sung = voice::sing ({ { 0.1, 1.5, 45.0f, 0.0f } }, settings);
    const size_t from = (size_t) (0.5 * rate), to = (size_t) (1.5 * rate);
    const double inputCentroid = spectralCentroid (sung.samples, from, to, rate);

    auto centroidRatio = [&] (float preserve)
    {
        MelvarProcessor processor;
        setParameter (processor, "amount", 0.0f);
        setParameter (processor, "transpose", 12.0f);
        setParameter (processor, "preserve", preserve);
        prepare (processor, rate, 1);
        const auto out = processAligned (processor, sung.samples, { 512 });
        return spectralCentroid (out, from, to, rate) / inputCentroid;
    };

    // The vowel's resonances stay put while the pitch doubles ...
    EXPECT_NEAR (centroidRatio (100.0f), 1.0, 0.2);
    // ... or move up with it, as a recording played at double speed does.
    EXPECT_GT (centroidRatio (0.0f), 1.6);
}

namespace
{
/** The largest step from one sample to the next: a click stands out far
    above anything a voice does. */
double largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    double most = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        most = std::max (most, (double) std::abs (x[i] - x[i - 1]));
    return most;
}
} // namespace

TEST (EndToEnd, NoteChangesAndARangeChangeAddNoClick)
{
    const double rate = 48000.0;
    const auto& singer = singers()[1]; // low, with vibrato
    const auto sung = singerVoice (singer, rate);

    MelvarProcessor processor;
    mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    setParameter (processor, "range", (float) singer.range);
    prepare (processor, rate, 1);

    std::vector<std::vector<float>> audio { sung.samples };
    const int rangeChangeAt = (int) (1.3 * rate); // in the middle of the second note
    runBlocks (processor, audio, { 512, 100 },
               [&] (int start, int, juce::MidiBuffer&)
               {
                   if (start >= rangeChangeAt && start < rangeChangeAt + 512)
                       setParameter (processor, "range", 1.0f); // "Bass": a longer look-ahead
               });

    const double input = largestStep (sung.samples, 0, sung.samples.size());
    const double output = largestStep (audio[0], 0, audio[0].size());
    // The change itself, the restart of the shifters behind it and every
    // note change step no further than the voice does.
    EXPECT_LT (output, 1.5 * input);
}
