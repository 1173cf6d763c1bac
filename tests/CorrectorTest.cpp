#include <gtest/gtest.h>

#include "dsp/Corrector.h"
#include "dsp/Pitch.h"
#include "dsp/Scales.h"
#include "dsp/XorShift32.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double rate = 48000.0;

int samplesFor (double ms)
{
    return (int) std::lround (ms * rate / 1000.0);
}

mv::NoteMap mapOf (std::uint32_t mask, int key = 0)
{
    mv::NoteMap map;
    map.key = key;
    for (size_t i = 0; i < 12; ++i)
        map.notes[i] = ((mask >> i) & 1u) != 0;
    return map;
}

const std::uint32_t majorMask = 0xAB5;

mv::CorrParams majorParams()
{
    mv::CorrParams p;
    p.map = mapOf (majorMask);
    return p;
}

mv::Corrector prepared (const mv::CorrParams& p)
{
    mv::Corrector c;
    c.prepare (rate);
    c.setParams (p);
    return c;
}

/** Feeds the same input for a while. */
void hold (mv::Corrector& c, float note, bool voiced, double ms, float hf = 0.0f, float midi = -1.0f)
{
    for (int i = samplesFor (ms); --i >= 0;)
        c.process (note, voiced, hf, midi);
}

/** The shift the corrector currently applies, in semitones. */
float shiftOf (const mv::Corrector& c)
{
    return 12.0f * std::log2 (c.getPitchRatio());
}

} // namespace

