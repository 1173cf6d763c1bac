#include "SungMelodies.h"

#include <cstdint>
#include <iterator>
#include <random>

namespace testing_support
{

namespace
{

/** A sung melody in a key: 20 to 40 notes of the scale, moving mostly by
    step between the fifth below the tonic and the octave above, starting and
    ending on the tonic and going back often, and for longer, to it and to
    the fifth. Every note is sung 10 to 40 cents off: each its own way, or
    the whole melody the same way. */
std::vector<voice::Note> melody (int tonicNote, bool minor, std::uint32_t seed, bool legato, bool sameWayOff)
{
    static const int majorSteps[] = { 0, 2, 4, 5, 7, 9, 11 }, minorSteps[] = { 0, 2, 3, 5, 7, 8, 10 };
    const int* steps = minor ? minorSteps : majorSteps;
    std::mt19937 random (seed);
    auto uniform = [&random] (double low, double high)
    { return std::uniform_real_distribution<> (low, high) (random); };
    auto either = [&uniform] { return uniform (0, 1) < 0.5 ? -1 : 1; };

    const int count = std::uniform_int_distribution<> (20, 40) (random);
    const int wholeMelodyWay = either();
    std::vector<voice::Note> notes;
    int degree = 0; // scale steps from the tonic, -3 (the fifth below) to 7 (the octave)
    double t = 0.1;
    for (int k = 0; k < count; ++k)
    {
        if (k == count - 1)
            degree = 0;
        else if (k > 0 && uniform (0, 1) < 0.3)
        {
            const int stressed[] = { -3, 0, 4, 7 };
            degree = stressed[(size_t) uniform (0, 4)];
        }
        else if (k > 0)
        {
            const int step = (uniform (0, 1) < 0.7 ? 1 : 2) * either();
            degree = degree + step < -3 || degree + step > 7 ? degree - step : degree + step;
        }
        const int octave = degree < 0 ? -1 : degree / 7;
        const bool stressed = (degree + 7) % 7 == 0 || (degree + 7) % 7 == 4;
        const double seconds = k == count - 1 ? 0.5 : stressed ? uniform (0.3, 0.4) : uniform (0.2, 0.3);
        const double off = uniform (10, 40) * (sameWayOff ? wholeMelodyWay : either());
        notes.push_back ({ t, seconds, (float) (tonicNote + 12 * octave + steps[degree - 7 * octave]), (float) off });
        t += seconds + (legato ? 0.0 : 0.06);
    }
    return notes;
}

} // namespace

SungMelody sungMelody (int i, double rate)
{
    const voice::Vowel vowels[] = { voice::Vowel::a, voice::Vowel::o, voice::Vowel::e, voice::Vowel::u,
                                    voice::Vowel::i };
    const int key = i / 2;
    const bool minor = i % 2 == 1, legato = i % 4 >= 2;
    const auto reg = (i / 3) % 2 == 0 ? voice::Register::low : voice::Register::high;
    const int lowestTonic = reg == voice::Register::low ? 43 : 60;
    const int tonicNote = lowestTonic + (key - lowestTonic % 12 + 12) % 12;

    auto s = voice::voiceOf (reg, vowels[i % 5], rate, 100u + (std::uint32_t) i);
    s.jitter = 0.003f;
    s.shimmer = 0.03f;
    s.breath = 0.01f;
    s.glideSeconds = legato ? 0.05 : 0.0;
    if (i % 3 == 0)
    {
        s.vibratoRateHz = 5.5f;
        s.vibratoDepthCents = 25.0f;
    }
    SungMelody m { key, minor, melody (tonicNote, minor, 7u * (std::uint32_t) i + 3u, legato, i % 5 == 1), {} };
    m.samples = voice::sing (m.notes, s).samples;
    return m;
}

std::vector<float> speechLikeGlide (double rate)
{
    const float contour[] = { 50, 55, 48, 53, 45, 51, 46, 41, 49, 54, 47, 43 };
    const double glide = 0.3;
    std::vector<voice::Note> notes;
    double t = 0.1;
    for (size_t k = 0; k < std::size (contour); ++k)
    {
        const double seconds = k == 0 ? 0.03 : glide; // every later note is a glide from the one before
        notes.push_back ({ t, seconds, contour[k], 0.0f });
        t += seconds;
    }
    auto s = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 9);
    s.glideSeconds = glide;
    s.jitter = 0.003f;
    return voice::sing (notes, s).samples;
}

} // namespace testing_support
