// Melvar in a real DAW: Ardour 7, driven headless through its Lua session tool
// (tests/hosting/ardour/session.lua). The synthetic singer's demo phrase goes
// on a mono track, Melvar goes on that track (as LV2, then as VST3) with the
// Hard Tune settings set through its parameters, and Ardour's export must be
// what melvar-render makes of the same phrase with the same settings: lined up
// to the sample (both compensate the latency Melvar reports), at the same
// pitch and the same level. The session is then saved, reopened and exported
// again: the settings must have come back, in what the host shows where it can
// show them, and in the sound. All of it once more with Live on, where Ardour
// must take the plug-in's new latency of 1.5 ms as the switch goes on.
//
// Run with MELVAR_ARDOUR_TESTS=1 and Ardour installed (scripts/setup
// --with-ardour installs it); skipped otherwise, and in builds that make no
// plug-in bundles (the checked builds).

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "support/RendererRun.h"
#include "testkit/PitchMeasure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

using namespace analysis;
using namespace testing_support;

//==============================================================================
// Running Ardour's tools: no shell, a deadline on each, and the whole process
// group ended when it passes, so that a hung Ardour fails the test instead of
// stalling the suite.

struct ToolRun
{
    int exitCode = -1;
    bool timedOut = false;
    int signal = 0;      // the signal that ended the tool, if one did
    juce::String output; // stdout and stderr together
};

