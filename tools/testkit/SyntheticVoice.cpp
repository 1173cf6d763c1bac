/*
 * Renders a list of notes into audio with the true pitch beside it, and builds note lists and
 * settings to feed that rendering. For each sample, sing finds the current note, shapes its pitch
 * and envelope, and sends the change of a glottal flow through five resonators in series; the
 * finished buffer is then scaled as a whole. Phase, previous flow and resonator memory carry over
 * from sample to sample, so the samples must be made in order. Randomness comes from one seeded
 * generator per call, which makes the results repeatable.
 */
#include "SyntheticVoice.h"

#include "VoiceTract.h"
#include "dsp/Maths.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voice
{

namespace
{
using mv::pi;
using mv::twoPi;
using tract::hzToMidi;
using tract::midiToHz;
using tract::Random;
} // namespace

namespace tract
{
void normalise (std::vector<float>& samples, float level)
{
    std::vector<float> magnitudes (samples.size());
    std::transform (samples.begin(), samples.end(), magnitudes.begin(), [] (float x) { return std::abs (x); });
    if (magnitudes.empty())
        return;
    // Integer division keeps the index below the size: 48000 samples give 47952, so at most 47
    // magnitudes can end up above level. nth_element reorders its range, hence the copy.
    auto nth = magnitudes.begin() + (std::ptrdiff_t) (magnitudes.size() * 999 / 1000);
    std::nth_element (magnitudes.begin(), nth, magnitudes.end());
    // A silent buffer stays as it is, since there is nothing to divide by.
    if (*nth > 0.0f)
    {
        const float gain = level / *nth;
        for (auto& x : samples)
            x *= gain;
    }
}
} // namespace tract

Rendering sing (const std::vector<Note>& notes, const Settings& s, double totalSeconds)
{
    Rendering out;
    out.sampleRate = s.sampleRate;

    double end = 0.0;
    for (const auto& n : notes)
        end = std::max (end, n.start + n.duration);
    // The extra quarter second leaves room for the resonators to ring out after the last note.
    if (totalSeconds <= 0.0)
        totalSeconds = end + 0.25;

    const auto length = (size_t) std::llround (totalSeconds * s.sampleRate);
    out.samples.assign (length, 0.0f);
    out.trueHz.assign (length, 0.0f);
    out.targetNote.assign (length, -1.0f);

    std::array<tract::Resonator, 5> resonators;
    tract::setVowel (resonators, s.vowel, s.formantScale, s.sampleRate);

    Random random (s.seed);
    double phase = 0.0, previousFlow = 0.0;
    double periodJitter = 1.0, periodShimmer = 1.0;
    double breathState = 0.0;
    double fryClock = 0.0, fryInterval = 0.0, fryStrength = 1.0;
    bool fryLong = false;

    constexpr double attack = 0.025, release = 0.03;
    // A fry pulse: the glottis opens and snaps shut within 4 ms, however far
    // apart the pulses are; the weak pulses are 5 dB under the strong.
    constexpr double fryPulseSeconds = 0.004, fryShare = 0.25, weakPulse = 0.55, fryLevel = 0.5;

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / s.sampleRate;

        // The note sounding now, if any, and how loud its envelope is.
        const Note* current = nullptr;
        const Note* previous = nullptr;
        // The list need not be sorted: previous becomes the finished note with the latest start,
        // and where notes overlap, the one later in the list sounds.
        for (const auto& n : notes)
        {
            if (t >= n.start && t < n.start + n.duration)
                current = &n;
            else if (n.start + n.duration <= t)
                if (previous == nullptr || n.start > previous->start)
                    previous = &n;
        }

        if (current == nullptr)
        {
            // The flow is 0 at phase 0, so the next note starts from a shut glottis without a
            // jump. The resonators are not reset, as their ringing has to continue.
            phase = 0.0;
            previousFlow = 0.0;
            // Let the resonators ring out naturally.
            double y = 0.0;
            for (auto& r : resonators)
                y = r.process (y);
            out.samples[i] = (float) y;
            continue;
        }

        const double intoNote = t - current->start;
        const double left = current->start + current->duration - t;
        double envelope = 1.0;
        // The previous note's end is a computed sum, so touching is tested with a tolerance rather
        // than for equality.
        const bool legatoIn = previous != nullptr && s.glideSeconds > 0.0 &&
                              std::abs (previous->start + previous->duration - current->start) < 1e-9;
        if (intoNote < attack && ! legatoIn)
            envelope *= 0.5 - 0.5 * std::cos (pi * intoNote / attack);
        if (left < release)
            envelope *= 0.5 - 0.5 * std::cos (pi * left / release);

        double note = current->midiNote + current->centsOff * 0.01;
        if (legatoIn && intoNote < s.glideSeconds)
        {
            const double from = previous->midiNote + previous->centsOff * 0.01;
            const double x = intoNote / s.glideSeconds;
            // The curve is flat at both ends, so the glide joins the held pitch without a kink:
            // from 60 to 64 it passes 60.625 after a quarter of the time and 62 halfway.
            note = from + (note - from) * x * x * (3.0 - 2.0 * x);
        }

        if (s.vibratoDepthCents > 0.0f && intoNote > s.vibratoDelaySeconds)
        {
            // With a delay of 0.2 s and a depth of 30 cents, the depth is 15 cents at 0.3 s into
            // the note.
            const double fadeIn = std::min (1.0, (intoNote - s.vibratoDelaySeconds) / 0.2);
            note += fadeIn * s.vibratoDepthCents * 0.01 * std::sin (twoPi * s.vibratoRateHz * intoNote);
        }

        if (current->fry)
        {
            fryClock += 1.0 / s.sampleRate;
            if (fryClock >= fryInterval)
            {
                // The interval starts at 0, so the first pulse comes at once; later the surplus is
                // carried over, which keeps the average rate exact. At 100 Hz the intervals
                // alternate between 12.5 and 7.5 ms.
                fryClock = fryInterval > 0.0 ? fryClock - fryInterval : 0.0;
                fryLong = ! fryLong;
                fryInterval = (1.0 + (fryLong ? fryShare : -fryShare)) / midiToHz (note);
                fryStrength = fryLong ? 1.0 : weakPulse;
            }
            const double flow = fryLevel * fryStrength * tract::glottalFlow (fryClock / fryPulseSeconds);
            double y = (flow - previousFlow) * envelope;
            previousFlow = flow;
            for (auto& r : resonators)
                y = r.process (y);
            out.samples[i] = (float) y;
            continue;
        }

        const double hz = midiToHz (note) * periodJitter;
        // The jitter is included here, as are glide, vibrato and the singer's error; targetNote
        // leaves all of them out.
        out.trueHz[i] = (float) hz;
        out.targetNote[i] = current->midiNote;

        phase += hz / s.sampleRate;
        if (phase >= 1.0)
        {
            // New wobble is drawn only at the wrap, where the flow is near 0, so a change of
            // amplitude makes no click. Subtracting 1 rather than clearing the phase keeps the
            // fraction already run into the new period.
            phase -= 1.0;
            periodJitter = 1.0 + s.jitter * random.bipolar();
            periodShimmer = 1.0 + s.shimmer * random.bipolar();
        }

        // The radiated sound is the change of the glottal flow.
        const double flow = tract::glottalFlow (phase);
        double source = (flow - previousFlow) * periodShimmer;
        previousFlow = flow;

        // Breath: noise that passes while the glottis is open.
        const double noise = random.bipolar();
        // A running average holds the slow part of the noise, and subtracting it leaves the bright
        // part. The noise is drawn even when breath is 0, so changing breath does not shift the
        // jitter and shimmer sequence.
        breathState = 0.5 * breathState + 0.5 * noise;
        source += s.breath * (noise - breathState) * (0.3 + flow);

        double y = source * envelope;
        for (auto& r : resonators)
            y = r.process (y);
        out.samples[i] = (float) y;
    }

    // Scale so that the loud parts sit at the requested level.
    tract::normalise (out.samples, s.level);

    return out;
}

