// How the corrected voice moves from note to note, measured on the output:
// a legato change reaches the new note soon after the singer does and sings
// no third note on the way, slow movement is followed note by note, and a
// slow wobble on a held note is taken out under "Hard Tune".

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "dsp/Pitch.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{

constexpr int lowLatency = 5;
constexpr float unvoiced = std::numeric_limits<float>::quiet_NaN();

/** The pitch of the output around one sample, as a fractional MIDI note, from
    a window of about three periods of the lowest note it may be: the
    normalised square difference of the window, the first maximum within 95 %
    of the best in the searched lags, refined by a parabola. NaN where the
    window holds no clear pitch. */
float noteAround (const std::vector<float>& x, size_t centre, double rate, float lowestNote, float highestNote)
{
    const int shortestLag = (int) std::floor (rate / mv::noteToHz (highestNote + 1.0f));
    const int longestLag = (int) std::ceil (rate / mv::noteToHz (lowestNote - 1.0f));
    const int window = 3 * longestLag;
    if (centre < (size_t) (window / 2 + longestLag) || centre + (size_t) (window / 2 + longestLag) >= x.size())
        return unvoiced;

    const size_t start = centre - (size_t) (window / 2);
    std::vector<float> curve ((size_t) longestLag + 2, 0.0f);
    for (int lag = shortestLag - 1; lag <= longestLag + 1; ++lag)
    {
        double product = 0.0, energy = 0.0;
        for (int j = 0; j < window - lag; ++j)
        {
            const double a = x[start + (size_t) j], b = x[start + (size_t) (j + lag)];
            product += a * b;
            energy += a * a + b * b;
        }
        curve[(size_t) std::min (lag, longestLag + 1)] = energy > 1e-12 ? (float) (2.0 * product / energy) : 0.0f;
    }

    float best = 0.0f;
    for (int lag = shortestLag; lag <= longestLag; ++lag)
        best = std::max (best, curve[(size_t) lag]);
    if (best < 0.6f)
        return unvoiced;

    for (int lag = shortestLag; lag <= longestLag; ++lag)
    {
        const float y0 = curve[(size_t) lag];
        if (y0 < 0.95f * best || y0 < curve[(size_t) lag - 1] || y0 < curve[(size_t) lag + 1])
            continue;
        const float below = curve[(size_t) lag - 1], above = curve[(size_t) lag + 1];
        const float bend = below - 2.0f * y0 + above;
        const float offset = std::abs (bend) > 1e-9f ? std::clamp (0.5f * (below - above) / bend, -1.0f, 1.0f) : 0.0f;
        return mv::hzToNote ((float) (rate / ((double) lag + offset)));
    }
    return unvoiced;
}

struct Singing
{
    voice::Register reg;
    int range;
    double rate;
};

std::string describe (const Singing& s)
{
    return std::string (s.reg == voice::Register::low ? "low voice" : "high voice") +
           (s.range == lowLatency ? ", Low Latency" : ", Wide") + " at " + std::to_string ((int) s.rate);
}

std::vector<Singing> singings()
{
    std::vector<Singing> all;
    for (double rate : { 44100.0, 48000.0 })
    {
        all.push_back ({ voice::Register::low, 0, rate });
        all.push_back ({ voice::Register::high, 0, rate });
        all.push_back ({ voice::Register::high, lowLatency, rate });
    }
    return all;
}

/** Sings through the effect under "Hard Tune" in C major and returns the
    output aligned with the input. */
std::vector<float> hardTuned (const std::vector<float>& input, const Singing& s)
{
    MelvarProcessor processor;
    mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    setParameter (processor, "range", (float) s.range);
    prepare (processor, s.rate, 1, 256);
    return processAligned (processor, input, { 256, 64, 1000 });
}

} // namespace

TEST (NoteChange, ALegatoChangeReachesTheNewNoteWithin40msOfTheSingerAndSingsNoThirdNote)
{
    // Pairs of C-major notes, sung off pitch, joined by a glide: 2, 5 and 7
    // semitones up and down, by the high voice at the default range and at
    // Low Latency and by the low voice at the default range.
    struct Change
    {
        voice::Register reg;
        int range;
        int semitones;
        double glide;
    };
    std::vector<Change> changes;
    for (int range : { 0, lowLatency })
        for (int semitones : { 2, 5, 7 })
            for (double glide : { 0.04, 0.08 })
            {
                changes.push_back ({ voice::Register::high, range, semitones, glide });
                if (range == 0)
                    changes.push_back ({ voice::Register::low, range, semitones, glide });
            }

    constexpr double firstSeconds = 0.6, secondSeconds = 0.6;
    constexpr float firstOff = 20.0f, secondOff = -25.0f;

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& change : changes)
            for (bool up : { true, false })
            {
                const Singing s { change.reg, change.range, rate };
                const double glide = change.glide;
                const float base = s.reg == voice::Register::low ? 48.0f : 60.0f;
                const float from = base + (float) (up ? 0 : change.semitones);
                const float to = base + (float) (up ? change.semitones : 0);
                SCOPED_TRACE (describe (s) + ", " + std::to_string ((int) from) + " to " + std::to_string ((int) to) +
                              " over " + std::to_string ((int) (glide * 1000)) + " ms");

                auto settings = voice::voiceOf (s.reg, voice::Vowel::a, s.rate, 7);
                settings.glideSeconds = glide;
                const auto sung = voice::sing (
                    { { 0.05, firstSeconds, from, firstOff }, { 0.05 + firstSeconds, secondSeconds, to, secondOff } },
                    settings);
                const auto out = hardTuned (sung.samples, s);

                const double glideStart = 0.05 + firstSeconds, glideEnd = glideStart + glide;
                const float lowest = std::min (from, to), highest = std::max (from, to);
                const auto frame = (size_t) (0.002 * s.rate);

                // From 40 ms after the singer arrives, the new note.
                int late = 0, frames = 0;
                for (auto i = (size_t) ((glideEnd + 0.04) * s.rate); i < (size_t) ((glideEnd + 0.4) * s.rate);
                     i += frame)
                {
                    const float note = noteAround (out, i, s.rate, lowest, highest);
                    ++frames;
                    late += ! (std::abs (note - to) < 0.25f);
                }
                EXPECT_EQ (late, 0) << "of " << frames << " frames from 40 ms after the glide";

                // Around the change, no third note is sung for longer than
                // 20 ms (passing through several on the way is a glide).
                int longestDwell = 0, dwell = 0; // frames of 2 ms
                float dwellingOn = 0.0f;
                for (auto i = (size_t) ((glideStart - 0.05) * s.rate); i < (size_t) ((glideEnd + 0.04) * s.rate);
                     i += frame)
                {
                    const float note = noteAround (out, i, s.rate, lowest, highest);
                    const float nearest = std::round (note);
                    const bool third =
                        std::isfinite (note) && std::abs (note - nearest) < 0.3f && nearest != from && nearest != to;
                    dwell = third && nearest == dwellingOn ? dwell + 1 : (third ? 1 : 0);
                    dwellingOn = third ? nearest : 0.0f;
                    longestDwell = std::max (longestDwell, dwell);
                }
                EXPECT_LE (longestDwell, 10) << "frames of 2 ms on a third note";
            }
}

