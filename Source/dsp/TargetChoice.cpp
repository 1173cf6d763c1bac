#include "TargetChoice.h"

namespace mv
{

void TargetChoice::reset() noexcept
{
    previousSung = 0.0f;
    sungSpeed = 0.0f;
    moving = false;
    wasVoiced = false;
    onsetLeftMs = 0.0f;
    settledMs = 0.0f;
    heldTarget = 0.0f;
    haveHeldTarget = false;
    stay = 0.0f;
    awayMs = 0.0f;
    mayKeep = false;
    lastFresh = false;
    sinceNewMs = 0.0f;
    lastSteps = 1;
    lastSpanMs = 0.0f;
    restartSwings (0.0f);
}

void TargetChoice::setParams (TargetMode newMode, const NoteMap& newMap, double sampleRate) noexcept
{
    mode = newMode;
    map = newMap;

    rate = (float) sampleRate;
    sungSpeedCoef = onePoleCoef (sungSpeedMs, sampleRate);
    sungSpeedStep.set (sungSpeedCoef);
    stayStep.set (onePoleCoef (stayMs, sampleRate));

    anyNoteAllowed = std::any_of (map.notes.begin(), map.notes.end(), [] (bool on) { return on; });

    // For each scale degree, the steps down and up to the nearest allowed
    // degree (0 when it is allowed itself); with no note allowed they stay 0
    // and are never read.
    for (int d = 0; d < notesPerOctave; ++d)
    {
        int down = 0, up = 0;
        while (anyNoteAllowed && ! map.notes[(size_t) ((d - down + notesPerOctave) % notesPerOctave)])
            ++down;
        while (anyNoteAllowed && ! map.notes[(size_t) ((d + up) % notesPerOctave)])
            ++up;
        stepsDown[(size_t) d] = down;
        stepsUp[(size_t) d] = up;
    }
}

} // namespace mv
