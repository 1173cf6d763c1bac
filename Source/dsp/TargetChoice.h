#pragma once

#include "Modes.h"
#include "Scales.h"
#include "Smoothing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mv
{

/** Which note the voice is pulled to, and when the base note (the sung note
    without its vibrato) should follow the voice at once.

    Note changes: while the sung pitch moves fast and far from the base note
    (a legato change, a scoop, speech), the base note follows it at once, so
    the target is the allowed note nearest the voice rather than one the slow
    base is still dragging through. On steady notes a held target gives way
    only to a clearly nearer one, so vibrato or a slow wobble around a note
    sung near the midpoint between two cannot flip it.

    The corrector asks every fraction of a millisecond, so those calls are
    defined here, inline. Audio thread only; nothing here allocates. */
class TargetChoice
{
public:
    /** Back to the starting point: no voice heard yet, no target held. */
    void reset() noexcept;

    /** The mode and the allowed notes for the coming block, and the rate the
        sung note's speed is measured at. The key must be 0 to 11. */
    void setParams (TargetMode mode, const NoteMap& map, double sampleRate) noexcept;

    /** Follows the sung note over a stretch of `steps` samples, spanMs long,
        held at `sung`. Returns whether the base note should follow the voice
        at once over it: in the first moments of a voice and while the voice
        moves from one note to the next. An unvoiced stretch ends any change
        and returns false. */
    bool followsVoice (float sung, bool voiced, float baseNote, float spanMs, int steps) noexcept;

    struct Choice
    {
        float note; // the note the voice should be at
        bool valid; // false: nothing to pull to (MIDI mode with no key held)
    };

    /** The target for the base note b: the nearest allowed note (or the one
        held until now), or in MIDI mode the held key plus bend, midiNote,
        when hasMidiNote. With no note allowed the target is b itself. */
    Choice choose (float b, float midiNote, bool hasMidiNote) noexcept;

private:
    // A note change: the sung pitch at least half a semitone from the base
    // note and moving faster than 15 semitones a second. A vibrato of +-50
    // cents moves that fast only near its centre, where it is close to the
    // base note. The change is over once the voice slows below 8 semitones a
    // second.
    static constexpr float moveDistance = 0.5f; // semitones
    static constexpr float moveSpeed = 15.0f;   // semitones per second
    static constexpr float settledSpeed = 8.0f; // semitones per second
    static constexpr float sungSpeedMs = 10.0f; // averaging time of the speed, over several hops

    // On a steady note another allowed note takes over only when the base
    // note is this much nearer to it than to the held one (semitones): a note
    // sung 45 cents sharp with a little vibrato left in the base stays where
    // it is. The first moments of a note (after an onset or a note change)
    // choose freely, while the base note settles.
    static constexpr float targetHysteresis = 0.3f;
    static constexpr float settlingMs = 80.0f;

    // The first moments of a voice, or of a voice coming back, are followed
    // as they are: the first detections of a note are the least sure, and the
    // base note should not start from one of them and crawl to the note.
    static constexpr float onsetFollowMs = 25.0f;

    // Chromatic: a voice exactly between two semitones goes to the upper one.
    static constexpr float halfSemitone = 0.5f;

    /** The target on a scale or every semitone: the nearest allowed note, or
        the one held until now while that is still allowed and not clearly
        farther from the base note b. */
    float keepHeldTarget (float nearest, float b, bool heldAllowed) noexcept;

    /** The note's scale degree counted from the key, 0 to 11. */
    int degreeOf (int note) const noexcept;

    TargetMode mode = TargetMode::scale;
    NoteMap map;

    // Whether the note map allows any note at all; with none, nothing is corrected.
    bool anyNoteAllowed = true;

    // Steps from each scale degree down and up to the nearest allowed one.
    std::array<int, notesPerOctave> stepsDown {}, stepsUp {};

    float rate = 0.0f; // samples per second
    float sungSpeedCoef = 1.0f;
    SteppedCoef sungSpeedStep;

    float previousSung = 0.0f;
    float sungSpeed = 0.0f; // how fast the sung note moves, semitones per second
    bool moving = false;
    bool wasVoiced = false;
    float onsetLeftMs = 0.0f; // the start of a voice still followed as it is
    float settledMs = 0.0f;   // time since the base note last followed the voice, up to the settling time
    float heldTarget = 0.0f;
    bool haveHeldTarget = false;
};

inline bool TargetChoice::followsVoice (float sung, bool voiced, float baseNote, float spanMs, int steps) noexcept
{
    if (! voiced)
    {
        moving = false;
        sungSpeed = 0.0f;
        wasVoiced = false;
        return false;
    }

    if (! wasVoiced)
    {
        previousSung = sung;
        onsetLeftMs = onsetFollowMs;
    }
    wasVoiced = true;

    // The jump lands on the first sample; the rest hold the note.
    sungSpeed += (std::abs (sung - previousSung) * rate - sungSpeed) * sungSpeedCoef;
    sungSpeed *= 1.0f - sungSpeedStep[steps - 1];
    previousSung = sung;

    if (! moving && std::abs (sung - baseNote) > moveDistance && sungSpeed > moveSpeed)
        moving = true;
    else if (moving && sungSpeed < settledSpeed)
        moving = false;

    const bool following = moving || onsetLeftMs > 0.0f;
    onsetLeftMs = std::max (onsetLeftMs - spanMs, 0.0f);
    settledMs = following ? 0.0f : std::min (settledMs + spanMs, settlingMs);
    return following;
}

inline int TargetChoice::degreeOf (int note) const noexcept
{
    return ((note - map.key) % notesPerOctave + notesPerOctave) % notesPerOctave;
}

inline float TargetChoice::keepHeldTarget (float nearest, float b, bool heldAllowed) noexcept
{
    const bool keep = haveHeldTarget && heldAllowed && settledMs >= settlingMs && nearest != heldTarget &&
                      std::abs (heldTarget - b) - std::abs (nearest - b) < targetHysteresis;
    if (! keep)
    {
        heldTarget = nearest;
        haveHeldTarget = true;
    }
    return heldTarget;
}

inline TargetChoice::Choice TargetChoice::choose (float b, float midiNote, bool hasMidiNote) noexcept
{
    float candidate = b;
    bool valid = true;
    switch (mode)
    {
        case TargetMode::chromatic: // half-way rounds up
            candidate = keepHeldTarget (std::floor (b + halfSemitone), b, true);
            break;

        case TargetMode::midi: // nothing held leaves the voice alone
            valid = hasMidiNote;
            candidate = valid ? midiNote : b;
            haveHeldTarget = false;
            break;

        case TargetMode::scale:
        default: // the nearest allowed note within an octave; ties go down
        {
            if (! anyNoteAllowed)
                break;

            // The nearest allowed note at or below the base note and the
            // nearest at or above; the closer wins, the lower on a tie.
            const int below = (int) std::floor (b);
            const int lower = below - stepsDown[(size_t) degreeOf (below)];
            const int upper = below + 1 + stepsUp[(size_t) degreeOf (below + 1)];
            candidate = std::abs ((float) lower - b) <= std::abs ((float) upper - b) ? (float) lower : (float) upper;

            const int held = (int) heldTarget;
            const bool heldAllowed = map.notes[(size_t) degreeOf (held)];
            candidate = keepHeldTarget (candidate, b, heldAllowed);
            break;
        }
    }
    return { candidate, valid };
}

} // namespace mv
