// The built VST3 and LV2 bundles, loaded in a host and driven through the
// host's own API, against the processor run in-process by melvar-inprocess.

#include "PluginHost.h"
#include "testkit/Measure.h"
#include "testkit/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace
{

using namespace hosting;

//==============================================================================
// What each format can carry. Where a format has no way to say something, the
// row says so and the check is made in the form the format does carry.
struct FormatCase
{
    Format format;

    // LV2 ports are fixed at the default stereo pair, so an LV2 host offers
    // no mono layout; a mono track feeds the pair instead.
    bool offersMono;

    // VST3 reports the tail to the host; LV2 has no tail property and JUCE's
    // LV2 host reports none.
    std::optional<double> tailSeconds;

    // A single unnamed program: VST3 lists no program list for it, LV2 one preset.
    int programs;

    // VST3 lists parameters in the processor's order. LV2 parameters are RDF
    // properties, which carry no order; hosts sort them as they please.
    bool keepsParameterOrder;

    // VST3 hosts show the processor's own value texts and units. LV2 carries
    // numbers, item names and switch states only; the host prints numbers itself.
    bool showsProcessorTexts;

    // VST3 receives MIDI controllers and pitch bend as parameters the wrapper
    // adds, one per controller and channel (16 x 130), none of them automatable.
    int controllerProxies;
};

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << formatName (c.format);
}

const FormatCase formatCases[] = {
    { Format::vst3, true, 0.2, 0, true, true, 16 * 130 },
    { Format::lv2, false, std::nullopt, 1, false, false, 0 },
};

constexpr double rate = 48000.0;
const std::vector<int> hostBlocks { 512, 1, 37, 1024, 256, 999, 64, 480 };
constexpr int largestBlock = 1024;

//==============================================================================
struct Point
{
    float normalised = 0.0f, real = 0.0f;
    juce::String text;
};

struct ExpectedParameter
{
    int index = 0;
    juce::String name, label;
    int steps = 0; // 0 when continuous
    float normalisedDefault = 0.0f;
    Point current;
    std::vector<Point> points; // each step, or minimum, default, maximum
};

Point parsePoint (const juce::String& field)
{
    const auto parts = juce::StringArray::fromTokens (field, "|", "");
    return { parts[0].getFloatValue(), parts[1].getFloatValue(), parts[2] };
}

/** The processor's parameter table, after loading a saved state when given. */
std::vector<ExpectedParameter> inProcessParameters (const juce::File& state = {})
{
    juce::StringArray command { MELVAR_INPROCESS_PATH, "parameters" };
    if (state != juce::File())
        command.addArray ({ "--state", state.getFullPathName() });

    const auto run = runProgram (command, 30000);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    std::vector<ExpectedParameter> table;
    for (const auto& line : juce::StringArray::fromLines (run.output.trimEnd()))
    {
        const auto f = juce::StringArray::fromTokens (line, "\t", "");
        if (f.size() < 7)
            continue;
        ExpectedParameter p { f[0].getIntValue(), f[1], f[2], f[3].getIntValue(), f[4].getFloatValue(),
                              parsePoint (f[5]),  {} };
        for (int i = 6; i < f.size(); ++i)
            p.points.push_back (parsePoint (f[i]));
        table.push_back (p);
    }
    return table;
}

struct Rendering
{
    std::vector<std::vector<float>> audio;
    std::vector<MidiEvent> midi;
};