TEST (Corrector, TheSungNoteIsPulledToTheRightTarget)
{
    struct Case
    {
        const char* what;
        int mode;
        mv::NoteMap map;
        float sung, midi, maxPull, flex;
        float target, out;
    };
    const auto major = mapOf (majorMask);
    const auto allOn = mapOf (0xFFF);
    const Case cases[] = {
        { "C major: 61.5 goes up to D, C# is not allowed", 0, major, 61.5f, -1, 12, 0, 62, 62 },
        { "C and D only: 60.5 goes to the nearer C", 0, mapOf (0x005), 60.5f, -1, 12, 0, 60, 60 },
        { "every note allowed: half-way goes to the lower note", 0, allOn, 60.5f, -1, 12, 0, 60, 60 },
        { "Chromatic mode: half-way rounds up", 2, allOn, 60.5f, -1, 12, 0, 61, 61 },
        { "A minor pentatonic: 61.2 goes to D", 0, mapOf (0x4A9, 9), 61.2f, -1, 12, 0, 62, 62 },
        { "a low voice finds its scale note too", 0, major, 40.3f, -1, 12, 0, 40, 40 },
        { "no note allowed: the voice is left alone", 0, mapOf (0), 61.3f, -1, 12, 0, 61.3f, 61.3f },
        { "Max Pull below the distance: the voice is left alone", 0, major, 61.5f, -1, 0.4f, 0, 61.5f, 61.5f },
        { "MIDI 72 pulls a sung 60 up an octave at Max Pull 12", 1, major, 60, 72, 12, 0, 72, 72 },
        { "MIDI 72 is ignored at Max Pull 11.9", 1, major, 60, 72, 11.9f, 0, 60, 60 },
        { "MIDI with no key held leaves the voice alone", 1, major, 60.3f, -1, 12, 0, 60.3f, 60.3f },
        { "MIDI with the wheel up is a fractional target", 1, major, 60.2f, 61.99976f, 12, 0, 61.99976f, 61.99976f },
        { "Flex 100 %: 15 cents off is corrected", 0, major, 61.85f, -1, 12, 1, 62, 62 },
        { "Flex 100 %: 45 cents off is left alone", 0, major, 61.55f, -1, 12, 1, 62, 61.55f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mv::CorrParams p;
        p.targetMode = (mv::TargetMode) c.mode;
        p.map = c.map;
        p.maxPull = c.maxPull;
        p.flex = c.flex;
        auto corrector = prepared (p);
        hold (corrector, c.sung, true, 500.0, 0.0f, c.midi);
        EXPECT_NEAR (corrector.getGlideNote(), c.target, 1e-4f);
        // Single-precision smoothers stop a hair short of their goal: well
        // under a cent even for an octave's pull.
        EXPECT_NEAR (mv::outputNote (c.sung, corrector.getPitchRatio()), c.out, 2e-3f);
    }
}

TEST (Corrector, AFlatNoteSettlesOnTheScaleNoteWithSpeedZero)
{
    auto p = majorParams();
    p.speed = 0.0f;
    auto c = prepared (p);
    hold (c, 61.8f, true, 300.0);
    EXPECT_NEAR (c.getPitchRatio(), std::exp2 (0.2f / 12.0f), 1e-5f);
    EXPECT_NEAR (mv::outputNote (61.8f, c.getPitchRatio()), 62.0f, 1e-4f);
}

TEST (Corrector, AmountZeroNeverPulls)
{
    auto p = majorParams();
    p.amount = 0.0f;
    p.speed = 0.0f;
    p.flex = 1.0f;
    p.humanise = 1.0f;
    auto c = prepared (p);
    for (float note : { 61.6f, 63.4f, 58.2f })
        for (int i = 0; i < samplesFor (100); ++i)
        {
            c.process (note, true, 0.0f, -1.0f);
            ASSERT_EQ (c.getPull(), 0.0f);
        }
    EXPECT_NEAR (c.getPitchRatio(), 1.0f, 1e-6f);
}

TEST (Corrector, SpeedZeroCorrectsAtOnceAndHumaniseCannotSlowIt)
{
    auto fast = majorParams();
    fast.speed = 0.0f;
    fast.uvFade = 1.0f;
    fast.smooth = 0.5f;
    auto slow = fast;
    slow.speed = 100.0f;
    auto humanised = fast;
    humanised.humanise = 1.0f;

    auto a = prepared (fast), b = prepared (slow), h = prepared (humanised);
    for (int i = 0; i < samplesFor (1000); ++i)
    {
        a.process (61.7f, true, 0.0f, -1.0f);
        b.process (61.7f, true, 0.0f, -1.0f);
        h.process (61.7f, true, 0.0f, -1.0f);
        ASSERT_EQ (a.getPitchRatio(), h.getPitchRatio()) << i;
        if (i == samplesFor (20))
        {
            EXPECT_NEAR (mv::outputNote (61.7f, a.getPitchRatio()), 62.0f, 0.01f);
            EXPECT_LT (mv::outputNote (61.7f, b.getPitchRatio()), 61.9f);
        }
    }
}

TEST (Corrector, HardTuneOverridesTheGentleSettings)
{
    // Hard Tune with gentle settings must sound exactly like full, instant
    // correction with the singer's vibrato removed.
    auto gentle = majorParams();
    gentle.hardMode = true;
    gentle.amount = 0.3f;
    gentle.speed = 300.0f;
    gentle.flex = 1.0f;
    gentle.humanise = 1.0f;
    gentle.glide = 200.0f;
    gentle.vibKeep = 1.0f;
    gentle.smooth = 0.5f;

    auto hard = majorParams();
    hard.amount = 1.0f;
    hard.speed = 0.0f;
    hard.glide = 0.0f;
    hard.vibKeep = 0.0f;
    hard.smooth = 0.5f;

    auto a = prepared (gentle), b = prepared (hard);
    float note = 0.0f;
    for (int i = 0; i < samplesFor (800); ++i)
    {
        // A sung line with vibrato that moves from a flat D to a sharp E.
        const float t = (float) i / (float) rate;
        note = (i < samplesFor (400) ? 61.7f : 64.3f) + 0.3f * std::sin (2.0f * 3.14159265f * 5.5f * t);
        a.process (note, true, 0.0f, -1.0f);
        b.process (note, true, 0.0f, -1.0f);
        ASSERT_EQ (a.getPitchRatio(), b.getPitchRatio()) << i;
    }

    // And the vibrato is gone: the output sits on E.
    EXPECT_NEAR (mv::outputNote (note, a.getPitchRatio()), 64.0f, 0.02f);
}

TEST (Corrector, HumaniseLetsASteadyNoteWanderMore)
{
    // A note sung steadily but creeping upward by 0.2 semitones per second.
    auto strict = majorParams();
    strict.speed = 50.0f;
    auto relaxed = strict;
    relaxed.humanise = 1.0f;

    auto a = prepared (strict), b = prepared (relaxed);
    float note = 61.7f;
    for (int i = 0; i < samplesFor (1500); ++i)
    {
        note += 0.2f / (float) rate;
        a.process (note, true, 0.0f, -1.0f);
        b.process (note, true, 0.0f, -1.0f);
    }
    const float strictError = std::abs (mv::outputNote (note, a.getPitchRatio()) - 62.0f);
    const float relaxedError = std::abs (mv::outputNote (note, b.getPitchRatio()) - 62.0f);
    EXPECT_LT (strictError, 0.03f);
    EXPECT_GT (relaxedError, 3.0f * strictError);
}

TEST (Corrector, VibratoStartsAfterItsDelayAndFadesInOverItsOnset)
{
    // No correction: what comes out is the synthetic vibrato alone. A 5 Hz
    // sine peaks at +1 at 250 and 450 ms and dips to -1 at 350 ms.
    mv::CorrParams p;
    p.amount = 0.0f;
    p.uvFade = 1.0f;
    p.smooth = 0.5f;
    p.vibDepth = 100.0f;
    p.vibRate = 5.0f;
    p.vibDelay = 250.0f;
    p.vibOnset = 200.0f;
    auto c = prepared (p);

    struct Point
    {
        double ms;
        float semitones;
    };
    const Point points[] = { { 100, 0.0f }, { 250, 0.0f }, { 350, -0.5f }, { 450, 1.0f }, { 650, 1.0f } };
    int done = 0;
    for (const auto& point : points)
    {
        for (; done < samplesFor (point.ms); ++done)
            c.process (60.0f, true, 0.0f, -1.0f);
        EXPECT_NEAR (shiftOf (c), point.semitones, 0.01f) << point.ms << " ms";
    }

    // A short unvoiced gap restarts the delay.
    hold (c, 60.0f, false, 10.0);
    float largest = 0.0f;
    for (int i = 0; i < samplesFor (240); ++i)
    {
        c.process (60.0f, true, 0.0f, -1.0f);
        largest = std::max (largest, std::abs (shiftOf (c)));
    }
    EXPECT_LT (largest, 0.01f);
}

TEST (Corrector, EachVibratoShapeHasItsOwnWave)
{
    // 1 Hz, full depth at once: phase 0.125, 0.375, 0.625 and 0.875 fall at
    // 125, 375, 625 and 875 ms.
    struct Case
    {
        int shape;
        const char* name;
        float at[4];
    };
    const Case cases[] = {
        { 0, "sine", { 0.7071f, 0.7071f, -0.7071f, -0.7071f } },
        { 1, "triangle", { 0.5f, -0.5f, -0.5f, 0.5f } },
        { 2, "ramp", { -0.75f, -0.25f, 0.25f, 0.75f } },
        { 7, "unknown shape plays a sine", { 0.7071f, 0.7071f, -0.7071f, -0.7071f } },
    };

    for (const auto& shapeCase : cases)
    {
        SCOPED_TRACE (shapeCase.name);
        mv::CorrParams p;
        p.amount = 0.0f;
        p.uvFade = 1.0f;
        p.smooth = 0.5f;
        p.vibDepth = 100.0f;
        p.vibRate = 1.0f;
        p.vibDelay = 0.0f;
        p.vibOnset = 0.0f;
        p.vibShape = (mv::VibratoShape) shapeCase.shape;
        auto c = prepared (p);
        int done = 0;
        for (int k = 0; k < 4; ++k)
        {
            for (; done < samplesFor (125 + 250 * k); ++done)
                c.process (60.0f, true, 0.0f, -1.0f);
            EXPECT_NEAR (shiftOf (c), shapeCase.at[k], 0.01f) << "point " << k;
        }
    }
}

TEST (Corrector, RandomVibratoChangesLevelOnlyWhenTheCycleWraps)
{
    // 5 Hz: the phase wraps every 200 ms. The first level is 0; the next ones
    // are the generator's first draws after prepare.
    mv::CorrParams p;
    p.amount = 0.0f;
    p.uvFade = 1.0f;
    p.smooth = 0.5f;
    p.vibDepth = 100.0f;
    p.vibRate = 5.0f;
    p.vibDelay = 0.0f;
    p.vibOnset = 0.0f;
    p.vibShape = mv::VibratoShape::random;
    auto c = prepared (p);

    const float levels[] = { 0.0f, 2.0f * 0.33025432f - 1.0f, 2.0f * 0.51870602f - 1.0f };
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        // From 20 ms after the wrap to 5 ms before the next one the level holds.
        hold (c, 60.0f, true, cycle == 0 ? 20.0 : 25.0);
        for (int i = 0; i < samplesFor (175); ++i)
        {
            c.process (60.0f, true, 0.0f, -1.0f);
            ASSERT_NEAR (shiftOf (c), levels[cycle], 1e-3f) << "cycle " << cycle << " sample " << i;
        }
    }
}

