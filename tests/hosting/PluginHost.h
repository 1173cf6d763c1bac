#pragma once

// A small plug-in host on JUCE's own hosting, for driving the built bundles
// from outside the process the way a user's host does. Every failure comes
// back as text that names what failed (the bundle, the parameter, the layout),
// and nothing here waits without a deadline.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace hosting
{

enum class Format
{
    vst3,
    lv2
};

const char* formatName (Format format);

/** The bundle in the build tree, as users install it. */
juce::File builtBundle (Format format);

/** The bundle where the Debian package installs it: /usr/lib/vst3 and /usr/lib/lv2. */
juce::File installedBundle (Format format);

/** Whether this run has an X display of its own (HostMain starts one on Xvfb
    for the tests that open editors), so editors can be shown. */
bool haveDisplay();

/** Deletes a hosted plug-in only after the host's message thread has handled
    what the plug-in posted to it. JUCE 7's VST3 host keeps a plain pointer to
    the instance in its handler for the plug-in's restart requests (latency
    changes among them), and a request still queued when the instance goes
    would be delivered to a deleted object. */
struct UnloadAfterMessages
{
    void operator() (juce::AudioPluginInstance* plugin) const;
};

using HostedPlugin = std::unique_ptr<juce::AudioPluginInstance, UnloadAfterMessages>;

struct Loaded
{
    HostedPlugin instance;
    juce::String error; // names the bundle; empty on success
};

/** Finds the plug-in in a bundle and creates it, prepared for the rate and
    largest block. An LV2 bundle is found by its URI after loading the bundle
    folder; a bundle that holds no plug-in, or one that will not load, comes
    back as an error naming it. */
Loaded load (Format format, const juce::File& bundle, double sampleRate, int maxBlockSize);

/** The hosted parameter a user sees under this name, or nullptr with an error
    naming it and the plug-in. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name,
                                              juce::String& error);

/** Sets a parameter through the host from the text a user types. Fails with a
    message naming the parameter when the text is not shown back afterwards. */
bool setByText (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text,
                juce::String& error);

juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);
juce::String describe (const juce::AudioProcessor::BusesLayout& layout);

/** Switches the hosted plug-in to a layout and prepares it again; an error names
    the layout when the plug-in refuses it. */
bool applyLayout (juce::AudioPluginInstance& plugin, const juce::AudioProcessor::BusesLayout& layout, double sampleRate,
                  int maxBlockSize, juce::String& error);

struct MidiEvent
{
    int sample = 0;
    std::vector<int> bytes;

    bool operator== (const MidiEvent& other) const { return sample == other.sample && bytes == other.bytes; }
};

/** Runs planar audio through the hosted plug-in in place, in blocks of the
    given sizes (cycled), sending the MIDI events due in each block and
    collecting the MIDI that comes back. */
std::vector<MidiEvent> process (juce::AudioPluginInstance& plugin, std::vector<std::vector<float>>& channels,
                                const std::vector<int>& blockSizes, const std::vector<MidiEvent>& midiIn = {});

/** Lets the host's message thread work until the condition holds or the time is up. */
bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

struct ProgramRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
    bool timedOut = false;
};

/** Runs a program (no shell) with a deadline; a program still running at the
    deadline is killed and reported as timed out. */
ProgramRun runProgram (const juce::StringArray& command, int timeoutMs);

/** While alive, ends the whole test program with a message naming the task if
    the task is still running after the given time: a plug-in that hangs in
    the host must fail the run, never stall it. */
class Deadline
{
public:
    Deadline (juce::String task, int seconds);
    ~Deadline();

private:
    int id;
};

} // namespace hosting