/** The processor in-process over the same audio, in the same blocks. */
Rendering renderInProcess (const std::vector<std::vector<float>>& audio, const std::vector<int>& blocks,
                           const juce::StringArray& settings, const std::vector<MidiEvent>& notes = {})
{
    const int channels = (int) audio.size();
    const int frames = (int) audio[0].size();
    std::vector<float> interleaved ((size_t) (channels * frames));
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (n * channels + c)] = audio[(size_t) c][(size_t) n];

    juce::TemporaryFile in, out;
    in.getFile().replaceWithData (interleaved.data(), interleaved.size() * sizeof (float));

    juce::StringArray blockList;
    for (auto b : blocks)
        blockList.add (juce::String (b));

    juce::StringArray command { MELVAR_INPROCESS_PATH,
                                "render",
                                in.getFile().getFullPathName(),
                                out.getFile().getFullPathName(),
                                "--rate",
                                juce::String (rate),
                                "--channels",
                                juce::String (channels),
                                "--blocks",
                                blockList.joinIntoString (",") };
    for (const auto& s : settings)
        command.addArray ({ "--set", s });
    for (const auto& n : notes)
        command.addArray ({ "--note", juce::String (n.sample) + ":" + juce::String (n.bytes[1]) + ":" +
                                          juce::String ((n.bytes[0] & 0xf0) == 0x90 ? n.bytes[2] : 0) });

    const auto run = runProgram (command, 60000);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    Rendering result;
    juce::MemoryBlock raw;
    out.getFile().loadFileAsData (raw);
    const auto* data = static_cast<const float*> (raw.getData());
    result.audio.assign ((size_t) channels, std::vector<float> ((size_t) frames));
    if (raw.getSize() == interleaved.size() * sizeof (float))
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < channels; ++c)
                result.audio[(size_t) c][(size_t) n] = data[n * channels + c];

    for (const auto& line : juce::StringArray::fromLines (run.output.trimEnd()))
    {
        const auto f = juce::StringArray::fromTokens (line, " ", "");
        if (f.size() < 2 || ! f[0].containsOnly ("0123456789"))
            continue;
        MidiEvent e { f[0].getIntValue(), {} };
        for (int i = 1; i < f.size(); ++i)
            e.bytes.push_back (f[i].getIntValue());
        result.midi.push_back (e);
    }
    return result;
}

enum class Pair
{
    oneSinger, // the same voice on both channels
    twoSingers // a second singer, an octave lower on another vowel, on the right
};

/** C4, D4, E4, each sung off pitch, with vibrato: mono or a stereo pair. */
std::vector<std::vector<float>> sungVoice (int channels, Pair pair = Pair::oneSinger)
{
    std::vector<std::vector<float>> audio;
    for (int c = 0; c < channels; ++c)
    {
        const bool second = c == 1 && pair == Pair::twoSingers;
        voice::Settings s;
        s.sampleRate = rate;
        s.vibratoRateHz = 5.5f;
        s.vibratoDepthCents = 25.0f;
        s.jitter = 0.003f;
        s.breath = 0.01f;
        s.seed = second ? 8u : 7u;
        s.vowel = second ? voice::Vowel::o : voice::Vowel::a;
        const float octave = second ? -12.0f : 0.0f;
        const auto sung = voice::sing (
            { { 0.05, 0.5, 60 + octave, 30 }, { 0.6, 0.45, 62 + octave, -25 }, { 1.1, 0.45, 64 + octave, 20 } }, s,
            1.6);
        audio.push_back (sung.samples);
    }
    return audio;
}

float largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    float worst = a.size() == b.size() ? 0.0f : INFINITY;
    for (size_t c = 0; c < std::min (a.size(), b.size()); ++c)
    {
        if (a[c].size() != b[c].size())
            return INFINITY;
        for (size_t n = 0; n < a[c].size(); ++n)
            worst = std::max (worst, std::abs (a[c][n] - b[c][n]));
    }
    return worst;
}

// Output this close to the in-process output is the same sound: the same code
// on the same samples, apart from the last bits of float arithmetic.
constexpr float floatRounding = 1.0e-5f;

/** MIDI as a musician reads it: a note-on of velocity 0 is a note-off, and a
    note-off's velocity (which VST3 carries as a float) does not matter. */
