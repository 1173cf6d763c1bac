// What a strict plug-in validator asks of a plug-in at its top level, asked
// through this host of the VST3 and LV2 bundles, as built and as the Debian
// package installs them: parameters, automation from other threads, state
// while processing, bus layouts, every rate and block size, the editor while
// audio runs, hostile input and silence. Each check drives the plug-in as a
// host does and looks at what comes out.

#include "PluginHost.h"
#include "testkit/Measure.h"
#include "testkit/OutputChecks.h"
#include "testkit/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace
{

using namespace hosting;
using testing_support::OutputSummary;

enum class Location
{
    built,
    installed
};

struct Target
{
    Format format;
    Location location;
};

std::string targetName (const Target& t)
{
    return std::string (formatName (t.format)) + (t.location == Location::built ? "_built" : "_installed");
}

void PrintTo (const Target& t, std::ostream* os)
{
    *os << targetName (t);
}

const Target targets[] = {
    { Format::vst3, Location::built },
    { Format::lv2, Location::built },
    { Format::vst3, Location::installed },
    { Format::lv2, Location::installed },
};

constexpr double rate = 48000.0;
constexpr int largestBlock = 8192;

/** A sung phrase, C4 to G4 and back, slightly off pitch with vibrato. */
std::vector<float> sung (double sampleRate, double seconds, std::uint32_t seed = 5)
{
    voice::Settings s;
    s.sampleRate = sampleRate;
    s.vibratoRateHz = 5.0f;
    s.vibratoDepthCents = 20.0f;
    s.jitter = 0.003f;
    s.seed = seed;
    std::vector<voice::Note> notes;
    const float melody[] = { 60, 64, 67, 64 };
    for (int i = 0; (i + 1) * 0.4 <= seconds; ++i)
        notes.push_back ({ 0.02 + i * 0.4, 0.36, melody[i % 4], i % 2 == 0 ? 25.0f : -20.0f });
    return voice::sing (notes, s, seconds).samples;
}

bool isOwn (juce::AudioPluginInstance& plugin, juce::AudioProcessorParameter& p)
{
    return &p != plugin.getBypassParameter() && ! (p.getName (1024).startsWith ("MIDI CC ") && ! p.isAutomatable());
}

std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (isOwn (plugin, *p))
            own.push_back (p);
    return own;
}

/** Runs blocks on a thread of its own, as a host's audio thread does, until
    stopped: the input looped, each block's size taken in turn from a list,
    every output sample summarised. A hook runs before each block. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, std::vector<float> in, std::vector<int> sizes,
                 std::function<void (int)> beforeBlock = {})
        : plugin (p),
          input (std::move (in)),
          blockSizes (std::move (sizes)),
          hook (std::move (beforeBlock)),
          thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Waits until at least this many blocks have run (or ten seconds pass). */
    bool waitForBlocks (int count)
    {
        return runMessagesUntil ([&] { return blocks.load() >= count; }, 10000);
    }

    OutputSummary summary;
    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        const int width = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        const int outputs = plugin.getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer (width, *std::max_element (blockSizes.begin(), blockSizes.end()));
        juce::MidiBuffer midi;
        size_t position = 0;
        for (int k = 0; running.load(); ++k)
        {
            const int n = blockSizes[(size_t) k % blockSizes.size()];
            if (hook)
                hook (k);
            buffer.setSize (width, n, false, false, true);
            for (int i = 0; i < n; ++i, position = (position + 1) % input.size())
                for (int c = 0; c < width; ++c)
                    buffer.setSample (c, i, c < plugin.getTotalNumInputChannels() ? input[position] : 0.0f);
            midi.clear();
            plugin.processBlock (buffer, midi);
            for (int c = 0; c < outputs; ++c)
                summary.add (buffer.getReadPointer (c), n);
            ++blocks;
        }
    }

    juce::AudioPluginInstance& plugin;
    std::vector<float> input;
    std::vector<int> blockSizes;
    std::function<void (int)> hook;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** The input on every input channel, processed in blocks of the sizes given
    (cycled); the output of every output channel comes back. */
