// Live: the whole effect with the live shifter, a millisecond and a half
// behind the input whatever the range. What a host is told (the latency, and
// its changes), where the corrected voice's pulses come out against the
// input's, the untouched voice with nothing of the correction heard, the
// switch between Live and the studio shifter while a voice sings, block
// sizes, and the MIDI target.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/LiveShifter.h"
#include "dsp/Pitch.h"
#include "testkit/Measure.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/PulseTrain.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{

constexpr double rates[] = { 44100.0, 48000.0 };

/** 1.5 ms, as the live shifter reads behind the input. */
int liveLatency (double rate)
{
    return rate == 48000.0 ? 72 : 66;
}

/** The latency of each range without Live (Wide, Bass, Tenor, Alto, Soprano,
    Low Latency): two periods of its lowest pitch plus 128. */
int studioLatency (double rate, int range)
{
    static constexpr int at44[] = { 1732, 1732, 1304, 930, 716, 594 };
    static constexpr int at48[] = { 1874, 1874, 1408, 1002, 768, 634 };
    return rate == 48000.0 ? at48[range] : at44[range];
}

/** Counts the latency changes the processor tells its host of, and the last
    latency it had when it did. */
struct LatencyWatcher : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
        {
            ++changes;
            told = p->getLatencySamples();
        }
    }
    int changes = 0;
    int told = -1;
};

void report (const std::string& line)
{
    std::cout << "[ Live     ] " << line << std::endl;
}

} // namespace

//==============================================================================
// The latency a host compensates.

TEST (Live, ReportsAMillisecondAndAHalfAtEveryRangeAndTheRangesOwnLatencyWhenOff)
{
    for (const double rate : rates)
        for (int range = 0; range < 6; ++range)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, range " << range);
            MelvarProcessor p;
            setParameter (p, "range", (float) range);
            setParameter (p, "live", 1.0f);
            prepare (p, rate, 1);
            EXPECT_EQ (p.getLatencySamples(), liveLatency (rate));
            EXPECT_EQ (p.feed.feedLatency.load(), liveLatency (rate));

            // Off, the range's look-ahead is back at the next block.
            std::vector<std::vector<float>> audio { std::vector<float> (512, 0.0f) };
            setParameter (p, "live", 0.0f);
            runBlocks (p, audio, { 512 });
            EXPECT_EQ (p.getLatencySamples(), studioLatency (rate, range));
            EXPECT_EQ (p.feed.feedLatency.load(), studioLatency (rate, range));
        }
}

