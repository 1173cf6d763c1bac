#pragma once

// The parts the synthetic singer and the synthetic speaker share: the glottal
// pulse, the vocal tract's formant resonators for each vowel, and a small
// seeded noise source. Internal to the test kit.

#include "SyntheticVoice.h"
#include "dsp/Maths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace voice::tract
{

struct Formant
{
    float hz, bandwidthHz;
};

inline std::array<Formant, 5> formantsOf (Vowel v)
{
    switch (v)
    {
        case Vowel::e: return { { { 530, 70 }, { 1840, 100 }, { 2480, 130 }, { 3400, 175 }, { 4500, 250 } } };
        case Vowel::i: return { { { 270, 60 }, { 2290, 100 }, { 3010, 140 }, { 3400, 175 }, { 4500, 250 } } };
        case Vowel::o: return { { { 570, 70 }, { 840, 80 }, { 2410, 120 }, { 3400, 175 }, { 4500, 250 } } };
        case Vowel::u: return { { { 300, 60 }, { 870, 80 }, { 2240, 120 }, { 3400, 175 }, { 4500, 250 } } };
        case Vowel::a:
        default: return { { { 730, 80 }, { 1090, 90 }, { 2440, 120 }, { 3400, 175 }, { 4500, 250 } } };
    }
}

/** Two-pole resonator with unity gain at DC. */
struct Resonator
{
    double a1 = 0, a2 = 0, b0 = 1, y1 = 0, y2 = 0;

    void set (double hz, double bandwidthHz, double sampleRate)
    {
        const double r = std::exp (-mv::pi * bandwidthHz / sampleRate);
        const double theta = mv::twoPi * std::min (hz, 0.45 * sampleRate) / sampleRate;
        a1 = 2.0 * r * std::cos (theta);
        a2 = -r * r;
        b0 = 1.0 - a1 - a2;
    }

    double process (double x)
    {
        const double y = b0 * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The five formants of a vowel, scaled (> 1 for a smaller voice). */
inline void setVowel (std::array<Resonator, 5>& resonators, Vowel vowel, float formantScale, double sampleRate)
{
    const auto formants = formantsOf (vowel);
    for (size_t k = 0; k < resonators.size(); ++k)
        resonators[k].set (formants[k].hz * formantScale, formants[k].bandwidthHz * formantScale, sampleRate);
}

/** Glottal flow over one period (Rosenberg shape): opens over 40 % of the
    period, closes over 16 %, stays shut for the rest. */
inline double glottalFlow (double phase)
{
    constexpr double opening = 0.40, closing = 0.16;
    if (phase < opening)
        return 0.5 * (1.0 - std::cos (mv::pi * phase / opening));
    if (phase < opening + closing)
        return std::cos (mv::pi * (phase - opening) / (2.0 * closing));
    return 0.0;
}

struct Random
{
    std::uint32_t state;
    explicit Random (std::uint32_t seed)
        : state (seed == 0 ? 0x12345678u : seed)
    {
    }

    double uniform() // [0, 1)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state >> 8) * (1.0 / 16777216.0);
    }

    double bipolar() { return 2.0 * uniform() - 1.0; }

    /** Uniform in [low, high). */
    double between (double low, double high) { return low + (high - low) * uniform(); }
};

/** Neighbouring seeds must give unrelated material: the seed stirred first. */
inline std::uint32_t stir (std::uint32_t seed)
{
    std::uint32_t stirred = seed * 0x9E3779B9u;
    stirred ^= stirred >> 16;
    stirred *= 0x85EBCA6Bu;
    stirred ^= stirred >> 13;
    return stirred;
}

inline double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

inline double hzToMidi (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

/** Scales the samples so that the loud parts (the 99.9th percentile of the
    magnitude) sit at level. */
void normalise (std::vector<float>& samples, float level);

} // namespace voice::tract