std::vector<std::vector<float>> processAll (juce::AudioPluginInstance& plugin, const std::vector<float>& input,
                                            const std::vector<int>& sizes)
{
    std::vector<std::vector<float>> channels (
        (size_t) std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), input);
    process (plugin, channels, sizes);
    channels.resize ((size_t) plugin.getTotalNumOutputChannels());
    return channels;
}

OutputSummary summarise (const std::vector<std::vector<float>>& channels)
{
    OutputSummary s;
    for (const auto& c : channels)
        s.add (c);
    return s;
}

//==============================================================================
class Validator : public ::testing::TestWithParam<Target>
{
protected:
    void SetUp() override
    {
        if (GetParam().location == Location::installed && ! bundle().isDirectory())
            GTEST_SKIP() << "the package is not installed (no " << bundle().getFullPathName() << ")";
    }

    juce::File bundle() const
    {
        return GetParam().location == Location::built ? builtBundle (GetParam().format)
                                                      : installedBundle (GetParam().format);
    }

    std::string name() const { return targetName (GetParam()); }

    HostedPlugin loadAt (double sampleRate = rate, int maxBlock = largestBlock)
    {
        auto loaded = load (GetParam().format, bundle(), sampleRate, maxBlock);
        EXPECT_NE (loaded.instance, nullptr) << loaded.error;
        return std::move (loaded.instance);
    }

    /** Every own parameter moved away from its default: the next step of a
        choice or switch, the far end of a continuous range. */
    std::map<juce::String, float> moveEveryParameter (juce::AudioPluginInstance& plugin)
    {
        std::map<juce::String, float> moved;
        for (auto* p : ownParameters (plugin))
        {
            const int steps = p->isDiscrete() ? p->getNumSteps() : 0;
            float position = p->getDefaultValue() < 0.5f ? 1.0f : 0.0f;
            if (steps > 1)
            {
                const int index = juce::roundToInt (p->getDefaultValue() * (float) (steps - 1));
                position = (float) ((index + 1) % steps) / (float) (steps - 1);
            }
            p->setValueNotifyingHost (position);
            moved[p->getName (1024)] = p->getValue();
        }
        return moved;
    }

    static bool holdsValues (juce::AudioPluginInstance& plugin, const std::map<juce::String, float>& values,
                             juce::String* firstMismatch = nullptr)
    {
        for (auto* p : ownParameters (plugin))
        {
            const auto found = values.find (p->getName (1024));
            if (found != values.end() && std::abs (p->getValue() - found->second) > 1.0e-4f)
            {
                if (firstMismatch != nullptr)
                    *firstMismatch = "\"" + found->first + "\" is at " + juce::String (p->getValue()) + ", not " +
                                     juce::String (found->second);
                return false;
            }
        }
        return true;
    }
};

INSTANTIATE_TEST_SUITE_P (Bundles, Validator, ::testing::ValuesIn (targets),
                          [] (const auto& test) { return targetName (test.param); });

//==============================================================================
TEST_P (Validator, EveryParameterKeepsItsRangeDefaultAndTextRoundTrip)
{
    auto plugin = loadAt();
    ASSERT_NE (plugin, nullptr);
    const auto own = ownParameters (*plugin);
    ASSERT_EQ (own.size(), 49u);

    for (auto* p : own)
    {
        SCOPED_TRACE (name() + " \"" + p->getName (1024).toStdString() + "\"");
        const float fallback = p->getDefaultValue();
        EXPECT_GE (fallback, 0.0f);
        EXPECT_LE (fallback, 1.0f);
        EXPECT_NEAR (p->getValue(), fallback, 1.0e-5f) << "a fresh instance is not at its default";
        EXPECT_FALSE (p->getName (1024).isEmpty());

        std::vector<float> positions { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, fallback };
        if (p->isDiscrete() && p->getNumSteps() <= 64)
        {
            positions.clear();
            for (int k = 0; k < p->getNumSteps(); ++k)
                positions.push_back ((float) k / (float) (p->getNumSteps() - 1));
        }
        for (float position : positions)
        {
            p->setValue (position);
            const float value = p->getValue();
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << "set to " << position << ", reads " << value;
            const auto text = p->getText (value, 1024);
            EXPECT_FALSE (text.isEmpty()) << "at " << value;
            // The text a host shows reads back to the same value and text.
            const float typed = p->getValueForText (text);
            EXPECT_TRUE (typed >= 0.0f && typed <= 1.0f) << text;
            EXPECT_EQ (p->getText (typed, 1024), text) << "at " << value;
            if (p->isDiscrete())
            {
                EXPECT_NEAR (typed, value, 1.0e-4f) << text;
            }
        }
        p->setValue (fallback);
        EXPECT_NEAR (p->getValue(), fallback, 1.0e-5f);
    }

    // Nothing of that left the plug-in unable to sing.
    const auto out = processAll (*plugin, sung (rate, 0.8), { 512 });
    EXPECT_TRUE (summarise (out).clean()) << summarise (out).describe();
}

