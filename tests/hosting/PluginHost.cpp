/*
 * Loads a plug-in bundle through JUCE's host classes, drives the instance with parameters, bus
 * layouts, audio and MIDI, and runs outside programs with a time limit. load() hands back a
 * HostedPlugin; the other functions borrow it by reference, and its deleter lets queued messages
 * drain before the instance is deleted. Failures travel as text in an error or output string,
 * except a task that outlasts its Deadline, which ends the process. Deadlines share one watchdog
 * thread and its mutex-guarded task list. The deleter and other waits that pump messages go
 * through runMessagesUntil, so they belong on JUCE's message thread.
 */
#include "PluginHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; runProgram passes it on so that the child inherits
// the environment.
extern char** environ;

namespace hosting
{

namespace
{
using Clock = std::chrono::steady_clock;

/** One thread that watches every open Deadline and ends the program, naming
    the task, when one runs over. */
class Watchdog
{
public:
    // Built on first use, which starts the thread, and destroyed at normal program exit, which
    // joins it.
    static Watchdog& instance()
    {
        static Watchdog watchdog;
        return watchdog;
    }

    int arm (juce::String task, int seconds)
    {
        std::lock_guard<std::mutex> lock (mutex);
        const int id = nextId++;
        // Ids count upwards and are not reused, so two open tasks with the same text stay separate
        // entries and each disarm removes just its own.
        tasks[id] = { std::move (task), seconds, Clock::now() + std::chrono::seconds (seconds) };
        return id;
    }

    // Takes the mutex that watch() holds while it scans, so once this returns the task can no
    // longer be reported.
    void disarm (int id)
    {
        std::lock_guard<std::mutex> lock (mutex);
        tasks.erase (id);
    }

