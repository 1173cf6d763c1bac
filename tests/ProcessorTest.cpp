/*
 * Runs whole processors on generated signals and checks the samples, MIDI, reported latency and
 * published readings that come out. The usual order is to set parameters, prepare, then run
 * blocks, which overwrite the audio vectors with the output. One callback runs before each block
 * to change parameters or add MIDI, and a second runs after it to look at the results. Output lags
 * input by the latency, so sample checks must allow for that delay. State carries over between
 * runs on the same processor, and several tests depend on it.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/Signals.h"

#include <cmath>

using signals::sine;
using testing_support::prepare;
using testing_support::setParameter;

namespace
{

// Builds a layout with exactly one input and one output bus. A disabled set still adds its bus,
// but with no channels.
juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

/** A processor whose layout rule admits anything, so that the block code can
    be shown buffers in shapes a host would never send. */
struct AnyLayoutProcessor : MelvarProcessor
{
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

// The layout, rate and block size are all in force before prepareToPlay is called. A refused
// layout counts as a failure here instead of leaving the test to run with other channels.
void prepareWithLayout (MelvarProcessor& p, juce::AudioChannelSet in, juce::AudioChannelSet out, double rate = 48000.0)
{
    ASSERT_TRUE (p.setBusesLayout (layoutOf (in, out)));
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);
}

} // namespace

TEST (Processor, AnswersTheHostsFixedQuestions)
{
    MelvarProcessor p;
    EXPECT_EQ (p.getName(), "Melvar");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.2);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // There is only one program, so choosing number 3 must leave the current one at 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (3), juce::String());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    // The caller owns the new editor. Declared after the processor, it is destroyed first, while
    // the processor it refers to still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1040);
    EXPECT_EQ (editor->getHeight(), 846);
}

TEST (Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // The 5.1 case has matching input and output, which shows that equal channel sets alone are
    // not enough.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    MelvarProcessor p;
    // The check only asks about a layout and does not apply it, so one processor can answer for
    // every case.
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, InputGainRampsLinearlyOver20msAfterPrepare)
{
    MelvarProcessor p;
    setParameter (p, "inGain", -24.0f);
    setParameter (p, "mix", 0.0f); // the dry path alone: the input gain, delayed by the latency
    prepare (p, 48000.0, 1);
    const int latency = p.getLatencySamples();
    // The default latency at 48 kHz is 1874 samples, longer than the 960 of the ramp. If the gain
    // were applied after the delay, its ramp would be over before the first delayed sample came
    // out, and the checks below would fail.
    ASSERT_GT (latency, 960);

    std::vector<std::vector<float>> audio { std::vector<float> ((size_t) latency + 2000, 0.5f) };
    testing_support::runBlocks (p, audio, { 512 });

    // -24 dB is a factor of about 0.063, and 20 ms at 48 kHz is 960 samples, so the gain falls by
    // about 0.00098 per sample from its starting value of 1.
    const float target = std::pow (10.0f, -24.0f / 20.0f);
    const float step = (target - 1.0f) / 960.0f;
    // Skips the delay, so that out[0] corresponds to the first input sample. The ramp has already
    // taken one step there.
    const auto* out = audio[0].data() + latency;
    // A constant 0.5 in, below the limiter's knee, shows the gain itself.
    EXPECT_NEAR (out[0], 0.5f * (1.0f + step), 1e-5f);
    // Halfway, after 480 steps, the gain is about 0.53 and the sample about 0.27.
    EXPECT_NEAR (out[479], 0.5f * (1.0f + 480 * step), 1e-4f);
    // The 960th step lands on the target itself, without the rounding left by many small
    // additions.
    EXPECT_FLOAT_EQ (out[959], 0.5f * target);
    EXPECT_FLOAT_EQ (out[1999], 0.5f * target);
}