TEST_P (Validator, AutomationFromAnotherThreadAndEveryBlockKeepsTheOutputFiniteAndBounded)
{
    auto plugin = loadAt();
    ASSERT_NE (plugin, nullptr);
    const auto own = ownParameters (*plugin);
    ASSERT_FALSE (own.empty());

    // The audio thread changes three parameters at random before every block,
    // in blocks of changing size; a host thread automates others meanwhile.
    std::mt19937 audioRandom (11);
    AudioThread audio (*plugin, sung (rate, 1.6), { 64, 512, 13, 1024, 256, 1, 700 },
                       [&] (int)
                       {
                           for (int i = 0; i < 3; ++i)
                               own[audioRandom() % own.size()]->setValue (
                                   std::uniform_real_distribution<float> (0.0f, 1.0f) (audioRandom));
                       });

    std::atomic<bool> automating { true };
    std::atomic<int> changes { 0 };
    std::thread automation (
        [&]
        {
            std::mt19937 random (12);
            while (automating.load())
            {
                own[random() % own.size()]->setValueNotifyingHost (
                    std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
                ++changes;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    EXPECT_TRUE (audio.waitForBlocks (1500)) << "only " << audio.blocks.load() << " blocks";
    automating = false;
    automation.join();
    audio.stop();

    EXPECT_GT (changes.load(), 100);
    EXPECT_EQ (audio.summary.nonFinite, 0) << name() << ": " << audio.summary.describe();
    EXPECT_EQ (audio.summary.beyondFullScale, 0) << name() << ": " << audio.summary.describe();
    EXPECT_EQ (audio.summary.subnormal, 0) << name() << ": " << audio.summary.describe();

    // And it still sings once the automation stops.
    for (auto* p : own)
        p->setValueNotifyingHost (p->getDefaultValue());
    const auto out = processAll (*plugin, sung (rate, 1.2), { 512 });
    EXPECT_GT (analysis::rms (out[0], out[0].size() / 2, out[0].size()), 0.01) << name();
}

TEST_P (Validator, StateSavedWhileProcessingComesBackInAFreshInstanceAndIntoARunningOne)
{
    const auto voice = sung (rate, 1.2);
    auto first = loadAt();
    ASSERT_NE (first, nullptr);
    const auto moved = moveEveryParameter (*first);
    ASSERT_EQ (moved.size(), 49u);

    juce::MemoryBlock state;
    {
        AudioThread audio (*first, voice, { 256 });
        ASSERT_TRUE (audio.waitForBlocks (20));
        for (int i = 0; i < 5; ++i)
            first->getStateInformation (state);
        audio.stop();
        EXPECT_TRUE (audio.summary.clean()) << audio.summary.describe();
    }
    ASSERT_GT (state.getSize(), 0u);

    // Into a fresh instance, before it processes anything. An LV2 host
    // hears the plug-in's values in the plug-in's output of its next block.
    const auto settle = [&] (juce::AudioPluginInstance& plugin)
    {
        return runMessagesUntil (
            [&]
            {
                processAll (plugin, std::vector<float> (256, 0.0f), { 256 });
                return holdsValues (plugin, moved);
            },
            5000);
    };
    auto fresh = loadAt();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    juce::String mismatch;
    settle (*fresh);
    EXPECT_TRUE (holdsValues (*fresh, moved, &mismatch)) << name() << ", fresh instance: " << mismatch;

    // Into an instance that is processing at its defaults.
    auto running = loadAt();
    ASSERT_NE (running, nullptr);
    AudioThread audio (*running, voice, { 128, 1000, 7 });
    ASSERT_TRUE (audio.waitForBlocks (20));
    running->setStateInformation (state.getData(), (int) state.getSize());
    runMessagesUntil ([&] { return holdsValues (*running, moved); }, 5000);
    const int blocksAfter = audio.blocks.load() + 20;
    EXPECT_TRUE (audio.waitForBlocks (blocksAfter));
    audio.stop();
    EXPECT_TRUE (holdsValues (*running, moved, &mismatch)) << name() << ", running instance: " << mismatch;
    EXPECT_TRUE (audio.summary.clean()) << audio.summary.describe();

    // What the restored instance saves restores the same settings again.
    juce::MemoryBlock again;
    running->getStateInformation (again);
    auto third = loadAt();
    ASSERT_NE (third, nullptr);
    third->setStateInformation (again.getData(), (int) again.getSize());
    settle (*third);
    EXPECT_TRUE (holdsValues (*third, moved, &mismatch)) << name() << ", saved again: " << mismatch;
}

TEST_P (Validator, EveryAcceptedLayoutSingsAndARefusedOneLeavesTheLastInPlace)
{
    using Set = juce::AudioChannelSet;
    const bool vst3 = GetParam().format == Format::vst3;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), vst3 }, // LV2's ports are a fixed stereo pair
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::discreteChannels (3), Set::discreteChannels (3), false },
    };

    auto plugin = loadAt (rate, 1024);
    ASSERT_NE (plugin, nullptr);
    const auto voice = sung (rate, 1.0);
    for (const auto& c : cases)
    {
        const auto layout = makeLayout (c.in, c.out);
        SCOPED_TRACE (name() + ": " + describe (layout).toStdString());
        const auto before = plugin->getBusesLayout();
        juce::String error;
        const bool accepted = applyLayout (*plugin, layout, rate, 1024, error);
        EXPECT_EQ (accepted, c.accepted) << error;
        if (! accepted)
        {
            EXPECT_TRUE (plugin->getBusesLayout() == before) << "now " << describe (plugin->getBusesLayout());
        }

        // Whatever the layout now is, the plug-in sings in it.
        const auto out = processAll (*plugin, voice, { 480 });
        ASSERT_FALSE (out.empty());
        EXPECT_TRUE (summarise (out).clean()) << summarise (out).describe();
        for (const auto& channel : out)
            EXPECT_GT (analysis::rms (channel, channel.size() / 2, channel.size()), 0.01);
    }
}

