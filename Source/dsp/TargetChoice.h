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

    Note changes: while the sung pitch moves fast toward another note (a
    legato change, a step in a run, a scoop, speech), the base note follows
    it at once, so the target is the allowed note nearest the voice rather
    than one the slow base is still dragging through.

    Vibrato: a swing that turns back soon after its peak, with no plateau,
    is a vibrato, however wide. While the voice swings so, the base note is
    the centre of its last swings and a move is a note change only when it
    goes far beyond them or stops somewhere new; a move that starts from a
    plateau (a held note, a note of a run) is taken at once.

    On a steady note a held target gives way only to a clearly nearer one, so
    a slow wobble around a note sung near the midpoint between two cannot flip
    it; but only while the voice still sings where it sang that note: once it
    has moved on, the nearest note is taken.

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
        moves from one note to the next, and where a voice that has not yet
        settled is clearly nearer another note than the one held. An unvoiced
        stretch ends any change and returns false. */
    bool followsVoice (float sung, bool voiced, float baseNote, float spanMs, int steps) noexcept;

    /** Whether the voice swings in a vibrato now; the base note should then
        settle on vibratoCentre() rather than on the sung note. */
    bool inVibrato() const noexcept { return vibrato; }

    /** The centre of the last swings: exact for a vibrato whose depth and
        centre change at a steady pace. */
    float vibratoCentre() const noexcept { return centre; }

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
    // A note change: the sung pitch moving faster than 12 semitones a second
    // and at least 0.3 semitone from the base note, toward another note. On
    // a settled note, a voice less than 0.6 semitone from where it has been
    // singing must be clearly nearer the other note (by 0.2 semitone), so a
    // wobble around the midpoint between two is no change; a voice that has
    // not settled anywhere (gliding on from the last change) has no such
    // place, and changes as soon as it is nearer the other note. The change
    // is over once the voice slows below 6 semitones a second.
    static constexpr float moveDistance = 0.3f;    // semitones
    static constexpr float moveSpeed = 12.0f;      // semitones per second
    static constexpr float settledSpeed = 6.0f;    // semitones per second
    static constexpr float sungSpeedMs = 10.0f;    // averaging time of the speed, over several hops
    static constexpr float shortMove = 0.6f;       // semitones
    static constexpr float shortMoveMargin = 0.2f; // semitones

    // A step: the voice held within 5 cents for 45 ms, moved for at most
    // 60 ms and holds again for 15 ms, 0.15 semitone or more away and clearly nearer
    // (by 0.1 semitone) another note than the held one: two notes sung off
    // toward each other, which a slow wobble is not.
    static constexpr float levelBand = 0.05f; // semitones
    static constexpr float plateauMs = 15.0f;
    static constexpr float heldLevelMs = 45.0f; // the level stepped from
    static constexpr float longestStepMs = 60.0f;
    static constexpr float smallestStep = 0.15f; // semitones
    static constexpr float stepMargin = 0.1f;    // semitones

    // Turning points: a reversal of 6 cents marks one. A swing from one
    // turning point to the next is a vibrato's when it spans at least 12
    // cents, the pitch stays near its peak only briefly (a note of a run
    // stays there) and the turning points come at least 3 times a second.
    // The first swing from a level voice counts only once the note has
    // settled: in a note's first moments a single rise and fall is as often
    // intonation (speech) as the start of a vibrato, and the second swing
    // tells them apart.
    static constexpr float turnDepth = 0.06f;      // semitones
    static constexpr float smallestSwing = 0.12f;  // semitones
    static constexpr float widestSwing = 3.0f;     // semitones
    static constexpr float longestDwellMs = 45.0f; // near the peak, for swings up to narrowSwing
    static constexpr float narrowSwing = 0.5f;     // semitones
    static constexpr float shortestDwellLimitMs = 20.0f;
    static constexpr float dwellLimitTravelMs = longestDwellMs - shortestDwellLimitMs;
    static constexpr float shortestHalfCycleMs = 30.0f;
    static constexpr float returnShare = 0.5f;
    static constexpr float slowShare = 0.5f;
    static constexpr float longestHalfCycleMs = 170.0f;

    // In a vibrato, a note change is a fast move beyond its centre by more
    // than twice its last half-swing (at least a quarter semitone) and 0.7
    // semitone more (a vibrato that is still growing reaches further each
    // time), or a stop (the voice staying near its peak longer than a
    // vibrato's swing does) 0.3 semitone beyond the last swing.
    static constexpr float leapBeyond = 0.7f; // semitones
    static constexpr float stopBeyond = 0.3f; // semitones

    // Or a dash out of the vibrato: faster than 20 semitones a second and
    // two and a half times its last swing, at least 0.2 semitone beyond it,
    // clearly toward another note.
    static constexpr float dashSpeed = 20.0f;
    static constexpr float dashShare = 2.5f;
    static constexpr float dashBeyond = 0.2f;

    // On a steady note another allowed note takes over only when the base
    // note is this much nearer to it than to the held one (semitones), and
    // only while the base note stays within 0.3 semitone of where the voice
    // has been singing (its slow average). The first moments of a note (after
    // an onset or a note change) choose freely, while the base note settles;
    // the base note, trailing the voice, is then moved to it at once when the
    // voice is clearly (by 0.2 semitone) nearer another note than the held one.
    static constexpr float targetHysteresis = 0.3f;
    static constexpr float settlingMs = 80.0f;
    static constexpr float catchUpMargin = 0.2f; // semitones
    static constexpr float stayWidth = 0.3f;     // semitones
    static constexpr float awayLongestMs = 40.0f;
    static constexpr float stayMs = 300.0f; // averaging time of where the voice sings

    // The first moments of a voice, or of a voice coming back, are followed
    // as they are: the first detections of a note are the least sure, and the
    // base note should not start from one of them and crawl to the note.
    static constexpr float onsetFollowMs = 25.0f;

    // How often a note held unchanged is judged again.
    static constexpr float refreshMs = 10.0f;

    // Chromatic: a voice exactly between two semitones goes to the upper one.
    static constexpr float halfSemitone = 0.5f;

    /** The allowed note nearest to x (scale and chromatic modes). */
    float nearestAllowed (float x) const noexcept;

    /** Whether a voice at `sung` is nearer another allowed note than the held
        target, by `margin`; always true with no target held or in MIDI mode. */
    bool nearerAnotherNote (float sung, float margin) const noexcept;

    /** Whether a voice at x is nearer the held target than any other
        allowed note, by `margin`. */
    bool nearerHeldNote (float x, float margin) const noexcept
    {
        if (mode == TargetMode::midi || ! haveHeldTarget || ! anyNoteAllowed)
            return true;
        const float other = nearestAllowed (x + (x > heldTarget ? 1.0f : -1.0f) * halfSemitone);
        return nearestAllowed (x) == heldTarget &&
               (other == heldTarget || std::abs (other - x) - std::abs (heldTarget - x) > margin);
    }

    /** Finds the turning points of the sung pitch and whether it swings in
        a vibrato, over a stretch spanMs long; `fresh` when the sung note has
        just changed. */
    void trackSwings (float sung, float spanMs, bool fresh) noexcept;

    /** How long a vibrato's swing of this many semitones may stay near its
        peak: a wide swing stays there for less time than a narrow one. */
    static float longestDwellFor (float swing) noexcept
    {
        return shortestDwellLimitMs + dwellLimitTravelMs * std::min (1.0f, narrowSwing / std::max (swing, narrowSwing));
    }

    /** Follows the level stretches of the sung pitch over a stretch spanMs
        long; returns whether the voice has just stepped quickly from one
        level to another. */
    bool trackLevels (float sung, float spanMs, bool fresh) noexcept
    {
        sinceLevelMs = std::min (sinceLevelMs + spanMs, longestStepMs + plateauMs + 1.0f);
        if (std::abs (sung - levelFrom) <= levelBand)
        {
            levelMs += spanMs;
            if (fresh && haveLevel && levelMs >= plateauMs && sinceLevelMs - levelMs <= longestStepMs &&
                std::abs (levelFrom - lastLevel) > smallestStep)
            {
                haveLevel = false;
                return true;
            }
            return false;
        }
        if (levelMs >= heldLevelMs)
        {
            lastLevel = levelFrom;
            haveLevel = true;
            sinceLevelMs = 0.0f;
        }
        levelFrom = sung;
        levelMs = 0.0f;
        return false;
    }

    /** Ends a vibrato and starts the swings afresh from `sung`. */
    void restartSwings (float sung) noexcept;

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
    SteppedCoef sungSpeedStep, stayStep;

    float previousSung = 0.0f;
    float sungSpeed = 0.0f; // how fast the sung note moves, semitones per second
    bool moving = false;
    bool wasVoiced = false;
    float onsetLeftMs = 0.0f; // the start of a voice still followed as it is
    float settledMs = 0.0f;   // time since the base note last followed the voice, up to the settling time
    float heldTarget = 0.0f;
    bool haveHeldTarget = false;
    float stay = 0.0f;       // where the voice has been singing: the slow average of the base note
    float awayMs = 0.0f;     // how long the base note has been away from where the voice sang
    bool mayKeep = false;    // whether the held target may be kept
    bool lastFresh = false;  // whether followsVoice last heard a new note
    float sinceNewMs = 0.0f; // since it last did
    int lastSteps = 1;       // the length of the stretch followsVoice last saw, in samples
    float lastSpanMs = 0.0f; // and in ms

    // The swings: the running peak (rising) or trough (falling) since the
    // last turning point, how long the pitch has stayed near it, and the last
    // three turning points, the newest first.
    int heading = 0; // +1 rising, -1 falling
    float runPeak = 0.0f;
    float sincePeakMs = 0.0f;
    float dwellMs = 0.0f;
    float dwellFrom = 0.0f;
    float sinceTurnMs = 0.0f; // since the newest turning point's peak
    std::array<float, 3> turns {};
    int turnsInVibrato = 0;     // turning points of the vibrato so far
    bool fromLevel = true;      // the swing started from a level voice, not a turning point
    bool changeInSwing = false; // a note change was taken during this swing
    bool afterArrival = false;  // the last turning point ended a note change
    bool arrivalSharp = false;  // and was as sharp as a vibrato's
    float arrivalSwing = 0.0f;  // after a swing this wide
    bool vibrato = false;
    float centre = 0.0f;
    float halfSwing = 0.0f; // half the newest swing

    // Level stretches: where the current one started and how long it has
    // lasted, and the last one that lasted, and how long ago it ended.
    float levelFrom = 0.0f;
    float levelMs = 0.0f;
    float lastLevel = 0.0f;
    bool haveLevel = false;
    float sinceLevelMs = 0.0f;
    float runSpeed = 0.0f;   // the fastest the voice moved in this swing
    float slowMs = 0.0f;     // how long it has moved slower than half that
    float swingSpeed = 0.0f; // and in the last one
};