Rendering demoPhrase (double sampleRate)
{
    // A rising and falling C-major line, every note sung 20 to 40 cents off.
    const float melody[][2] = { { 60, 35 }, { 62, -30 }, { 64, 25 }, { 65, -40 },
                                { 67, 20 }, { 64, -25 }, { 62, 30 }, { 60, -20 } };
    std::vector<Note> notes;
    double t = 0.1;
    for (const auto& m : melody)
    {
        // Each note ends 0.05 s before the next starts, so every one gets its own attack. The last
        // ends at 4.05 s.
        notes.push_back ({ t, 0.45, m[0], m[1] });
        t += 0.5;
    }

    Settings s;
    s.sampleRate = sampleRate;
    s.vibratoRateHz = 5.5f;
    s.vibratoDepthCents = 30.0f;
    s.vibratoDelaySeconds = 0.2f;
    s.jitter = 0.003f;
    s.shimmer = 0.04f;
    s.breath = 0.01f;
    s.seed = 2026;
    return sing (notes, s);
}

PitchSpan spanOf (Register r)
{
    return r == Register::low ? PitchSpan { 90.0f, 250.0f } : PitchSpan { 220.0f, 800.0f };
}

Settings voiceOf (Register r, Vowel vowel, double sampleRate, std::uint32_t seed)
{
    Settings s;
    s.sampleRate = sampleRate;
    s.vowel = vowel;
    // A shorter vocal tract: every formant about 18 % higher.
    s.formantScale = r == Register::low ? 1.0f : 1.18f;
    s.seed = seed;
    return s;
}

