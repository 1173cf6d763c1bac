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

namespace
{

struct Heard
{
    std::vector<float> output;                     // aligned with the input
    std::vector<std::pair<double, float>> targets; // (seconds, target note) at every voiced hop
};

/** Sings through the effect in C major, under "Hard Tune" or at the
    defaults, and keeps the output and the target the corrector chose at
    every voiced analysis hop. */
Heard sungThrough (const std::vector<float>& input, const Singing& s, bool hard)
{
    MelvarProcessor processor;
    if (hard)
        mv::applyPreset (processor.parameters, mv::presetMenuId ("Hard Tune"));
    setParameter (processor, "range", (float) s.range);
    Heard heard;
    processor.setHopListener (
        [&heard, &s] (const MelvarProcessor::HopReport& h)
        {
            if (h.voiced)
                heard.targets.emplace_back ((double) h.sample / s.rate, h.targetNote);
        });
    prepare (processor, s.rate, 1, 256);
    heard.output = processAligned (processor, input, { 256, 64, 1000 });
    return heard;
}

/** The targets chosen between two times (seconds), each once, in order. */
std::vector<float> targetsBetween (const Heard& heard, double from, double to)
{
    std::vector<float> chosen;
    for (const auto& [t, note] : heard.targets)
        if (t >= from && t < to && (chosen.empty() || chosen.back() != note))
            chosen.push_back (note);
    return chosen;
}

} // namespace

TEST (NoteChange, AHeldNoteWithAWideVibratoIsOneNote)
{
    // Vibrato of +-50 and +-100 cents at 5 and 7 Hz, on a note whose
    // neighbour is a semitone away and centred between two notes of the
    // scale a whole tone apart: the target never changes during the note,
    // under "Hard Tune" (which takes the vibrato out) and at the defaults
    // (which keep it). The synthetic singer starts the vibrato 0.15 s into
    // the note and widens it over 0.2 s.
    struct Centre
    {
        float note;
        std::vector<float> targets; // either of these, the same throughout
    };
    for (double rate : { 44100.0, 48000.0 })
        for (auto reg : { voice::Register::low, voice::Register::high })
        {
            const float e = reg == voice::Register::low ? 52.0f : 64.0f; // E: F is a semitone above
            const Centre centres[] = { { e, { e } }, { e + 4.0f, { e + 3.0f, e + 5.0f } } };
            for (const auto& centre : centres)
                for (float depth : { 50.0f, 100.0f })
                    for (float vibratoRate : { 5.0f, 7.0f })
                        for (bool hard : { true, false })
                        {
                            const Singing s { reg, 0, rate };
                            SCOPED_TRACE (describe (s) + ", centred on " + std::to_string (centre.note) + ", +-" +
                                          std::to_string ((int) depth) + " ct at " +
                                          std::to_string ((int) vibratoRate) + " Hz" +
                                          (hard ? ", Hard Tune" : ", defaults"));
                            auto settings = voice::voiceOf (reg, voice::Vowel::a, rate, 13);
                            settings.vibratoRateHz = vibratoRate;
                            settings.vibratoDepthCents = depth;
                            const auto sung = voice::sing ({ { 0.05, 2.0, centre.note, 0.0f } }, settings);
                            const auto heard = sungThrough (sung.samples, s, hard);

                            const auto chosen = targetsBetween (heard, 0.15, 1.9);
                            ASSERT_FALSE (chosen.empty());
                            EXPECT_EQ (chosen.size(), 1u) << "first " << chosen.front() << ", then " << chosen.back();
                            EXPECT_NE (std::find (centre.targets.begin(), centre.targets.end(), chosen.front()),
                                       centre.targets.end())
                                << chosen.front();

                            if (hard)
                            {
                                // The vibrato is gone: the output stays on the note.
                                std::vector<float> cents;
                                const auto frame = (size_t) (0.005 * rate);
                                for (auto i = (size_t) (0.3 * rate); i < (size_t) (1.9 * rate); i += frame)
                                {
                                    const float note =
                                        noteAround (heard.output, i, rate, centre.note - 3.0f, centre.note + 3.0f);
                                    cents.push_back (std::isfinite (note) ? 100.0f * std::abs (note - chosen.front())
                                                                          : 1e3f);
                                }
                                std::sort (cents.begin(), cents.end());
                                // The low voice's longer analysis window leaves a little of
                                // a fast wide vibrato in.
                                EXPECT_LT (cents[cents.size() / 2], 15.0f) << "cents off the note, median";
                                EXPECT_LT (cents.back(), 40.0f) << "cents off the note at worst";
                            }
                        }
        }
}