TEST (Live, SwitchingWhileProcessingTellsTheHostTheNewLatencyFromTheNextBlock)
{
    for (const double rate : rates)
        for (const int range : { 0, 3, 5 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, range " << range);
            MelvarProcessor p;
            setParameter (p, "range", (float) range);
            prepare (p, rate, 2);
            LatencyWatcher host;
            p.addListener (&host);

            // A sung note while Live goes on at block 20 and off at block 40;
            // the latency the host can see after each block.
            const auto sung = voice::sing ({ { 0.0, 1.0, 57.0f, 30.0f } },
                                           voice::voiceOf (voice::Register::low, voice::Vowel::a, rate));
            std::vector<std::vector<float>> audio { sung.samples, sung.samples };
            std::vector<int> seen, told;
            runBlocks (
                p, audio, { 256 },
                [&] (int start, int, juce::MidiBuffer&)
                {
                    if (start == 20 * 256)
                        setParameter (p, "live", 1.0f);
                    if (start == 40 * 256)
                        setParameter (p, "live", 0.0f);
                },
                [&] (int, int, const juce::MidiBuffer&)
                {
                    seen.push_back (p.getLatencySamples());
                    told.push_back (host.told);
                });
            p.removeListener (&host);
            for (const auto& channel : audio)
                for (size_t i = 0; i < channel.size(); ++i)
                    ASSERT_TRUE (std::isfinite (channel[i])) << "at sample " << i;

            ASSERT_GT (seen.size(), 45u);
            const int off = studioLatency (rate, range), on = liveLatency (rate);
            for (size_t block = 0; block < seen.size(); ++block)
            {
                const int expected = block >= 20 && block < 40 ? on : off;
                ASSERT_EQ (seen[block], expected) << "after block " << block;
                if (block >= 20)
                {
                    ASSERT_EQ (told[block], expected) << "told the host after block " << block;
                }
            }
            EXPECT_EQ (host.changes, 2);
        }
}

//==============================================================================
// Where the corrected pulses come out.

namespace
{

struct HeldPulse
{
    int range;
    int midiNote; // the pulses come exactly at this note's pitch
};

// Every range with a pitch in its band. "Wide" has the brief's spread of
// voices; 80 Hz is taken as E2 (82.41 Hz), the nearest note, so that the
// chromatic target leaves it where it is and only the transpose shifts it.
const HeldPulse heldPulses[] = {
    { 0, 40 }, // E2, 82.41 Hz
    { 0, 45 }, // A2, 110 Hz
    { 0, 57 }, // A3, 220 Hz
    { 0, 81 }, // A5, 880 Hz
    { 1, 43 }, // Bass (55 to 400 Hz): G2, 98 Hz
    { 2, 50 }, // Tenor (75 to 700 Hz): D3, 146.83 Hz
    { 3, 60 }, // Alto (110 to 900 Hz): C4, 261.63 Hz
    { 4, 69 }, // Soprano (150 to 1400 Hz): A4, 440 Hz
    { 5, 76 }, // Low Latency (190 to 1600 Hz): E5, 659.26 Hz
};

} // namespace

TEST (Live, CorrectedPulsesComeOutBetweenTheLatencyAndAPeriodLaterAtEveryRange)
{
    // The chromatic target under Hard Tune leaves a pulse train sitting on a
    // note exactly there, so Transpose alone sets the shift: whole semitones.
    for (const double rate : rates)
        for (const auto& c : heldPulses)
        {
            const double hz = (double) mv::noteToHz ((float) c.midiNote);
            const double T = rate / hz;
            // Per shift: pulses matched, then the least, most and mean delay
            // beyond the latency, in periods of the input.
            std::string figures;
            for (const int semitones : { -3, -1, 1, 3 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, range " << c.range << ", pulses at " << hz
                                                 << " Hz, transposed " << semitones);
                MelvarProcessor p;
                setParameter (p, "range", (float) c.range);
                setParameter (p, "targetMode", 2.0f); // Chromatic
                setParameter (p, "hardMode", 1.0f);
                setParameter (p, "transpose", (float) semitones);
                setParameter (p, "live", 1.0f);
                prepare (p, rate, 1);
                const int L = p.getLatencySamples();
                ASSERT_EQ (L, liveLatency (rate));

                // The delay sweeps through its period and starts again every
                // few dozen pulses; the mean counts ninety pulses past the
                // first 0.3 s, so that it holds whole sweeps, not a part of one.
                const auto train = pulsetrain::make (T, (std::size_t) std::max (rate * 0.7, rate * 0.3 + 90.0 * T));
                std::vector<std::vector<float>> audio { train.samples };
                // The pulse train is read at its own pitch, within it (its last
                // windows hold its end).
                float midwayHz = 0.0f;
                runBlocks (p, audio, { 512 }, {},
                           [&] (int start, int length, const juce::MidiBuffer&)
                           {
                               if ((size_t) (start + length) <= audio[0].size() / 2)
                                   midwayHz = p.feed.feedInputHz.load();
                           });
                EXPECT_NEAR (mv::hzToNote (midwayHz), (float) c.midiNote, 0.1f);

                const auto ratio = std::exp2 (semitones / 12.0);
                const auto d = pulsetrain::measure (train, audio[0], T, T / ratio, (std::size_t) (rate * 0.3),
                                                    mv::LiveShifter::neighbourShare);
                ASSERT_GT (d.count, 20);
                // Every output pulse was found and matched: they come at the
                // shifted period, so the voice was shifted.
                EXPECT_NEAR (d.spacing(), T / ratio, 0.005 * T) << d.count << " pulses matched";
                EXPECT_GE (d.least, L - 0.5);
                EXPECT_LE (d.most, L + T + 0.5);
                EXPECT_LE (d.mean, L + 0.55 * T);
                char line[128];
                std::snprintf (line, sizeof (line), " %+d: %d, %.3f / %.3f / %.3f;", semitones, d.count,
                               (d.least - L) / T, (d.most - L) / T, (d.mean - L) / T);
                figures += line;
            }
            report ("range " + std::to_string (c.range) + ", " + std::to_string ((int) rate) + " Hz, pulses at " +
                    std::to_string (hz) + " Hz (T " + std::to_string (T) +
                    "), least / most / mean - L in T:" + figures);
        }
}

//==============================================================================
// Nothing of the correction heard: the voice itself, the latency late.

namespace
{

/** A short phrase sung off its notes by up to 40 cents, with vibrato and a
    little breath; its first note starts at firstNote seconds (0: on the very
    first sample). */
std::vector<float> offPitchPhrase (double rate, voice::Register reg, std::uint32_t seed, double firstNote = 0.0)
{
    auto settings = voice::voiceOf (reg, voice::Vowel::a, rate, seed);
    settings.vibratoRateHz = 5.5f;
    settings.vibratoDepthCents = 25.0f;
    settings.jitter = 0.003f;
    settings.shimmer = 0.05f;
    settings.breath = 0.02f;
    const float base = reg == voice::Register::low ? 50.0f : 62.0f;
    const double t = firstNote;
    return voice::sing ({ { t, 0.35, base, 35.0f },
                          { t + 0.45, 0.3, base + 2.0f, -40.0f },
                          { t + 0.75, 0.4, base + 4.0f, 20.0f },
                          { t + 1.25, 0.3, base + 1.0f, -25.0f } },
                        settings, t + 1.6)
        .samples;
}

/** Runs the phrase (a low voice on the left, a high one on the right) through
    Live with the parameter at 0 from before prepare on, and expects every
    output sample to be the input sample the latency before it (silence before
    the first), within 1e-6: the blend keeps a blend of a signal with itself
    at its level through a square root, which may round by an ulp or so. */
void expectTheInputTheLatencyLate (const char* zeroParameter, double firstNote)
{
    for (const double rate : rates)
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << zeroParameter << " 0, " << channels
                                             << " channel(s), the voice from " << firstNote << " s");
            MelvarProcessor p;
            setParameter (p, zeroParameter, 0.0f);
            setParameter (p, "live", 1.0f);
            prepare (p, rate, channels);
            const int L = p.getLatencySamples();
            ASSERT_EQ (L, liveLatency (rate));

            const std::vector<std::vector<float>> inputs { offPitchPhrase (rate, voice::Register::low, 4, firstNote),
                                                           offPitchPhrase (rate, voice::Register::high, 5, firstNote) };
            std::vector<std::vector<float>> audio;
            for (int ch = 0; ch < channels; ++ch)
            {
                audio.push_back (inputs[(size_t) ch]);
                audio.back().resize (audio.back().size() + (size_t) L, 0.0f);
            }
            runBlocks (p, audio, { 512 });

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& in = inputs[(size_t) ch];
                const auto& out = audio[(size_t) ch];
                float worst = 0.0f;
                size_t worstAt = 0, firstOff = 0, lastOff = 0, offCount = 0;
                for (size_t i = 0; i < out.size(); ++i)
                {
                    const float expected = i < (size_t) L ? 0.0f : in[i - (size_t) L];
                    const float e = std::abs (out[i] - expected);
                    if (! (e <= 1.0e-6f))
                    {
                        if (offCount++ == 0)
                            firstOff = i;
                        lastOff = i;
                    }
                    if (! (e <= worst))
                    {
                        worst = e;
                        worstAt = i;
                    }
                }
                EXPECT_LE (worst, 1.0e-6f) << "channel " << ch << ": off by " << worst << " at output sample "
                                           << worstAt << " (" << (double) worstAt / rate << " s); " << offCount
                                           << " samples off, from output sample " << firstOff << " to " << lastOff;
            }
        }
}

} // namespace

