#include "Corrector.h"

#include "Pitch.h"
#include "Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// What stands for the MIDI note when no key is held; it is never a target.
constexpr float noMidiNote = -1.0f;

constexpr float msPerSecond = 1000.0f;
constexpr float semitonesPerOctave = 12.0f;

// Humanise stretches the correction time on steady notes up to this many
// times Speed.
constexpr float slowestSpeedFactor = 7.0f;

// Transition and Release shorter than these would click.
constexpr float shortestTransitionMs = 0.5f;
constexpr float shortestReleaseMs = 1.0f;

// Where the singer's vibrato is split from the base note: below the slowest
// vibrato, above the slowest note changes.
constexpr float lowestSplitHz = 0.5f;
constexpr float highestSplitHz = 12.0f;

constexpr float consonantHandOverMs = 8.0f; // how fast the dry share comes and goes with a consonant
constexpr float pauseMs = 150.0f;           // no voice for this long: a pause between phrases
constexpr float baseSpeedMs = 60.0f;        // averaging time of how fast the base note moves
constexpr float stabilityMs = 120.0f;       // how long a note must be steady to count as steady

// How steady the note is, from how fast the base note moves (semitones per
// second): slower than this is steady, faster than the next moving.
constexpr float steadyBaseSpeed = 0.6f;
constexpr float movingBaseSpeed = 5.0f;

// Flex lets wide deviations from the target pass untouched: an error wider
// than the edge is left alone, one below the soft share of it fully
// corrected. With Flex 0 the edge is three octaves, where nothing is left
// alone; with Flex 100 % it is 40 cents.
constexpr float flexWidestEdge = 36.0f; // semitones
constexpr float flexEdgeTravel = 35.6f; // semitones
constexpr float flexSoftShare = 0.45f;

// The shifter's range: two octaves either way for the pitch, one for the
// formants.
constexpr float lowestPitchRatio = 0.25f, highestPitchRatio = 4.0f;
constexpr float lowestFormantRatio = 0.5f, highestFormantRatio = 2.0f;

// Hiss: how much of the sound counts as a consonant from its high-frequency
// ratio, none at 0.45 and all from 0.95.
constexpr float hissFrom = 0.45f;
constexpr float hissRise = 2.0f; // per unit of the ratio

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
    p.map.key = ((p.map.key % notesPerOctave) + notesPerOctave) % notesPerOctave;
}

} // namespace

Corrector::Corrector()
{
    setParams (CorrParams {});
}

void Corrector::prepare (double newSampleRate)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : fallbackRate;
    reset();
    setParams (CorrParams {});
}

void Corrector::reset() noexcept
{
    baseNote = restingNote;
    baseReady = false;
    prevBase = restingNote;
    glideNote = restingNote;
    pull = 0.0f;
    shift = 0.0f;
    shiftTarget = 0.0f;
    voicedEnv = 0.0f;
    wet = 1.0f;
    unvoicedMs = 0.0f;
    aboveRoom = true;
    fry = false;
    stability = 0.0f;
    pitchSpeed = 0.0f;

    choice.reset();
    oscillator.reset();
    drift.reset();
    rng.state = preparedSeed;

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
    slowCoef = onePoleCoef (slowestSpeedFactor * params.speed, fs);
    smoothCoef = onePoleCoef (std::max (params.smooth, shortestTransitionMs), fs);

    // The smoothers advanced a stretch at a time keep only their stepped form.
    split.set (1.0f - cornerCoef (std::clamp (params.vibSplit, lowestSplitHz, highestSplitHz), fs));
    glideStep.set (glideCoef);
    speedStep.set (speedCoef);
    releaseStep.set (onePoleCoef (std::max (params.uvFade, shortestReleaseMs), fs));
    wetStep.set (onePoleCoef (consonantHandOverMs, fs));
    speedTrackStep.set (onePoleCoef (baseSpeedMs, fs));
    stabilityStep.set (onePoleCoef (stabilityMs, fs));

    flexHigh = flexWidestEdge - flexEdgeTravel * std::clamp (params.flex, 0.0f, 1.0f);
    flexLow = flexSoftShare * flexHigh;

    msPerSample = msPerSecond / (float) fs;

    choice.setParams (params.targetMode, params.map, fs);
    oscillator.setParams (params.vibDepth, params.vibRate, params.vibDelay, params.vibOnset, params.vibShape, fs);
    drift.setParams (params.drift, params.driftRate, fs);

    formantShiftFactor = std::exp2 ((params.formant + params.gender) / semitonesPerOctave);
    preserveShare = std::clamp (params.preserve, 0.0f, 1.0f);
    movesEverything =
        params.transpose != 0.0f || params.detune != 0.0f || params.formant != 0.0f || params.gender != 0.0f;
}