inline float TargetChoice::nearestAllowed (float x) const noexcept
{
    if (mode == TargetMode::chromatic)
        return std::floor (x + halfSemitone);
    if (! anyNoteAllowed)
        return x;
    // The nearest allowed note at or below x and the nearest at or above;
    // the closer wins, the lower on a tie.
    const int below = (int) std::floor (x);
    const int lower = below - stepsDown[(size_t) degreeOf (below)];
    const int upper = below + 1 + stepsUp[(size_t) degreeOf (below + 1)];
    return std::abs ((float) lower - x) <= std::abs ((float) upper - x) ? (float) lower : (float) upper;
}

inline bool TargetChoice::nearerAnotherNote (float sung, float margin) const noexcept
{
    if (mode == TargetMode::midi || ! haveHeldTarget || ! anyNoteAllowed)
        return true;
    const float nearest = nearestAllowed (sung);
    return nearest != heldTarget && std::abs (heldTarget - sung) - std::abs (nearest - sung) > margin;
}

inline void TargetChoice::restartSwings (float sung) noexcept
{
    heading = 0;
    runPeak = dwellFrom = sung;
    sincePeakMs = dwellMs = sinceTurnMs = 0.0f;
    turns.fill (sung);
    turnsInVibrato = 0;
    runSpeed = swingSpeed = slowMs = 0.0f;
    levelFrom = lastLevel = sung;
    levelMs = sinceLevelMs = 0.0f;
    haveLevel = false;
    fromLevel = true;
    changeInSwing = afterArrival = arrivalSharp = false;
    arrivalSwing = 0.0f;
    vibrato = false;
    centre = sung;
    halfSwing = 0.0f;
}