TEST (Live, AmountAtZeroGivesTheInputExactlyTheLatencyLateFromTheFirstSample)
{
    expectTheInputTheLatencyLate ("amount", 0.0);
}

TEST (Live, MixAtZeroGivesTheInputExactlyTheLatencyLateOnceTheVoiceComes)
{
    // The voice comes 50 ms after the start, when the mix has long been at 0.
    expectTheInputTheLatencyLate ("mix", 0.05);
}

// Mix at 0 from before prepare, and a voice from the very first sample, as
// when a host prepares and starts playback inside a phrase: the output must be
// the input, the latency late, from the first sample on.
// After prepare the mix glides from 100 % to the parameter's 0 % over 20
// ms; the live shifters are held unshifted from the first block on, not once
// the glide has arrived (when they were, a voice found within the glide came
// out shifted: at 48 kHz 911 samples off by up to 0.34).
TEST (Live, MixAtZeroGivesTheInputExactlyTheLatencyLateFromTheFirstSample)
{
    expectTheInputTheLatencyLate ("mix", 0.0);
}

//==============================================================================
// Switching between Live and the studio shifter while a voice sings.

namespace
{

/** The largest step between two output samples around one switch. */
struct SwitchStep
{
    bool toLive = false;
    int at = 0;      // the sample the switch took effect at
    int latency = 0; // the latency after it
    // The largest step, from 10 ms before the switch until the longer of the
    // two latencies and 60 ms more have passed, and where it was (samples
    // after the switch).
    float step = 0.0f;
    int stepAfter = 0;
    float inputStep = 0.0f; // the largest step of the sung input
    float fadeStep = 0.0f;  // the most the wet's 20 ms fade-in adds to a step
};

/** One held note sung 30 cents sharp, so that the voice is being shifted at
    every switch; Live switched at 0.5, 1.0 and 1.5 s, at block starts, from
    on or from off. */
std::vector<SwitchStep> switchSteps (double rate, voice::Register reg, bool startLive)
{
    const float note = reg == voice::Register::low ? 48.0f : 64.0f;
    const auto input =
        voice::sing ({ { 0.05, 1.8, note, 30.0f } }, voice::voiceOf (reg, voice::Vowel::a, rate, 7), 2.0).samples;
    float inputStep = 0.0f, peak = 0.0f;
    for (size_t i = 1; i < input.size(); ++i)
    {
        inputStep = std::max (inputStep, std::abs (input[i] - input[i - 1]));
        peak = std::max (peak, std::abs (input[i]));
    }

    MelvarProcessor p;
    setParameter (p, "live", startLive ? 1.0f : 0.0f);
    prepare (p, rate, 1);
    int latency = p.getLatencySamples();

    constexpr int block = 256;
    std::vector<int> switchesAt;
    for (const double at : { 0.5, 1.0, 1.5 })
        switchesAt.push_back ((int) std::lround (at * rate / block) * block);
    std::vector<SwitchStep> steps;
    std::vector<int> latencyBefore;
    std::vector<std::vector<float>> audio { input };
    bool live = startLive;
    runBlocks (
        p, audio, { block },
        [&] (int start, int, juce::MidiBuffer&)
        {
            if (std::find (switchesAt.begin(), switchesAt.end(), start) != switchesAt.end())
            {
                live = ! live;
                setParameter (p, "live", live ? 1.0f : 0.0f);
                steps.push_back ({ live, start });
                latencyBefore.push_back (latency);
            }
        },
        [&] (int start, int, const juce::MidiBuffer&)
        {
            latency = p.getLatencySamples();
            if (! steps.empty() && steps.back().at == start)
                steps.back().latency = latency;
        });

    const auto& out = audio[0];
    for (size_t i = 0; i < out.size(); ++i)
        if (! std::isfinite (out[i]))
        {
            ADD_FAILURE() << "a non-finite sample at " << i;
            return {};
        }
    for (size_t k = 0; k < steps.size(); ++k)
    {
        auto& s = steps[k];
        s.inputStep = inputStep;
        s.fadeStep = 2.0f * peak / (float) (0.02 * rate);
        const auto from = (size_t) s.at - (size_t) (0.01 * rate);
        const auto to = std::min (out.size(), (size_t) s.at + (size_t) std::max (latencyBefore[k], s.latency) +
                                                  (size_t) (0.06 * rate));
        for (size_t i = from; i < to; ++i)
            if (const float d = std::abs (out[i] - out[i - 1]); d > s.step)
            {
                s.step = d;
                s.stepAfter = (int) i - s.at;
            }
    }
    return steps;
}

/** Around every switch of the one direction: no step between two output
    samples larger than the largest step of the sung input, but for what the
    wet signal's fade-in itself adds: over its 20 ms it moves the output
    from the dry voice toward the corrected one, two signals within the
    voice's peak, by at most twice the peak over the fade's length a sample
    (some 2 % of the voice's own steps here); and while the two are blended
    the output stage keeps the blend's level, lifting it where the voice and
    its corrected copy drift out of phase, by up to 3 dB in the middle of the
    fade. Measured, that leaves steps at most 3 % beyond the voice's own; a
    click is many times the voice's step (the fault this test found was ten
    times). Away from the switches neither
    shifter's output steps further than its input (on these notes, Live's
    largest step is 0.3 % to 13 % under the input's, the studio shifter's
    0.1 % to 0.7 % under). */
void expectNoStepBeyondTheVoicesOwn (bool toLive)
{
    constexpr float blendLift = 1.1f;
    for (const double rate : rates)
        for (const auto reg : { voice::Register::low, voice::Register::high })
            for (const bool startLive : { false, true })
                for (const auto& s : switchSteps (rate, reg, startLive))
                {
                    if (s.toLive != toLive)
                        continue;
                    const auto what = std::to_string ((int) rate) + " Hz, " +
                                      (reg == voice::Register::low ? "low" : "high") + " voice, Live " +
                                      (toLive ? "on" : "off") + " at sample " + std::to_string (s.at) +
                                      " (latency now " + std::to_string (s.latency) + ")";
                    report (what + ": largest step " + std::to_string (s.step) + " at +" +
                            std::to_string (s.stepAfter) + ", the voice's " + std::to_string (s.inputStep));
                    EXPECT_EQ (s.latency, toLive ? liveLatency (rate) : studioLatency (rate, 0)) << what;
                    EXPECT_LE (s.step, blendLift * s.inputStep + s.fadeStep)
                        << what << ": largest step at +" << s.stepAfter << " samples";
                }
}

} // namespace

