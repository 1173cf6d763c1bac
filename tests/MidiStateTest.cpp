/*
 * Feeds raw MIDI bytes and block-end readings to mv::MidiState and checks what comes out on each
 * side. Incoming events go through handleEvent and change the held keys and the pitch bend, from
 * which targetNote gives the target. Outgoing notes come from mv::writeBlockEnd, which keeps its
 * progress in the same state from one block end to the next, so tests of the output call it
 * repeatedly in order. The byte builders and describe turn events into short tables and buffers
 * into text that can be compared.
 */
#include <gtest/gtest.h>

#include "MidiAdapter.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using Bytes = std::vector<juce::uint8>;

// Channels count from 0 here, so 9 means MIDI channel 10. The channel is OR-ed into the status
// byte unmasked and must stay within 0 to 15, or it would change the message type. Velocity 0
// makes this a release.
Bytes on (int note, int velocity = 100, int channel = 0)
{
    return { (juce::uint8) (0x90 | channel), (juce::uint8) note, (juce::uint8) velocity };
}
// The release velocity is 0x40 rather than 0, so the tests also show that a key is released
// whatever that byte holds.
Bytes off (int note, int channel = 0)
{
    return { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0x40 };
}
// The controller value is fixed at 0. The numbers that matter here are 120 (All Sound Off) and 123
// (All Notes Off).
Bytes cc (int number, int channel = 0)
{
    return { (juce::uint8) (0xB0 | channel), (juce::uint8) number, 0 };
}
// Splits a 14-bit wheel value into its low seven bits, then its high seven: 12288 becomes 0 and
// 96. Values must lie within 0 to 16383, or the last byte would exceed 127.
Bytes wheel (int value)
{
    return { 0xE0, (juce::uint8) (value & 127), (juce::uint8) (value >> 7) };
}

void play (mv::MidiState& state, const std::vector<Bytes>& events)
{
    for (const auto& e : events)
        state.handleEvent (e.data(), (int) e.size());
}

/** The events of an output buffer as text: "off 60, on 62/64". Anything not
    on channel 1 or not at position 0 shows up in the text. */
juce::String describe (const juce::MidiBuffer& buffer)
{
    juce::StringArray parts;
    for (const auto meta : buffer)
    {
        // A plain "off 60" or "on 62/64" appears only for a three-byte event on channel 1 at
        // position 0, and for a note-off only with velocity 0. Every deviation adds words, so one
        // string comparison checks all the bytes and the order of events.
        juce::String part;
        const auto* d = meta.data;
        if (meta.numBytes != 3)
            part << "odd size " << meta.numBytes;
        else if ((d[0] & 0xF0) == 0x80)
            part << "off " << (int) d[1] << (d[2] != 0 ? " velocity " + juce::String (d[2]) : juce::String());
        else if ((d[0] & 0xF0) == 0x90)
            part << "on " << (int) d[1] << "/" << (int) d[2];
        else
            part << "status " << juce::String::toHexString ((int) d[0]);
        if ((d[0] & 0x0F) != 0)
            part << " channel " << ((d[0] & 0x0F) + 1);
        if (meta.samplePosition != 0)
            part << " at " << meta.samplePosition;
        parts.add (part);
    }
    return parts.joinIntoString (", ");
}

} // namespace

TEST (MidiState, TheLastKeyPlayedIsTheTarget)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> events;
        float target;
    };
    // A target of -1 means that no key is held. In the third case 60, 67 and 64 go down and 64 is
    // released: 67 wins as the highest key left, although here it was also played later than 60,
    // while the wheel stays centred and adds nothing.
    const Case cases[] = {
        { "a new key takes over", { on (60), on (64) }, 64 },
        { "releasing it falls back to the key still held", { on (60), on (64), off (64) }, 60 },
        { "to the highest held, not the one played before", { on (60), on (67), on (64), off (64) }, 67 },
        { "releasing another key changes nothing", { on (60), on (64), off (60) }, 64 },
        { "a note-on at velocity 0 releases", { on (62), on (62, 0) }, -1 },
        { "All Notes Off on channel 10 clears keys of channel 1", { on (60), on (64), cc (123, 9) }, -1 },
        { "All Sound Off clears the keys too", { on (60), cc (120) }, -1 },
        { "other controllers and messages are ignored",
          { on (60), cc (64), { 0xC0, 5 }, { 0xD0, 40 }, { 0xA0, 60, 30 }, { 0xF8 } },
          60 },
        { "channels share one set of keys", { on (60, 100, 3), on (64, 100, 0), off (64, 5) }, 60 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh state for each case keeps keys held in one from deciding the target of the next.
        mv::MidiState state;
        play (state, c.events);
        EXPECT_FLOAT_EQ (state.targetNote (mv::TargetMode::midi), c.target);
    }
}