TEST (Corrector, AVibratoAtZeroDepthHoldsItsPhase)
{
    // A 1 Hz ramp that was silent for 300 ms starts from the start of its cycle.
    mv::CorrParams p;
    p.amount = 0.0f;
    p.uvFade = 1.0f;
    p.smooth = 0.5f;
    p.vibDepth = 0.001f;
    p.vibRate = 1.0f;
    p.vibDelay = 0.0f;
    p.vibOnset = 0.0f;
    p.vibShape = mv::VibratoShape::ramp;
    auto c = prepared (p);
    hold (c, 60.0f, true, 300.0);
    EXPECT_EQ (c.getPitchRatio(), 1.0f);

    p.vibDepth = 100.0f;
    c.setParams (p);
    hold (c, 60.0f, true, 125.0);
    EXPECT_NEAR (shiftOf (c), -0.75f, 0.01f);
}

TEST (Corrector, DriftWandersSlowlyAndRepeatsAfterPrepare)
{
    mv::CorrParams p;
    p.amount = 0.0f;
    p.drift = 50.0f;
    p.driftRate = 0.7f;

    auto run = [&p]
    {
        auto c = prepared (p);
        std::vector<float> shifts;
        for (int i = 0; i < samplesFor (3000); ++i)
        {
            c.process (60.0f, true, 0.0f, -1.0f);
            if (i % 480 == 0)
                shifts.push_back (shiftOf (c));
        }
        return shifts;
    };

    const auto first = run();
    EXPECT_EQ (first, run());

    float largest = 0.0f, largestStep = 0.0f;
    for (size_t i = 0; i < first.size(); ++i)
    {
        largest = std::max (largest, std::abs (first[i]));
        if (i > 0)
            largestStep = std::max (largestStep, std::abs (first[i] - first[i - 1]));
    }
    EXPECT_GT (largest, 0.002f);    // it moves
    EXPECT_LT (largest, 1.5f);      // within the drift depth's reach
    EXPECT_LT (largestStep, 0.01f); // and slowly: little change in 10 ms
}