TEST_P (Validator, SingsAtEveryRateFrom22To192kHzInBlocksOfOneTo8192ThatChangeFromCallToCall)
{
    auto plugin = loadAt (44100.0, largestBlock);
    ASSERT_NE (plugin, nullptr);
    const std::vector<int> sizes { 1, 8192, 7, 4096, 2, 512, 8191, 64, 3000, 128, 1, 1024 };

    for (double sampleRate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (name() + " at " + std::to_string ((int) sampleRate) + " Hz");
        // The same instance, prepared again for each rate as a host does when
        // the session's rate changes.
        plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, largestBlock);

        const auto voice = sung (sampleRate, 1.6);
        const auto out = processAll (*plugin, voice, sizes);
        EXPECT_TRUE (summarise (out).clean()) << summarise (out).describe();
        // The voice comes out once the look-ahead has passed.
        const auto from = out[0].size() / 2;
        EXPECT_GT (analysis::rms (out[0], from, out[0].size()), 0.3 * analysis::rms (voice, from, voice.size()));

        // Every block size on its own, briefly: one sample, the largest, an odd one.
        for (int size : { 1, largestBlock, 333 })
        {
            const std::vector<float> piece (
                voice.begin(), voice.begin() + std::min<std::ptrdiff_t> ((std::ptrdiff_t) voice.size(), 16384));
            const auto alone = processAll (*plugin, piece, { size });
            EXPECT_TRUE (summarise (alone).clean()) << "blocks of " << size << ": " << summarise (alone).describe();
        }
    }
}