TEST (MidiState, OnlyMidiModeWithAKeyDownGivesATarget)
{
    // The same held key is asked for in all three modes, so the -1 results come from the mode and
    // not from a missing key.
    mv::MidiState state;
    EXPECT_EQ (state.targetNote (mv::TargetMode::midi), -1.0f);
    play (state, { on (60) });
    EXPECT_EQ (state.targetNote (mv::TargetMode::scale), -1.0f);
    EXPECT_EQ (state.targetNote (mv::TargetMode::chromatic), -1.0f);
    EXPECT_EQ (state.targetNote (mv::TargetMode::midi), 60.0f);
}

TEST (MidiState, ThePitchWheelBendsTwoSemitonesAndOutlivesTheKey)
{
    struct Case
    {
        int value;
        float bend;
    };
    // The centre is 8192 and the bend is (value - 8192) / 8192 * 2 semitones. The top value 16383
    // therefore gives 2 * 8191 / 8192, about 1.99976, just short of two, while 0 reaches exactly
    // -2.
    for (const auto& c : { Case { 8192, 0.0f }, Case { 16383, 1.99976f }, Case { 0, -2.0f }, Case { 4096, -1.0f } })
    {
        mv::MidiState state;
        play (state, { wheel (c.value) });
        EXPECT_NEAR (state.pitchBend, c.bend, 1e-5f) << c.value;
    }

    // The bend is kept apart from the keys: it still applies to 64 after 60 is released, and All
    // Notes Off clears the keys without centring the wheel.
    mv::MidiState state;
    play (state, { on (60), wheel (16383) });
    EXPECT_NEAR (state.targetNote (mv::TargetMode::midi), 61.99976f, 1e-5f);
    play (state, { off (60), on (64) });
    EXPECT_NEAR (state.targetNote (mv::TargetMode::midi), 65.99976f, 1e-5f);
    play (state, { cc (123) });
    EXPECT_NEAR (state.pitchBend, 1.99976f, 1e-5f);
}

TEST (MidiState, InvalidOrCutShortMessagesAreIgnoredWhole)
{
    // Data bytes above 127 and missing bytes would index outside the key
    // table or read past the message; such messages change nothing.
    const std::vector<Bytes> invalid = {
        { 0x90, 200, 100 }, { 0x90, 60, 200 }, { 0x80, 255, 0 }, { 0x80, 60, 128 }, { 0x90, 61 }, { 0x90 },
        { 0xE0, 0, 200 },   { 0xE0, 0 },       { 0xB0, 250, 0 }, { 0xB0, 123 },     { 60, 100 },  {},
    };

    mv::MidiState state;
    // Starts from a held key and a bend of (12288 - 8192) / 8192 * 2 = 1 semitone, so that a
    // wrongly accepted release, All Notes Off or wheel message would show as a change.
    play (state, { on (60), wheel (12288) });
    for (const auto& e : invalid)
    {
        // An empty vector may return any pointer from data(), so the empty event is passed
        // explicitly as null with length 0.
        state.handleEvent (e.empty() ? nullptr : e.data(), (int) e.size());
        // heldNote is read directly because targetNote would add the bend and give 61.
        EXPECT_EQ (state.heldNote, 60);
        EXPECT_FLOAT_EQ (state.pitchBend, 1.0f);
    }
    state.handleEvent (nullptr, 3);
    EXPECT_EQ (state.heldNote, 60);
}

TEST (MidiState, NotesGoOutAfterTwoBlockEndsAndEndAtOnce)
{
    struct Block
    {
        bool midiOut, voiced;
        float note, peak;
        const char* sends;
    };
    // The rows form one sequence on a single state, so changing or moving a row alters what later
    // rows should send. What must be seen twice is a difference from the sounding note, not the
    // same new note: 62 then 63 replaces 60 with 63, note-off first. Block ends with MIDI out off
    // don't count towards the two.
    const Block blocks[] = {
        { true, false, 60, 0.0f, "" },                    // silence
        { true, true, 60.2f, 0.3f, "" },                  // a sung C4: seen once
        { true, true, 60.1f, 0.3f, "on 60/76" },          // seen twice: sent
        { true, true, 59.8f, 0.3f, "" },                  // still C4
        { true, true, 62.0f, 0.3f, "" },                  // a D, seen once
        { true, true, 60.0f, 0.3f, "" },                  // back to C4: the D is forgotten
        { true, true, 62.0f, 0.3f, "" },                  // the D again counts as new
        { true, true, 63.0f, 0.25f, "off 60, on 63/64" }, // a second change: the newest note is sent
        { true, false, 63.0f, 0.0f, "off 63" },           // the voice stops: at once
        { true, true, 64.0f, 0.5f, "" },
        { true, true, 64.0f, 0.5f, "on 64/127" },
        { false, true, 64.0f, 0.5f, "off 64" }, // MIDI out turned off ends the note
        { false, true, 65.0f, 0.5f, "" },
        { true, true, 65.0f, 0.5f, "" }, // on again: two block ends as usual
        { true, true, 65.0f, 0.5f, "on 65/127" },
        { true, false, 0.0f, 0.0f, "off 65" }, // an empty block counts as unvoiced
    };

    mv::MidiState state;
    juce::MidiBuffer out;
    int index = 0;
    for (const auto& b : blocks)
    {
        out.clear();
        mv::writeBlockEnd (state, out, b.midiOut, b.voiced, b.note, b.peak);
        EXPECT_EQ (describe (out), b.sends) << "block " << index++;
    }
}

