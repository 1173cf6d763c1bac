#include "SyntheticSpeech.h"

#include "VoiceTract.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voice
{

namespace
{
using tract::Random;

// The speaking ranges, as MIDI notes: about 85 to 200 Hz and 170 to 400 Hz.
constexpr double lowVoiceFrom = 40.8, lowVoiceTo = 55.6;
constexpr double highVoiceFrom = 52.8, highVoiceTo = 67.6;
constexpr double declinationSemitones = 3.0; // how far the top of the range sinks over the phrase

constexpr double voiceAttackSeconds = 0.015, voiceReleaseSeconds = 0.03;
constexpr double hissEdgeSeconds = 0.012; // a hiss swells and dies over this
constexpr double burstDecaySeconds = 0.003;

/** One sound of the phrase, in seconds. */
struct Event
{
    SpeechSound kind = SpeechSound::silence;
    double start = 0.0, length = 0.0;
    float levelDb = 0.0f; // against the phrase's usual level of that kind of sound
    Vowel vowel = Vowel::a;
    bool burst = false; // a plosive's burst rather than a hiss
    float hissHz = 5000.0f;
};

/** The intonation: one continuous pitch curve (MIDI notes) through the
    phrase, made of holds, moves and quick glides, sample by sample. */
std::vector<double> intonation (double fromNote, double toNote, std::size_t length, double rate, Random& random)
{
    std::vector<double> notes (length);
    double note = random.between (fromNote + 3.0, toNote - 3.0);
    std::size_t i = 0;
    while (i < length)
    {
        const double t = (double) i / rate;
        const double top = toNote - declinationSemitones * t / ((double) length / rate);
        const double kind = random.uniform();
        double seconds = 0.0, step = 0.0;
        if (kind < 0.2)
            seconds = random.between (0.04, 0.15); // a moment held
        else if (kind < 0.4)
        {
            seconds = random.between (0.04, 0.07); // a quick glide
            step = random.between (3.0, 6.0);
        }
        else
        {
            seconds = random.between (0.1, 0.3);
            step = random.between (2.0, 7.0);
        }
        // Falls a little more often than rises; turned back at the range's edges.
        if (random.uniform() < 0.55)
            step = -step;
        if (note + step > top || note + step < fromNote)
            step = -step;
        step = std::clamp (note + step, fromNote, std::max (top, fromNote)) - note;

        const auto count = std::max<std::size_t> (1, (std::size_t) std::lround (seconds * rate));
        for (std::size_t k = 0; k < count && i < length; ++k, ++i)
        {
            const double x = (double) (k + 1) / (double) count;
            notes[i] = note + step * x * x * (3.0 - 2.0 * x);
        }
        note += step;
    }
    return notes;
}

/** The order of sounds: voiced stretches with consonants and silences
    between them. */
std::vector<Event> timeline (double seconds, Random& random)
{
    std::vector<Event> events;
    const auto add = [&events] (SpeechSound kind, double start, double length) -> Event&
    {
        events.push_back ({ kind, start, length });
        return events.back();
    };
    const auto hiss = [&] (double start, double length) -> Event&
    {
        auto& e = add (SpeechSound::consonant, start, length);
        e.levelDb = (float) random.between (-6.0, 3.0);
        e.hissHz = (float) random.between (3000.0, 7000.0);
        return e;
    };

    double t = 0.15;
    while (t < seconds - 0.6)
    {
        // What leads into the vowel.
        const double lead = random.uniform();
        if (lead < 0.3)
        {
            // A hiss running straight into the vowel, overlapping its onset.
            const double length = random.between (0.03, 0.12);
            hiss (t, length);
            t += length - random.between (0.0, 0.01);
        }
        else if (lead < 0.55)
        {
            // A plosive: closure, burst, a little aspiration, then the vowel.
            t += random.between (0.02, 0.05);
            auto& burst = add (SpeechSound::consonant, t, random.between (0.005, 0.012));
            burst.burst = true;
            burst.levelDb = (float) random.between (-3.0, 3.0);
            t += burst.length;
            const double aspiration = random.between (0.01, 0.04);
            auto& breath = hiss (t, aspiration);
            breath.levelDb -= 6.0f;
            breath.hissHz = (float) random.between (1500.0, 3000.0);
            t += aspiration;
        }
        else if (lead < 0.75)
            t += random.between (0.03, 0.15);
        else
        {
            // A hiss and a short silence before the vowel.
            const double length = random.between (0.03, 0.12);
            hiss (t, length);
            t += length + random.between (0.03, 0.08);
        }

        auto& vowel = add (SpeechSound::voiced, t, random.between (0.08, 0.4));
        vowel.levelDb = (float) random.between (-4.0, 2.0);
        vowel.vowel = (Vowel) std::min (4, (int) (random.uniform() * 5.0));
        t += vowel.length;

        // Sometimes a hiss ends the word, starting in the vowel's release.
        if (random.uniform() < 0.3)
        {
            const double length = random.between (0.03, 0.12);
            hiss (t - voiceReleaseSeconds * 0.5, length);
            t += length;
        }
        t += random.between (0.03, 0.15);
    }
    return events;
}

/** A raised-cosine edge: 0 at x <= 0, 1 at x >= 1. */
double edge (double x)
{
    return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (mv::pi * x);
}

double dbToGain (double dB)
{
    return std::pow (10.0, dB / 20.0);
}

} // namespace

Speech speak (Register r, double sampleRate, std::uint32_t seed, double seconds)
{
    Speech out;
    out.sampleRate = sampleRate;
    const auto length = (std::size_t) std::llround (seconds * sampleRate);
    out.samples.assign (length, 0.0f);
    out.trueHz.assign (length, 0.0f);
    out.sounds.assign (length, SpeechSound::silence);

    Random random (tract::stir (seed));
    const bool low = r == Register::low;
    const auto notes =
        intonation (low ? lowVoiceFrom : highVoiceFrom, low ? lowVoiceTo : highVoiceTo, length, sampleRate, random);
    const auto events = timeline (seconds, random);
    const auto settings = voiceOf (r, Vowel::a, sampleRate, seed);
    constexpr double jitter = 0.004, shimmer = 0.05, breath = 0.02;

    // The voice and the consonants apart, so each can be set to its level.
    std::vector<double> voiced (length, 0.0), noise (length, 0.0);
    std::array<tract::Resonator, 5> resonators;
    tract::setVowel (resonators, Vowel::a, settings.formantScale, sampleRate);
    double phase = 0.0, previousFlow = 0.0, periodJitter = 1.0, periodShimmer = 1.0, breathState = 0.0;
    std::size_t next = 0; // the next voiced stretch to start

    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        while (next < events.size() && (events[next].kind != SpeechSound::voiced || events[next].start <= t))
        {
            if (events[next].kind == SpeechSound::voiced)
                tract::setVowel (resonators, events[next].vowel, settings.formantScale, sampleRate);
            ++next;
        }

        double envelope = 0.0;
        for (const auto& e : events)
            if (e.kind == SpeechSound::voiced && t >= e.start && t < e.start + e.length)
                envelope = dbToGain (e.levelDb) * edge ((t - e.start) / voiceAttackSeconds) *
                           edge ((e.start + e.length - t) / voiceReleaseSeconds);

        double source = 0.0;
        if (envelope > 0.0)
        {
            const double hz = tract::midiToHz (notes[i]) * periodJitter;
            out.trueHz[i] = (float) hz;
            out.sounds[i] = SpeechSound::voiced;
            phase += hz / sampleRate;
            if (phase >= 1.0)
            {
                phase -= 1.0;
                periodJitter = 1.0 + jitter * random.bipolar();
                periodShimmer = 1.0 + shimmer * random.bipolar();
            }
            const double flow = tract::glottalFlow (phase);
            source = (flow - previousFlow) * periodShimmer;
            previousFlow = flow;
            const double n = random.bipolar();
            breathState = 0.5 * breathState + 0.5 * n;
            source += breath * (n - breathState) * (0.3 + flow);
            source *= envelope;
        }
        else
        {
            phase = 0.0;
            previousFlow = 0.0;
        }
        double y = source;
        for (auto& resonator : resonators)
            y = resonator.process (y);
        voiced[i] = y;
    }

    // The consonants: hiss is noise through a wide resonance high up; a
    // plosive's burst is broadband noise dying within a few milliseconds.
    for (const auto& e : events)
    {
        if (e.kind != SpeechSound::consonant)
            continue;
        tract::Resonator colour;
        colour.set (e.hissHz, 0.5 * e.hissHz, sampleRate);
        double previous = 0.0;
        const auto from = (std::size_t) std::llround (e.start * sampleRate);
        const auto to = std::min (length, (std::size_t) std::llround ((e.start + e.length) * sampleRate));
        for (std::size_t i = from; i < to; ++i)
        {
            const double t = (double) i / sampleRate - e.start;
            const double n = random.bipolar();
            const double white = n - previous; // tilted up: consonants are bright
            previous = n;
            double shaped = 0.0;
            if (e.burst)
                shaped = 4.0 * white * std::exp (-t / burstDecaySeconds);
            else
                shaped = colour.process (white) * edge (t / hissEdgeSeconds) * edge ((e.length - t) / hissEdgeSeconds);
            noise[i] += dbToGain (e.levelDb) * shaped;
            if (out.sounds[i] == SpeechSound::silence)
                out.sounds[i] = SpeechSound::consonant;
        }
    }

    // Hiss about 12 dB under the vowels, as in speech.
    double voicedEnergy = 0.0, noiseEnergy = 0.0;
    std::size_t voicedCount = 0, noiseCount = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        if (out.sounds[i] == SpeechSound::voiced)
        {
            voicedEnergy += voiced[i] * voiced[i];
            ++voicedCount;
        }
        if (noise[i] != 0.0)
        {
            noiseEnergy += noise[i] * noise[i];
            ++noiseCount;
        }
    }
    const double voicedRms = std::sqrt (voicedEnergy / (double) std::max<std::size_t> (voicedCount, 1));
    const double noiseRms = std::sqrt (noiseEnergy / (double) std::max<std::size_t> (noiseCount, 1));
    const double noiseGain = noiseRms > 0.0 ? dbToGain (-12.0) * voicedRms / noiseRms : 0.0;
    for (std::size_t i = 0; i < length; ++i)
        out.samples[i] = (float) (voiced[i] + noiseGain * noise[i]);

    tract::normalise (out.samples, settings.level);
    return out;
}

} // namespace voice
