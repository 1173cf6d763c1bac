// A saved session must come back exactly, and a host that loads one while the
// audio runs must never let the signal path see a setting that is neither the
// old one nor the new one.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/XorShift32.h"
#include "support/SavedState.h"
#include "testkit/OutputChecks.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

using namespace testing_support;

namespace
{

/** Every parameter at a seeded value anywhere in its range. */
void randomSession (MelvarProcessor& processor, std::uint32_t seed)
{
    mv::XorShift32 random { seed };
    for (auto* p : everyParameter (processor))
        p->setValueNotifyingHost (random.next());
}

/** Every raw value, in parameter order, as the audio thread reads them. */
std::vector<float> rawValues (MelvarProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : everyParameter (processor))
        values.push_back (processor.rawValue (p->getParameterID()));
    return values;
}

} // namespace

TEST (StateRoundTrip, SavingLoadingAndSavingAgainGivesIdenticalBytes)
{
    struct Case
    {
        const char* name;
        std::function<void (MelvarProcessor&)> setUp;
    };
    const Case cases[] = {
        { "fresh", [] (MelvarProcessor&) {} },
        { "every setting at a seeded value", [] (MelvarProcessor& p) { randomSession (p, 17); } },
        { "another seed", [] (MelvarProcessor& p) { randomSession (p, 90210); } },
        { "every setting at the top of its range",
          [] (MelvarProcessor& p)
          {
              for (auto* q : everyParameter (p))
                  q->setValueNotifyingHost (1.0f);
          } },
        { "the first version's saved session",
          [] (MelvarProcessor& p)
          {
              juce::MemoryBlock blob;
              ASSERT_TRUE (juce::File (MELVAR_SOURCE_DIR "/tests/fixtures/state-v1.bin").loadFileAsData (blob));
              loadState (p, blob);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MelvarProcessor original;
        c.setUp (original);
        const auto first = saveState (original);

        // Into a fresh processor, and back into the one that wrote it.
        MelvarProcessor fresh;
        loadState (fresh, first);
        EXPECT_EQ (saveState (fresh), first);
        EXPECT_EQ (rawValues (fresh), rawValues (original));

        loadState (original, first);
        EXPECT_EQ (saveState (original), first);
    }
}

TEST (StateUnderLoad, LoadingWhileAudioRunsShowsEachSettingOnlyAtItsOldOrNewValueAndTheOutputStaysClean)
{
    constexpr double rate = 48000.0;

    // Two sessions that differ in every setting, and what each leaves in the
    // raw values the audio thread reads.
    MelvarProcessor a, b;
    randomSession (a, 1);
    randomSession (b, 2);
    const auto blobA = saveState (a), blobB = saveState (b);
    const auto valuesA = rawValues (a), valuesB = rawValues (b);

    MelvarProcessor processor;
    prepare (processor, rate, 2, 256);
    loadState (processor, blobA);

    auto settings = voice::voiceOf (voice::Register::high, voice::Vowel::o, rate, 4);
    const auto sung = voice::sing ({ { 0.0, 1.0, 64.0f, 20.0f } }, settings, 1.0).samples;

    std::atomic<bool> loading { true };
    std::atomic<int> blocks { 0 };
    std::string firstProblem;
    OutputSummary out;

    std::thread audio (
        [&]
        {
            const auto ids = everyParameter (processor);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            size_t position = 0;
            // At least a few blocks after the last load, so its settings are heard too.
            for (int after = 0; after < 4; after += loading.load() ? 0 : 1)
            {
                position = fillLooped (buffer, sung, position);
                midi.clear();
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.add (buffer.getReadPointer (ch), buffer.getNumSamples());

                const auto values = rawValues (processor);
                for (size_t k = 0; k < values.size() && firstProblem.empty(); ++k)
                    if (! std::isfinite (values[k]) || (values[k] != valuesA[k] && values[k] != valuesB[k]))
                        firstProblem = ids[k]->getParameterID().toStdString() + " read " + std::to_string (values[k]) +
                                       " between sessions holding " + std::to_string (valuesA[k]) + " and " +
                                       std::to_string (valuesB[k]);
                ++blocks;
            }
        });

    // The host's thread loads one session after the other, many times over
    // and for as long as it takes the audio thread to get well going, and
    // now and then saves, as a host autosaving would. It ends on session A.
    for (int round = 0; round < 1000 || (blocks.load() < 300 && round < 100000) || round % 2 == 1; ++round)
    {
        loadState (processor, round % 2 == 0 ? blobB : blobA);
        if (round % 10 == 0)
        {
            EXPECT_GT (saveState (processor).getSize(), 8u);
        }
    }
    loading = false;
    audio.join();

    EXPECT_TRUE (firstProblem.empty()) << firstProblem;
    EXPECT_TRUE (out.clean()) << out.describe();
    EXPECT_GT (blocks.load(), 4);
    EXPECT_EQ (rawValues (processor), valuesA);
}

TEST (StateDamage, AnAttributeGivenTwicePlaysItsFirstValueAndSavesThatSame)
{
    struct Case
    {
        const char* xml;
        float speed, mix;
    };
    const Case cases[] = {
        { "<PARAMS><PARAM id=\"speed\" value=\"22\" value=\"5\"/></PARAMS>", 22.0f, 100.0f },
        { "<PARAMS><PARAM id=\"speed\" id=\"mix\" value=\"45\"/></PARAMS>", 45.0f, 100.0f },
        { "<PARAMS><PARAM value=\"30\" id=\"mix\" value=\"60\" id=\"speed\"/><PARAM id=\"speed\" "
          "value=\"7\"/></PARAMS>",
          7.0f, 30.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        MelvarProcessor processor;
        loadState (processor, stateBlob (c.xml));
        EXPECT_FLOAT_EQ (processor.rawValue ("speed"), c.speed);
        EXPECT_FLOAT_EQ (processor.rawValue ("mix"), c.mix);

        // What is saved is what plays.
        const auto saved = saveState (processor);
        MelvarProcessor again;
        loadState (again, saved);
        EXPECT_EQ (rawValues (again), rawValues (processor));
        EXPECT_EQ (saveState (again), saved);
    }
}