TEST (Corrector, TheNoiseSourceGivesTheSameDrawsAfterEveryReseed)
{
    mv::XorShift32 rng { 0x51ED270Bu };
    EXPECT_FLOAT_EQ (rng.next(), 0.33025432f);
    EXPECT_EQ (rng.state, 0x548B8C2Du);
    EXPECT_FLOAT_EQ (rng.next(), 0.51870602f);
    EXPECT_EQ (rng.state, 0x84C9EBEAu);
    EXPECT_EQ (mv::XorShift32 {}.state, 0x9E3779B9u);
}

TEST (Corrector, FormantRatioFollowsPreserveFormantAndGender)
{
    struct Case
    {
        const char* what;
        float transpose, formant, gender, preserve, ratio, formantRatio;
    };
    const Case cases[] = {
        { "formant and gender add, limited to an octave up", 0, 7, 7, 1, 1, 2 },
        { "and an octave down", 0, -12, -5, 1, 1, 0.5f },
        { "Preserve 0: the envelope moves with the pitch", 12.0f * std::log2 (1.5f), 0, 0, 0, 1.5f, 1.5f },
        { "Preserve 50 %: halfway between the pitch and no move", 12, 0, 0, 0.5f, 2, 1.5f },
        { "Preserve 100 %: the envelope stays put", 12, 0, 0, 1, 2, 1 },
    };

    for (const auto& fc : cases)
    {
        SCOPED_TRACE (fc.what);
        mv::CorrParams p;
        p.transpose = fc.transpose;
        p.formant = fc.formant;
        p.gender = fc.gender;
        p.preserve = fc.preserve;
        auto c = prepared (p);
        hold (c, 60.0f, false, 100.0);
        EXPECT_NEAR (c.getPitchRatio(), fc.ratio, 1e-5f);
        EXPECT_NEAR (c.getFormantRatio(), fc.formantRatio, 1e-5f);
    }
}