// The switch jumps the output in time by the difference of the two latencies
// (1.5 ms against some 40 ms); the step this leaves must be smoothed, and the
// voice faded back in, without a click.

// Switched on: the blend's level follower starts afresh for the live
// shifter's wet signal (kept from the studio shifter's, a voice and a copy of
// it 30 cents away, it lifted Live's blend of the voice with itself by up to
// 17 % within the fade-in).
TEST (Live, SwitchingLiveOnWhileAVoiceSingsStepsNoMoreThanTheVoiceItself)
{
    expectNoStepBeyondTheVoicesOwn (true);
}

// Switched off: the dry lines hold the input itself while Live is on (had
// they taken Live's dry signal, the voice at the shifted voice's wandering
// delays, the output jumped by up to ten times the voice's largest step when
// the plain delay reached past the switch).
TEST (Live, SwitchingLiveOffWhileAVoiceSingsStepsNoMoreThanTheVoiceItself)
{
    expectNoStepBeyondTheVoicesOwn (false);
}

//==============================================================================
// Block sizes.

TEST (Live, OneAndSixtyFourSampleBlocksGiveTheSameOutputAsFiveHundredAndTwelve)
{
    // Nothing the live path does depends on where a block ends: the
    // corrector's stretches follow the analysis hops, and the shifter runs
    // sample by sample. So the outputs are the same to the bit.
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        const auto input = offPitchPhrase (rate, voice::Register::low, 9);
        std::vector<std::vector<float>> outputs;
        for (const int size : { 512, 64, 1 })
        {
            MelvarProcessor p;
            setParameter (p, "live", 1.0f);
            prepare (p, rate, 1, 512);
            outputs.push_back (processAligned (p, input, { size }));
        }
        ASSERT_GT (analysis::rms (outputs[0]), 0.01);
        for (size_t k = 1; k < outputs.size(); ++k)
        {
            size_t differing = 0, first = outputs[0].size();
            for (size_t i = 0; i < outputs[0].size(); ++i)
                if (outputs[k][i] != outputs[0][i])
                {
                    ++differing;
                    first = std::min (first, i);
                }
            EXPECT_EQ (differing, 0u) << (k == 1 ? "64" : "1") << "-sample blocks differ from the first at sample "
                                      << first;
        }
    }
}