TEST_P (Validator, EditorOpensAndClosesRepeatedlyWhileAudioRuns)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display of this run's own (Xvfb missing)";

    auto plugin = loadAt (rate, 1024);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    AudioThread audio (*plugin, sung (rate, 1.2), { 256, 64, 1024 });
    for (int round = 0; round < 8; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << name() << " round " << round;
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        runMessagesUntil ([] { return false; }, 150);
        EXPECT_GT (editor->getWidth(), 100) << name();
        EXPECT_GT (editor->getHeight(), 100) << name();

        if (editor->isResizable())
        {
            const auto size = editor->getBounds();
            editor->setSize (size.getWidth() + 40, size.getHeight() + 30);
            runMessagesUntil ([] { return false; }, 100);
            EXPECT_GT (editor->getWidth(), 100) << name();
        }
        // JUCE 7's host side of an embedded X11 window (XEmbedComponent, which
        // holds the plug-in's view) answers a window's ConfigureNotify with a
        // message that points at itself; deleted while one is queued, it is
        // used after it is gone. So the window is hidden, left until the X
        // server has long finished with it, and the queue run dry before it
        // goes.
        editor->setVisible (false);
        runMessagesUntil ([] { return false; }, 300);
        auto drained = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([drained] { *drained = true; });
        runMessagesUntil ([&] { return drained->load(); }, 2000);
        editor.reset();
        runMessagesUntil ([] { return false; }, 50);
        EXPECT_EQ (plugin->getActiveEditor(), nullptr) << name() << " round " << round;
    }
    EXPECT_TRUE (audio.waitForBlocks (50));
    audio.stop();
    EXPECT_TRUE (audio.summary.clean()) << name() << ": " << audio.summary.describe();
}

TEST_P (Validator, NonFiniteAndSubnormalInputLeaveNothingStuckOrUnclean)
{
    auto plugin = loadAt (rate, 1024);
    ASSERT_NE (plugin, nullptr);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min() * 1000.0f;
    auto input = sung (rate, 0.5, 3);
    for (const float bad : { nan, inf, -inf, tiny, -tiny, 1.0e30f })
        input.insert (input.end(), 700, bad);
    input.insert (input.end(), 48000, tiny); // a long subnormal stretch, as from a reverb's fading tail
    const auto after = sung (rate, 1.6, 4);
    input.insert (input.end(), after.begin(), after.end());

    const auto out = processAll (*plugin, input, { 512, 100, 1024 });
    const auto summary = summarise (out);
    EXPECT_TRUE (summary.clean()) << name() << ": " << summary.describe();

    // The voice afterwards comes out as it does from a fresh instance.
    const auto from = input.size() - after.size() / 2;
    EXPECT_GT (analysis::rms (out[0], from, input.size()), 0.3 * analysis::rms (after, after.size() / 2, after.size()))
        << name() << ": the voice did not come back";
}

TEST_P (Validator, SilenceInGivesSilenceOutOnceTheLatencyAndTailHavePassed)
{
    auto plugin = loadAt (rate, 1024);
    ASSERT_NE (plugin, nullptr);

    auto input = sung (rate, 1.2);
    const size_t voiced = input.size();
    input.resize (voiced + (size_t) rate * 2, 0.0f);
    const auto out = processAll (*plugin, input, { 512 });
    EXPECT_TRUE (summarise (out).clean()) << summarise (out).describe();

    // The latency is under 40 ms at any range and the tail 0.2 s: after half
    // a second of silence nothing more may come out.
    const auto quietFrom = voiced + (size_t) (rate * 0.5);
    float loudest = 0.0f;
    for (const auto& channel : out)
        for (size_t n = quietFrom; n < channel.size(); ++n)
            loudest = std::max (loudest, std::abs (channel[n]));
    EXPECT_EQ (loudest, 0.0f) << name() << ": " << juce::Decibels::gainToDecibels (loudest) << " dB after "
                              << (double) (quietFrom - voiced) / rate << " s of silence";

    // The voice itself did come out before.
    EXPECT_GT (analysis::rms (out[0], voiced / 2, voiced), 0.01);
}

} // namespace
