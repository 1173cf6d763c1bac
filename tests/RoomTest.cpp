// A voice recorded in a real room: mains hum and noise run through the
// pauses too. Between phrases the effect must leave them exactly as they came
// in, and a low voice singing on the hum's own pitches must still be followed.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "dsp/Pitch.h"
#include "testkit/Measure.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/Signals.h"
#include "testkit/SyntheticVoice.h"

#include <cmath>
#include <vector>

using namespace testing_support;

namespace
{

/** Mains hum with its harmonics 2 to 5 at peakLevel, and seeded noise with
    most of its energy low, as a room's is. */
std::vector<float> humAndNoise (double humHz, float peakLevel, float noiseRms, std::size_t length, double rate)
{
    std::vector<float> room (length, 0.0f);
    for (int harmonic = 1; harmonic <= 5; ++harmonic)
    {
        const auto partial = signals::sine (humHz * harmonic, peakLevel / (float) (harmonic * 2), length, rate);
        for (std::size_t i = 0; i < length; ++i)
            room[i] += partial[i];
    }
    const auto white = signals::whiteNoise (1.0f, length, 2027);
    float low = 0.0f;
    const float a = std::exp (-2.0f * 3.14159265f * 800.0f / (float) rate);
    std::vector<float> noise (length);
    for (std::size_t i = 0; i < length; ++i)
        noise[i] = low = white[i] * (1.0f - a) + low * a;
    const float gain = noiseRms / (float) std::max (analysis::rms (noise), 1e-12);
    for (std::size_t i = 0; i < length; ++i)
        room[i] += gain * noise[i];
    return room;
}

std::vector<float> process (const std::vector<float>& input, double rate, bool hardTune)
{
    MelvarProcessor processor;
    if (hardTune)
        mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    prepare (processor, rate, 1);
    return processAligned (processor, input, { 512 });
}

} // namespace

TEST (Room, APauseOfHumAndNoiseBetweenPhrasesComesOutAsItWentIn)
{
    for (double rate : { 44100.0, 48000.0 })
        for (double humHz : { 50.3, 59.7 })
            for (bool hardTune : { true, false })
            {
                SCOPED_TRACE (rate);
                SCOPED_TRACE (humHz);
                SCOPED_TRACE (hardTune ? "Hard Tune" : "defaults");

                // Two short phrases of the low voice (peaks at 0.3) with a
                // two-second pause between them, all over the room's hum
                // (-50 dBFS, 40 dB under the voice's peaks) and noise (about
                // 25 dB below the voice).
                auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 5);
                settings.breath = 0.01f;
                const std::vector<voice::Note> notes { { 0.2, 0.5, 48.0f, 25.0f },
                                                       { 0.7, 0.5, 52.0f, -30.0f },
                                                       { 3.2, 0.5, 50.0f, 20.0f },
                                                       { 3.7, 0.5, 53.0f, -35.0f } };
                auto input = voice::sing (notes, settings, 4.5).samples;
                const auto voiceRms = analysis::rms (input, (size_t) (0.3 * rate), (size_t) (1.1 * rate));
                const auto room = humAndNoise (humHz, 0.003f, (float) voiceRms * 0.056f, input.size(), rate);
                for (std::size_t i = 0; i < input.size(); ++i)
                    input[i] += room[i];

                const auto out = process (input, rate, hardTune);

                // From 0.6 s after the first phrase to 0.5 s before the next.
                const auto from = (std::size_t) (1.8 * rate), to = (std::size_t) (2.7 * rate);
                std::vector<float> difference (to - from);
                for (std::size_t i = from; i < to; ++i)
                    difference[i - from] = out[i] - input[i];
                const double residualDb =
                    20.0 * std::log10 (analysis::rms (difference) / analysis::rms (input, from, to) + 1e-12);
                EXPECT_LT (residualDb, -40.0) << "the pause differs from the input by " << residualDb << " dB";
            }
}

TEST (Room, ALowVoiceSingingOnTheHumsOwnPitchesIsFollowed)
{
    // A bass at about 60 and 120 Hz over 60 Hz hum: the hum is 30 dB under
    // the voice, so the voice, not the hum, is what is heard and corrected.
    for (double rate : { 44100.0, 48000.0 })
        for (float note : { 34.7f, 46.7f }) // 61 Hz and 122 Hz, sung 30 cents under B1 and B2
        {
            SCOPED_TRACE (rate);
            SCOPED_TRACE (note);
            auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::o, rate, 8);
            auto input = voice::sing ({ { 0.5, 1.2, note, 0.0f } }, settings, 2.0).samples;
            const auto room = humAndNoise (60.0, 0.01f, 0.001f, input.size(), rate);
            for (std::size_t i = 0; i < input.size(); ++i)
                input[i] += room[i];

            const auto out = process (input, rate, true);
            const float target = std::round (note);
            const auto c = analysis::centsFrom (mv::noteToHz (target), out, (std::size_t) (0.7 * rate),
                                                (std::size_t) (1.6 * rate), rate, {});
            ASSERT_GT (c.cents.size(), 0.8 * c.hops) << "the voice must be heard";
            EXPECT_LT (analysis::median (c.cents), 10.0f) << "the voice must be pulled onto its note";
        }
}
