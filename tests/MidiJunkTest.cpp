// MIDI from a careless host or a broken controller: bytes that are not MIDI,
// messages cut short, system exclusive of any length, running status, and
// thousands of events in one block. None of it may crash the effect, move the
// MIDI target off the keyboard, or leave a note hanging on the MIDI output.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/XorShift32.h"
#include "testkit/OutputChecks.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <array>
#include <cmath>
#include <string>

using namespace testing_support;

namespace
{

/** Puts an event into the buffer byte for byte, as a host that copies its
    own event list verbatim would, bypassing the checks of addEvent. */
void appendVerbatim (juce::MidiBuffer& buffer, int position, std::initializer_list<juce::uint8> bytes)
{
    const auto size = (juce::uint16) bytes.size();
    auto& data = buffer.data;
    const auto* p = reinterpret_cast<const juce::uint8*> (&position);
    data.addArray (p, (int) sizeof (int));
    const auto* s = reinterpret_cast<const juce::uint8*> (&size);
    data.addArray (s, (int) sizeof (size));
    for (auto b : bytes)
        data.add (b);
}

/** Thousands of events for one block: real notes, wheel and controllers
    among every kind of junk, at positions before, inside and beyond the block. */
void fillWithJunk (juce::MidiBuffer& midi, int blockLength, mv::XorShift32& random, int count)
{
    auto byte = [&] { return (juce::uint8) (random.next() * 256.0f); };
    auto dataByte = [&] { return (juce::uint8) (random.next() * 128.0f); };
    auto position = [&] { return (int) (random.next() * (float) (blockLength + 200)) - 100; };

    for (int k = 0; k < count; ++k)
    {
        const int pos = position();
        const int kind = (int) (random.next() * 9.0f);
        switch (kind)
        {
            case 0: // a real note-on or note-off on any channel
            {
                const juce::uint8 m[] = { (juce::uint8) ((random.next() < 0.5f ? 0x90 : 0x80) | (byte() & 0x0F)),
                                          dataByte(), dataByte() };
                midi.addEvent (m, 3, pos);
                break;
            }
            case 1: // note, controller or wheel with data bytes above 127
            {
                const juce::uint8 statuses[] = { 0x90, 0x80, 0xB0, 0xE0 };
                const juce::uint8 m[] = { statuses[(int) (random.next() * 4.0f)], (juce::uint8) (128 + dataByte()),
                                          byte() };
                midi.addEvent (m, 3, pos);
                break;
            }
            case 2: // cut short: one or two bytes of a three-byte message
            {
                const juce::uint8 m[] = { (juce::uint8) (0x80 + (byte() & 0x6F)), dataByte(), dataByte() };
                midi.addEvent (m, 1 + (int) (random.next() * 2.0f), pos);
                break;
            }
            case 3: // system exclusive, with and without its end byte, holding anything
            {
                std::array<juce::uint8, 300> m {};
                const int length = 3 + (int) (random.next() * 297.0f);
                m[0] = 0xF0;
                for (int i = 1; i < length; ++i)
                    m[(size_t) i] = byte();
                if (random.next() < 0.5f)
                    m[(size_t) length - 1] = 0xF7;
                midi.addEvent (m.data(), length, pos);
                break;
            }
            case 4: // running status: data bytes with no status byte of their own
            {
                const juce::uint8 m[] = { dataByte(), dataByte() };
                midi.addEvent (m, 2, pos);
                appendVerbatim (midi, pos, { m[0], m[1] });
                break;
            }
            case 5: // events with no bytes at all, and lone status bytes
                appendVerbatim (midi, pos, {});
                appendVerbatim (midi, pos, { (juce::uint8) (0x80 | byte()) });
                break;
            case 6: // real-time and system common bytes, and the reset byte
            {
                const juce::uint8 m[] = { (juce::uint8) (0xF1 + (int) (random.next() * 15.0f)), dataByte(),
                                          dataByte() };
                midi.addEvent (m, 3, pos);
                break;
            }
            case 7: // the pitch wheel anywhere, and now and then all notes off
            {
                const juce::uint8 m[] = { (juce::uint8) (0xE0 | (byte() & 0x0F)), dataByte(), dataByte() };
                midi.addEvent (m, 3, pos);
                if (random.next() < 0.05f)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1 + (int) (random.next() * 16.0f)), pos);
                break;
            }
            default: // any bytes whatsoever
            {
                const juce::uint8 m[] = { byte(), byte(), byte(), byte() };
                midi.addEvent (m, 1 + (int) (random.next() * 4.0f), pos);
                break;
            }
        }
    }
}