TEST (Corrector, ConsonantsAndUnvoicedSoundBypassTheShifterByTheConsonantShare)
{
    struct Case
    {
        const char* what;
        float consonant, hf;
        bool voiced;
        double ms;
        float wet, tolerance;
    };
    const Case cases[] = {
        { "a hiss at Consonants 100 % goes fully dry within 50 ms", 1.0f, 2.0f, true, 50, 0.0f, 0.01f },
        { "a hiss at Consonants 60 % keeps 40 % wet", 0.6f, 2.0f, true, 100, 0.4f, 1e-3f },
        { "a voiced vowel stays wet", 1.0f, 0.2f, true, 400, 1.0f, 1e-3f },
        { "unvoiced sound goes dry", 1.0f, 0.2f, false, 100, 0.0f, 1e-3f },
        { "Consonants 0 keeps everything wet", 0.0f, 4.0f, false, 100, 1.0f, 0.0f },
        { "a hiss ratio that is not a number counts as no hiss", 1.0f, std::numeric_limits<float>::quiet_NaN(), true,
          400, 1.0f, 1e-3f },
    };

    for (const auto& wc : cases)
    {
        SCOPED_TRACE (wc.what);
        mv::CorrParams p;
        p.consonant = wc.consonant;
        auto c = prepared (p);
        hold (c, 60.0f, wc.voiced, wc.ms, wc.hf);
        EXPECT_NEAR (c.getWetWeight(), wc.wet, wc.tolerance);
    }
}

TEST (Corrector, TransposeShiftsEvenUnvoicedSoundAndTheRatioStopsAtTwoOctaves)
{
    mv::CorrParams p;
    p.transpose = 12.0f;
    p.amount = 0.0f;
    auto c = prepared (p);
    hold (c, 60.0f, false, 50.0);
    EXPECT_NEAR (c.getPitchRatio(), 2.0f, 1e-5f);
    hold (c, 60.0f, true, 200.0);
    hold (c, 60.0f, false, 500.0);
    EXPECT_NEAR (c.getPitchRatio(), 2.0f, 1e-5f);

    // A correction of one semitone on top of two octaves either way.
    mv::CorrParams up;
    up.map = mapOf (1u << 2); // only D
    up.transpose = 24.0f;
    auto u = prepared (up);
    hold (u, 61.0f, true, 300.0);
    EXPECT_EQ (u.getPitchRatio(), 4.0f);

    mv::CorrParams down = up;
    down.transpose = -24.0f;
    down.map = mapOf (1u << 0); // only C
    auto d = prepared (down);
    hold (d, 61.0f, true, 300.0);
    EXPECT_EQ (d.getPitchRatio(), 0.25f);
}

