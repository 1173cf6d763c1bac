// The effect as a host runs it: the audio thread processing, a host thread
// automating parameters, and the message thread opening, painting and
// closing the editor, whose timer reads the feed, the scope history and the
// notes Learn gathers, and turning its knobs and Learn, all at once. Run
// under ThreadSanitizer in its own build (MELVAR_SANITIZE=thread), this must
// give no report.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/XorShift32.h"
#include "editor/PluginEditor.h"
#include "testkit/OutputChecks.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <atomic>
#include <string>
#include <thread>

using namespace testing_support;

TEST (Threads, AudioAutomationAndAnEditorOpeningPaintingAndClosingRunTogetherCleanly)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    MelvarProcessor processor;
    prepare (processor, rate, 2, block);

    auto settings = voice::voiceOf (voice::Register::high, voice::Vowel::a, rate, 13);
    settings.vibratoRateHz = 5.0f;
    settings.vibratoDepthCents = 35.0f;
    const auto sung = voice::sing (voice::randomPhrase (200.0f, 600.0f, 4, 9, 0.25, 0.05), settings, 1.2).samples;

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, automationRounds { 0 };
    OutputSummary out;

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            size_t position = 0;
            while (running.load())
            {
                position = fillLooped (buffer, sung, position);
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + blocks.load() % 12, (juce::uint8) 90), 0);
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.add (buffer.getReadPointer (ch), block);
                ++blocks;
            }
        });

    // The host automates every parameter in turn (the range and quality now
    // and then too, which changes the latency under the editor's eyes).
    std::thread automation (
        [&]
        {
            const auto parameters = everyParameter (processor);
            mv::XorShift32 random { 31u };
            while (running.load())
            {
                for (auto* p : parameters)
                {
                    const auto id = p->getParameterID();
                    if ((id == "range" || id == "quality") && automationRounds.load() % 8 != 0)
                        continue;
                    p->beginChangeGesture();
                    p->setValueNotifyingHost (random.next());
                    p->endChangeGesture();
                }
                ++automationRounds;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    // The message thread: the editor comes and goes; while it is open its
    // timer runs, it paints, and a user turns every knob and selector.
    mv::XorShift32 random { 77u };
    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<MelvarEditor*> (editor.get()), nullptr);
        auto& melvarEditor = dynamic_cast<MelvarEditor&> (*editor);

        for (int frame = 0; frame < 8; ++frame)
        {
            melvarEditor.timerCallback();
            (void) editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

            for (auto* c : editor->getChildren())
            {
                if (auto* slider = dynamic_cast<juce::Slider*> (c))
                    slider->setValue (slider->proportionOfLengthToValue (random.next()), juce::sendNotificationSync);
                else if (auto* box = dynamic_cast<juce::ComboBox*> (c);
                         box != nullptr && box->getNumItems() > 0 && frame % 4 == 0)
                    box->setSelectedItemIndex ((int) (random.next() * (float) box->getNumItems()),
                                               juce::sendNotificationSync);
            }

            // Learn switched now and then, and its key applied when there is one.
            auto& learn = melvarEditor.getLearnPanel();
            if (frame % 3 == 0)
                learn.getLearnButton().setToggleState (! learn.getLearnButton().getToggleState(),
                                                       juce::sendNotificationSync);
            learn.apply();

            // The host saves the session from this thread too.
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            EXPECT_GT (state.getSize(), 8u);
        }
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    // Let the other two threads show they got going, then stop them.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while ((blocks.load() < 20 || automationRounds.load() < 5) && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    running = false;
    audio.join();
    automation.join();

    EXPECT_GE (blocks.load(), 20);
    EXPECT_GE (automationRounds.load(), 5);
    EXPECT_TRUE (out.clean()) << out.describe();
}