TEST (Processor, GainChangeDuringARampRestartsItFromTheValueReached)
{
    MelvarProcessor p;
    setParameter (p, "mix", 0.0f);
    prepare (p, 48000.0, 1);
    // The steady section checked below begins at 2400, so the delay line must have filled with the
    // constant input by then.
    ASSERT_LT (p.getLatencySamples(), 2400);
    std::vector<std::vector<float>> audio { std::vector<float> (6000, 0.5f) };

    // Blocks of 480: -12 dB from sample 2880, then -6 dB from 3360, halfway
    // through the first ramp.
    testing_support::runBlocks (p, audio, { 480 },
                                [&] (int start, int, juce::MidiBuffer&)
                                {
                                    // A change made before a block takes effect from that block's
                                    // first sample. The output gain acts after the delay, so it
                                    // shows at this position without waiting for the latency.
                                    if (start == 2880)
                                        setParameter (p, "outGain", -12.0f);
                                    if (start == 3360)
                                        setParameter (p, "outGain", -6.0f);
                                });

    for (int i = 2400; i < 2880; ++i)
        ASSERT_FLOAT_EQ (audio[0][(size_t) i], 0.5f) << "an unchanged gain must not ramp";

    const float g12 = std::pow (10.0f, -12.0f / 20.0f);
    const float g6 = std::pow (10.0f, -6.0f / 20.0f);
    // Doubling cancels the 0.5 input and leaves the gain. 480 of 960 steps from 1 towards 0.251
    // give about 0.626.
    const float halfway = 2.0f * audio[0][3359];
    EXPECT_NEAR (halfway, 0.5f * (1.0f + g12), 1e-4f);
    // The second ramp gets its full 960 steps, starting from about 0.626 and heading for 0.501.
    // Starting from 1 or from 0.251 would make the gain jump here.
    EXPECT_NEAR (2.0f * audio[0][3360], halfway + (g6 - halfway) / 960.0f, 1e-5f);
    EXPECT_FLOAT_EQ (2.0f * audio[0][3360 + 959], g6);
    EXPECT_FLOAT_EQ (2.0f * audio[0][5999], g6);
}

TEST (Processor, MonoInputIntoStereoOutputCopiesChannelZero)
{
    AnyLayoutProcessor p;
    prepareWithLayout (p, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo());
    ASSERT_EQ (p.getTotalNumInputChannels(), 1);
    ASSERT_EQ (p.getTotalNumOutputChannels(), 2);

    // The second vector begins at 0.75, so it can only match the first if the processor overwrites
    // it.
    std::vector<std::vector<float>> audio { sine (220.0, 0.5f, 4096, 48000.0), std::vector<float> (4096, 0.75f) };
    testing_support::runBlocks (p, audio, { 256, 17 });
    // Exact equality is expected, because the second output is a copy of the first.
    for (size_t i = 0; i < audio[0].size(); ++i)
        ASSERT_EQ (audio[1][i], audio[0][i]) << i;
}

TEST (Processor, TwoInputsOneOutputProcessesOnlyChannelZero)
{
    AnyLayoutProcessor p;
    prepareWithLayout (p, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono());

    // The same left channel through a plain mono processor is the reference:
    // what arrives on input 1 must change nothing.
    MelvarProcessor mono;
    // Both processors run at the same rate with the same block size, which lets the outputs be
    // compared bit for bit.
    prepare (mono, 48000.0, 1);

    auto left = sine (220.0, 0.5f, 8192, 48000.0);
    // The unused input is louder than the left channel, so any leak into the sound or the pitch
    // detection would show.
    std::vector<std::vector<float>> audio { left, std::vector<float> (8192, 0.9f) };
    std::vector<std::vector<float>> reference { left };
    testing_support::runBlocks (p, audio, { 512 });
    testing_support::runBlocks (mono, reference, { 512 });
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (audio[0][i], reference[0][i]) << i;
}

TEST (Processor, StereoWithEqualInputsGivesEqualOutputs)
{
    MelvarProcessor p;
    prepare (p, 44100.0, 2);
    auto s = sine (330.0, 0.5f, 8192, 44100.0);
    std::vector<std::vector<float>> audio { s, s };
    // Uneven block sizes, down to a single sample, must not make the two channels drift apart.
    testing_support::runBlocks (p, audio, { 64, 300, 1 });
    EXPECT_EQ (audio[0], audio[1]);
}

