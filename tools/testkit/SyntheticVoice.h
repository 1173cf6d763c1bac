#pragma once

// A small synthetic singer: a glottal pulse train with natural irregularities,
// coloured by formant resonators, following a known pitch track. It stands in
// for a real vocal wherever the true pitch must be known: in the renderer's
// demo, in the tests and in the benchmarks.

#include <cstdint>
#include <vector>

namespace voice
{

/** One sung note: when, how long, which MIDI note, and how far off it is sung. */
struct Note
{
    double start = 0.0;     // seconds
    double duration = 0.5;  // seconds
    float midiNote = 60.0f; // the note the singer aims at
    float centsOff = 0.0f;  // how far from it the singer actually is
    // Vocal fry (creak) instead of a sung note: short glottal pulses at about
    // the note's rate, alternately a quarter early and late, strong and weak,
    // each ringing the vocal tract out. It has no musical pitch: its true
    // pitch is 0 and its target -1.
    bool fry = false;
};

enum class Vowel
{
    a,
    e,
    i,
    o,
    u
};

struct Settings
{
    double sampleRate = 48000.0;
    float level = 0.3f; // peak-ish amplitude of a sustained vowel
    Vowel vowel = Vowel::a;
    float formantScale = 1.0f; // > 1 for a smaller (higher) voice
    float vibratoRateHz = 0.0f;
    float vibratoDepthCents = 0.0f; // peak deviation
    float vibratoDelaySeconds = 0.15f;
    float jitter = 0.0f;       // relative period-to-period pitch wobble, e.g. 0.005
    float shimmer = 0.0f;      // relative period-to-period amplitude wobble, e.g. 0.05
    float breath = 0.0f;       // aspiration noise relative to the voice, e.g. 0.02
    double glideSeconds = 0.0; // legato pitch glide between touching notes
    std::uint32_t seed = 1;
};

struct Rendering
{
    double sampleRate = 48000.0;
    std::vector<float> samples;
    std::vector<float> trueHz;     // the sung fundamental, sample by sample; 0 where silent
    std::vector<float> targetNote; // the note aimed at, sample by sample; -1 where silent
};

/** Sings the notes; the result lasts totalSeconds (or up to the last note's end
    plus a short tail when totalSeconds is 0). */
Rendering sing (const std::vector<Note>& notes, const Settings& settings, double totalSeconds = 0.0);

/** The renderer's demo: a short C-major phrase sung out of tune, with vibrato. */
Rendering demoPhrase (double sampleRate = 48000.0);

/** Two singers: a low voice (90 Hz to 250 Hz, adult male formants) and a
    high one (220 Hz to 800 Hz, formants about 18 % higher). */
enum class Register
{
    low,
    high
};

struct PitchSpan
{
    float lowestHz, highestHz;
};

/** The fundamentals a register sings. */
PitchSpan spanOf (Register r);

/** A clean voice of the register singing the vowel: no vibrato, jitter,
    shimmer or breath. Switch those on in the returned settings as needed. */
Settings voiceOf (Register r, Vowel vowel, double sampleRate, std::uint32_t seed = 1);

/** A seeded phrase of noteCount notes whose fundamentals lie between lowestHz
    and highestHz, moving like a sung line: each note lies at most
    maxStepSemitones from the one before (and differs from it), each is sung
    up to 30 cents off, held for noteSeconds and followed by a rest of
    restSeconds. The phrase starts after one rest. */
std::vector<Note> randomPhrase (float lowestHz, float highestHz, int noteCount, std::uint32_t seed,
                                double noteSeconds = 0.45, double restSeconds = 0.08, int maxStepSemitones = 5);

} // namespace voice