juce::StringArray readable (const std::vector<MidiEvent>& events)
{
    juce::StringArray lines;
    for (const auto& e : events)
    {
        juce::String line (e.sample);
        const int status = e.bytes.empty() ? 0 : e.bytes[0];
        const int channel = (status & 0x0f) + 1;
        const bool on = (status & 0xf0) == 0x90 && e.bytes.size() > 2 && e.bytes[2] > 0;
        const bool off = (status & 0xf0) == 0x80 || ((status & 0xf0) == 0x90 && ! on);
        if (on)
            line << " note-on ch" << channel << " " << e.bytes[1] << " vel " << e.bytes[2];
        else if (off)
            line << " note-off ch" << channel << " " << e.bytes[1];
        else
            for (auto b : e.bytes)
                line << " " << b;
        lines.add (line);
    }
    return lines;
}

MidiEvent noteOn (int sample, int note, int velocity)
{
    return { sample, { 0x90, note, velocity } };
}
MidiEvent noteOff (int sample, int note)
{
    return { sample, { 0x80, note, 0 } };
}

bool isWrapperParameter (juce::AudioPluginInstance& plugin, juce::AudioProcessorParameter& p)
{
    return &p == plugin.getBypassParameter() || (p.getName (1024).startsWith ("MIDI CC ") && ! p.isAutomatable());
}

/** Shows the hosted value of a parameter in the form the format carries. */
bool sameValue (const FormatCase& format, juce::AudioProcessorParameter& hosted, const ExpectedParameter& expected,
                const Point& point, float hostedPosition, juce::String& shown)
{
    shown = hosted.getText (hostedPosition, 1024);
    if (format.showsProcessorTexts || expected.steps > 0)
        return shown == point.text;

    const float value = shown.getFloatValue();
    return std::abs (value - point.real) <= 1.0e-4f * std::max (1.0f, std::abs (point.real));
}

//==============================================================================
class Hosted : public ::testing::TestWithParam<FormatCase>
{
protected:
    const FormatCase& format() const { return GetParam(); }
    const char* name() const { return formatName (format().format); }

    hosting::HostedPlugin loadBuilt (double sampleRate = rate, int maxBlock = largestBlock)
    {
        auto loaded = load (format().format, builtBundle (format().format), sampleRate, maxBlock);
        EXPECT_NE (loaded.instance, nullptr) << loaded.error;
        return std::move (loaded.instance);
    }

    /** The processor's own parameters as the host lists them, by name. */
    std::map<juce::String, juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> own;
        for (auto* p : plugin.getParameters())
            if (! isWrapperParameter (plugin, *p))
                own[p->getName (1024)] = p;
        return own;
    }

    /** Processes a short stretch of silence, so that parameter changes reach
        the plug-in and its reports reach the host, then lets the host's
        message thread catch up until the condition holds. */
    bool settle (juce::AudioPluginInstance& plugin, const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        std::vector<std::vector<float>> silence ((size_t) std::max (1, plugin.getTotalNumInputChannels()),
                                                 std::vector<float> (256, 0.0f));
        process (plugin, silence, { 256 });
        return runMessagesUntil (condition, timeoutMs);
    }

    void setOrFail (juce::AudioPluginInstance& plugin, const char* parameter, const char* text)
    {
        juce::String error;
        EXPECT_TRUE (setByText (plugin, parameter, text, error)) << error;
    }
};

INSTANTIATE_TEST_SUITE_P (Formats, Hosted, ::testing::ValuesIn (formatCases),
                          [] (const auto& test) { return std::string (formatName (test.param.format)); });

//==============================================================================
TEST_P (Hosted, AnswersTheHostAsMelvarWithMidiBothWaysATailAndOneProgram)
{
    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "Melvar");
    EXPECT_TRUE (plugin->acceptsMidi()) << name();
    EXPECT_TRUE (plugin->producesMidi()) << name();
    if (format().tailSeconds)
    {
        EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), *format().tailSeconds);
    }
    EXPECT_EQ (plugin->getNumPrograms(), format().programs);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
    EXPECT_EQ (plugin->getProgramName (0), "");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2) << "stereo by default";
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2) << "stereo by default";
}

