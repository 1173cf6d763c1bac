#include "MidiState.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{

// The pitch wheel spans two semitones either way.
constexpr float bendRangeSemitones = 2.0f;

/** Nearest whole number, half-way to the even one. */
float roundHalfToEven (float x) noexcept
{
    const float below = std::floor (x);
    const float fraction = x - below;
    if (fraction > 0.5f)
        return below + 1.0f;
    if (fraction < 0.5f)
        return below;
    return std::fmod (below, 2.0f) == 0.0f ? below : below + 1.0f;
}

/** The note to send for an output note: rounded half away from zero, within
    the MIDI note range; -1 when there is no usable note. */
int noteToSend (float outputNote) noexcept
{
    if (! std::isfinite (outputNote))
        return -1;
    return (int) std::clamp (std::round (outputNote), 0.0f, 127.0f);
}

} // namespace

std::uint8_t velocityFor (float blockPeak) noexcept
{
    const float v = 2.0f * blockPeak;
    const float velocity = (v >= 0.05f) ? std::min (v, 1.0f) * 127.0f : 6.35f; // NaN whispers too
    return (std::uint8_t) std::clamp (roundHalfToEven (velocity), 0.0f, 127.0f);
}

void MidiState::reset() noexcept
{
    if (sentNote >= 0)
        orphanedNote = sentNote;

    heldKeys.fill (0);
    heldNote = -1;
    pitchBend = 0.0f;
    sentNote = -1;
    noteChangeCount = 0;
}

void MidiState::handleEvent (const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 3)
        return; // every message handled here is three bytes long

    const int status = data[0];
    const int first = data[1];
    const int second = data[2];
    if (status < 0x80 || first > 127 || second > 127)
        return;

    switch (status & 0xF0)
    {
        case 0x90:
            if (second > 0)
            {
                heldKeys[(size_t) first] = 1;
                heldNote = first;
                break;
            }
            [[fallthrough]]; // velocity 0 releases the key

        case 0x80:
            heldKeys[(size_t) first] = 0;
            if (first == heldNote)
            {
                // The last key played wins; releasing it falls back to the
                // highest key still down, not to the one played before.
                heldNote = -1;
                for (int n = 127; n >= 0; --n)
                {
                    if (heldKeys[(size_t) n] != 0)
                    {
                        heldNote = n;
                        break;
                    }
                }
            }
            break;

        case 0xB0:
            if (first == 120 || first == 123) // All Sound Off, All Notes Off
            {
                heldKeys.fill (0);
                heldNote = -1;
            }
            break;

        case 0xE0: pitchBend = (float) (second * 128 + first - 8192) / 8192.0f * bendRangeSemitones; break;

        default: break;
    }
}

float MidiState::targetNote (TargetMode targetMode) const noexcept
{
    if (targetMode == TargetMode::midi && heldNote >= 0)
        return (float) heldNote + pitchBend;
    return -1.0f;
}

BlockEndMessages MidiState::blockEnd (bool midiOutOn, bool voicedAtEnd, float outputNote, float blockPeak) noexcept
{
    BlockEndMessages out;
    constexpr std::uint8_t noteOffChannel1 = 0x80, noteOnChannel1 = 0x90;

    if (orphanedNote >= 0)
    {
        out.add (noteOffChannel1, orphanedNote, 0);
        orphanedNote = -1;
    }

    if (! midiOutOn)
    {
        if (sentNote >= 0)
        {
            out.add (noteOffChannel1, sentNote, 0);
            sentNote = -1;
        }
        return out;
    }

    const int newNote = voicedAtEnd ? noteToSend (outputNote) : -1;

    if (newNote == sentNote)
    {
        noteChangeCount = 0;
        return out;
    }

    const bool firstSighting = noteChangeCount == 0;
    ++noteChangeCount;

    // A new note must hold for two block ends, which keeps a scoop or a
    // one-block glitch from sending a note; silence is sent at once.
    if (newNote >= 0 && firstSighting)
        return out;

    if (sentNote >= 0)
        out.add (noteOffChannel1, sentNote, 0);
    if (newNote >= 0)
        out.add (noteOnChannel1, newNote, velocityFor (blockPeak));
    sentNote = newNote;
    noteChangeCount = 0;
    return out;
}

} // namespace mv