inline void TargetChoice::trackSwings (float sung, float spanMs, bool fresh) noexcept
{
    sincePeakMs += spanMs;
    sinceTurnMs += spanMs;

    if (heading == 0)
    {
        // From a level start: the first move of a turn's depth sets the heading.
        if (std::abs (sung - runPeak) >= turnDepth)
        {
            heading = sung > runPeak ? 1 : -1;
            runPeak = dwellFrom = sung;
            sincePeakMs = dwellMs = 0.0f;
        }
        return;
    }

    const auto h = (float) heading;
    if ((sung - runPeak) * h > 0.0f)
    {
        // Further on: the time near the peak counts from where the pitch last
        // came within a turn's depth of it.
        runPeak = sung;
        sincePeakMs = 0.0f;
        if ((sung - dwellFrom) * h > turnDepth)
        {
            dwellFrom = sung;
            dwellMs = 0.0f;
        }
    }
    else if ((runPeak - sung) * h >= turnDepth)
    {
        // A turning point at runPeak, reached sincePeakMs ago.
        const float swing = std::abs (runPeak - turns[0]);
        const float halfCycleMs = sinceTurnMs - sincePeakMs;
        const bool sharp = swing >= smallestSwing && swing <= widestSwing && dwellMs <= longestDwellFor (swing) &&
                           slowMs <= longestDwellMs &&
                           (fromLevel || (halfCycleMs >= shortestHalfCycleMs && halfCycleMs <= longestHalfCycleMs));
        const bool swungBack = afterArrival && arrivalSharp && sharp && swing >= returnShare * arrivalSwing;
        if (changeInSwing)
        {
            // The peak a note change reached: a vibrato only if the voice
            // swings back at least half as far, soon (a glide's overshoot
            // does not). Two changes in a row that each turned back at once
            // were a vibrato's swings.
            turnsInVibrato = swungBack ? 2 : 0;
            arrivalSharp = sharp;
            arrivalSwing = swing;
        }
        else if (! sharp)
            turnsInVibrato = 0;
        else if (turnsInVibrato > 0)
            ++turnsInVibrato;
        else if (afterArrival)
            turnsInVibrato = swungBack ? 2 : 0;
        else
            turnsInVibrato = fromLevel && settledMs < settlingMs ? 0 : 1;
        afterArrival = changeInSwing;
        changeInSwing = fromLevel = false;

        turns = { runPeak, turns[0], turns[1] };
        sinceTurnMs = sincePeakMs;
        swingSpeed = runSpeed;
        runSpeed = 0.0f;
        slowMs = 0.0f;
        vibrato = turnsInVibrato > 0;
        if (vibrato)
        {
            // Three turning points give the centre of a swing that grows or
            // drifts evenly; two give the middle of the last swing.
            centre =
                turnsInVibrato >= 2 ? 0.25f * (turns[0] + 2.0f * turns[1] + turns[2]) : 0.5f * (turns[0] + turns[1]);
            halfSwing = 0.5f * swing;
        }
        heading = -heading;
        runPeak = dwellFrom = sung;
        sincePeakMs = dwellMs = 0.0f;
        return;
    }

    if (std::abs (sung - runPeak) <= turnDepth)
        dwellMs += spanMs;
    // The fastest moments are where a new note arrives; taking them there
    // alone keeps the measure the same however the stretches fall. A swing
    // slower than half its fastest is near its peak: a vibrato's is there
    // briefly, a held note (even one creeping up or down) stays.
    if (fresh)
        runSpeed = std::max (runSpeed, sungSpeed);
    slowMs = sungSpeed < slowShare * runSpeed ? slowMs + spanMs : 0.0f;

    // A vibrato that does not turn back in time has ended.
    if (vibrato && sinceTurnMs > longestHalfCycleMs + longestDwellMs)
    {
        vibrato = false;
        turnsInVibrato = 0;
    }
}