TEST (Corrector, NonsenseInputNeverLeavesItStuckOrProducesNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    auto p = majorParams();
    p.vibDepth = 50.0f;
    p.drift = 20.0f;
    auto c = prepared (p);

    struct Input
    {
        float note;
        bool voiced;
        float hf, midi;
    };
    const Input inputs[] = {
        { nan, true, 0, -1 },      { inf, true, 0, -1 },       { -inf, true, 0, -1 },
        { 1e30f, true, nan, nan }, { -1e30f, true, inf, inf }, { 61.7f, true, -inf, 1e30f },
    };
    for (const auto& in : inputs)
        for (int i = 0; i < 500; ++i)
        {
            c.process (in.note, in.voiced, in.hf, in.midi);
            ASSERT_TRUE (std::isfinite (c.getPitchRatio()) && std::isfinite (c.getFormantRatio()) &&
                         std::isfinite (c.getWetWeight()) && std::isfinite (c.getPull()) &&
                         std::isfinite (c.getGlideNote()));
        }

    // Absurd settings are survived too.
    auto absurd = p;
    absurd.speed = nan;
    absurd.drift = 3e38f;
    absurd.vibDepth = 3e38f;
    absurd.transpose = inf;
    absurd.map.key = std::numeric_limits<int>::min();
    absurd.targetMode = (mv::TargetMode) 99;
    c.setParams (absurd);
    for (int i = 0; i < 2000; ++i)
    {
        c.process (61.7f, true, 0.0f, -1.0f);
        ASSERT_TRUE (std::isfinite (c.getPitchRatio()));
    }

    // Back to sense: the voice is corrected again.
    c.setParams (majorParams());
    hold (c, 61.7f, true, 1000.0);
    EXPECT_NEAR (mv::outputNote (61.7f, c.getPitchRatio()), 62.0f, 1e-3f);
}

TEST (Corrector, PrepareStartsAfresh)
{
    auto p = majorParams();
    p.vibDepth = 40.0f;
    p.vibShape = mv::VibratoShape::random;
    p.vibDelay = 0.0f;
    p.drift = 30.0f;
    auto c = prepared (p);

    std::vector<float> first;
    for (int i = 0; i < samplesFor (500); ++i)
    {
        c.process (61.7f + 0.001f * (float) (i % 7), true, 1.0f, -1.0f);
        first.push_back (c.getPitchRatio());
    }

    c.prepare (rate);
    EXPECT_EQ (c.getPitchRatio(), 1.0f);
    EXPECT_EQ (c.getWetWeight(), 1.0f);
    EXPECT_EQ (c.getGlideNote(), 60.0f);
    EXPECT_EQ (c.getPull(), 0.0f);
    c.setParams (p);
    for (int i = 0; i < samplesFor (500); ++i)
    {
        c.process (61.7f + 0.001f * (float) (i % 7), true, 1.0f, -1.0f);
        ASSERT_EQ (c.getPitchRatio(), first[(size_t) i]) << i;
    }
}

TEST (Corrector, OutputNoteIsTheSungNoteMovedByTheRatio)
{
    EXPECT_FLOAT_EQ (mv::outputNote (60.0f, 2.0f), 72.0f);
    EXPECT_FLOAT_EQ (mv::outputNote (60.0f, 0.5f), 48.0f);
    EXPECT_FLOAT_EQ (mv::outputNote (60.0f, 0.0f), 60.0f + 12.0f * std::log2 (1e-6f));
}

TEST (Corrector, ANoteChangeIsFollowedAtOnceAndPassesNoNoteTheVoiceIsNotNear)
{
    // A legato glide from C (sung 20 cents sharp) up a fifth to G over 50 ms,
    // fed hop by hop as the detector would: the target is at every moment the
    // C-major note nearest the voice, and G once the voice is there. The slow
    // base note alone would still be dragging the target through D, E and F
    // 50 ms after the singer arrived.
    auto p = majorParams();
    p.hardMode = true;
    auto c = prepared (p);
    hold (c, 60.2f, true, 400.0);
    ASSERT_EQ (c.getGlideNote(), 60.0f);

    const int glide = samplesFor (50.0), hop = 128;
    float sung = 60.2f;
    for (int i = 0; i < glide; ++i)
    {
        if (i % hop == 0)
        {
            const float x = (float) i / (float) glide;
            sung = 60.2f + (66.8f - 60.2f) * x * x * (3.0f - 2.0f * x);
        }
        c.process (sung, true, 0.0f, -1.0f);
        const float nearest = std::abs (sung - c.getGlideNote());
        EXPECT_LE (nearest, 1.0f) << "at sample " << i << ", voice at " << sung << ", target " << c.getGlideNote();
    }
    hold (c, 66.8f, true, 20.0); // the Transition smoothing takes a few ms
    EXPECT_EQ (c.getGlideNote(), 67.0f);
    EXPECT_NEAR (mv::outputNote (66.8f, c.getPitchRatio()), 67.0f, 0.02f);
}