//==============================================================================
// The MIDI target.

TEST (Live, AHeldMidiNoteIsWhereTheVoiceIsTaken)
{
    struct Case
    {
        const char* what;
        voice::Register reg;
        float sung, centsOff; // the note the singer aims at and how far off it is
        int key;              // the MIDI note held
        voice::Vowel vowel = voice::Vowel::a;
    };
    // The vowel "a" sung near A4 has its first formant at about twice the
    // pitch: its wave repeats to within 0.86 at half its period, at the edge
    // of where the measurement (the first maximum within 90 % of the best)
    // takes the octave above, in the input itself, and any shifter's grains
    // move that a few hundredths either way (0.80 through the studio shifter,
    // 0.92 through Live, both periodic to 1.000 at the pitch asked for). That
    // case is sung on "o", whose wave is clear of the edge.
    const Case cases[] = {
        { "low voice 40 cents sharp of A3, A3 held", voice::Register::low, 57.0f, 40.0f, 57 },
        { "low voice 35 cents flat of D3, C#3 held (outside the scale)", voice::Register::low, 50.0f, -35.0f, 49 },
        { "high voice 30 cents flat of E4, E4 held", voice::Register::high, 64.0f, -30.0f, 64 },
        { "high voice on A4 +20 cents, A#4 held (outside the scale)", voice::Register::high, 69.0f, 20.0f, 70,
          voice::Vowel::o },
    };
    constexpr double noteStart = 0.05, noteSeconds = 1.2;
    for (const double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << c.what);
            MelvarProcessor p;
            setParameter (p, "targetMode", 1.0f); // MIDI
            setParameter (p, "live", 1.0f);
            prepare (p, rate, 1);
            const auto sung = voice::sing ({ { noteStart, noteSeconds, c.sung, c.centsOff } },
                                           voice::voiceOf (c.reg, c.vowel, rate, 3), noteStart + noteSeconds + 0.1)
                                  .samples;
            std::vector<std::vector<float>> audio { sung };
            runBlocks (p, audio, { 512 },
                       [&] (int start, int, juce::MidiBuffer& midi)
                       {
                           if (start == 0)
                               midi.addEvent (juce::MidiMessage::noteOn (1, c.key, (juce::uint8) 100), 0);
                       });

            // From 0.3 s into the note to its end, the latency later.
            const auto L = (size_t) p.getLatencySamples();
            const auto from = (size_t) ((noteStart + 0.3) * rate) + L, to = (size_t) ((noteStart + noteSeconds) * rate);
            analysis::PitchMeasureSettings measure;
            measure.independentHops = true;
            const auto [cents, hops] =
                analysis::centsFrom (mv::noteToHz ((float) c.key), audio[0], from, to, rate, measure);
            ASSERT_GT (hops, 10);
            ASSERT_FALSE (cents.empty());
            auto sorted = cents;
            std::sort (sorted.begin(), sorted.end());
            const float median = sorted[sorted.size() / 2], high = sorted[sorted.size() * 9 / 10];
            report (std::to_string ((int) rate) + " Hz, " + c.what + ": " + std::to_string (cents.size()) + " of " +
                    std::to_string (hops) + " hops voiced, median " + std::to_string (median) + " cents off the key, " +
                    "90th percentile " + std::to_string (high));
            EXPECT_GT ((double) cents.size(), 0.9 * hops);
            EXPECT_LT (median, 3.0f);
            EXPECT_LT (high, 6.0f);
        }
}