TEST (Processor, IncomingMidiIsNeverPassedThrough)
{
    for (bool midiOut : { false, true })
    {
        MelvarProcessor p;
        setParameter (p, "midiOut", midiOut ? 1.0f : 0.0f);
        // In MIDI target mode the incoming notes are actually used, and even then they must not be
        // forwarded.
        setParameter (p, "targetMode", 1.0f);
        prepare (p, 48000.0, 1);
        std::vector<std::vector<float>> audio { sine (220.0, 0.5f, 4096, 48000.0) };
        testing_support::runBlocks (
            p, audio, { 512 },
            [] (int, int n, juce::MidiBuffer& midi)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), n / 2);
                midi.addEvent (juce::MidiMessage::noteOff (1, 64), n - 1);
                // Positions inside a block run from 0 to n - 1, so with 512 samples this event
                // sits at 512. Clearing only the block's own range would leave it in the buffer.
                midi.addEvent (juce::MidiMessage::noteOn (2, 70, (juce::uint8) 90), n); // beyond the block
            },
            [] (int, int, const juce::MidiBuffer& midi)
            {
                for (const auto m : midi)
                {
                    const auto msg = m.getMessage();
                    // With midiOut on, the processor may write its own notes into this buffer, so
                    // the test looks for the events it fed in and does not demand an empty buffer.
                    EXPECT_FALSE (msg.isController());
                    EXPECT_FALSE (msg.isNoteOn() && msg.getNoteNumber() == 64);
                    EXPECT_FALSE (msg.isNoteOn() && msg.getNoteNumber() == 70);
                }
            });
    }
}

TEST (Processor, ZeroLengthBlockLeavesMidiEmptyAndDoesNotFail)
{
    MelvarProcessor p;
    prepare (p, 48000.0, 2);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // The buffer has to be cleared even when there are no samples to process, or this note would
    // go out to the host.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (empty, midi);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (Processor, NonFiniteInputNeverReachesTheOutputAndLeavesNothingStuck)
{
    MelvarProcessor p;
    prepare (p, 48000.0, 2);

    // 1.0e30 is finite, but its square is beyond the range of a float, so a level or energy
    // computed from it can become infinite.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e30f };
    // The same processor takes all four values in turn, so anything one of them leaves behind
    // would show in the blocks that follow.
    for (float b : bad)
    {
        std::vector<std::vector<float>> audio { std::vector<float> (512, b), std::vector<float> (512, b) };
        testing_support::runBlocks (p, audio, { 512 });
        for (auto& ch : audio)
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v));
    }

    // Sound comes back as soon as the input is sound again.
    auto s = sine (220.0, 0.5f, 4096, 48000.0);
    std::vector<std::vector<float>> audio { s, s };
    testing_support::runBlocks (p, audio, { 512 });
    float peak = 0.0f;
    // The default latency is 1874 samples, so by 2048 the bad input still held in the delay has
    // passed through.
    for (size_t i = 2048; i < s.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (audio[0][i]));
        peak = std::max (peak, std::abs (audio[0][i]));
    }
    // Finite output alone could be silence. A peak above 0.1 from a 0.5 sine shows that the voice
    // has returned.
    EXPECT_GT (peak, 0.1f);
}

TEST (Processor, NoteMapFollowsKeyScaleAndCustomNotes)
{
    MelvarProcessor p;
    // Lists the allowed pitch classes upwards from C, whatever the key, and reads the map straight
    // from the parameters without any audio being run.
    auto allowed = [&]
    {
        const auto map = p.currentMap();
        juce::String s;
        for (int pc = 0; pc < 12; ++pc)
            if (map.allows (pc))
                s << mv::keyNames[(size_t) pc] << " ";
        return s.trim();
    };

    EXPECT_EQ (allowed(), "C D E F G A B");
    setParameter (p, "key", 2.0f);
    EXPECT_EQ (p.currentMap().key, 2);
    // D is 2, and its major seventh is 2 + 11 = 13, which wraps round to 1. That is why C# heads
    // the list.
    EXPECT_EQ (allowed(), "C# D E F# G A B");

    setParameter (p, "key", 9.0f);
    setParameter (p, "scale", 11.0f); // Minor Pentatonic
    // A is 9, and the steps 0, 3, 5, 7 and 10 wrap to 9, 0, 2, 4 and 7.
    EXPECT_EQ (allowed(), "C D E G A");

    setParameter (p, "key", 6.0f);
    setParameter (p, "scale", 15.0f); // Custom: the note parameters are absolute
    EXPECT_TRUE (p.isCustomScale());
    // The key parameter is still 6, but the map reports 0, so the custom notes are not shifted by
    // it.
    EXPECT_EQ (p.currentMap().key, 0);
    EXPECT_EQ (allowed(), "C D E F G A B");
    for (int n = 0; n < 12; ++n)
        setParameter (p, mv::noteParamId (n), 0.0f);
    // Switching off all twelve notes gives an empty map, with no fallback to another scale.
    for (bool on : p.currentMap().notes)
        EXPECT_FALSE (on);
}

