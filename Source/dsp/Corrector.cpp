#include "Corrector.h"

#include "Maths.h"
#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{

// A note this far from MIDI 0 is far outside hearing either way; limiting the
// sung and the MIDI note to it keeps every sum finite and every rounding to a
// whole note inside the range of an int.
constexpr float noteLimit = 256.0f;

// Far beyond any setting a control can produce, small enough that no sum of
// settings overflows a float.
constexpr float settingLimit = 1.0e6f;

// The random generator's seed after every prepare, so that the same input
// gives the same vibrato and drift every time.
constexpr std::uint32_t preparedSeed = 0x51ED270Bu;

// Below this many cents the synthetic vibrato and the drift are off.
constexpr float offBelowCents = 0.001f;

// A note change: the sung pitch at least half a semitone from the base note
// and moving faster than 15 semitones a second. A vibrato of +-50 cents moves
// that fast only near its centre, where it is close to the base note. The
// change is over once the voice slows below 8 semitones a second.
constexpr float moveDistance = 0.5f; // semitones
constexpr float moveSpeed = 15.0f;   // semitones per second
constexpr float settledSpeed = 8.0f; // semitones per second
constexpr float sungSpeedMs = 10.0f; // averaging time of the speed, over several hops

// On a steady note another allowed note takes over only when the base note is
// this much nearer to it than to the held one (semitones): a note sung 45
// cents sharp with a little vibrato left in the base stays where it is. The
// first moments of a note (after an onset or a note change) choose freely,
// while the base note settles.
constexpr float targetHysteresis = 0.3f;
constexpr float settlingMs = 80.0f;

// The first moments of a voice, or of a voice coming back, are followed as
// they are: the first detections of a note are the least sure, and the base
// note should not start from one of them and crawl to the note.
constexpr float onsetFollowMs = 25.0f;

/** A non-finite setting falls back to its default; a finite one is limited to
    settingLimit in magnitude. */
void sanitise (CorrParams& p) noexcept
{
    static constexpr float CorrParams::*members[] = {
        &CorrParams::amount,   &CorrParams::speed,     &CorrParams::flex,      &CorrParams::humanise,
        &CorrParams::glide,    &CorrParams::smooth,    &CorrParams::maxPull,   &CorrParams::vibKeep,
        &CorrParams::vibSplit, &CorrParams::vibRate,   &CorrParams::vibDepth,  &CorrParams::vibDelay,
        &CorrParams::vibOnset, &CorrParams::drift,     &CorrParams::driftRate, &CorrParams::transpose,
        &CorrParams::detune,   &CorrParams::formant,   &CorrParams::preserve,  &CorrParams::gender,
        &CorrParams::uvFade,   &CorrParams::consonant,
    };

    const CorrParams defaults;
    for (auto m : members)
    {
        auto& v = p.*m;
        v = std::isfinite (v) ? std::clamp (v, -settingLimit, settingLimit) : defaults.*m;
    }

    p.targetMode = targetModeOf ((int) p.targetMode);
    p.map.key = ((p.map.key % 12) + 12) % 12;
}

} // namespace

Corrector::Corrector()
{
    setParams (CorrParams {});
}

void Corrector::prepare (double newSampleRate)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    reset();
    setParams (CorrParams {});
}

void Corrector::reset() noexcept
{
    baseNote = 60.0f;
    baseReady = false;
    prevBase = 60.0f;
    glideNote = 60.0f;
    pull = 0.0f;
    shift = 0.0f;
    shiftTarget = 0.0f;
    voicedEnv = 0.0f;
    wet = 1.0f;
    stability = 0.0f;
    pitchSpeed = 0.0f;

    vibPhase = 0.0f;
    voicedMs = 0.0f;
    randomValue = 0.0f;
    driftState = 0.0f;
    rng.state = preparedSeed;

    previousSung = 60.0f;
    sungSpeed = 0.0f;
    moving = false;
    wasVoiced = false;
    onsetLeftMs = 0.0f;
    settledMs = 0.0f;
    heldTarget = 0.0f;
    haveHeldTarget = false;

    pitchRatio = 1.0f;
    formantRatio = 1.0f;
    wetWeight = 1.0f;
}