//==============================================================================
// Mix: the corrected voice blended with the voice as sung.

namespace
{

/** The most the output correlates with the input at any delay from 0 to
    `reach` samples, over from ... to (the output already lined up by the
    reported latency). */
double bestCorrelation (const std::vector<float>& in, const std::vector<float>& out, std::size_t from, std::size_t to,
                        int reach)
{
    double best = 0.0;
    for (int d = 0; d <= reach; ++d)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = from; i < to; ++i)
        {
            const double x = in[i - (std::size_t) d], y = out[i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        best = std::max (best, xy / std::sqrt (xx * yy + 1e-30));
    }
    return best;
}

} // namespace

// With Live on, Mix at a half blends the corrected voice with the voice as
// sung, lined up with the corrected voice's mean delay, as without Live; at
// full it is the corrected voice alone. (The blend once took the input at the
// corrected voice's own delays, which for a pitch shift is the corrected voice
// itself: every Mix but 0 sounded as 100 %.)
TEST (Live, MixAtAHalfBlendsTheCorrectedVoiceWithTheVoiceAsSung)
{
    for (const double rate : rates)
        for (const auto reg : { voice::Register::low, voice::Register::high })
        {
            const float note = reg == voice::Register::low ? 50.0f : 62.0f;
            SCOPED_TRACE (testing::Message() << rate << " Hz, note " << note << " sung 40 cents sharp");
            auto settings = voice::voiceOf (reg, voice::Vowel::a, rate, 11);
            const auto in = voice::sing ({ { 0.05, 0.9, note, 40.0f } }, settings, 1.0).samples;
            const auto T = (int) std::ceil (rate / mv::noteToHz (note));

            std::vector<double> correlation;
            for (const float mix : { 50.0f, 100.0f })
            {
                MelvarProcessor p;
                setParameter (p, "live", 1.0f);
                setParameter (p, "hardMode", 1.0f);
                setParameter (p, "mix", mix);
                prepare (p, rate, 1);
                const auto out = processAligned (p, in);
                correlation.push_back (
                    bestCorrelation (in, out, (std::size_t) (0.35 * rate), (std::size_t) (0.9 * rate), T));
            }
            EXPECT_GT (correlation[0], 0.55) << "Mix 50 %: the voice as sung is half of what is heard";
            EXPECT_LT (correlation[1], 0.3) << "Mix 100 %: the corrected voice alone, 40 cents away";
        }
}