/** What a synthesiser listening to the MIDI output would be holding down. */
struct Listener
{
    std::array<int, 128> sounding {};
    std::string firstProblem;

    void hear (const juce::MidiBuffer& midi)
    {
        for (const auto event : midi)
        {
            const auto* d = event.data;
            if (event.numBytes != 3 || (d[0] != 0x80 && d[0] != 0x90) || d[1] > 127 || d[2] > 127)
            {
                problem ("an event that is not a three-byte note message on channel 1");
                continue;
            }
            if (d[0] == 0x90 && d[2] > 0)
            {
                if (sounding[d[1]] != 0)
                    problem ("note " + std::to_string (d[1]) + " started again before it ended");
                sounding[d[1]] = 1;
            }
            else
                sounding[d[1]] = 0;
        }
    }

    int notesHeld() const
    {
        int n = 0;
        for (int s : sounding)
            n += s;
        return n;
    }

    void problem (const std::string& what)
    {
        if (firstProblem.empty())
            firstProblem = what;
    }
};

} // namespace

TEST (MidiJunk, ThousandsOfBrokenEventsPerBlockNeitherCrashNorMisdirectNorLeaveANoteHanging)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    // Sung notes with gaps, and how each run disturbs the MIDI output while
    // a note sounds.
    struct Case
    {
        const char* name;
        int targetMode; // 0 scale, 1 MIDI
        std::function<void (MelvarProcessor&, int blockIndex)> disturb;
    };
    const Case cases[] = {
        { "junk only, scale target", 0, {} },
        { "junk only, MIDI target", 1, {} },
        { "MIDI out switched off and on mid-note", 1,
          [] (MelvarProcessor& p, int b)
          {
              if (b % 23 == 11)
                  setParameter (p, "midiOut", (b / 23) % 2 == 0 ? 0.0f : 1.0f);
          } },
        { "prepared again mid-note", 0,
          [] (MelvarProcessor& p, int b)
          {
              if (b == 40)
                  p.prepareToPlay (rate, block);
          } },
    };

    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::e, rate, 8);
    const auto sung =
        voice::sing ({ { 0.05, 0.5, 50.0f, 20.0f }, { 0.6, 0.4, 53.0f, -15.0f }, { 1.1, 0.5, 57.0f, 0.0f } }, settings,
                     2.0)
            .samples;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MelvarProcessor processor;
        setParameter (processor, "midiOut", 1.0f);
        setParameter (processor, "targetMode", (float) c.targetMode);
        prepare (processor, rate, 1, block);

        mv::XorShift32 random { 7u + (std::uint32_t) c.targetMode };
        Listener synth;
        OutputSummary out;
        int blockIndex = 0;
        float lowestTarget = 1000.0f, highestTarget = 0.0f;
        int notesSent = 0;

        std::vector<std::vector<float>> audio { sung };
        runBlocks (
            processor, audio, { block },
            [&] (int, int n, juce::MidiBuffer& midi)
            {
                if (c.disturb)
                    c.disturb (processor, blockIndex);
                fillWithJunk (midi, n, random, 3000);
            },
            [&] (int start, int n, const juce::MidiBuffer& midi)
            {
                out.add (audio[0].data() + start, n);
                for (const auto e : midi)
                    notesSent += (e.numBytes == 3 && e.data[0] == 0x90) ? 1 : 0;
                synth.hear (midi);
                if (const float hz = processor.feed.feedTargetHz.load(); hz > 0.0f)
                {
                    lowestTarget = std::min (lowestTarget, hz);
                    highestTarget = std::max (highestTarget, hz);
                }
                ++blockIndex;
            });

        EXPECT_TRUE (out.clean()) << out.describe();
        EXPECT_TRUE (synth.firstProblem.empty()) << synth.firstProblem;
        EXPECT_GT (notesSent, 0) << "the sung notes went out as MIDI";
        // The voice has ended by the last blocks: nothing may still sound.
        EXPECT_EQ (synth.notesHeld(), 0);
        // Junk never moves the target off the keyboard: MIDI notes 0 to 127,
        // bent by at most two semitones.
        EXPECT_GE (lowestTarget, 440.0f * std::exp2 ((-2.0f - 69.0f) / 12.0f));
        EXPECT_LE (highestTarget, 440.0f * std::exp2 ((129.0f - 69.0f) / 12.0f));
    }
}