TEST (Processor, LatencyFollowsTheLowestPitchOfTheRangeAtEveryRate)
{
    // Latency in samples by range (Wide, Bass, Tenor, Alto, Soprano, Low Latency).
    struct Case
    {
        double rate;
        int latency[6];
    };
    // Latency does not simply scale with the rate: Wide takes 1874 samples at 48 kHz but 3620 at
    // 96 kHz, less than twice as many.
    const Case cases[] = {
        { 44100.0, { 1732, 1732, 1304, 930, 716, 594 } },
        { 48000.0, { 1874, 1874, 1408, 1002, 768, 634 } },
        { 96000.0, { 3620, 3620, 2688, 1874, 1408, 1140 } },
    };
    for (const auto& c : cases)
        for (int range = 0; range < 6; ++range)
        {
            MelvarProcessor p;
            setParameter (p, "range", (float) range);
            prepare (p, c.rate, 1);
            EXPECT_EQ (p.getLatencySamples(), c.latency[range]) << c.rate << " Hz, range " << range;
            // The published latency must agree with the one reported to the host.
            EXPECT_EQ (p.feed.feedLatency.load(), c.latency[range]);
        }
}

TEST (Processor, RangeChangeReportsTheNewLatencyAtOnceAndFadesTheVoiceBackIn)
{
    MelvarProcessor p;
    prepare (p, 48000.0, 1);
    ASSERT_EQ (p.getLatencySamples(), 1874);

    auto s = sine (220.0, 0.5f, 48000, 48000.0);
    std::vector<std::vector<float>> audio { s };
    int latencyAfterSwitch = 0;
    testing_support::runBlocks (
        p, audio, { 480 },
        [&] (int start, int, juce::MidiBuffer&)
        {
            if (start == 24000)
                setParameter (p, "range", 5.0f);
        },
        [&] (int start, int, const juce::MidiBuffer&)
        {
            // Read straight after the block in which the range changed, so the new figure cannot
            // arrive a block late.
            if (start == 24000)
                latencyAfterSwitch = p.feed.feedLatency.load();
        });
    EXPECT_EQ (latencyAfterSwitch, 634);
    EXPECT_EQ (p.getLatencySamples(), 634);

    // The shifters restart from silence and the processed share fades in
    // again, so nothing jumps: the output never exceeds the steady level.
    float steadyPeak = 0.0f, peakAfter = 0.0f;
    // The first 12000 samples are left out, so the reference peak does not include the start-up.
    for (size_t i = 12000; i < 24000; ++i)
        steadyPeak = std::max (steadyPeak, std::abs (audio[0][i]));
    for (size_t i = 24000; i < 48000; ++i)
        peakAfter = std::max (peakAfter, std::abs (audio[0][i]));
    // The upper bound allows 5 percent over the steady peak. The lower one rules out a voice that
    // never comes back.
    EXPECT_LE (peakAfter, steadyPeak * 1.05f);
    EXPECT_GT (peakAfter, steadyPeak * 0.5f);
}