TEST (NoteChange, ASpeechLikeGlideOfAFifthIsFollowedNoteByNote)
{
    // A fifth over 300 ms, about 23 semitones a second: each C-major note on
    // the way is sung while the voice is nearest it.
    for (const auto& s : singings())
        for (bool up : { true, false })
        {
            SCOPED_TRACE (describe (s) + (up ? ", up" : ", down"));
            const float base = s.reg == voice::Register::low ? 48.0f : 60.0f;
            const float from = up ? base : base + 7.0f, to = up ? base + 7.0f : base;
            constexpr double glide = 0.3;

            auto settings = voice::voiceOf (s.reg, voice::Vowel::a, s.rate, 9);
            settings.glideSeconds = glide;
            const auto sung = voice::sing ({ { 0.05, 0.5, from, 0.0f }, { 0.55, 0.6, to, 0.0f } }, settings);
            const auto out = hardTuned (sung.samples, s);

            const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
            auto allowed = [&] (int n)
            { return std::find (std::begin (major), std::end (major), ((n % 12) + 12) % 12) != std::end (major); };

            // Judged where the sung pitch is clearly nearest one note: more
            // than 0.35 of a semitone from half-way to either neighbour.
            int judged = 0, wrong = 0;
            std::vector<float> visited;
            const auto frame = (size_t) (0.002 * s.rate);
            for (auto i = (size_t) (0.5 * s.rate); i < (size_t) (0.95 * s.rate); i += frame)
            {
                const float sungNote = mv::hzToNote (sung.trueHz[i]);
                int below = (int) std::floor (sungNote), above = below + 1;
                while (! allowed (below))
                    --below;
                while (! allowed (above))
                    ++above;
                const float halfWay = 0.5f * (float) (below + above);
                if (std::abs (sungNote - halfWay) < 0.35f)
                    continue;
                const auto nearest = (float) (sungNote < halfWay ? below : above);

                const float note = noteAround (out, i, s.rate, std::min (from, to), std::max (from, to));
                ++judged;
                if (! (std::abs (note - nearest) < 0.3f))
                    ++wrong;
                else if (visited.empty() || visited.back() != nearest)
                    visited.push_back (nearest);
            }
            ASSERT_GT (judged, 50);
            EXPECT_LE (wrong, judged / 20) << wrong << " of " << judged << " frames off the note nearest the singer";

            std::vector<float> expected;
            for (int degree : major)
            {
                const auto note = base + (float) degree;
                if (note <= base + 7.0f)
                    expected.push_back (note);
            }
            if (! up)
                std::reverse (expected.begin(), expected.end());
            EXPECT_EQ (visited, expected);
        }
}

TEST (NoteChange, AHeldNoteWithASlowWobbleComesOutFlatUnderHardTune)
{
    for (const auto& s : singings())
    {
        SCOPED_TRACE (describe (s));
        const float note = s.reg == voice::Register::low ? 52.0f : 64.0f;
        auto settings = voice::voiceOf (s.reg, voice::Vowel::o, s.rate, 5);
        settings.vibratoRateHz = 1.5f; // a slow wander, not a vibrato
        settings.vibratoDepthCents = 12.0f;
        settings.vibratoDelaySeconds = 0.0f;
        const auto sung = voice::sing ({ { 0.05, 1.6, note, 15.0f } }, settings);
        const auto out = hardTuned (sung.samples, s);

        float worst = 0.0f;
        int frames = 0;
        const auto frame = (size_t) (0.005 * s.rate);
        for (auto i = (size_t) (0.35 * s.rate); i < (size_t) (1.55 * s.rate); i += frame)
        {
            const float heard = noteAround (out, i, s.rate, note - 1.0f, note + 1.0f);
            ASSERT_TRUE (std::isfinite (heard));
            worst = std::max (worst, std::abs (heard - note));
            ++frames;
        }
        EXPECT_GT (frames, 200);
        EXPECT_LT (worst * 100.0f, 3.0f) << "cents at worst";
    }
}