TEST (Corrector, OnASettledNoteVibratoNearTheMidpointCannotFlipTheTarget)
{
    // E sung 45 cents sharp with a 30-cent vibrato: the base note keeps some
    // of the vibrato and crosses the E-F midpoint, but the held E gives way
    // only to a clearly nearer note. A real move to F still takes over.
    auto p = majorParams();
    p.hardMode = true;
    auto c = prepared (p);
    const int length = samplesFor (1500.0);
    int onF = 0;
    for (int i = 0; i < length; ++i)
    {
        const float t = (float) i / (float) rate;
        c.process (64.45f + 0.3f * std::sin (6.2831853f * 5.5f * t), true, 0.0f, -1.0f);
        if (i > samplesFor (300.0) && c.getGlideNote() != 64.0f)
            ++onF;
    }
    EXPECT_EQ (onF, 0);

    hold (c, 64.9f, true, 400.0);
    EXPECT_EQ (c.getGlideNote(), 65.0f);
}

TEST (Corrector, AdvancingInStretchesFollowsTheSampleBySampleCorrectorClosely)
{
    // The audio path advances the corrector a stretch of up to 16 samples at
    // a time (its inputs change only at analysis hops), with the last glide
    // of the shift still run every sample. Over a long varied voice (legato
    // changes, vibrato, slow wobble, rests, hiss) it must sing what the
    // corrector run sample by sample sings, to a fraction of a cent.
    struct Case
    {
        const char* name;
        mv::CorrParams params;
    };
    auto hard = majorParams();
    hard.hardMode = true;
    auto humanised = majorParams();
    humanised.humanise = 0.5f;
    humanised.speed = 40.0f;
    humanised.glide = 15.0f;
    humanised.consonant = 0.8f;
    const Case cases[] = { { "defaults", majorParams() }, { "Hard Tune", hard }, { "humanised, glide", humanised } };

    constexpr int hop = 128, stride = 16;
    constexpr int hops = (int) (8.0 * rate) / hop;
    mv::XorShift32 random;
    random.state = 7;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bySample = prepared (c.params);
        auto inStretches = prepared (c.params);

        double worstCents = 0.0, sumCents = 0.0;
        long samples = 0;
        float note = 60.0f;
        for (int h = 0; h < hops; ++h)
        {
            // A new note every 0.4 s reached over 50 ms, 5.5 Hz vibrato, a
            // slow wobble, a rest every 2 s and hiss now and then.
            const double t = (double) h * hop / rate;
            const float aim = 57.0f + (float) ((h * 7 / 150) % 9) + 0.3f * (float) ((h / 150) % 3 - 1);
            note += std::clamp (aim - note, -0.35f, 0.35f);
            const float sung = note + 0.3f * (float) std::sin (2.0 * 3.14159265 * 5.5 * t) +
                               0.1f * (float) std::sin (2.0 * 3.14159265 * 0.7 * t) + 0.01f * random.nextBipolar();
            const bool voiced = std::fmod (t, 2.0) < 1.8;
            const float hf = std::fmod (t, 1.3) < 0.05 ? 1.5f : 0.1f;

            for (int i = 0; i < hop; ++i)
            {
                bySample.process (sung, voiced, hf, -1.0f);

                if (i % stride == 0)
                    inStretches.advance (sung, voiced, hf, -1.0f, 1);
                else if (i % stride == stride - 1)
                    inStretches.advance (sung, voiced, hf, -1.0f, stride - 1);
                inStretches.stepShift();
                inStretches.updateRatios();

                const double cents =
                    1200.0 * std::abs (std::log2 ((double) bySample.getPitchRatio() / inStretches.getPitchRatio()));
                worstCents = std::max (worstCents, cents);
                sumCents += cents;
                ++samples;
            }
        }
        // Measured: a mean of 0.01 to 0.3 cent; the worst moments (3 to 5
        // cents) are note changes the stretches take up to 15 samples later,
        // in the middle of the Transition glide. Drift would grow the mean.
        EXPECT_LT (sumCents / (double) samples, 0.5);
        EXPECT_LT (worstCents, 10.0);
    }
}