ToolRun runTool (const juce::StringArray& command, const std::map<juce::String, juce::String>& environment,
                 int timeoutSeconds, const juce::File& log)
{
    std::vector<std::string> argStorage, envStorage;
    for (const auto& a : command)
        argStorage.push_back (a.toStdString());
    for (char** e = environ; *e != nullptr; ++e)
    {
        const juce::String entry (*e);
        if (environment.count (entry.upToFirstOccurrenceOf ("=", false, false)) == 0)
            envStorage.emplace_back (*e);
    }
    for (const auto& [name, value] : environment)
        envStorage.push_back ((name + "=" + value).toStdString());

    std::vector<char*> argv, envp;
    for (auto& s : argStorage)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    for (auto& s : envStorage)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto logPath = log.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    ToolRun run;
    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    if (spawned != 0)
    {
        run.output = "could not start " + command[0];
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    int status = 0;
    while (waitpid (pid, &status, WNOHANG) != pid)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill (-pid, SIGKILL);
            waitpid (pid, &status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    run.output = log.loadFileAsString();
    if (! run.timedOut && WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    if (! run.timedOut && WIFSIGNALED (status))
        run.signal = WTERMSIG (status);
    return run;
}

juce::String describe (const juce::StringArray& command, const ToolRun& run)
{
    return command.joinIntoString (" ") + (run.timedOut ? " (timed out)" : "") +
           (run.signal != 0 ? " was ended by signal " + juce::String (run.signal)
                            : " exited with " + juce::String (run.exitCode)) +
           ":\n" + run.output;
}

juce::File findOnPath (const juce::String& program)
{
    const auto* path = std::getenv ("PATH");
    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
    {
        if (folder.isEmpty())
            continue;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (program);
        if (file.existsAsFile() && access (file.getFullPathName().toRawUTF8(), X_OK) == 0)
            return file;
    }
    return {};
}

struct Ardour
{
    juce::File lua, newSession, vst3Scanner, libraries;
    juce::File valgrind;  // runs Ardour's tools one thread at a time: see the test
    juce::String missing; // why the tools can't be used; empty when they can
};

/** Ardour 7's session tools on PATH, and the folder of its libraries and
    helpers. Debian's ardour7-lua is a small script that runs luasession from
    that folder; where it is the program itself, its own folder is that one. */
Ardour findArdour()
{
    Ardour ardour;
    ardour.lua = findOnPath ("ardour7-lua");
    ardour.newSession = findOnPath ("ardour7-new_session");
    if (ardour.lua == juce::File() || ardour.newSession == juce::File())
    {
        ardour.missing =
            ardour.lua == juce::File() ? "ardour7-lua not found on PATH" : "ardour7-new_session not found on PATH";
        return ardour;
    }

    ardour.libraries = ardour.lua.getLinkedTarget().getParentDirectory();
    if (ardour.lua.getSize() < 65536)
        for (const auto& token : juce::StringArray::fromTokens (ardour.lua.loadFileAsString(), " \t\n\"'", ""))
            if (token.endsWith ("/luasession") && juce::File::isAbsolutePath (token))
                ardour.libraries = juce::File (token).getParentDirectory();

    ardour.vst3Scanner = ardour.libraries.getChildFile ("ardour-vst3-scanner");
    if (! ardour.vst3Scanner.existsAsFile())
        ardour.missing = "Ardour's VST3 scanner is not in " + ardour.libraries.getFullPathName();
    ardour.valgrind = findOnPath ("valgrind");
    if (ardour.valgrind == juce::File())
        ardour.missing = "valgrind not found on PATH";
    return ardour;
}

//==============================================================================
// The session.

// Ardour 7 counts time in superclock ticks, 282240000 to the second.
constexpr juce::int64 superclockPerSecond = 282240000;
constexpr double rate = 48000.0;

/** Puts the WAV at the start of the track "Voice" the way Ardour's import
    leaves a file: copied into the session's audio folder, with a source, a
    whole-file region and a region on the track's playlist. Ardour 7's Lua
    cannot import (that lives in its editor), so the session file is written
    here, between two runs of Ardour. */
juce::String placeVoice (const juce::File& sessionFolder, const juce::String& name, const juce::File& wav,
                         juce::int64 length)
{
    const auto sessionFile = sessionFolder.getChildFile (name + ".ardour");
    auto session = juce::parseXML (sessionFile);
    if (session == nullptr)
        return "cannot read " + sessionFile.getFullPathName();

    // The session's media sit in a folder named after the session's folder.
    const auto audioFolder = sessionFolder.getChildFile ("interchange")
                                 .getChildFile (sessionFolder.getFileName())
                                 .getChildFile ("audiofiles");
    // Ardour keeps the imported file's name (it finds the copy by the name of
    // the original, which the source remembers).
    if (! audioFolder.createDirectory() || ! wav.copyFileTo (audioFolder.getChildFile (wav.getFileName())))
        return "cannot copy the voice into " + audioFolder.getFullPathName();

    auto* sources = session->getChildByName ("Sources");
    auto* regions = session->getChildByName ("Regions");
    auto* playlists = session->getChildByName ("Playlists");
    juce::XmlElement* playlist = nullptr;
    if (playlists != nullptr)
        for (auto* p : playlists->getChildWithTagNameIterator ("Playlist"))
            if (p->getStringAttribute ("name") == "Voice")
                playlist = p;
    if (sources == nullptr || regions == nullptr || playlist == nullptr)
        return sessionFile.getFullPathName() + " has no sources, regions or playlist for the track Voice";

    // Ardour hands out object ids from a counter it saves with the session.
    const auto firstId = session->getIntAttribute ("id-counter") + 1;
    const auto sourceId = juce::String (firstId);
    session->setAttribute ("id-counter", firstId + 2);

    auto* source = sources->createNewChildElement ("Source");
    source->setAttribute ("name", wav.getFileName());
    source->setAttribute ("type", "audio");
    source->setAttribute ("flags", "");
    source->setAttribute ("id", sourceId);
    source->setAttribute ("captured-for", "");
    source->setAttribute ("channel", 0);
    source->setAttribute ("origin", wav.getFullPathName());
    source->setAttribute ("gain", 1);

    const auto addRegion = [&] (juce::XmlElement& parent, const juce::String& regionName, int id, bool wholeFile)
    {
        auto* region = parent.createNewChildElement ("Region");
        region->setAttribute ("name", regionName);
        region->setAttribute ("id", id);
        region->setAttribute ("type", "audio");
        region->setAttribute ("whole-file", wholeFile ? 1 : 0);
        region->setAttribute ("automatic", wholeFile ? 1 : 0);
        region->setAttribute ("start", "a0");
        region->setAttribute ("length", "a" + juce::String (length * superclockPerSecond / (juce::int64) rate) + "@a0");
        region->setAttribute ("position", "a0");
        region->setAttribute ("sync-position", "a0");
        region->setAttribute ("ancestral-start", "a0");
        region->setAttribute ("ancestral-length", "a0@a0");
        region->setAttribute ("scale-amplitude", 1);
        region->setAttribute ("stretch", 1);
        region->setAttribute ("shift", 1);
        region->setAttribute ("opaque", 1);
        region->setAttribute ("muted", 0);
        region->setAttribute ("channels", 1);
        region->setAttribute ("source-0", sourceId);
        region->setAttribute ("master-source-0", sourceId);
    };
    addRegion (*regions, "voice", firstId + 1, true);
    addRegion (*playlist, "voice.1", firstId + 2, false);

    return session->writeTo (sessionFile) ? juce::String() : "cannot write " + sessionFile.getFullPathName();
}

/** A float WAV at the session's rate, as an export preset Ardour finds in the
    user's configuration folder; session.lua asks for it by this preset id. */
void writeExportPreset (const juce::File& configFolder)
{
    const auto folder = configFolder.getChildFile ("ardour7").getChildFile ("export");
    folder.createDirectory();
    folder.getChildFile ("melvar-test.format").replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Melvar test: float WAV" id="0e5ab3c1-8d2f-4f43-9a1e-6d656c766172" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
)");
    folder.getChildFile ("melvar-test.preset").replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="7d3c52a4-0f3e-4b5e-8a57-6d656c766172" name="Melvar test">
  <ExportFormat id="0e5ab3c1-8d2f-4f43-9a1e-6d656c766172"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)");
}

/** The values the plug-in saved into the session at its last save: LV2
    plug-ins keep their state in a folder of the session, which the
    processor can read back in-process. */
std::map<juce::String, float> savedLv2Values (const juce::File& sessionFolder, const juce::String& name,
                                              juce::String& error)
{
    std::map<juce::String, float> values;
    auto session = juce::parseXML (sessionFolder.getChildFile (name + ".ardour"));
    juce::File stateFile;
    if (session != nullptr)
        if (auto* routes = session->getChildByName ("Routes"))
            for (auto* route : routes->getChildWithTagNameIterator ("Route"))
                for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
                    if (processor->getStringAttribute ("type") == "lv2")
                        if (auto* lv2 = processor->getChildByName ("lv2"))
                            stateFile = sessionFolder.getChildFile ("plugins")
                                            .getChildFile (processor->getStringAttribute ("id"))
                                            .getChildFile (lv2->getStringAttribute ("state-dir"))
                                            .getChildFile ("state.ttl");

    // The wrapper stores the processor's state as one string property.
    const auto ttl = stateFile.loadFileAsString();
    const auto text =
        ttl.fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock state;
    if (text.isEmpty() || ! state.fromBase64Encoding (text))
    {
        error = "no saved plug-in state in " + stateFile.getFullPathName();
        return values;
    }

    MelvarProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

//==============================================================================
// Comparing an export with the renderer's output.

std::vector<float> monoSamples (const juce::File& file, double& fileRate)
{
    const auto audio = readAudioFile (file, fileRate);
    if (audio.getNumChannels() == 0)
        return {};
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

// Every shift up to more than twice Melvar's latency is tried: an export whose
// latency Ardour left uncompensated, or compensated twice, shows it.
constexpr int maxLag = 4096;

/** The shift (samples, positive when the export is late) at which the
    export's waveform best matches the renderer's, over two notes. */
int waveformOffset (const std::vector<float>& exported, const std::vector<float>& reference)
{
    const auto from = (std::ptrdiff_t) (0.6 * rate), to = (std::ptrdiff_t) (1.1 * rate);
    int best = 0;
    double bestScore = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
            if (i + lag >= 0 && i + lag < (std::ptrdiff_t) exported.size())
                sum += (double) reference[(size_t) i] * exported[(size_t) (i + lag)];
        if (sum > bestScore)
        {
            bestScore = sum;
            best = lag;
        }
    }
    return best;
}

/** The same for the phrase's loudness contour (power over 5 ms). Hard Tune's
    output has no fixed waveform phase: the resynthesised cycles fall where
    the plug-in's analysis happened to be when the phrase began, so two runs
    of the same voice that start at different moments differ in phase. Where
    the notes begin and end does not move. */
int envelopeOffset (const std::vector<float>& exported, const std::vector<float>& reference)
{
    const auto contour = [] (const std::vector<float>& x)
    {
        constexpr size_t window = 240;
        std::vector<double> power (x.size());
        double sum = 0.0, total = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            sum += (double) x[i] * x[i];
            if (i >= window)
                sum -= (double) x[i - window] * x[i - window];
            power[i] = sum;
            total += sum;
        }
        for (auto& p : power)
            p -= total / (double) std::max<size_t> (x.size(), 1);
        return power;
    };
    const auto a = contour (exported), b = contour (reference);
    const auto score = [&] (int lag)
    {
        double sum = 0.0;
        for (std::ptrdiff_t i = 0; i < (std::ptrdiff_t) b.size(); ++i)
            if (i + lag >= 0 && i + lag < (std::ptrdiff_t) a.size())
                sum += b[(size_t) i] * a[(size_t) (i + lag)];
        return sum;
    };
    const auto bestIn = [&] (int from, int to, int step)
    {
        int best = from;
        double bestScore = score (from);
        for (int lag = from + step; lag <= to; lag += step)
            if (const auto s = score (lag); s > bestScore)
            {
                bestScore = s;
                best = lag;
            }
        return best;
    };
    const int coarse = bestIn (-maxLag, maxLag, 16);
    return bestIn (coarse - 16, coarse + 16, 1);
}

/** The readable export, or a failure naming the file. */
std::vector<float> readExport (const juce::File& file, size_t expectedLength)
{
    double fileRate = 0.0;
    auto exported = monoSamples (file, fileRate);
    if (exported.empty())
        ADD_FAILURE() << "no audio in " << file.getFullPathName();
    else
    {
        EXPECT_EQ (fileRate, rate) << file.getFullPathName();
        EXPECT_EQ (exported.size(), expectedLength) << "the export covers the phrase exactly";
        exported.resize (expectedLength, 0.0f);
    }
    return exported;
}

void report (const juce::String& what, const juce::String& figures)
{
    std::cout << "[ Ardour   ] " << what << ": " << figures << std::endl;
}

/** With Mix at 0 Melvar passes the voice on untouched, delayed by the latency
    it reports, which the renderer takes off and Ardour must too: the export
    is then the renderer's output, sample for sample. */
void expectSameToTheSample (const juce::File& file, const std::vector<float>& reference, const juce::String& what)
{
    SCOPED_TRACE (what.toStdString());
    const auto exported = readExport (file, reference.size());
    if (exported.empty())
        return;

    const auto offset = waveformOffset (exported, reference);
    std::vector<float> difference (reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        difference[i] = exported[i] - reference[i];
    const auto differenceDb = 20.0 * std::log10 (std::max (rms (difference), 1.0e-12) / rms (reference));
    report (what, "offset " + juce::String (offset) + " samples, difference " + juce::String (differenceDb, 1) + " dB");

    EXPECT_EQ (offset, 0) << "the export must line up with the renderer's latency-compensated output";
    EXPECT_LT (differenceDb, -90.0);
}

/** Hard Tune: the same notes, pitch and level as the renderer's output, at
    the same moments. */
void expectSoundsTheSame (const juce::File& file, const std::vector<float>& reference, const juce::String& what)
{
    SCOPED_TRACE (what.toStdString());
    const auto exported = readExport (file, reference.size());
    if (exported.empty())
        return;

    const auto offset = envelopeOffset (exported, reference);

    PitchMeasureSettings settings;
    settings.independentHops = true;
    const auto a = measurePitch (exported, rate, settings);
    const auto b = measurePitch (reference, rate, settings);
    std::vector<float> cents;
    size_t referenceVoiced = 0;
    for (size_t i = 0; i < std::min (a.hops.size(), b.hops.size()); ++i)
    {
        referenceVoiced += b.hops[i].voiced ? 1u : 0u;
        if (a.hops[i].voiced && b.hops[i].voiced)
            cents.push_back (std::abs (centsBetween (a.hops[i].hz, b.hops[i].hz)));
    }
    const auto medianCents = median (cents);
    const auto levelDb = 20.0 * std::log10 (rms (exported) / rms (reference));
    report (what, "contour offset " + juce::String (offset) + " samples, pitch " + juce::String (medianCents, 3) +
                      " cents median over " + juce::String ((int) cents.size()) + " hops, level " +
                      juce::String (levelDb, 3) + " dB");

    // The contour of resynthesised cycles moves by up to about one cycle of
    // the voice with their phase; a latency Ardour got wrong would move the
    // phrase by a block (1024) or the whole latency. The exact alignment is
    // checked with Mix at 0, where the waveform is fixed.
    EXPECT_LE (std::abs (offset), 240) << "the export's notes must start and end where the renderer's do";
    EXPECT_GT (cents.size(), referenceVoiced * 9 / 10) << "the export must be voiced where the renderer's output is";
    EXPECT_LT (medianCents, 1.0f);
    EXPECT_LT (std::abs (levelDb), 0.1);
}

//==============================================================================
struct Setting
{
    juce::String id, name;
    float value = 0.0f, normalised = 0.0f;
};

Setting setting (MelvarProcessor& processor, const juce::String& id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    return { id, p->getName (64), value, p->convertTo0to1 (value) };
}

/** The "Hard Tune" preset's values, each with the name hosts show. */
std::vector<Setting> hardTune (MelvarProcessor& processor)
{
    std::vector<Setting> settings;
    if (const auto menuId = mv::presetMenuId ("Hard Tune"); menuId > 0)
        for (const auto& v : mv::presets()[(size_t) (menuId - 1)].values)
            settings.push_back (setting (processor, v.paramId, v.paramValue));
    return settings;
}

struct FormatCase
{
    const char* name; // as session.lua takes it
    const char* bundle;

    // What the host takes and shows: LV2 parameters are properties in the
    // parameter's own units, VST3 parameters are normalised.
    bool normalised;

    // Whether the host's own controls show the values after reopening. For
    // LV2 parameter properties Ardour 7 shows only what it sent itself: after
    // reopening they read 0 while the plug-in has its values from its saved
    // state, so for LV2 that state is read back instead.
    bool hostShowsValues;
};

juce::String hostValue (const FormatCase& format, const Setting& s)
{
    return juce::String (format.normalised ? s.normalised : s.value, 9);
}

#if defined(MELVAR_LV2_BUNDLE) && defined(MELVAR_VST3_BUNDLE)
const FormatCase formats[] = {
    { "LV2", MELVAR_LV2_BUNDLE, false, false },
    { "VST3", MELVAR_VST3_BUNDLE, true, true },
};
#endif

/** Where a run's files go; kept for a look when the test failed. */
class Workspace
{
public:
    Workspace() { folder.createDirectory(); }

    ~Workspace()
    {
        if (::testing::Test::HasFailure())
            std::cout << "[ Ardour   ] sessions, exports and logs kept in " << folder.getFullPathName() << std::endl;
        else
            folder.deleteRecursively();
    }

    juce::File folder { juce::File::createTempFile ("melvar-ardour") };
};

#if defined(MELVAR_LV2_BUNDLE) && defined(MELVAR_VST3_BUNDLE)
/** The whole session for one format: Hard Tune set through the parameters
    (with Live on too when asked), exported with Mix at 0 and as the preset
    has it, saved, reopened, shown and exported again. */
void hardTuneInArdour (const FormatCase& format, bool live)
{
    // Run only when asked for: it needs Ardour, a large install, and takes
    // half a minute a format. Asked for, a missing Ardour fails.
    const auto* asked = std::getenv ("MELVAR_ARDOUR_TESTS");
    if (asked == nullptr || juce::String (asked) != "1")
        GTEST_SKIP() << "the Ardour tests run with MELVAR_ARDOUR_TESTS=1 (and Ardour: scripts/setup --with-ardour)";

    const auto ardour = findArdour();
    if (ardour.missing.isNotEmpty())
        FAIL() << ardour.missing.toStdString() << ": install Ardour with scripts/setup --with-ardour";

    const Workspace workspace;
    const auto& folder = workspace.folder;
    const auto script =
        juce::File (MELVAR_SOURCE_DIR).getChildFile ("tests/hosting/ardour/session.lua").getFullPathName();

    // The phrase, and the renderer's output for it with the same settings.
    const auto made = runRenderer (folder, {});
    ASSERT_EQ (made.exitCode, 0) << made.err;
    const auto input = folder.getChildFile ("demo-in.wav");
    double inputRate = 0.0;
    const auto length = monoSamples (input, inputRate).size();
    ASSERT_EQ (inputRate, rate);
    ASSERT_GT (length, 0u);

    MelvarProcessor processor; // for the parameters' names and ranges
    auto hard = hardTune (processor);
    ASSERT_FALSE (hard.empty());
    if (live)
        hard.push_back (setting (processor, "live", 1.0f));
    // What Ardour must have from the plug-in once the settings are in: Live
    // reads 1.5 ms behind the input; without it "Wide" looks two periods of
    // 55 Hz and 128 samples ahead.
    const int latency = live ? 72 : 1874;
    const auto label = juce::String (format.name) + (live ? ", Live" : "");
    const auto mixOff = setting (processor, "mix", 0.0f), mixOn = setting (processor, "mix", 100.0f);

    const auto render = [&] (const juce::String& out, const std::vector<Setting>& settings)
    {
        juce::StringArray args { input.getFullPathName(), out, "--float" };
        for (const auto& s : settings)
            args.addArray ({ "--set", s.id + "=" + juce::String (s.value) });
        const auto run = runRenderer (folder, args);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        double referenceRate = 0.0;
        auto samples = monoSamples (folder.getChildFile (out), referenceRate);
        EXPECT_EQ (samples.size(), length);
        return samples;
    };
    const auto referenceWet = render ("reference-hard-tune.wav", hard);
    auto drySettings = hard;
    drySettings.push_back (mixOff);
    const auto referenceDry = render ("reference-mix-0.wav", drySettings);
    ASSERT_FALSE (::testing::Test::HasFailure());

    // Ardour with a configuration of its own: it finds Melvar only where the
    // build put it, and the VST3 bundle only once its scanner has indexed it.
    const auto config = folder.getChildFile ("config"), cache = folder.getChildFile ("cache");
    writeExportPreset (config);
    const std::map<juce::String, juce::String> environment {
        { "XDG_CONFIG_HOME", config.getFullPathName() },
        { "XDG_CACHE_HOME", cache.getFullPathName() },
        { "LV2_PATH", juce::File (MELVAR_LV2_BUNDLE).getParentDirectory().getFullPathName() },
        { "VST3_PATH", juce::File (MELVAR_VST3_BUNDLE).getParentDirectory().getFullPathName() },
        { "LD_LIBRARY_PATH", ardour.libraries.getFullPathName() },
        // JUCE's plug-ins open an X display as they load, :0 when none is
        // named. An X server there that goes away (the standalone smoke
        // test's, say) makes Xlib end the whole host mid-session. Ardour runs
        // headless here: it is given a display that isn't there.
        { "DISPLAY", ":59999" },
    };
    // Ardour 7.3's session tool corrupts its own heap in one step in three
    // or more on a machine of two cores, and dies of it (SIGSEGV or SIGABRT,
    // "free(): invalid size", "double free or corruption"): in the export
    // graph's reset on the engine's thread, in the next export's setup, in
    // the save after it, even in the first export's setup, before any export
    // has run. It does so just as often with no plug-in in the session (the
    // bare track and two exports: 7 deaths in 20 steps; with Melvar 12 in 30),
    // and pinning it to one core changes nothing (6 in 20). Under valgrind,
    // whose core lets one thread run at a time and switches between them only
    // at points of its own, it never died: 0 in 20 with the tool that only
    // runs the code (about four times slower), none under memcheck, which
    // found no invalid access in Ardour or in Melvar. Ardour's tools are
    // therefore run under valgrind's "none" tool. A step that Ardour still
    // ends with a signal is taken again, from the session as it was before
    // the step, at most four more times; a step that fails any other way, or
    // hangs, fails the test at once.
    const auto step = [&] (const juce::StringArray& command, int timeoutSeconds, const juce::String& logName,
                           const juce::File& session = {}) -> std::optional<juce::String>
    {
        const auto before = folder.getChildFile (logName + "-before");
        if (session.isDirectory())
            session.copyDirectoryTo (before);
        for (int attempt = 1;; ++attempt)
        {
            const auto log = folder.getChildFile (logName + ".log");
            juce::StringArray serialised { ardour.valgrind.getFullPathName(), "--tool=none", "--trace-children=yes",
                                           "-q" };
            serialised.addArray (command);
            const auto run = runTool (serialised, environment, timeoutSeconds, log);
            if (run.exitCode == 0)
            {
                before.deleteRecursively();
                return run.output;
            }
            if (run.signal == 0 || attempt == 5)
            {
                ADD_FAILURE() << describe (command, run);
                return std::nullopt;
            }
            report (logName, "Ardour was ended by signal " + juce::String (run.signal) + ", taken again (log kept as " +
                                 logName + "-ended-" + juce::String (attempt) + ".log)");
            log.moveFileTo (folder.getChildFile (logName + "-ended-" + juce::String (attempt) + ".log"));
            if (session != juce::File())
            {
                session.deleteRecursively();
                if (before.isDirectory())
                    before.copyDirectoryTo (session);
            }
        }
    };
    if (juce::String (format.name) == "VST3")
    {
        ASSERT_TRUE (step ({ ardour.vst3Scanner.getFullPathName(), "-q", format.bundle }, 60, "vst3-scan"));
    }

    {
        // Ardour names the session's media folder after the session's folder;
        // both are given this one name.
        const auto name = "melvar-" + juce::String (format.name).toLowerCase() + (live ? "-live" : "");
        const auto session = folder.getChildFile (name);

        // Short options only: this tool's long ones crash it in Ardour 7.3.
        if (! step ({ ardour.newSession.getFullPathName(), "-m", "1", "-s", "48000", session.getFullPathName(), name },
                    60, name + "-new", session) ||
            ! step ({ ardour.lua.getFullPathName(), script, "track", session.getFullPathName(), name }, 120,
                    name + "-track", session))
            return;
        if (const auto problem = placeVoice (session, name, input, (juce::int64) length); problem.isNotEmpty())
        {
            ADD_FAILURE() << problem;
            return;
        }

        // Hard Tune set through the parameters, exported once with Mix at 0
        // and once as the preset has it; then saved.
        const auto dry = folder.getChildFile (name + "-mix-0.wav"), wet = folder.getChildFile (name + "-hard-tune.wav");
        juce::StringArray insert { ardour.lua.getFullPathName(), script, "insert",
                                   session.getFullPathName(),    name,   format.name,
                                   juce::String (length) };
        for (const auto& s : hard)
            insert.add ("set:" + s.name + "=" + hostValue (format, s));
        insert.add ("latency:");
        insert.addArray ({ "set:" + mixOff.name + "=" + hostValue (format, mixOff), "export:" + dry.getFullPathName(),
                           "set:" + mixOn.name + "=" + hostValue (format, mixOn), "export:" + wet.getFullPathName() });
        const auto inserted = step (insert, 180, name + "-insert", session);
        if (! inserted)
            return;
        // The latency Ardour had as the plug-in went in, then with the settings.
        int latencyWithSettings = -1;
        for (const auto& line : juce::StringArray::fromLines (*inserted))
            if (line.startsWith ("latency\t") || line.startsWith ("block\t"))
            {
                report (label, line.replace ("\t", " ") + " samples");
                if (line.startsWith ("latency\t"))
                    latencyWithSettings = line.fromFirstOccurrenceOf ("\t", false, false).getIntValue();
            }
        EXPECT_EQ (latencyWithSettings, latency) << "the latency Ardour has from the plug-in with the settings in";

        // Reopened: what the host shows, and the sound once more.
        auto kept = hard;
        kept.push_back (mixOn);
        const auto again = folder.getChildFile (name + "-reopened.wav");
        juce::StringArray reopen { ardour.lua.getFullPathName(), script, "reopen",
                                   session.getFullPathName(),    name,   juce::String (length) };
        for (const auto& s : kept)
            reopen.add ("show:" + s.name);
        reopen.addArray ({ "export:" + again.getFullPathName(), "latency:" });
        const auto reopened = step (reopen, 120, name + "-reopen", session);
        if (! reopened)
            return;
        for (const auto& line : juce::StringArray::fromLines (*reopened))
            if (line.startsWith ("latency\t"))
            {
                report (label, "after reopening, " + line.replace ("\t", " ") + " samples");
                EXPECT_EQ (line.fromFirstOccurrenceOf ("\t", false, false).getIntValue(), latency)
                    << "the latency Ardour has from the reopened plug-in";
            }

        const auto what = label + ", Hard Tune";
        expectSameToTheSample (dry, referenceDry, what + " with Mix at 0");
        expectSoundsTheSame (wet, referenceWet, what);
        expectSoundsTheSame (again, referenceWet, what + " after reopening");

        if (format.hostShowsValues)
        {
            std::map<juce::String, float> shown;
            for (const auto& line : juce::StringArray::fromLines (*reopened))
                if (const auto f = juce::StringArray::fromTokens (line, "\t", ""); f.size() == 3 && f[0] == "value")
                    shown[f[1]] = f[2].getFloatValue();
            for (const auto& s : kept)
                if (shown.count (s.name) == 0)
                    ADD_FAILURE() << s.name << " not shown after reopening:\n" << *reopened;
                else
                    EXPECT_NEAR (shown[s.name], format.normalised ? s.normalised : s.value, 1.0e-4) << s.name;
        }
        else
        {
            juce::String error;
            const auto saved = savedLv2Values (session, name, error);
            if (error.isNotEmpty())
                ADD_FAILURE() << error;
            else
                for (const auto& s : kept)
                    EXPECT_NEAR (saved.at (s.id), s.value, 1.0e-3) << s.name;
        }
    }
}
#endif

/** Why this build can't run the Ardour test; empty when it can. */
const char* unsupportedBuild()
{
#if defined(MELVAR_SANITIZED)
    return "a sanitizer build: plug-ins built with sanitizers cannot load into Ardour";
#elif ! defined(MELVAR_LV2_BUNDLE) || ! defined(MELVAR_VST3_BUNDLE)
    return "this build makes no LV2 and VST3 bundles for Ardour (only the build against the installed JUCE does)";
#else
    return "";
#endif
}

} // namespace

TEST (Ardour, Lv2HardTuneOnAVoiceTrackExportsAsTheRendererHearsItAndComesBackWhenReopened)
{
    if (*unsupportedBuild() != 0)
        GTEST_SKIP() << unsupportedBuild();
#if defined(MELVAR_LV2_BUNDLE) && defined(MELVAR_VST3_BUNDLE)
    hardTuneInArdour (formats[0], false);
#endif
}

TEST (Ardour, Vst3HardTuneOnAVoiceTrackExportsAsTheRendererHearsItAndComesBackWhenReopened)
{
    if (*unsupportedBuild() != 0)
        GTEST_SKIP() << unsupportedBuild();
#if defined(MELVAR_LV2_BUNDLE) && defined(MELVAR_VST3_BUNDLE)
    hardTuneInArdour (formats[1], false);
#endif
}

// Live on as well: Ardour must take the plug-in's latency of 1.5 ms, so that
// the export lines up with the renderer's output as it does without Live.
TEST (Ardour, Lv2LiveHardTuneOnAVoiceTrackReportsItsLatencyAndExportsAsTheRendererHearsIt)
{
    if (*unsupportedBuild() != 0)
        GTEST_SKIP() << unsupportedBuild();
#if defined(MELVAR_LV2_BUNDLE) && defined(MELVAR_VST3_BUNDLE)
    hardTuneInArdour (formats[0], true);
#endif
}

TEST (Ardour, Vst3LiveHardTuneOnAVoiceTrackReportsItsLatencyAndExportsAsTheRendererHearsIt)
{
    if (*unsupportedBuild() != 0)
        GTEST_SKIP() << unsupportedBuild();
#if defined(MELVAR_LV2_BUNDLE) && defined(MELVAR_VST3_BUNDLE)
    hardTuneInArdour (formats[1], true);
#endif
}