TEST_P (Hosted, TakesMatchingMonoOrStereoAndRefusesEveryOtherLayout)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();
    const struct
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    } cases[] = {
        { mono, mono, format().offersMono }, { stereo, stereo, true }, { mono, stereo, false }, { stereo, mono, false },
        { surround, surround, false },
    };

    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        const auto layout = makeLayout (c.in, c.out);
        juce::String error;
        const bool accepted = applyLayout (*plugin, layout, rate, largestBlock, error);
        EXPECT_EQ (accepted, c.accepted) << name() << ": " << describe (layout);
        if (accepted)
        {
            EXPECT_EQ (plugin->getTotalNumInputChannels(), c.in.size()) << describe (layout);
            EXPECT_EQ (plugin->getTotalNumOutputChannels(), c.out.size()) << describe (layout);
        }
        else
        {
            EXPECT_TRUE (error.contains (describe (layout))) << error;
            EXPECT_TRUE (error.contains (name())) << error;
        }
    }
}

TEST_P (Hosted, ShowsEveryParameterWithTheProcessorsNameDefaultAndTexts)
{
    const auto expected = inProcessParameters();
    ASSERT_EQ (expected.size(), 49u);

    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);

    // Everything the host lists is the processor's own, the wrapper's bypass,
    // or (VST3) the wrapper's MIDI controller proxies; nothing else.
    std::vector<juce::AudioProcessorParameter*> own;
    int bypass = 0, proxies = 0;
    for (auto* p : plugin->getParameters())
    {
        if (p == plugin->getBypassParameter())
            ++bypass;
        else if (isWrapperParameter (*plugin, *p))
            ++proxies;
        else
            own.push_back (p);
    }
    EXPECT_LE (bypass, 1);
    EXPECT_EQ (proxies, format().controllerProxies);
    ASSERT_EQ (own.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        juce::String error;
        auto* p = format().keepsParameterOrder ? own[i] : findParameter (*plugin, e.name, error);
        ASSERT_NE (p, nullptr) << error;
        SCOPED_TRACE (juce::String (name()) + " parameter " + juce::String (e.index) + " \"" + e.name + "\"");

        EXPECT_EQ (p->getName (1024), e.name);
        EXPECT_TRUE (p->isAutomatable());
        if (e.steps > 0)
        {
            EXPECT_EQ (p->getNumSteps(), e.steps);
        }

        if (format().showsProcessorTexts)
        {
            EXPECT_EQ (p->getLabel(), e.label);
            EXPECT_NEAR (p->getDefaultValue(), e.normalisedDefault, 1.0e-6f);
        }

        // The default as the host shows it.
        const auto defaultPoint = std::find_if (e.points.begin(), e.points.end(),
                                                [&] (const Point& q) { return q.normalised == e.normalisedDefault; });
        ASSERT_NE (defaultPoint, e.points.end());
        juce::String shown;
        EXPECT_TRUE (sameValue (format(), *p, e, *defaultPoint, p->getDefaultValue(), shown))
            << "default shown as \"" << shown << "\", the processor shows \"" << defaultPoint->text << "\"";

        // Every step of a choice or switch; both ends and the default of a
        // continuous range, at the host's own positions where it normalises
        // by itself.
        for (size_t k = 0; k < e.points.size(); ++k)
        {
            const auto& q = e.points[k];
            float position = q.normalised;
            if (! format().showsProcessorTexts && e.steps == 0)
                position = k == 0 ? 0.0f : k + 1 == e.points.size() ? 1.0f : p->getDefaultValue();
            EXPECT_TRUE (sameValue (format(), *p, e, q, position, shown))
                << "at " << q.real << " the host shows \"" << shown << "\", the processor \"" << q.text << "\"";
        }
    }
}

//==============================================================================
TEST_P (Hosted, ReportsTheLookAheadAsLatencyForEachRateAndRange)
{
    const struct
    {
        double sampleRate;
        const char* range;
        int latency;
    } cases[] = {
        { 44100.0, "Wide", 1732 },
        { 48000.0, "Wide", 1874 },
        { 44100.0, "Low Latency", 594 },
        { 48000.0, "Low Latency", 634 },
    };

    for (const auto& c : cases)
    {
        auto plugin = loadBuilt (c.sampleRate);
        ASSERT_NE (plugin, nullptr);
        setOrFail (*plugin, "Range", c.range);

        settle (*plugin, [&] { return plugin->getLatencySamples() == c.latency; });
        EXPECT_EQ (plugin->getLatencySamples(), c.latency) << name() << " at " << c.sampleRate << " Hz, " << c.range;
    }
}