TEST (NoteChange, ARunOfEightShortNotesReachesEveryNoteAndSingsNoOther)
{
    // Eight notes of 100 ms joined by glides of 15 to 35 ms, sung 25 cents
    // off, sharp and flat in turn, so some steps of a semitone move the voice
    // only half a semitone. Under "Hard Tune" no other note is chosen on the
    // way, and every note is reached within 60 ms of the start of the glide
    // into it (45 ms in the median) and held to its end. (The low voice's
    // analysis spans four of its periods, about 36 ms, so the last part of a
    // 35 ms glide of two and a half semitones is read a little late: its
    // notes settle in 36 to 52 ms, 36 to 42 in the median, depending on the
    // rate and on how the build rounds.)
    for (double rate : { 44100.0, 48000.0 })
        for (auto reg : { voice::Register::low, voice::Register::high })
            for (double glide : { 0.015, 0.025, 0.035 })
            {
                const Singing s { reg, 0, rate };
                SCOPED_TRACE (describe (s) + ", glides of " + std::to_string ((int) std::lround (glide * 1000)) +
                              " ms");
                const float base = reg == voice::Register::low ? 48.0f : 64.0f;
                // A note before the run, the run, and the note it lands on.
                // Low: C, D E F E D E F G, F; high: E, F G F E D E F G, F.
                const float lines[2][10] = { { 0, 2, 4, 5, 4, 2, 4, 5, 7, 5 }, { 0, 1, 3, 1, 0, -2, 0, 1, 3, 1 } };
                const auto& line = lines[reg == voice::Register::low ? 0 : 1];

                constexpr double start = 0.3, length = 0.1;
                std::vector<voice::Note> notes { { 0.05, start - 0.05, base + line[0], 25.0f } };
                for (int k = 1; k <= 8; ++k)
                    notes.push_back ({ start + (k - 1) * length, length, base + line[k], k % 2 ? -25.0f : 25.0f });
                notes.push_back ({ start + 8 * length, 0.3, base + line[9], -25.0f });

                auto settings = voice::voiceOf (reg, voice::Vowel::a, rate, 17);
                settings.glideSeconds = glide;
                const auto sung = voice::sing (notes, settings);
                const auto heard = sungThrough (sung.samples, s, true);
                const auto frame = (size_t) (0.002 * rate);

                // Each note settles (stays within 20 cents until 20 ms before
                // its end, where the next glide blurs the measurement, or for
                // its first 200 ms) soon after the glide into it starts.
                std::vector<double> settles;
                for (size_t k = 1; k < notes.size(); ++k)
                {
                    const auto& n = notes[k];
                    double settle = 0.0;
                    const double until = n.start + std::min (n.duration - 0.02, 0.2);
                    for (auto i = (size_t) (n.start * rate); i < (size_t) (until * rate); i += frame)
                        if (! (std::abs (noteAround (heard.output, i, rate, base - 3.0f, base + 8.0f) - n.midiNote) <
                               0.2f))
                            settle = (double) (i + frame) / rate - n.start;
                    EXPECT_LE (settle, 0.06) << "note " << k << " (" << n.midiNote << ") settles in seconds";
                    settles.push_back (settle);
                }
                std::sort (settles.begin(), settles.end());
                EXPECT_LE (settles[settles.size() / 2], 0.045) << "the median settle, seconds";

                const auto chosen = targetsBetween (heard, 0.1, start + 8 * length + 0.25);
                std::vector<float> expected;
                for (const auto& n : notes)
                    if (expected.empty() || expected.back() != n.midiNote)
                        expected.push_back (n.midiNote);
                EXPECT_EQ (chosen, expected);
            }
}

TEST (NoteChange, ANoteSungFortyCentsOffAfterAGlideFromItsNeighbourSettlesOnItsOwnNote)
{
    // Sung 40 cents toward the neighbour it came from, the note is still
    // nearer its own: the output is on it within 45 ms of the voice arriving.
    struct Case
    {
        voice::Register reg;
        float from, to, centsOff;
    };
    const Case cases[] = {
        { voice::Register::high, 72, 71, 40 },  // B4 sharp after C5
        { voice::Register::high, 74, 71, 40 },  // B4 sharp after D5
        { voice::Register::high, 64, 65, -40 }, // F4 flat after E4
        { voice::Register::low, 52, 53, -40 },  // F3 flat after E3
        { voice::Register::low, 50, 53, -40 },  // F3 flat after D3
        { voice::Register::low, 48, 47, 40 },   // B2 sharp after C3
    };
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
            for (double glide : { 0.04, 0.08 })
            {
                const Singing s { c.reg, 0, rate };
                SCOPED_TRACE (describe (s) + ", " + std::to_string ((int) c.from) + " to " +
                              std::to_string ((int) c.to) + " over " + std::to_string ((int) (glide * 1000)) + " ms");
                auto settings = voice::voiceOf (c.reg, voice::Vowel::o, rate, 19);
                settings.glideSeconds = glide;
                const auto sung =
                    voice::sing ({ { 0.05, 0.5, c.from, 0.0f }, { 0.55, 0.6, c.to, c.centsOff } }, settings);
                const auto heard = sungThrough (sung.samples, s, true);

                int off = 0, frames = 0;
                const auto frame = (size_t) (0.002 * rate);
                for (auto i = (size_t) ((0.55 + glide + 0.045) * rate); i < (size_t) (1.1 * rate); i += frame, ++frames)
                    off += ! (std::abs (noteAround (heard.output, i, rate, c.to - 3.0f, c.to + 3.0f) - c.to) < 0.15f);
                EXPECT_EQ (off, 0) << "of " << frames << " frames more than 15 cents from the note";
            }
}