void Corrector::setParams (const CorrParams& newParams) noexcept
{
    params = newParams;
    sanitise (params);

    if (params.hardMode)
    {
        params.amount = 1.0f;
        params.speed = 0.0f;
        params.flex = 0.0f;
        params.humanise = 0.0f;
        params.glide = 0.0f;
        params.vibKeep = 0.0f;
    }

    const double fs = sampleRate;

    glideCoef = onePoleCoef (params.glide, fs);
    speedCoef = onePoleCoef (params.speed, fs);
    slowCoef = onePoleCoef (7.0f * params.speed, fs);
    smoothCoef = onePoleCoef (std::max (params.smooth, 0.5f), fs);
    sungSpeedCoef = onePoleCoef (sungSpeedMs, fs);

    // The smoothers advanced a stretch at a time keep only their stepped form.
    split.set (1.0f - cornerCoef (std::clamp (params.vibSplit, 0.5f, 12.0f), fs));
    glideStep.set (glideCoef);
    speedStep.set (speedCoef);
    releaseStep.set (onePoleCoef (std::max (params.uvFade, 1.0f), fs));
    wetStep.set (onePoleCoef (8.0f, fs));         // consonant hand-over
    speedTrackStep.set (onePoleCoef (60.0f, fs)); // how fast the base note moves
    stabilityStep.set (onePoleCoef (120.0f, fs)); // how steady the note has been
    sungSpeedStep.set (sungSpeedCoef);

    flexHigh = 36.0f - 35.6f * std::clamp (params.flex, 0.0f, 1.0f);
    flexLow = 0.45f * flexHigh;

    driftCoef = cornerCoef (std::clamp (params.driftRate, 0.05f, 6.0f), fs);
    phaseInc = std::clamp (params.vibRate, 0.1f, 14.0f) / (float) fs;
    msPerSample = 1000.0f / (float) fs;

    formantShiftFactor = std::exp2 ((params.formant + params.gender) / 12.0f);
    preserveShare = std::clamp (params.preserve, 0.0f, 1.0f);
    anyNoteAllowed = std::any_of (params.map.notes.begin(), params.map.notes.end(), [] (bool on) { return on; });

    // For each scale degree, the steps down and up to the nearest allowed
    // degree (0 when it is allowed itself); with no note allowed they stay 0
    // and are never read.
    for (int d = 0; d < 12; ++d)
    {
        int down = 0, up = 0;
        while (anyNoteAllowed && ! params.map.notes[(size_t) ((d - down + 12) % 12)])
            ++down;
        while (anyNoteAllowed && ! params.map.notes[(size_t) ((d + up) % 12)])
            ++up;
        stepsDown[(size_t) d] = down;
        stepsUp[(size_t) d] = up;
    }
}

void Corrector::updateRatios() noexcept
{
    pitchRatio = std::clamp (std::exp2 (shift / 12.0f), 0.25f, 4.0f);

    // Formant: Preserve 1 keeps the envelope in place, 0 lets it move with the
    // pitch; Formant and Gender move it further, at most an octave.
    formantRatio = std::clamp (formantShiftFactor * (pitchRatio + (1.0f - pitchRatio) * preserveShare), 0.5f, 2.0f);
}

void Corrector::SteppedCoef::set (float c) noexcept
{
    if (c == base)
        return;
    base = c;
    // The share of the gap left after each sample multiplies up; in double,
    // so 32 steps round no worse than one.
    double left = 1.0;
    for (int k = 0; k <= maxSteps; ++k)
    {
        stepped[(size_t) k] = (float) (1.0 - left);
        left *= 1.0 - (double) c;
    }
    stepped[1] = c;
}

int Corrector::degreeOf (int note) const noexcept
{
    return ((note - params.map.key) % 12 + 12) % 12;
}

float Corrector::keepHeldTarget (float nearest, float b, bool heldAllowed) noexcept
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