TEST (MidiState, VelocityFollowsTheBlockPeak)
{
    struct Case
    {
        float peak;
        int velocity;
    };
    // The expected velocities fit peak * 254, rounded and held within 6 to 127: 0.01 gives 2.54
    // and is raised to 6, 0.6 gives 152.4 and is cut to 127. NaN must end at the lower limit.
    const Case cases[] = {
        { 0.01f, 6 }, // a whisper still sounds
        { 0.0f, 6 },
        { 0.25f, 64 }, // 63.5 rounds to even
        { 0.2519685f, 64 },
        { 0.6f, 127 }, // loud blocks stop at full velocity
        { std::numeric_limits<float>::quiet_NaN(), 6 },
        { std::numeric_limits<float>::infinity(), 127 },
    };

    for (const auto& c : cases)
    {
        mv::MidiState state;
        juce::MidiBuffer out;
        // The first block end only counts the new note and sends nothing. The second sends it, so
        // the buffer holds a single note-on.
        mv::writeBlockEnd (state, out, true, true, 60.0f, c.peak);
        mv::writeBlockEnd (state, out, true, true, 60.0f, c.peak);
        EXPECT_EQ (describe (out), "on 60/" + juce::String (c.velocity)) << c.peak;
    }
}

TEST (MidiState, TheOutputNoteIsRoundedAndKeptInTheMidiRange)
{
    struct Case
    {
        float note;
        const char* sends;
    };
    // Halves go up, so 60.5 becomes 61, and notes beyond either end are held at 0 or 127 instead
    // of wrapping. NaN has no nearest note and must not start one even when seen twice.
    const Case cases[] = {
        { 60.5f, "on 61/64" },
        { 60.49f, "on 60/64" },
        { -3.2f, "on 0/64" },
        { 130.0f, "on 127/64" },
        { std::numeric_limits<float>::quiet_NaN(), "" }, // not a note: nothing to send
    };

    for (const auto& c : cases)
    {
        mv::MidiState state;
        juce::MidiBuffer out;
        mv::writeBlockEnd (state, out, true, true, c.note, 0.25f);
        mv::writeBlockEnd (state, out, true, true, c.note, 0.25f);
        EXPECT_EQ (describe (out), c.sends) << c.note;
    }
}

TEST (MidiState, ResetForgetsTheKeysAndEndsTheSoundingNoteAtTheNextBlockEnd)
{
    mv::MidiState state;
    juce::MidiBuffer out;
    play (state, { on (60), wheel (0) });
    mv::writeBlockEnd (state, out, true, true, 60.0f, 0.3f);
    mv::writeBlockEnd (state, out, true, true, 60.0f, 0.3f);
    ASSERT_EQ (state.sentNote, 60);

    // reset sets sentNote to -1 at once, but has no buffer to write to. The note-off it owes must
    // be remembered separately until the next block end.
    state.reset();
    EXPECT_EQ (state.targetNote (mv::TargetMode::midi), -1.0f);
    EXPECT_EQ (state.pitchBend, 0.0f);
    EXPECT_EQ (state.sentNote, -1);
    EXPECT_EQ (state.noteChangeCount, 0);
    for (auto key : state.heldKeys)
        EXPECT_EQ (key, 0);

    // The instrument downstream must not hang on the note, whatever comes next.
    out.clear();
    // This block end sends the owed note-off and also counts as the first sighting of 60 after the
    // reset, so the next one may already send the note-on.
    mv::writeBlockEnd (state, out, true, true, 60.0f, 0.3f);
    EXPECT_EQ (describe (out), "off 60");
    out.clear();
    mv::writeBlockEnd (state, out, true, true, 60.0f, 0.3f);
    EXPECT_EQ (describe (out), "on 60/76");

    // The note-off comes even with MIDI out off; a reset with nothing
    // sounding sends nothing.
    state.reset();
    out.clear();
    mv::writeBlockEnd (state, out, false, false, 0.0f, 0.0f);
    EXPECT_EQ (describe (out), "off 60");
    state.reset();
    out.clear();
    // The previous block end has paid the owed note-off, so a second reset must not bring it back.
    mv::writeBlockEnd (state, out, false, false, 0.0f, 0.0f);
    EXPECT_EQ (describe (out), "");
}
