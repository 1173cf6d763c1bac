#pragma once

#include "Modes.h"

#include <array>
#include <cstdint>

namespace mv
{

/** The three-byte messages one block end sends, in order: at most the
    note-off of a note left over from a reset, the note-off of the note
    sounding, and the next note's note-on. */
struct BlockEndMessages
{
    std::array<std::array<std::uint8_t, 3>, 3> messages {};
    int count = 0;

    void add (std::uint8_t status, int note, std::uint8_t velocity) noexcept
    {
        messages[(size_t) count++] = { status, (std::uint8_t) note, velocity };
    }
};

/** The velocity MIDI Out gives a note whose block peaks at blockPeak:
    louder blocks play harder notes; even a whisper sends 6. */
std::uint8_t velocityFor (float blockPeak) noexcept;

/** MIDI in and out for the corrector: the keys held on the keyboard and the
    pitch wheel (the MIDI target), and the notes sent out that follow the
    corrected voice. Audio thread only; nothing here allocates. */
class MidiState
{
public:
    /** No keys held, wheel centred, no note sounding. A reset cannot send
        anything itself, so a note that was still sounding gets its note-off
        at the next block end; otherwise the receiving instrument would hang
        on it. */
    void reset() noexcept;

    /** Applies one incoming message on any channel: note-on and note-off (a
        note-on with velocity 0 is a note-off), All Sound Off (120) and All
        Notes Off (123), and the pitch wheel; anything else is ignored. A
        message that is cut short or carries a data byte above 127 is not valid
        MIDI and is ignored whole. */
    void handleEvent (const std::uint8_t* data, int numBytes) noexcept;

    /** The MIDI target for the corrector: the held note plus the bend in
        semitones when the target mode is MIDI and a key is held, else -1. */
    float targetNote (TargetMode targetMode) const noexcept;

    /** The end-of-block output. A new note must be seen at two consecutive
        block ends before it is sent; the end of voicing is sent at once.
        Events go on channel 1 at position 0, note-off before note-on, with the
        velocity taken from the block's output peak. Turning MIDI out off ends
        the sounding note. voicedAtEnd is false for an empty block. */
    BlockEndMessages blockEnd (bool midiOutOn, bool voicedAtEnd, float outputNote, float blockPeak) noexcept;

    std::array<std::int32_t, 128> heldKeys {};
    std::int32_t heldNote = -1;
    float pitchBend = 0.0f; // semitones, -2 ... +2
    std::int32_t sentNote = -1;
    std::int32_t noteChangeCount = 0;

    // A note that was sounding at the last reset and still needs its note-off; -1 for none.
    std::int32_t orphanedNote = -1;
};

} // namespace mv