void Corrector::advance (float detectedNote, bool voiced, float hfRatio, float midiTarget, int steps) noexcept
{
    steps = std::clamp (steps, 1, maxSteps);
    const auto span = (float) steps;
    const float spanMs = span * msPerSample;

    if (! std::isfinite (detectedNote))
    {
        voiced = false;
        detectedNote = baseNote;
    }
    const float nIn = std::clamp (detectedNote, -noteLimit, noteLimit);
    const float h = std::isnan (hfRatio) ? 0.0f : hfRatio;
    const bool hasMidiTarget = midiTarget >= 0.0f; // false for NaN
    const float m = hasMidiTarget ? std::min (midiTarget, noteLimit) : -1.0f;

    // Voicing envelope: fades the correction and the modulations out when the
    // voice stops, at the Release time.
    voicedEnv += ((voiced ? 1.0f : 0.0f) - voicedEnv) * releaseStep[steps];

    // Base note: the sung note without its vibrato. The first voiced sample
    // seeds it so correction starts without a sweep from middle C.
    // While it moves from one note to the next it is followed at once.
    if (voiced)
    {
        if (! baseReady)
        {
            prevBase = glideNote = baseNote = previousSung = nIn;
            baseReady = true;
        }
        if (! wasVoiced)
        {
            previousSung = nIn;
            onsetLeftMs = onsetFollowMs;
        }
        // The jump lands on the first sample; the rest hold the note.
        sungSpeed += (std::abs (nIn - previousSung) * (float) sampleRate - sungSpeed) * sungSpeedCoef;
        sungSpeed *= 1.0f - sungSpeedStep[steps - 1];
        previousSung = nIn;

        if (! moving && std::abs (nIn - baseNote) > moveDistance && sungSpeed > moveSpeed)
            moving = true;
        else if (moving && sungSpeed < settledSpeed)
            moving = false;

        const bool following = moving || onsetLeftMs > 0.0f;
        onsetLeftMs = std::max (onsetLeftMs - spanMs, 0.0f);
        settledMs = following ? 0.0f : std::min (settledMs + spanMs, settlingMs);
        baseNote = following ? nIn : baseNote + (nIn - baseNote) * split[steps];
    }
    else
    {
        moving = false;
        sungSpeed = 0.0f;
    }
    wasVoiced = voiced;
    const float b = baseNote;

    // How fast the base note moves, and from that how steady the note is:
    // slower than 0.6 semitones per second is steady, faster than 5 moving.
    pitchSpeed += (std::abs (b - prevBase) * (float) sampleRate / span - pitchSpeed) * speedTrackStep[steps];
    prevBase = b;
    stability += ((1.0f - smoothstep ((pitchSpeed - 0.6f) / 4.4f)) - stability) * stabilityStep[steps];

    // The note the voice should be at.
    float candidate = b;
    bool valid = true;
    switch (params.targetMode)
    {
        case TargetMode::chromatic: // half-way rounds up
            candidate = keepHeldTarget (std::floor (b + 0.5f), b, true);
            break;

        case TargetMode::midi: // nothing held leaves the voice alone
            valid = hasMidiTarget;
            candidate = valid ? m : b;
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

            const auto& notes = params.map.notes;
            const int held = (int) heldTarget;
            const bool heldAllowed = notes[(size_t) degreeOf (held)];
            candidate = keepHeldTarget (candidate, b, heldAllowed);
            break;
        }
    }

    // A target farther than Max Pull is not what the singer meant: leave the
    // voice alone.
    const bool beyondPull = std::abs (candidate - b) > params.maxPull;
    const float target = beyondPull ? b : candidate;

    if (glideCoef < 1.0f)
        glideNote += (target - glideNote) * glideStep[steps];
    else
        glideNote = target;
    const float error = glideNote - b;

    // Flex lets wide deviations pass untouched.
    float flexWeight = 0.0f;
    if (valid && ! beyondPull)
        flexWeight = 1.0f - smoothstep ((std::abs (error) - flexLow) / (flexHigh - flexLow));

    // Humanise stretches the correction time on steady notes, up to seven
    // times Speed; note changes are corrected at full speed.
    const float z = std::clamp (stability * params.humanise, 0.0f, 1.0f);
    float q = speedStep[steps];
    if (z > 0.0f)
    {
        const float perSample = speedCoef + (slowCoef - speedCoef) * z;
        q = steps == 1 ? perSample : 1.0f - std::pow (1.0f - perSample, span);
    }
    pull += (error * std::clamp (params.amount, 0.0f, 1.0f) * flexWeight * voicedEnv - pull) * q;

    // Synthetic vibrato: starts Delay ms into every voiced stretch and reaches
    // full depth Onset ms later. The phase runs freely across notes.
    voicedMs = voiced ? voicedMs + spanMs : 0.0f;

    float vibrato = 0.0f;
    if (params.vibDepth > offBelowCents)
    {
        vibPhase += phaseInc * span;
        while (vibPhase >= 1.0f)
        {
            vibPhase -= 1.0f;
            randomValue = rng.nextBipolar();
        }

        const float onset = std::max (params.vibOnset, 1.0f);
        const float envelope = smoothstep ((voicedMs - params.vibDelay) / onset);

        float wave;
        switch (params.vibShape)
        {
            case VibratoShape::triangle: wave = 4.0f * std::abs (vibPhase - 0.5f) - 1.0f; break;
            case VibratoShape::ramp: wave = 2.0f * vibPhase - 1.0f; break;
            case VibratoShape::random: wave = randomValue; break;
            case VibratoShape::sine:
            default: wave = std::sin (twoPiFloat * vibPhase); break;
        }
        vibrato = envelope * wave * params.vibDepth * 0.01f;
    }

    // Drift: low-passed noise, a slow wander around the note.
    float drift = 0.0f;
    if (params.drift > offBelowCents)
    {
        // A new random value every sample, as the wander's level depends on it.
        for (int k = 0; k < steps; ++k)
            onePoleStep (driftState, rng.nextBipolar(), driftCoef);
        drift = params.drift * 3.0f * driftState * 0.01f;
    }

    // Removes the share 1 - Keep Vibrato of the singer's own vibrato.
    const float keptVibrato = (voiced ? nIn - b : 0.0f) * (std::clamp (params.vibKeep, 0.0f, 1.0f) - 1.0f);

    shiftTarget =
        pull + voicedEnv * keptVibrato + voicedEnv * (vibrato + drift) + params.transpose + 0.01f * params.detune;

    // Consonants and unvoiced sound bypass the shifter by the Consonants share.
    const float hiss = smoothstep ((h - 0.45f) * 2.0f);
    const float unvoicedness = std::max (hiss, 1.0f - voicedEnv);
    const float wetTarget = 1.0f - std::clamp (params.consonant, 0.0f, 1.0f) * unvoicedness;
    wet += (wetTarget - wet) * wetStep[steps];
    wetWeight = std::clamp (wet, 0.0f, 1.0f);
}

} // namespace mv