TEST_P (Hosted, HearsARangeChangeMadeThroughTheHostAsALatencyChange)
{
    struct LatencyWatch : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++changes;
        }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    } watch;

    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);
    settle (*plugin, [&] { return plugin->getLatencySamples() == 1874; });
    ASSERT_EQ (plugin->getLatencySamples(), 1874);

    plugin->addListener (&watch);
    for (const auto& [range, latency] : { std::pair { "Low Latency", 634 }, { "Wide", 1874 } })
    {
        const int before = watch.changes;
        setOrFail (*plugin, "Range", range);
        settle (*plugin, [&] { return watch.changes > before && plugin->getLatencySamples() == latency; });
        EXPECT_GT (watch.changes, before) << name() << ": no latency change reported after Range \"" << range << "\"";
        EXPECT_EQ (plugin->getLatencySamples(), latency) << name() << " after Range \"" << range << "\"";
    }
    plugin->removeListener (&watch);
}

//==============================================================================
TEST_P (Hosted, SingsTheSameAsTheProcessorInProcessInBlocksOfAnySize)
{
    for (int channels : { 1, 2 })
    {
        if (channels == 1 && ! format().offersMono)
            continue;
        SCOPED_TRACE (juce::String (name()) + (channels == 1 ? " mono" : " stereo"));

        auto plugin = loadBuilt();
        ASSERT_NE (plugin, nullptr);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::String error;
        ASSERT_TRUE (applyLayout (*plugin, makeLayout (set, set), rate, largestBlock, error)) << error;

        const auto input = sungVoice (channels, Pair::twoSingers);
        auto hosted = input;
        process (*plugin, hosted, hostBlocks);
        const auto reference = renderInProcess (input, hostBlocks, {});

        EXPECT_LE (largestDifference (hosted, reference.audio), floatRounding);
        for (const auto& channel : hosted)
            EXPECT_GT (analysis::rms (channel), 0.01f) << "the hosted plug-in was silent";
    }
}

TEST_P (Hosted, TakesMidiNotesFromTheHostAndNeverSendsThemBack)
{
    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);
    setOrFail (*plugin, "Target", "MIDI");

    const std::vector<MidiEvent> notes { noteOn (12000, 64, 100), noteOff (30000, 64), noteOn (40000, 67, 90),
                                         noteOff (60000, 67) };
    const auto input = sungVoice (2);
    auto hosted = input;
    const auto back = process (*plugin, hosted, hostBlocks, notes);

    EXPECT_TRUE (back.empty()) << name() << " sent back: " << readable (back).joinIntoString ("; ");

    const auto withNotes = renderInProcess (input, hostBlocks, { "targetMode=1" }, notes);
    EXPECT_LE (largestDifference (hosted, withNotes.audio), floatRounding);

    // The notes reached the processor: without them it sings differently.
    const auto withoutNotes = renderInProcess (input, hostBlocks, { "targetMode=1" });
    EXPECT_GT (largestDifference (hosted, withoutNotes.audio), 0.01f);
}

