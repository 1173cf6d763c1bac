// Host automation at its most hostile: every parameter jumping to a new value
// every 32 samples while a voice sings, through the same setters a host uses.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/XorShift32.h"
#include "testkit/OutputChecks.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <map>
#include <set>
#include <string>

using namespace testing_support;

namespace
{

/** The number of values a stepped parameter takes (choices and switches),
    or 0 for a continuous one. */
int valueCount (juce::RangedAudioParameter& p)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        return choice->choices.size();
    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
        return 2;
    return 0;
}

} // namespace

TEST (Automation, EveryParameterJumpingEvery32SamplesWhileAVoiceSingsLeavesTheOutputCleanAndTheVoiceAlive)
{
    constexpr double rate = 48000.0;
    constexpr int automationStep = 32;

    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 11);
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 30.0f;
    const auto phrase = voice::sing (voice::randomPhrase (100.0f, 240.0f, 4, 5, 0.3, 0.05), settings, 1.6).samples;

    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channel(s)");
        MelvarProcessor processor;
        prepare (processor, rate, channels, 512);
        const auto parameters = everyParameter (processor);
        ASSERT_EQ (parameters.size(), (size_t) mv::numParameters); // Live too: switched on and off every 32 samples

        // Continuous parameters take seeded values, now and then their very
        // ends; stepped ones walk through all their values, each from its own
        // starting point, so every value of every choice and switch is met
        // while the others move.
        mv::XorShift32 random { 2024u + (std::uint32_t) channels };
        std::map<juce::String, std::set<int>> visited;
        int step = 0;
        auto automate = [&] (int, int, juce::MidiBuffer&)
        {
            for (size_t k = 0; k < parameters.size(); ++k)
            {
                auto* p = parameters[k];
                if (const int count = valueCount (*p); count > 0)
                {
                    const int index = (step + (int) k) % count;
                    visited[p->getParameterID()].insert (index);
                    p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
                    continue;
                }
                const float u = random.next();
                p->setValueNotifyingHost (u < 0.1f ? 0.0f : u > 0.9f ? 1.0f : random.next());
            }
            ++step;
        };

        std::vector<std::vector<float>> audio ((size_t) channels, phrase);
        OutputSummary moving;
        runBlocks (processor, audio, { automationStep }, automate,
                   [&] (int start, int n, const juce::MidiBuffer&)
                   {
                       for (auto& ch : audio)
                           moving.add (ch.data() + start, n);
                   });
        EXPECT_TRUE (moving.clean()) << moving.describe();

        for (auto* p : parameters)
        {
            if (const int count = valueCount (*p); count > 0)
            {
                EXPECT_EQ ((int) visited[p->getParameterID()].size(), count) << p->getParameterID();
            }
        }

        // Back at the defaults, the same voice comes through at its level.
        for (auto* p : parameters)
            p->setValueNotifyingHost (p->getDefaultValue());
        std::vector<std::vector<float>> after ((size_t) channels, phrase);
        runBlocks (processor, after, { 512 });
        for (const auto& ch : after)
        {
            OutputSummary settled;
            settled.add (ch.data() + ch.size() / 2, (int) ch.size() / 2);
            EXPECT_TRUE (settled.clean()) << settled.describe();
            EXPECT_GT (settled.peak, 0.1f) << settled.describe();
        }
    }
}