inline bool TargetChoice::followsVoice (float sung, bool voiced, float baseNote, float spanMs, int steps) noexcept
{
    lastSteps = steps;
    lastSpanMs = spanMs;
    lastFresh = false;
    if (! voiced)
    {
        moving = false;
        sungSpeed = 0.0f;
        wasVoiced = false;
        return false;
    }

    const bool onset = ! wasVoiced;
    if (onset)
    {
        previousSung = sung;
        onsetLeftMs = onsetFollowMs;
        restartSwings (sung);
    }
    wasVoiced = true;

    // The jump lands on the first sample; the rest hold the note.
    // Decisions are taken where a new note arrives (every analysis hop), or
    // every 10 ms of a note held unchanged, so they fall on the same sample
    // however the stretches are cut.
    sinceNewMs += spanMs;
    const bool newNote = onset || sung != previousSung || sinceNewMs >= refreshMs;
    if (newNote)
        sinceNewMs = 0.0f;
    lastFresh = newNote;
    sungSpeed += (std::abs (sung - previousSung) * rate - sungSpeed) * sungSpeedCoef;
    sungSpeed *= 1.0f - sungSpeedStep[steps - 1];
    previousSung = sung;

    // The first detections of a voice are the least sure: the swings count
    // from the end of its first moments.
    if (onsetLeftMs > 0.0f)
        restartSwings (sung);
    else
        trackSwings (sung, spanMs, newNote);
    const bool stepped = trackLevels (sung, spanMs, newNote);

    // A change is judged where a new note arrives, so the decision falls on
    // the same sample however the stretches are cut.
    if (! moving && newNote)
    {
        const float away = std::abs (sung - baseNote);
        bool change = false;
        if (vibrato)
        {
            const float beyond = std::abs (sung - centre) - halfSwing;
            change = (sungSpeed > moveSpeed && beyond > std::max (halfSwing, narrowSwing * 0.5f) + leapBeyond &&
                      nearerAnotherNote (sung, 0.0f)) ||
                     (sungSpeed > std::max (dashSpeed, dashShare * swingSpeed) && beyond > dashBeyond &&
                      nearerAnotherNote (sung, shortMoveMargin)) ||
                     (dwellMs > longestDwellFor (std::abs (runPeak - turns[0])) && beyond > halfSwing + stopBeyond &&
                      nearerAnotherNote (sung, shortMoveMargin));
        }
        else
        {
            change =
                (away > moveDistance && sungSpeed > moveSpeed &&
                 nearerAnotherNote (
                     sung, settledMs >= settlingMs && std::abs (sung - stay) < shortMove ? shortMoveMargin : 0.0f)) ||
                (stepped && nearerAnotherNote (sung, stepMargin) && nearerHeldNote (lastLevel, stepMargin));
        }
        if (change)
        {
            moving = true;
            vibrato = false;
            turnsInVibrato = 0;
            changeInSwing = true;
        }
    }
    else if (sungSpeed < settledSpeed || vibrato)
    {
        // The change is over once the voice slows down, or once its swings
        // show it was a vibrato after all.
        moving = false;
    }

    const bool following = moving || onsetLeftMs > 0.0f;
    // Before the note settles, the base note trails a voice that drifts on;
    // once the voice is clearly nearer another note it catches up at once
    // (without counting as a change: the note goes on settling).
    const bool catchUp =
        ! following && ! vibrato && newNote && settledMs < settlingMs && nearerAnotherNote (sung, catchUpMargin);
    onsetLeftMs = std::max (onsetLeftMs - spanMs, 0.0f);
    // The base note has settled once the voice has held still, or swung in
    // a vibrato whose centre it then follows, long enough. Whether a held
    // target may be kept is decided where a new note arrives.
    if (following)
        settledMs = 0.0f;
    else if (vibrato || sungSpeed < settledSpeed)
        settledMs = std::min (settledMs + spanMs, settlingMs);
    if (following || newNote)
        mayKeep = ! following && settledMs >= settlingMs && awayMs < awayLongestMs;
    return following || catchUp;
}