TEST (Processor, SwitchingBetweenWideAndBassKeepsTheLatency)
{
    MelvarProcessor p;
    prepare (p, 48000.0, 1);
    std::vector<std::vector<float>> audio { sine (110.0, 0.5f, 4800, 48000.0) };
    testing_support::runBlocks (p, audio, { 480 },
                                [&] (int start, int, juce::MidiBuffer&)
                                {
                                    // Takes effect in the sixth block, with audio already running.
                                    // Both ranges need 1874 samples at 48 kHz, so the host's delay
                                    // compensation stays valid.
                                    if (start == 2400)
                                        setParameter (p, "range", 1.0f);
                                });
    EXPECT_EQ (p.getLatencySamples(), 1874);
}

TEST (Processor, SilenceAndEmptyBlocksPublishNoPitch)
{
    MelvarProcessor p;
    prepare (p, 48000.0, 1);
    std::vector<std::vector<float>> audio { sine (220.0, 0.5f, 24000, 48000.0) };
    testing_support::runBlocks (p, audio, { 512 });
    EXPECT_TRUE (p.feed.feedVoiced.load());
    EXPECT_NEAR (p.feed.feedInputHz.load(), 220.0f, 1.0f);

    // An empty block clears the pitches, the voiced flag and the pull, and
    // keeps the clarity and the latency.
    juce::AudioBuffer<float> empty (1, 0);
    juce::MidiBuffer midi;
    // Saved beforehand, because an empty block has nothing to measure and must leave the last
    // clarity as it was.
    const float clarity = p.feed.feedClarity.load();
    p.processBlock (empty, midi);
    EXPECT_EQ (p.feed.feedInputHz.load(), 0.0f);
    EXPECT_EQ (p.feed.feedOutputHz.load(), 0.0f);
    EXPECT_EQ (p.feed.feedTargetHz.load(), 0.0f);
    EXPECT_FALSE (p.feed.feedVoiced.load());
    EXPECT_EQ (p.feed.feedPull.load(), 0.0f);
    EXPECT_EQ (p.feed.feedClarity.load(), clarity);
    EXPECT_EQ (p.feed.feedLatency.load(), 1874);

    std::vector<std::vector<float>> silence { std::vector<float> (24000, 0.0f) };
    testing_support::runBlocks (p, silence, { 512 });
    EXPECT_EQ (p.feed.feedInputHz.load(), 0.0f);
    EXPECT_FALSE (p.feed.feedVoiced.load());
    // Real silence is measured, unlike an empty block, so here the clarity does drop to 0.
    EXPECT_EQ (p.feed.feedClarity.load(), 0.0f);
}

TEST (Processor, MidiKeyPulledTargetAndMidiOutFollowTheSungNote)
{
    MelvarProcessor p;
    setParameter (p, "targetMode", 1.0f); // MIDI
    setParameter (p, "speed", 0.0f);
    setParameter (p, "midiOut", 1.0f);
    prepare (p, 48000.0, 1);

    // A steady A3 (57) while key 59 (B3) is held from the first block on.
    std::vector<std::vector<float>> audio { sine (220.0, 0.4f, 48000, 48000.0) };
    std::vector<int> notesOn;
    testing_support::runBlocks (
        p, audio, { 512 },
        [] (int start, int, juce::MidiBuffer& midi)
        {
            // Sent once, with no note-off, so the key stays held for the whole second of audio.
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 59, (juce::uint8) 100), 10);
        },
        [&] (int, int, const juce::MidiBuffer& midi)
        {
            // After the block the same buffer holds the processor's own output, and the note-ons
            // are gathered in the order they were sent.
            for (const auto m : midi)
                if (m.getMessage().isNoteOn())
                    notesOn.push_back (m.getMessage().getNoteNumber());
        });
    // Key 59 is ten semitones below 440 Hz, which gives 246.94 Hz. The sung 220 Hz lies about 27
    // Hz away, far outside either tolerance, so uncorrected sound cannot pass.
    EXPECT_NEAR (p.feed.feedTargetHz.load(), 246.94f, 0.5f);
    EXPECT_NEAR (p.feed.feedOutputHz.load(), 246.94f, 1.0f);
    ASSERT_FALSE (notesOn.empty());
    // Only the last note is fixed, which leaves room for other notes while the pitch is still
    // settling.
    EXPECT_EQ (notesOn.back(), 59);
}
