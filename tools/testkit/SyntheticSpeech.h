#pragma once

// A small synthetic speaker: the synthetic singer's glottal pulse and vocal
// tract, talking instead of singing. Short voiced stretches whose pitch never
// holds still (intonation rising and falling by several semitones, now and
// then a quick glide), between consonants (hiss, plosive bursts) and short
// silences. The true pitch is kept sample by sample, so what an effect does
// to the notes of speech can be measured.

#include "SyntheticVoice.h"

#include <cstdint>
#include <vector>

namespace voice
{

/** What each sample of a spoken phrase is. */
enum class SpeechSound : std::uint8_t
{
    silence,   // nothing but the last ring of the tract
    voiced,    // a vowel: the glottal pulse through the formants
    consonant, // hiss or a plosive's burst: noise, no pitch
};

struct Speech
{
    double sampleRate = 48000.0;
    std::vector<float> samples;
    std::vector<float> trueHz;       // the spoken fundamental, sample by sample; 0 where not voiced
    std::vector<SpeechSound> sounds; // what each sample is
};

/** A seeded spoken phrase of about `seconds` in the register's speaking
    range (low: about 85 to 200 Hz, high: about 170 to 400 Hz; speech sits
    lower than singing), its loud parts at a peak-ish 0.3.

    Each voiced stretch lasts 80 to 400 ms. The pitch follows one continuous
    intonation curve through the phrase, held for a moment or moving 2 to 7
    semitones over 100 to 300 ms, and about one move in four a quick glide of
    3 to 6 semitones over 40 to 70 ms; it drifts down through the phrase as
    speech does. Between stretches come consonants (hiss of 30 to 120 ms,
    sometimes running straight into the vowel; plosives: a closure of silence,
    a burst of a few ms and a little aspiration) and short silences of 30 to
    150 ms. The voice carries a little jitter, shimmer and breath. */
Speech speak (Register r, double sampleRate, std::uint32_t seed, double seconds = 4.0);

} // namespace voice