void Corrector::updateRatios() noexcept
{
    pitchRatio = std::clamp (std::exp2 (shift / semitonesPerOctave), lowestPitchRatio, highestPitchRatio);

    // Formant: Preserve 1 keeps the envelope in place, 0 lets it move with the
    // pitch; Formant and Gender move it further, at most an octave.
    formantRatio = std::clamp (formantShiftFactor * (pitchRatio + (1.0f - pitchRatio) * preserveShare),
                               lowestFormantRatio, highestFormantRatio);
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
    const float m = hasMidiTarget ? std::min (midiTarget, noteLimit) : noMidiNote;

    // Voicing envelope: fades the correction and the modulations out when the
    // voice stops, at the Release time.
    voicedEnv += ((voiced ? 1.0f : 0.0f) - voicedEnv) * releaseStep[steps];

    // Base note: the sung note without its vibrato. The first voiced sample
    // seeds it so correction starts without a sweep from middle C.
    // While it moves from one note to the next it is followed at once.
    if (voiced && ! baseReady)
    {
        prevBase = glideNote = baseNote = nIn;
        baseReady = true;
    }
    const bool following = choice.followsVoice (nIn, voiced, baseNote, spanMs, steps);
    // In a vibrato it settles on the vibrato's centre instead of the sung
    // note, so even a wide vibrato never swings it to another note.
    if (voiced)
    {
        const float toward = choice.inVibrato() ? choice.vibratoCentre() : nIn;
        baseNote = following ? nIn : baseNote + (toward - baseNote) * split[steps];
    }
    const float b = baseNote;

    // How fast the base note moves, and from that how steady the note is.
    pitchSpeed += (std::abs (b - prevBase) * (float) sampleRate / span - pitchSpeed) * speedTrackStep[steps];
    prevBase = b;
    stability +=
        ((1.0f - smoothstep ((pitchSpeed - steadyBaseSpeed) / (movingBaseSpeed - steadyBaseSpeed))) - stability) *
        stabilityStep[steps];

    // The note the voice should be at. A target farther than Max Pull is not
    // what the singer meant: leave the voice alone.
    const auto chosen = choice.choose (b, m, hasMidiTarget);
    const bool beyondPull = std::abs (chosen.note - b) > params.maxPull;
    const float target = beyondPull ? b : chosen.note;

    if (glideCoef < 1.0f)
        glideNote += (target - glideNote) * glideStep[steps];
    else
        glideNote = target;
    const float error = glideNote - b;

    // Flex lets wide deviations pass untouched.
    float flexWeight = 0.0f;
    if (chosen.valid && ! beyondPull)
        flexWeight = 1.0f - smoothstep ((std::abs (error) - flexLow) / (flexHigh - flexLow));

    // Humanise stretches the correction time on steady notes; note changes
    // are corrected at full speed.
    const float z = std::clamp (stability * params.humanise, 0.0f, 1.0f);
    float q = speedStep[steps];
    if (z > 0.0f)
    {
        const float perSample = speedCoef + (slowCoef - speedCoef) * z;
        q = steps == 1 ? perSample : 1.0f - std::pow (1.0f - perSample, span);
    }
    pull += (error * std::clamp (params.amount, 0.0f, 1.0f) * flexWeight * voicedEnv - pull) * q;

    // The synthetic vibrato, then the drift, from the one noise source.
    const float vibrato = oscillator.advance (voiced, steps, spanMs, rng);
    const float wander = drift.advance (steps, rng);

    // Removes the share 1 - Keep Vibrato of the singer's own vibrato.
    const float keptVibrato = (voiced ? nIn - b : 0.0f) * (std::clamp (params.vibKeep, 0.0f, 1.0f) - 1.0f);

    shiftTarget = pull + voicedEnv * keptVibrato + voicedEnv * (vibrato + wander) + params.transpose +
                  semitonesPerCent * params.detune;

    // Consonants and unvoiced sound bypass the shifter by the Consonants
    // share. Between phrases nothing does: the room, its hum and its noise
    // pass as they came in, never warbled by grains of a voice long gone.
    const float hiss = smoothstep ((h - hissFrom) * hissRise);
    const float unvoicedness = std::max (hiss, 1.0f - voicedEnv);
    unvoicedMs = voiced && aboveRoom ? 0.0f : std::min (unvoicedMs + spanMs, pauseMs);
    const float wetTarget = unvoicedMs >= pauseMs || (fry && ! voiced && ! movesEverything)
                                ? 0.0f
                                : 1.0f - std::clamp (params.consonant, 0.0f, 1.0f) * unvoicedness;
    wet += (wetTarget - wet) * wetStep[steps];
    wetWeight = std::clamp (wet, 0.0f, 1.0f);
}

} // namespace mv
