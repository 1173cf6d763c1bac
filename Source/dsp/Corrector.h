#pragma once

#include "Drift.h"
#include "Modes.h"
#include "Scales.h"
#include "Smoothing.h"
#include "TargetChoice.h"
#include "VibratoOscillator.h"
#include "XorShift32.h"

namespace mv
{

/** The correction settings for one block, in the units the corrector works in.
    The defaults are the settings the corrector is prepared with. */
struct CorrParams
{
    TargetMode targetMode = TargetMode::scale;
    NoteMap map;
    float amount = 1.0f;     // fraction
    float speed = 20.0f;     // ms
    float flex = 0.0f;       // fraction
    float humanise = 0.0f;   // fraction
    float glide = 0.0f;      // ms
    float smooth = 3.0f;     // ms ("Transition")
    float maxPull = 12.0f;   // semitones
    float vibKeep = 1.0f;    // fraction
    float vibSplit = 4.0f;   // Hz
    float vibRate = 5.0f;    // Hz
    float vibDepth = 0.0f;   // cents
    float vibDelay = 200.0f; // ms
    float vibOnset = 150.0f; // ms
    VibratoShape vibShape = VibratoShape::sine;
    float drift = 0.0f;     // cents
    float driftRate = 0.7f; // Hz
    float transpose = 0.0f; // semitones
    float detune = 0.0f;    // cents
    float formant = 0.0f;   // semitones
    float preserve = 1.0f;  // fraction
    float gender = 0.0f;    // semitones
    float uvFade = 30.0f;   // ms ("Release")
    float consonant = 0.0f; // fraction
    bool hardMode = false;
};

/** Turns the detected pitch into the pitch the voice should have, sample by
    sample: a pitch ratio for the shifters, a formant ratio, and the weight of
    the shifted signal against the dry one.

    The detected note is split into a slow base note and a fast remainder (the
    singer's vibrato); the target is chosen from the base note so vibrato never
    makes it flip between notes. The pull toward the target is smoothed at the
    correction speed, the kept vibrato, synthetic vibrato, drift, transpose and
    detune are added, and the sum is smoothed once more before it becomes a
    ratio. Audio thread only; nothing here allocates. */
class Corrector
{
public:
    Corrector();

    /** Sets the rate, puts every state back to its starting point (the random
        sequence included, so a render is repeatable) and loads the default
        settings. A rate that is not a positive finite number keeps 44.1 kHz. */
    void prepare (double sampleRate);

    /** The state part of prepare: back to the starting point at the same rate
        and settings. */
    void reset() noexcept;

    /** Takes the settings for the coming block and turns times and frequencies
        into per-sample coefficients. Hard Tune forces full, instant correction
        with the natural vibrato removed. A non-finite setting falls back to its
        default and every setting is limited to a magnitude of 1e6, so no
        setting can drive the state to infinity. */
    void setParams (const CorrParams& newParams) noexcept;

    /** One sample. detectedNote is the sung note, voiced the detector's
        decision, hfRatio how hiss-like the sound is (0 ... 4), midiTarget the
        held MIDI note plus bend, or anything negative for none. A detected note
        that is not finite counts as an unvoiced sample. */
    void process (float detectedNote, bool voiced, float hfRatio, float midiTarget) noexcept
    {
        advance (detectedNote, voiced, hfRatio, midiTarget, 1);
        stepShift();
        updateRatios();
    }

    /** The decisions of process() for the same inputs held over `steps`
        samples (1 to maxSteps) at once: every smoother but the last advances
        by exactly that many samples of a constant input and the note
        decisions are taken once. It sets the shift that stepShift() then
        glides to sample by sample. The audio path calls this every fraction
        of a millisecond and wherever an input changes (each analysis hop,
        each MIDI event), and stepShift() every sample. */
    void advance (float detectedNote, bool voiced, float hfRatio, float midiTarget, int steps) noexcept;

    /** Whether what is heard stands clear of the room's hum and noise: a
        voice that does not counts toward a pause. */
    void setAboveRoom (bool above) noexcept { aboveRoom = above; }

    /** Whether what is heard is fry (creak): widely spaced pulses with no
        pitch. Unless the voice is transposed or its formants moved, fry is let
        go: the shifter would lay its pulses a period apart and give it one. */
    void setFry (bool fryHeard) noexcept { fry = fryHeard; }

    /** One sample of the last smoother (Transition) toward the shift the
        latest advance() set. */
    void stepShift() noexcept { shift += (shiftTarget - shift) * smoothCoef; }

    /** The pitch and formant ratios of the current shift: an exponential,
        so taken only where they are used. */
    void updateRatios() noexcept;

    static constexpr int maxSteps = maxSmootherSteps;

    float getGlideNote() const noexcept { return glideNote; }
    float getPull() const noexcept { return pull; }
    float getPitchRatio() const noexcept { return pitchRatio; }
    float getFormantRatio() const noexcept { return formantRatio; }
    float getWetWeight() const noexcept { return wetWeight; }

private:
    // The rate kept when prepare is given none that can be used.
    static constexpr double fallbackRate = 44100.0;

    // Middle C: where the base and target notes rest until a voice is heard.
    static constexpr float restingNote = 60.0f;

    CorrParams params;
    double sampleRate = fallbackRate;

    // The parts: which note the voice is pulled to, the synthetic vibrato and
    // the drift. The vibrato and the drift draw on one noise source, the
    // vibrato first.
    TargetChoice choice;
    VibratoOscillator oscillator;
    Drift drift;
    XorShift32 rng;

    float baseNote = restingNote;
    bool baseReady = false;
    float glideNote = restingNote;
    float prevBase = restingNote;
    float pull = 0.0f;
    float shift = 0.0f;
    float shiftTarget = 0.0f;
    float preserveShare = 1.0f;
    float voicedEnv = 0.0f;
    float wet = 1.0f;
    float unvoicedMs = 0.0f; // since a voice was last heard, up to the length of a pause
    bool aboveRoom = true;
    bool fry = false;
    bool movesEverything = false; // transposed, detuned or formants moved: fry goes through the shifter too
    float stability = 0.0f;
    float pitchSpeed = 0.0f;
    float msPerSample = 0.0f;

    SteppedCoef split, glideStep, speedStep, releaseStep, wetStep, speedTrackStep, stabilityStep;

    float glideCoef = 1.0f;
    float speedCoef = 1.0f;
    float slowCoef = 1.0f;
    float smoothCoef = 1.0f;

    // The error (semitones) from which Flex starts to let the voice go, and
    // from which it lets it go entirely.
    float flexLow = 0.0f;
    float flexHigh = 0.0f;

    // 2^((formant + gender) / 12): constant within a block.
    float formantShiftFactor = 1.0f;

    // Results of the last sample.
    float pitchRatio = 1.0f;
    float formantRatio = 1.0f;
    float wetWeight = 1.0f;
};

} // namespace mv