inline int TargetChoice::degreeOf (int note) const noexcept
{
    return ((note - map.key) % notesPerOctave + notesPerOctave) % notesPerOctave;
}

inline float TargetChoice::keepHeldTarget (float nearest, float b, bool heldAllowed) noexcept
{
    // Where the voice has been singing, slowly; a jump of the base note (a
    // note change followed at once) moves it there at once.
    stay = settledMs > 0.0f ? stay + (b - stay) * stayStep[lastSteps] : b;
    awayMs = std::abs (b - stay) < stayWidth ? 0.0f : awayMs + lastSpanMs;

    // The target changes only where a new note arrives, so it changes on the
    // same sample however the stretches are cut.
    if (haveHeldTarget && ! lastFresh)
        return heldTarget;

    const bool keep = haveHeldTarget && heldAllowed && mayKeep && nearest != heldTarget &&
                      std::abs (heldTarget - stay) - std::abs (nearest - stay) < targetHysteresis;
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
            candidate = keepHeldTarget (nearestAllowed (b), b, true);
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
            const int held = (int) heldTarget;
            const bool heldAllowed = map.notes[(size_t) degreeOf (held)];
            candidate = keepHeldTarget (nearestAllowed (b), b, heldAllowed);
            break;
        }
    }
    return { candidate, valid };
}

} // namespace mv