    ~Watchdog()
    {
        {
            // The lock must be released before the join: watch() has to take the mutex again to
            // leave its wait and see quit, so joining with it held would deadlock.
            std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    struct Task
    {
        juce::String what;
        int seconds = 0;
        Clock::time_point due;
    };

    Watchdog()
        : thread ([this] { watch(); })
    {
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! quit)
        {
            // Waiting releases the mutex, which lets arm and disarm in. There is no predicate: a
            // timeout or any wake-up just leads to another scan. Since arm does not notify, a new
            // task is noticed at the next pass, and an overrun is reported roughly 100 ms late at
            // worst.
            wake.wait_for (lock, std::chrono::milliseconds (100));
            const auto now = Clock::now();
            for (const auto& [id, task] : tasks)
            {
                if (now < task.due)
                    continue;
                std::fprintf (stderr, "\nmelvar-host-tests: gave up after %d s: %s\n", task.seconds,
                              task.what.toRawUTF8());
                std::fflush (stderr);
                // Leaves without running static destructors: the watchdog's own would join this
                // very thread, and the stuck task could hold up others. Hence the explicit flush
                // before it.
                std::_Exit (2);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, Task> tasks;
    int nextId = 0;
    bool quit = false;
    // Declared last because members are initialised in this order, and watch() uses the mutex, the
    // map and quit as soon as the thread starts.
    std::thread thread;
};

std::unique_ptr<juce::AudioPluginFormat> makeFormat (Format format)
{
    if (format == Format::vst3)
        return std::make_unique<juce::VST3PluginFormat>();
    return std::make_unique<juce::LV2PluginFormat>();
}

juce::String pluginTitle (juce::AudioPluginInstance& plugin)
{
    return "the hosted " + plugin.getPluginDescription().pluginFormatName + " plug-in \"" + plugin.getName() + "\"";
}

/** The plug-in URIs a bundle's manifest.ttl declares: each subject written
    as "<URI> a lv2:Plugin", the form JUCE's writer uses. */
juce::StringArray declaredLv2Plugins (const juce::File& bundle)
{
    juce::StringArray uris;
    auto text = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    // A plain text scan, not a Turtle parser: each "<" is tried as the start of a subject. A
    // missing or empty manifest gives no match and so an empty list.
    for (int at = text.indexOf ("<"); at >= 0; at = text.indexOf (at + 1, "<"))
    {
        const int end = text.indexOf (at, ">");
        if (end < 0)
            break;
        // Trimming lets spaces or a line break stand between the URI and its type.
        const auto rest = text.substring (end + 1).trimStart();
        if (rest.startsWith ("a lv2:Plugin") || rest.startsWith ("a <http://lv2plug.in/ns/lv2core#Plugin>"))
            uris.add (text.substring (at + 1, end));
    }
    return uris;
}

juce::String channelSetName (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "none";
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    return set.getDescription();
}
} // namespace

Deadline::Deadline (juce::String task, int seconds)
    : id (Watchdog::instance().arm (std::move (task), seconds))
{
}

Deadline::~Deadline()
{
    Watchdog::instance().disarm (id);
}

void UnloadAfterMessages::operator() (juce::AudioPluginInstance* plugin) const
{
    if (plugin == nullptr)
        return;

    // Each request the host handles reaches the instance's listeners; the
    // plug-in posts them from its own thread, so wait until they have stopped
    // coming for a while.
    struct Requests : juce::AudioProcessorListener
    {
        // Starts at the current time, so the quiet period is waited out even if no request
        // arrives. Atomic because a notification may come from another thread.
        std::atomic<juce::uint32> last { juce::Time::getMillisecondCounter() };
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
            last = juce::Time::getMillisecondCounter();
        }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    } requests;

    plugin->addListener (&requests);
    // Called with the listener already attached, so that changes set off by the release also
    // restart the quiet period.
    plugin->releaseResources();
    constexpr juce::uint32 quietMs = 100;
    // With the last request at 1000 ms and another at 1060, the wait ends at 1161 at the earliest.
    // The unsigned subtraction stays right when the counter wraps. After 2000 ms the instance is
    // deleted even if requests still come.
    runMessagesUntil ([&] { return juce::Time::getMillisecondCounter() - requests.last.load() > quietMs; }, 2000);
    // The listener lives on this stack frame, so it must be detached before the function ends.
    plugin->removeListener (&requests);
    delete plugin;
}

const char* formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

juce::File builtBundle (Format format)
{
    return juce::File (format == Format::vst3 ? MELVAR_VST3_BUNDLE : MELVAR_LV2_BUNDLE);
}

juce::File installedBundle (Format format)
{
    return juce::File (format == Format::vst3 ? "/usr/lib/vst3/Melvar.vst3" : "/usr/lib/lv2/Melvar.lv2");
}

bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    // DISPLAY alone may be the user's own desktop, so the second variable must be set too; only
    // its presence counts, not its value.
    return display != nullptr && std::getenv ("MELVAR_HOST_XVFB") != nullptr;
}

Loaded load (Format format, const juce::File& bundle, double sampleRate, int maxBlockSize)
{
    const juce::String what = juce::String (formatName (format)) + " bundle " + bundle.getFullPathName();
    // Lives until load returns, so the 60 seconds cover the search, the creation and prepareToPlay
    // together.
    Deadline deadline ("loading the " + what, 60);

    if (! bundle.isDirectory())
        return { {}, "there is no " + what };

    auto pluginFormat = makeFormat (format);
    juce::OwnedArray<juce::PluginDescription> found;

    if (format == Format::vst3)
    {
        pluginFormat->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else
    {
        // LV2 plug-ins are found by URI once their bundle is loaded: the URIs
        // its manifest declares. The host has already read the folders where
        // plug-ins are installed; a bundle elsewhere that declares a URI found
        // there is a second copy, and the host would run the first one.
        const auto before = pluginFormat->searchPathsForPlugins ({}, false, false);
        // Has to come after the first search: once this folder is read, a URI known from an
        // installed copy could not be told from one this bundle brought in.
        const auto after = pluginFormat->searchPathsForPlugins (
            juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        const auto folder = bundle.getParentDirectory();
        const auto installedFolders = pluginFormat->getDefaultLocationsToSearch();
        bool installed = false;
        // A bundle directly inside a default folder is expected to be known already, so for it a
        // URI in the first list is no sign of a second copy.
        for (int i = 0; i < installedFolders.getNumPaths(); ++i)
            installed = installed || installedFolders[i] == folder;
        for (const auto& uri : declaredLv2Plugins (bundle))
        {
            if (before.contains (uri) && ! installed)
                return { {},
                         "the " + what + " declares " + uri + ", which a bundle installed in " +
                             installedFolders.toString() + " declares too; a host sees two copies with one URI" };
            // A declared URI the host did not pick up is passed over; if none is left, the empty
            // check below reports it.
            if (after.contains (uri))
                pluginFormat->findAllTypesForFile (found, uri);
        }
    }

    if (found.isEmpty())
        return { {}, "no plug-in could be found in the " + what };
    if (found.size() > 1)
        return { {}, "the " + what + " holds " + juce::String (found.size()) + " plug-ins where one was expected" };

    juce::String error;
    // The format returns a unique_ptr with the default deleter, so ownership is released and taken
    // over by the type that drains messages before deleting.
    HostedPlugin instance (
        pluginFormat->createInstanceFromDescription (*found[0], sampleRate, maxBlockSize, error).release());
    if (instance == nullptr)
        return { {},
                 "the plug-in in the " + what + " failed to load: " + (error.isEmpty() ? "no reason given" : error) };

    instance->prepareToPlay (sampleRate, maxBlockSize);
    return { std::move (instance), {} };
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name,
                                              juce::String& error)
{
    // The match is exact, case included, and the first of several equal names wins. On success the
    // error string is left as it was.
    for (auto* p : plugin.getParameters())
        if (p->getName (1024) == name)
            return p;

    juce::StringArray names;
    for (auto* p : plugin.getParameters())
        names.add (p->getName (1024));
    error = pluginTitle (plugin) + " has no parameter \"" + name + "\" (it has: " + names.joinIntoString (", ") + ")";
    return nullptr;
}

bool setByText (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text,
                juce::String& error)
{
    auto* p = findParameter (plugin, name, error);
    if (p == nullptr)
        return false;

    // The plug-in's own conversion turns the text into a normalised value; reading it back below
    // shows whether the plug-in really took it.
    p->setValueNotifyingHost (p->getValueForText (text));

    const auto shown = p->getText (p->getValue(), 1024);
    // Plain numbers may differ in form: "3" shown as "3.0" passes because both parse to 3. With a
    // unit in either text the strings must match exactly, and a value limited to another number
    // fails.
    const bool bothNumbers = shown.containsOnly ("-0123456789.") && text.containsOnly ("-0123456789.");
    if (shown == text || (bothNumbers && shown.getFloatValue() == text.getFloatValue()))
        return true;

    error = pluginTitle (plugin) + " shows \"" + shown + "\" for parameter \"" + name + "\" after it was set to \"" +
            text + "\"";
    return false;
}

juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

juce::String describe (const juce::AudioProcessor::BusesLayout& layout)
{
    return channelSetName (layout.getMainInputChannelSet()) + " in, " +
           channelSetName (layout.getMainOutputChannelSet()) + " out";
}

bool applyLayout (juce::AudioPluginInstance& plugin, const juce::AudioProcessor::BusesLayout& layout, double sampleRate,
                  int maxBlockSize, juce::String& error)
{
    // JUCE expects a processor to be released while its buses change.
    plugin.releaseResources();
    // A plug-in may report success yet settle on something else, so the layout is read back as
    // well.
    const bool accepted = plugin.setBusesLayout (layout) && plugin.getBusesLayout() == layout;
    // Runs after a refusal too, so the plug-in can go on processing in whatever layout it now has.
    plugin.prepareToPlay (sampleRate, maxBlockSize);

    if (! accepted)
        error = pluginTitle (plugin) + " refused the layout " + describe (layout);
    return accepted;
}

// Needs at least one block size, all of them positive, and channels as long as the first. With no
// channels or no samples, processBlock is not called and the result is empty.
std::vector<MidiEvent> process (juce::AudioPluginInstance& plugin, std::vector<std::vector<float>>& channels,
                                const std::vector<int>& blockSizes, const std::vector<MidiEvent>& midiIn)
{
    const int length = channels.empty() ? 0 : (int) channels[0].size();
    // JUCE passes input and output in one buffer, so it needs the larger count: one input and two
    // outputs give a width of 2.
    const int width = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1);
    const int largest = *std::max_element (blockSizes.begin(), blockSizes.end());
    juce::AudioBuffer<float> buffer (width, largest);
    juce::MidiBuffer midi;
    std::vector<MidiEvent> midiOut;

    size_t which = 0;
    for (int start = 0; start < length;)
    {
        // The last block is cut to what remains: 1000 samples with sizes 512 and 100 run as 512,
        // 100 and 388.
        const int n = std::min (blockSizes[which++ % blockSizes.size()], length - start);
        // The buffer was allocated for the largest block, so with the final argument true resizing
        // reuses that memory.
        buffer.setSize (width, n, false, false, true);
        // Channels the caller did not supply get silence instead of the previous block's output.
        buffer.clear();
        for (int c = 0; c < (int) channels.size() && c < width; ++c)
            buffer.copyFrom (c, 0, channels[(size_t) c].data() + start, n);

        midi.clear();
        // The half-open range gives an event on a block boundary to the later block only. Sample
        // 600 in the block covering 512 to 611 is sent at offset 88; events outside the audio are
        // never sent.
        for (const auto& e : midiIn)
            if (e.sample >= start && e.sample < start + n)
            {
                std::vector<juce::uint8> bytes (e.bytes.begin(), e.bytes.end());
                midi.addEvent (bytes.data(), (int) bytes.size(), e.sample - start);
            }

        plugin.processBlock (buffer, midi);

        for (int c = 0; c < (int) channels.size() && c < width; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, channels[(size_t) c].data() + start);

        // Whatever the buffer holds after the call counts as output. Offsets become positions in
        // the whole run again: 88 in the block starting at 512 is 600.
        for (const auto event : midi)
            midiOut.push_back (
                { start + event.samplePosition, std::vector<int> (event.data, event.data + event.numBytes) });

        start += n;
    }
    return midiOut;
}

bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        // The condition gets one last look when time is up. It can thus run twice in a row, which
        // matters if it has side effects; one that stays false makes this a plain timed wait.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        // Short slices keep messages flowing while the condition is checked again about every 5
        // ms.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

ProgramRun runProgram (const juce::StringArray& command, int timeoutMs)
{
    ProgramRun run;
    // Output goes to a file, not a pipe, so a talkative child cannot block on a full pipe while
    // this side only waits.
    juce::TemporaryFile capture;

    std::vector<std::string> storage;
    for (const auto& a : command)
        storage.push_back (a.toStdString());
    // Pointers are taken only once storage is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto capturePath = capture.getFile().getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in order: stdout is opened first, then stderr duplicates it, so both share
    // one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    // A program that reads stdin gets end of file at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawnp returns the error number itself. With no child to wait for, the result keeps
    // exit code -1 and timedOut false.
    if (spawned != 0)
    {
        run.output = "could not start " + command[0];
        return run;
    }

    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    int status = 0;
    for (;;)
    {
        const auto done = waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (Clock::now() >= end)
        {
            // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows returns
            // and reaps the child, leaving no zombie.
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    run.output = capture.getFile().loadFileAsString();
    // A normal exit gives its own code; death by a signal gives 128 plus its number, as shells do,
    // so signal 11 becomes 139. A timeout leaves -1.
    if (run.timedOut)
        run.output << "\n(" << command[0] << " was stopped after " << timeoutMs << " ms)";
    else
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return run;
}

} // namespace hosting
