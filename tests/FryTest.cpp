// Phrases that end in vocal fry (creak): widely spaced, irregular pulses with
// no musical pitch. Whatever the analysis hears in them, the effect must not
// make a note of it: it holds the last note or lets the creak pass as sung.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "dsp/Pitch.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <cmath>
#include <vector>

using namespace testing_support;

TEST (Fry, APhraseEndingInFrySingsNoNoteFarFromItsLastNote)
{
    struct Singer
    {
        voice::Register voice;
        float notes[2]; // the phrase's two notes, each sung off by centsOff
        float centsOff;
    };
    const Singer singers[] = { { voice::Register::low, { 48.0f, 52.0f }, -30.0f },
                               { voice::Register::high, { 69.0f, 72.0f }, 25.0f } };

    for (const auto& singer : singers)
        for (double fryHz : { 25.0, 80.0 })
            for (double rate : { 44100.0, 48000.0 })
                for (bool hardTune : { true, false })
                {
                    SCOPED_TRACE (singer.voice == voice::Register::low ? "low voice" : "high voice");
                    SCOPED_TRACE ("fry at " + std::to_string (fryHz) + " Hz");
                    SCOPED_TRACE (rate);
                    SCOPED_TRACE (hardTune ? "Hard Tune" : "defaults");

                    // Two notes, the second creaking off for 300 ms.
                    constexpr double fryStart = 1.1, fryEnd = 1.4;
                    const float fryNote = mv::hzToNote ((float) fryHz);
                    auto settings = voice::voiceOf (singer.voice, voice::Vowel::a, rate, 11);
                    settings.jitter = 0.004f;
                    settings.shimmer = 0.04f;
                    std::vector<voice::Note> notes { { 0.2, 0.4, singer.notes[0], singer.centsOff },
                                                     { 0.6, 0.5, singer.notes[1], singer.centsOff } };
                    voice::Note fry { fryStart, fryEnd - fryStart, fryNote, 0.0f };
                    fry.fry = true;
                    notes.push_back (fry);
                    const auto input = voice::sing (notes, settings, 2.0).samples;

                    MelvarProcessor processor;
                    if (hardTune)
                        mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
                    prepare (processor, rate, 1);
                    // The notes the effect itself aims at while it hears a
                    // voice in the fry.
                    const float lastNote = singer.notes[1];
                    std::vector<float> farTargets;
                    processor.setHopListener (
                        [&] (const MelvarProcessor::HopReport& hop)
                        {
                            const double time = (double) hop.sample / rate;
                            if (time >= fryStart && time <= fryEnd + 0.15 && hop.voiced &&
                                std::abs (hop.targetNote - lastNote) > 3.0f)
                                farTargets.push_back (hop.targetNote);
                        });
                    const auto out = processAligned (processor, input, { 512 });
                    EXPECT_TRUE (farTargets.empty()) << "it aims at " << farTargets.front();

                    // Every clear pitch of the output over the fry and the
                    // 150 ms after it lies within 3 semitones of the last
                    // note, or of a pitch the input itself has within 50 ms:
                    // the effect adds none of its own.
                    analysis::PitchMeasureSettings listener;
                    listener.independentHops = true;
                    const auto heard = analysis::measurePitch (out, rate, listener);
                    const auto sung = analysis::measurePitch (input, rate, listener);
                    const auto centreOf = [rate] (const analysis::PitchHop& hop)
                    { return (double) (hop.windowEnd - hop.windowLength / 2) / rate; };
                    const auto inputHas = [&] (double time, float note)
                    {
                        for (const auto& hop : sung.hops)
                            if (hop.detected && hop.voiced && std::abs (centreOf (hop) - time) <= 0.05 &&
                                std::abs (hop.note - note) <= 3.0f)
                                return true;
                        return false;
                    };
                    int far = 0, watched = 0;
                    for (const auto& hop : heard.hops)
                    {
                        const double centre = centreOf (hop);
                        if (centre < fryStart || centre > fryEnd + 0.15)
                            continue;
                        ++watched;
                        if (hop.detected && hop.voiced && hop.clarity > 0.8f && std::abs (hop.note - lastNote) > 3.0f &&
                            ! inputHas (centre, hop.note))
                        {
                            ++far;
                            ADD_FAILURE() << "at " << centre << " s the output sings " << hop.note;
                        }
                    }
                    EXPECT_GT (watched, 10);
                    EXPECT_EQ (far, 0);
                }
}