std::vector<Note> randomPhrase (float lowestHz, float highestHz, int noteCount, std::uint32_t seed, double noteSeconds,
                                double restSeconds, int maxStepSemitones)
{
    constexpr double maxCentsOff = 30.0;
    const double lowest = hzToMidi (lowestHz), highest = hzToMidi (highestHz);
    // Whole notes inside the span: 90 to 250 Hz is about 41.53 to 59.21, giving 42 to 59. If no
    // whole note fits, both ends become firstNote and the clamp on the sung pitch below brings it
    // back.
    const int firstNote = (int) std::ceil (lowest), lastNote = std::max (firstNote, (int) std::floor (highest));
    const int maxStep = std::max (1, maxStepSemitones);

    // Neighbouring seeds must give unrelated phrases: stir the seed first.
    Random random (tract::stir (seed));
    const auto pick = [&random] (int count) { return std::min (count - 1, (int) (random.uniform() * count)); };

    std::vector<Note> notes;
    int note = firstNote + pick (lastNote - firstNote + 1);
    double t = restSeconds;
    for (int k = 0; k < noteCount; ++k)
    {
        if (k > 0 && lastNote > firstNote)
        {
            // A step up or down of 1 to maxStep semitones, turned back at the span's edges.
            int step = 1 + pick (maxStep);
            if (random.uniform() < 0.5)
                step = -step;
            // From 44 in a span of 42 to 59, a step of -5 becomes +5 and lands on 49. The clamp
            // after it catches steps too large for either direction.
            if (note + step < firstNote || note + step > lastNote)
                step = -step;
            note = std::clamp (note + step, firstNote, lastNote);
        }

        // Off by up to 30 cents, but never outside the span.
        const double cents = maxCentsOff * random.bipolar();
        const double sung = std::clamp (note + cents * 0.01, lowest, highest);
        // The error is taken back from the clamped pitch: 59 sung 30 cents sharp under a limit of
        // 59.21 is stored as about 21 cents.
        notes.push_back ({ t, noteSeconds, (float) note, (float) ((sung - note) * 100.0) });
        t += noteSeconds + restSeconds;
    }
    return notes;
}

} // namespace voice