TEST_P (Hosted, SendsTheProcessorsMidiNotesBackThroughTheHost)
{
    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);
    setOrFail (*plugin, "MIDI Out", "On");

    const auto input = sungVoice (2);
    auto hosted = input;
    const auto hostedMidi = process (*plugin, hosted, hostBlocks);
    const auto reference = renderInProcess (input, hostBlocks, { "midiOut=1" });

    EXPECT_EQ (readable (hostedMidi).joinIntoString ("; "), readable (reference.midi).joinIntoString ("; "));
    EXPECT_LE (largestDifference (hosted, reference.audio), floatRounding);

    // The three sung notes, corrected to C major, come back as note-ons on
    // channel 1, in order. The output glides between them at the correction
    // speed, so a passing semitone may be sent on the way; nothing else is.
    std::vector<int> sung;
    for (const auto& e : hostedMidi)
        if (e.bytes.size() > 2 && e.bytes[0] == 0x90 && e.bytes[2] > 0 && (sung.empty() || sung.back() != e.bytes[1]))
            sung.push_back (e.bytes[1]);
    auto next = sung.begin();
    for (int note : { 60, 62, 64 })
    {
        next = std::find (next, sung.end(), note);
        ASSERT_NE (next, sung.end()) << note << " missing from " << ::testing::PrintToString (sung);
    }
    for (int note : sung)
        EXPECT_TRUE (note >= 59 && note <= 65) << ::testing::PrintToString (sung);
}

//==============================================================================
TEST_P (Hosted, SavesAndRestoresEveryParameterThroughTheHost)
{
    auto first = loadBuilt();
    ASSERT_NE (first, nullptr);

    // Every parameter away from its default: the next step of a choice or
    // switch, the far end of a continuous range (an LV2 host knows no steps,
    // so only the ends are values the plug-in keeps exactly as sent).
    std::map<juce::String, float> saved;
    for (auto& [parameterName, p] : ownParameters (*first))
    {
        const int steps = p->isDiscrete() ? p->getNumSteps() : 0;
        float position = p->getDefaultValue() < 0.5f ? 1.0f : 0.0f;
        if (steps > 1)
        {
            const int index = juce::roundToInt (p->getDefaultValue() * (float) (steps - 1));
            position = (float) ((index + 1) % steps) / (float) (steps - 1);
        }
        p->setValueNotifyingHost (position);
        saved[parameterName] = p->getValue();
    }
    ASSERT_EQ (saved.size(), 49u);
    settle (*first, [] { return true; });

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = loadBuilt();
    ASSERT_NE (second, nullptr);
    auto restored = ownParameters (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    auto allBack = [&]
    {
        for (const auto& [parameterName, value] : saved)
            if (std::abs (restored[parameterName]->getValue() - value) > 1.0e-4f)
                return false;
        return true;
    };
    settle (*second, allBack);

    for (const auto& [parameterName, value] : saved)
    {
        auto* p = restored[parameterName];
        ASSERT_NE (p, nullptr) << parameterName;
        EXPECT_NEAR (p->getValue(), value, 1.0e-4f)
            << name() << " \"" << parameterName << "\" came back as " << p->getText (p->getValue(), 1024);
        EXPECT_NE (p->getValue(), p->getDefaultValue()) << parameterName;
    }
}

/** Wraps a state blob the processor saved as the hosted format's own session
    data, as a host would hold it: VST3 keeps it as the component's state,
    LV2 (JUCE's wrapper) as one base64 property of the plug-in's state. */
std::optional<juce::MemoryBlock> asHostSession (Format format, juce::AudioPluginInstance& plugin,
                                                const juce::MemoryBlock& blob, juce::String& error)
{
    juce::MemoryBlock session;
    if (format == Format::vst3)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (state, session);
        return session;
    }

    plugin.getStateInformation (session);
    const auto text = session.toString();
    const juce::String property = ":StateString> \"";
    const int start = text.indexOf (property);
    const int end = start < 0 ? -1 : text.indexOf (start + property.length(), "\"");
    if (end < 0)
    {
        error = "the hosted LV2 session holds no StateString property:\n" + text;
        return std::nullopt;
    }
    const auto replaced =
        text.substring (0, start + property.length()) + blob.toBase64Encoding() + text.substring (end);
    session.replaceAll (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    return session;
}

TEST_P (Hosted, LoadsSessionsTheProcessorSavedInProcess)
{
    const auto folder = juce::File::createTempFile ("melvar-sessions");
    folder.createDirectory();
    const auto rendered = folder.getChildFile ("session.bin");
    const auto run = runProgram ({ MELVAR_RENDER_PATH, "--set", "key=D#", "--set", "scale=Blues", "--set", "speed=50",
                                   "--set", "range=Low Latency", "--set", "midiOut=on", "--set", "outGain=-6.5",
                                   "--save-state", rendered.getFullPathName() },
                                 30000);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto& file : { juce::File (MELVAR_SOURCE_DIR "/tests/fixtures/state-v1.bin"), rendered })
    {
        SCOPED_TRACE (juce::String (name()) + " loading " + file.getFileName());
        const auto expected = inProcessParameters (file);
        ASSERT_EQ (expected.size(), 49u);
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));

        auto plugin = loadBuilt();
        ASSERT_NE (plugin, nullptr);
        juce::String error;
        const auto session = asHostSession (format().format, *plugin, blob, error);
        ASSERT_TRUE (session.has_value()) << error;
        plugin->setStateInformation (session->getData(), (int) session->getSize());

        juce::String shown;
        auto matches = [&] (const ExpectedParameter& e)
        {
            auto* p = findParameter (*plugin, e.name, error);
            if (p == nullptr)
                return false;
            const float position = format().showsProcessorTexts || e.steps > 0 ? e.current.normalised : p->getValue();
            return sameValue (format(), *p, e, e.current, position, shown) &&
                   (! format().showsProcessorTexts || std::abs (p->getValue() - e.current.normalised) < 1.0e-5f);
        };
        settle (*plugin, [&] { return std::all_of (expected.begin(), expected.end(), matches); });

        for (const auto& e : expected)
            EXPECT_TRUE (matches (e)) << "\"" << e.name << "\" shows \"" << shown << "\" where the processor shows \""
                                      << e.current.text << "\" " << error;
    }
    folder.deleteRecursively();
}

//==============================================================================
TEST_P (Hosted, ABundleThatCannotLoadFailsNamingItsPath)
{
    const auto folder = juce::File::createTempFile ("melvar-broken");
    const bool vst3 = format().format == Format::vst3;
    const auto extension = vst3 ? ".vst3" : ".lv2";

    const auto missing = folder.getChildFile ("missing").getChildFile (juce::String ("Melvar") + extension);

    const auto empty = folder.getChildFile ("empty").getChildFile (juce::String ("Melvar") + extension);
    empty.createDirectory();

    // The real bundle's description with a binary that is not one.
    const auto damaged = folder.getChildFile ("damaged").getChildFile (juce::String ("Melvar") + extension);
    if (vst3)
    {
        damaged.getChildFile ("Contents/x86_64-linux").createDirectory();
        damaged.getChildFile ("Contents/x86_64-linux/Melvar.so").replaceWithText ("not a shared library");
    }
    else
    {
        damaged.createDirectory();
        for (const auto& ttl : builtBundle (Format::lv2).findChildFiles (juce::File::findFiles, false, "*.ttl"))
            ttl.copyFileTo (damaged.getChildFile (ttl.getFileName()));
        damaged.getChildFile ("libMelvar.so").replaceWithText ("not a shared library");
    }

    for (const auto& bundle : { missing, empty, damaged })
    {
        const auto loaded = load (format().format, bundle, rate, largestBlock);
        EXPECT_EQ (loaded.instance, nullptr) << bundle.getFullPathName();
        EXPECT_TRUE (loaded.error.contains (bundle.getFullPathName())) << loaded.error;
    }
    folder.deleteRecursively();
}

TEST_P (Hosted, AParameterTheHostCannotFindFailsNamingIt)
{
    auto plugin = loadBuilt();
    ASSERT_NE (plugin, nullptr);

    juce::String error;
    EXPECT_EQ (findParameter (*plugin, "Pitch Wheel", error), nullptr);
    EXPECT_TRUE (error.contains ("\"Pitch Wheel\"")) << error;
    EXPECT_TRUE (error.contains (name())) << error;

    EXPECT_FALSE (setByText (*plugin, "Scale", "Bebop", error));
    EXPECT_TRUE (error.contains ("\"Scale\"") && error.contains ("Bebop")) << error;
}

} // namespace
