// melvar-render: runs audio files through Melvar offline, exactly as a host
// would, and writes the result. With no arguments it renders a built-in demo.

#include "AudioFiles.h"
#include "Compat.h"
#include "dsp/FftwWisdom.h"
#include "MidiFiles.h"
#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "RenderAnalysis.h"
#include "Presets.h"
#include "SyntheticVoice.h"
#include "StateBlob.h"
#include "WriteBeside.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{

constexpr int defaultBlockSize = 512;
constexpr int maxBlockSize = 65536;

const char* const usage =
    "usage: melvar-render IN OUT [options]\n"
    "       melvar-render --list-parameters\n"
    "       melvar-render --list-presets\n"
    "       melvar-render [--state FILE] [--preset NAME] [--set ID=VALUE ...] --save-state FILE\n"
    "       melvar-render            (renders the built-in demo to demo-in.wav and demo-out.wav)\n"
    "       melvar-render [IN OUT] [options] --editor-snapshot FILE.png\n"
    "\n"
    "options:\n"
    "  --set ID=VALUE    set a parameter: real units for numbers, item name or index\n"
    "                    for choices, on/off/true/false/1/0 for switches (repeatable)\n"
    "  --block N         process in blocks of N samples (1 to 65536, default 512)\n"
    "  --float           write 32-bit float WAV instead of 24-bit\n"
    "  --keep-latency    write the raw output, without compensating the latency\n"
    "  --midi IN.mid     play a standard MIDI file into the effect, all tracks merged,\n"
    "                    each event at its sample position (the file's tempo map applies)\n"
    "  --midi-out OUT.mid  write the MIDI the effect sends as a standard MIDI file, each\n"
    "                    event at the start time of the block that sent it\n"
    "  --state FILE      start from a saved state: a file saved by the standalone app or a\n"
    "                    host, or the standalone app's settings file (its last session)\n"
    "  --preset NAME     apply a factory preset (see --list-presets) on top of the state\n"
    "  --save-state FILE write the state of the settings used; with no IN and OUT, only that\n"
    "  --pitch-csv FILE  write what the detector heard, one CSV row per analysis hop\n"
    "  --report          print each sung note (a voiced stretch on one target, 40 ms or\n"
    "                    longer) with its start, its target and how far the input and the\n"
    "                    output are from it, measured on the audio\n"
    "  --editor-snapshot FILE.png\n"
    "                    after rendering (the demo when no IN and OUT are given), draw the\n"
    "                    editor as it would look now into a 1040 x 846 PNG\n"
    "\n"
    "Settings are layered in this order: --state, then --preset, then each --set.\n";

// What went wrong, in words for the user. Functions return it as a std::optional, where an empty
// one means success, and run hands a filled one to fail.
struct Failure
{
    juce::String message;
};

// One --set option, split at its first equals sign but still text. It can only be interpreted in
// applySetting, where the processor's parameters are at hand to say what kind of value the ID
// takes.
struct Setting
{
    juce::String id, value;
};

// The parsed command line. A default-constructed juce::File means the option was not given, and
// run tests for exactly that. In demo mode input and output start unset as well, and run fills
// them in.
struct Options
{
    juce::File input, output;
    juce::File midiInput, midiOutput; // unset unless asked for
    juce::File pitchCsv;
    bool report = false;
    std::vector<Setting> settings;
    int blockSize = defaultBlockSize;
    bool floatOutput = false;
    bool keepLatency = false;
    bool listParameters = false;
    bool demo = false;

    // Saved state and presets.
    juce::File stateFile, saveStateFile;
    juce::String presetName;
    bool listPresets = false;

    // A picture of the editor after rendering.
    juce::File editorSnapshot;
};

//==============================================================================
bool parseInteger (const juce::String& text, long long& result)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error has
    // to be wiped first or a good number would be refused.
    errno = 0;
    char* end = nullptr;
    const auto v = std::strtoll (s.toRawUTF8(), &end, 10);
    // The whole text must be used up: for "12x" the end pointer stops at the x and the text is
    // refused. The result is written only after this test, so a failed parse leaves it untouched.
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    result = v;
    return true;
}

// Like parseInteger, but for real numbers: blanks around the text are dropped, anything left over
// after the number is refused, and the result changes only on success.
bool parseNumber (const juce::String& text, double& result)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return false;
    char* end = nullptr;
    const auto v = std::strtod (s.toRawUTF8(), &end);
    // strtod accepts "nan" and "inf" and turns an overflow such as 1e999 into infinity; none of
    // these can be a parameter value, so only finite numbers pass.
    if (end == nullptr || *end != '\0' || ! std::isfinite (v))
        return false;
    result = v;
    return true;
}

// Fills the options from the command line without touching a file or the processor. It stops at
// the first bad argument; otherwise files are collected on the way and their number is judged at
// the end, because how many are needed depends on which options were given.
std::optional<Failure> parseArguments (const juce::StringArray& args, Options& options)
{
    if (args.isEmpty())
    {
        options.demo = true;
        return {};
    }

    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // again as an option. Whatever comes next is taken, even if it starts with dashes:
        // "--preset --float" asks for a preset called "--float". The reference arg still names the
        // option after i has moved.
        auto needValue = [&] (juce::String& value) -> std::optional<Failure>
        {
            if (i + 1 >= args.size())
                return Failure { arg + " needs a value" };
            value = args[++i];
            return {};
        };

        if (arg == "--list-parameters")
            options.listParameters = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--state" || arg == "--save-state" || arg == "--preset")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            // A preset is a name, while the two state options are paths. getChildFile resolves a
            // relative path against the working directory and takes an absolute path as it is.
            if (arg == "--preset")
                options.presetName = value;
            else
                (arg == "--state" ? options.stateFile : options.saveStateFile) =
                    juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--editor-snapshot")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.editorSnapshot = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--float")
            options.floatOutput = true;
        else if (arg == "--keep-latency")
            options.keepLatency = true;
        else if (arg == "--block")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            long long n = 0;
            // The range is tested on the long long, before the cast to int below, so a huge number
            // is refused instead of being cut down to one that looks valid.
            if (! parseInteger (value, n) || n < 1 || n > maxBlockSize)
                return Failure { "--block " + value + ": the block size must be a whole number from 1 to " +
                                 juce::String (maxBlockSize) };
            options.blockSize = (int) n;
        }
        else if (arg == "--report")
            options.report = true;
        else if (arg == "--pitch-csv")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.pitchCsv = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--midi" || arg == "--midi-out")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            (arg == "--midi" ? options.midiInput : options.midiOutput) = file;
        }
        else if (arg == "--set")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            // Needs an equals sign with something before it, so "=5" is refused. An empty value,
            // as in "speed=", gets through here and is left to applySetting.
            if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                return Failure { "--set " + value + ": expected ID=VALUE, for example --set speed=50" };
            // Only the first equals sign separates: "a=b=c" gives the ID "a" and the value "b=c".
            options.settings.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                          value.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (arg == "--help" || arg == "-h")
            return Failure { usage };
        else if (arg.startsWith ("--"))
            return Failure { "unknown option " + arg + "\n" + usage };
        else
            positional.add (arg);
    }

    // The list options need no files, so they return before the positional arguments are counted.
    // Mistakes in the options themselves have already been reported by the loop.
    if (options.listParameters || options.listPresets)
        return {};

    // A snapshot needs something to show: with no file given, the demo.
    if (positional.isEmpty() && options.editorSnapshot != juce::File())
    {
        // This case is tested before the state-only one below, so --editor-snapshot together with
        // --save-state and no files renders the demo, and run then writes both.
        options.demo = true;
        return {};
    }

    // Only a state to write: nothing to render.
    if (positional.isEmpty() && options.saveStateFile != juce::File())
        return {};

    if (positional.size() != 2)
        return Failure { juce::String ("expected an input and an output file\n") + usage };

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.input = cwd.getChildFile (positional[0]);
    options.output = cwd.getChildFile (positional[1]);
    return {};
}

//==============================================================================
juce::String kindOf (const juce::RangedAudioParameter& p)
{
    // The kind is found from the parameter's class. Whatever is neither a choice nor a bool counts
    // as a float, which matches the order of cases in applySetting.
    if (dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
        return "bool";
    return "float";
}

// Prints up to four decimals without trailing zeros: 0.5 goes from "0.5000" to "0.5", and 440 from
// "440.0000" to "440." to "440". The zeros and the point are trimmed in two steps, because
// trimming both at once would eat into the whole number and leave "44".
juce::String formatNumber (float v)
{
    return juce::String (v, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// Prints one line per parameter with tabs between the fields, in the processor's own order. The
// index counts only the parameters that are listed, so it has no gaps when one is skipped for not
// being a RangedAudioParameter.
void listParameters (MelvarProcessor& processor)
{
    int index = 0;
    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (p == nullptr)
            continue;
        const auto& range = p->getNormalisableRange();
        juce::StringArray fields;
        fields.add (juce::String (index++));
        fields.add (p->getParameterID());
        fields.add (p->getName (100));
        fields.add (kindOf (*p));
        fields.add (formatNumber (range.start));
        fields.add (formatNumber (range.end));
        fields.add (formatNumber (range.interval));
        fields.add (formatNumber (range.skew));
        // getDefaultValue is normalised to 0..1, so it is converted to real units to match the
        // start and end printed before it.
        fields.add (formatNumber (range.convertFrom0to1 (p->getDefaultValue())));
        fields.add (p->getLabel());
        // The last field holds a choice's items and is empty for other kinds, so every row has the
        // same number of fields.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            fields.add (choice->choices.joinIntoString ("|"));
        else
            fields.add ({});
        std::cout << fields.joinIntoString ("\t") << "\n";
    }
}

juce::String validIds (MelvarProcessor& processor)
{
    juce::StringArray ids;
    for (auto* base : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
            ids.add (p->getParameterID());
    return ids.joinIntoString (", ");
}

/** Sets one parameter from the text a user typed; says when it had to clamp. */
std::optional<Failure> applySetting (MelvarProcessor& processor, const Setting& setting)
{
    auto* p = processor.parameters.getParameter (setting.id);
    const auto argument = "--set " + setting.id + "=" + setting.value;

    if (p == nullptr)
        return Failure { argument + ": unknown parameter '" + setting.id + "'; valid IDs are " + validIds (processor) };

    const auto& range = p->getNormalisableRange();
    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        // The item name is tried first and must match in upper and lower case. Only when no name
        // fits is the text read as an index, so an item whose name is itself a number wins over
        // the item at that index.
        int index = choice->choices.indexOf (setting.value, false);
        long long n = 0;
        // The bounds are checked on the long long before the cast, so a number beyond int cannot
        // wrap round to a valid index. With three items, "2" picks the last one and "3" is
        // refused.
        if (index < 0 && parseInteger (setting.value, n) && n >= 0 && n < choice->choices.size())
            index = (int) n;
        if (index < 0)
            return Failure { argument + ": '" + setting.value + "' is not an item of " + setting.id +
                             "; valid items are " + choice->choices.joinIntoString (", ") +
                             " (or their index from 0 to " + juce::String (choice->choices.size() - 1) + ")" };
        // A choice parameter's real value is its item index, so it can go through the same
        // conversion as a number at the end.
        value = (float) index;
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
    {
        const auto v = setting.value.toLowerCase();
        if (v == "on" || v == "true" || v == "1")
            value = 1.0f;
        else if (v == "off" || v == "false" || v == "0")
            value = 0.0f;
        else
            return Failure { argument + ": '" + setting.value +
                             "' is not a switch value; use on, off, true, false, 1 or 0" };
    }
    else
    {
        double v = 0.0;
        if (! parseNumber (setting.value, v))
            return Failure { argument + ": '" + setting.value + "' is not a number; " + setting.id +
                             " takes a value from " + formatNumber (range.start) + " to " + formatNumber (range.end) +
                             " " + p->getLabel() };
        value = (float) v;
        // This branch only tells the user; value itself is not changed here. The limiting happens
        // in convertTo0to1 below, which snaps to a legal value first, and the message works out
        // the same result in advance. The run goes on, so an out-of-range number is a warning and
        // not a failure.
        if (value < range.start || value > range.end)
            std::cerr << "melvar-render: " << argument << " is outside " << formatNumber (range.start) << " to "
                      << formatNumber (range.end) << "; clamped to "
                      << formatNumber (range.snapToLegalValue (juce::jlimit (range.start, range.end, value))) << "\n";
    }

    // The three branches above leave value in real units, while the parameter takes 0..1, so the
    // conversion is done here once for every kind.
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    return {};
}

//==============================================================================
class ProgressBar
{
public:
    // The bar shows only when stderr is a terminal and the audio is longer than ten seconds: at
    // 48000 Hz that means more than 480000 samples. Logs and pipes therefore get no bar, and
    // stdout is left to the reports.
    ProgressBar (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples),
          enabled (isatty (STDERR_FILENO) != 0 && totalSamples > (juce::int64) (10.0 * sampleRate))
    {
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;
        // The product is formed in 64 bits, so long files do not overflow it, and jmax keeps an
        // empty total from dividing by zero.
        const int percent = (int) (100 * done / juce::jmax<juce::int64> (total, 1));
        // render calls this after every block, which is far more often than the figure changes;
        // the bar is redrawn only for a new percentage.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        // The carriage return goes back to the start of the line, so each bar overwrites the last.
        // The marks and blanks together fill the width: 50% gives 20 marks and 20 blanks.
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
                  << percent << "%" << std::flush;
    }

    void finish()
    {
        if (enabled)
            std::cerr << "\n";
    }

private:
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};

/** Runs the whole buffer through the processor in host-sized blocks. With
    latency compensation the output replaces the input sample for sample;
    without it, the raw (delayed) output does. */
/** Returns the latency the processor reported. */
int render (MelvarProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate, const Options& options,
            const std::vector<midifile::TimedMidi>& midiIn, std::vector<midifile::TimedMidi>& midiOut)
{
    const int channels = audio.getNumChannels();
    const int length = audio.getNumSamples();

    // Anything but one channel is run as stereo, so the buffer must come with one or two channels.
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    // The order matters: the channel layout, the rate and the largest block size have to be known
    // to the processor before prepareToPlay sets it up for them.
    processor.setBusesLayout (buses);
    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    const auto preparing = juce::Time::getMillisecondCounterHiRes();
    processor.prepareToPlay (sampleRate, options.blockSize);
    const auto preparedSeconds = (juce::Time::getMillisecondCounterHiRes() - preparing) / 1000.0;
    if (preparedSeconds > 1.0)
        std::cout << "melvar-render: preparing the analysis took " << juce::String (preparedSeconds, 1)
                  << " s; FFTW's plans are kept in " << mv::fftwWisdom::location().getFullPathName()
                  << " for the next run" << std::endl;

    // Read after prepareToPlay, once the processor has been set up for this rate. With
    // --keep-latency the local value becomes 0, which leaves the tail empty and skips the shift at
    // the end, but the reported figure is still returned because run needs it to line up the
    // report.
    const int reportedLatency = processor.getLatencySamples();
    const int latency = options.keepLatency ? 0 : reportedLatency;

    // The input is processed in place, followed by enough silence to push
    // the delayed tail out; the output is then everything `latency` samples on.
    juce::AudioBuffer<float> tail (channels, latency);
    // A new AudioBuffer does not zero its memory, so without this the processor would be fed
    // garbage instead of silence.
    tail.clear();

    juce::MidiBuffer midi;
    midifile::Feed feed (midiIn);
    const int total = length + latency;
    ProgressBar progress (total, sampleRate);

    for (int start = 0, end = 0; start < total; start = end)
    {
        // A block never straddles the end of the input, so it lies in one buffer.
        end = juce::jmin (start + options.blockSize, start < length ? length : total);
        const int n = end - start;
        // The block refers to the memory of audio or tail and owns none, so processBlock writes
        // its output straight into them. Tail positions count from the end of the input, hence
        // start - length.
        juce::AudioBuffer<float> block =
            start < length ? juce::AudioBuffer<float> (audio.getArrayOfWritePointers(), channels, start, n)
                           : juce::AudioBuffer<float> (tail.getArrayOfWritePointers(), channels, start - length, n);
        // The same buffer carries MIDI in and out, so what the last block sent must be removed or
        // it would be played back into the effect.
        midi.clear();
        feed.fill (start, n, midi);
        processor.processBlock (block, midi);
        // Whatever the buffer holds after processing is kept as output, stamped with the block's
        // start; an event's offset within the block is dropped. Blocks of the silent tail count
        // too, so a time can lie past the end of the input.
        for (const auto event : midi)
            midiOut.push_back ({ start, event.getMessage() });
        progress.update (end);
    }
    progress.finish();

    // Drops the first latency samples and fills the end from the tail. With length 1000 and
    // latency 100, samples 100 to 999 move to the front and the 100 tail samples follow them. With
    // latency 0 the raw output stays as it is.
    for (int ch = 0; ch < channels && latency > 0; ++ch)
    {
        float* samples = audio.getWritePointer (ch);
        // When the latency exceeds the length, nothing of the buffer is kept: for length 50 and
        // latency 100 the output is samples 50 to 99 of the tail, which is what latency - fromTail
        // points at below.
        const int kept = juce::jmax (length - latency, 0);
        // Source and destination overlap whenever the latency is less than half the length, so
        // this has to be memmove and not memcpy.
        std::memmove (samples, samples + (length - kept), sizeof (float) * (size_t) kept);
        const int fromTail = length - kept;
        std::memcpy (samples + kept, tail.getReadPointer (ch) + (latency - fromTail),
                     sizeof (float) * (size_t) fromTail);
    }
    return reportedLatency;
}

/** The channels' mean, from a start sample on (zeros past the end). */
std::vector<float> monoMix (const juce::AudioBuffer<float>& audio, int from = 0)
{
    // The result is as long as the audio whatever the start, so a shifted output still has the
    // same length as the input it is compared with.
    std::vector<float> mono ((size_t) audio.getNumSamples(), 0.0f);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = from; i < audio.getNumSamples(); ++i)
            mono[(size_t) (i - from)] += audio.getSample (ch, i) / (float) audio.getNumChannels();
    return mono;
}

// Reads the detector's settings back from the processor's parameters, so that the report measures
// the audio with the values this render used, wherever they came from: state, preset or --set.
analysis::PitchMeasureSettings detectorSettings (const MelvarProcessor& processor)
{
    analysis::PitchMeasureSettings s;
    s.range = (int) processor.rawValue ("range");
    s.quality = (int) processor.rawValue ("quality");
    s.clarity = processor.rawValue ("clarity");
    s.gateDb = processor.rawValue ("gate");
    s.octaveLock = processor.rawValue ("octBias");
    return s;
}

//==============================================================================
/** Writes beside the destination first and renames on success, so a failed
    write never leaves a half-written file under the requested name. */
std::optional<Failure> writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                                   bool asFloat)
{
    const auto name = "'" + file.getFullPathName() + "'";
    const auto dir = file.getParentDirectory();
    // The destination is checked first so that the common mistakes get a message of their own
    // instead of a general write error.
    if (! dir.isDirectory())
        return Failure { "cannot write " + name + ": the folder does not exist" };
    if (file.isDirectory())
        return Failure { "cannot write " + name + ": it is a folder" };

    // WriteOutcome::refused covers both a writer that could not be made and data that could not be
    // written. This flag, set inside the lambda, lets the message below tell them apart.
    bool noWriter = false;
    const auto outcome = writeBesideThenRename (
        file,
        [&] (const juce::File& temporary)
        {
            // Held as an OutputStream because that is the pointer type createWavWriter takes; the
            // cast on the next line gets back to the file stream to ask whether it opened.
            std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (temporary);
            if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
                return WriteOutcome::cannotOpen;

            auto writer = mv::compat::createWavWriter (stream, sampleRate, audio.getNumChannels(), asFloat ? 32 : 24);
            if (writer == nullptr)
            {
                noWriter = true;
                return WriteOutcome::refused;
            }
            const bool ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            // The writer must be gone before the lambda returns, because the temporary file is
            // renamed after that and has to be complete by then.
            writer.reset(); // flushes and closes the file
            return ok ? WriteOutcome::written : WriteOutcome::refused;
        });

    switch (outcome)
    {
        case WriteOutcome::written: return {};
        case WriteOutcome::cannotOpen: return Failure { "cannot write " + name + ": permission denied" };
        case WriteOutcome::refused:
            return Failure { "cannot write " + name +
                             (noWriter ? ": no WAV writer for this format" : ": the disk refused the data") };
        // Leaves the switch for the return at the end, so every path out of the function gives a
        // result.
        case WriteOutcome::cannotReplace: break;
    }
    return Failure { "cannot write " + name + ": could not replace the file" };
}

// For example, 96000 samples in one channel at 48000 Hz give "2.00 s, 48000 Hz, mono".
juce::String describe (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return juce::String (audio.getNumSamples() / sampleRate, 2) + " s, " + juce::String ((int) sampleRate) + " Hz, " +
           (audio.getNumChannels() == 1 ? "mono" : "stereo");
}

//==============================================================================
// Saved states and factory presets.

/** Where the standalone app keeps its last session in its settings file. */
const char* const standaloneStateKey = "filterState";

/** The menu item ID of the factory preset with this name (any case), or 0. */
juce::String presetNames()
{
    // Puts each preset's name in double quotes and joins them with commas, for the message
    // applyStateAndPreset gives when a name is unknown.
    juce::StringArray names;
    for (const auto& p : mv::presets())
        names.add (juce::String (p.name).quoted());
    return names.joinIntoString (", ");
}

/** The same checks the processor makes before it takes a blob, but saying
    which one failed: the processor itself ignores a bad blob in silence. */
std::optional<Failure> checkStateBlob (const juce::MemoryBlock& blob, const juce::String& name)
{
    const auto state = mv::readStateXml (blob.getData(), (juce::int64) blob.getSize());
    // readStateXml hands back either the parsed XML or, with a null pointer, the reason as text,
    // which is appended to the name of the source.
    if (state.xml == nullptr)
        return Failure { name + " " + state.problem };
    const auto& xml = state.xml;

    if (! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        return Failure { name + " is not a Melvar state: it holds <" + xml->getTagName() + "> settings" };

    return {};
}

/** Reads a state saved by the standalone app or a host (the raw blob), or the
    standalone app's settings file, which keeps its last session as text. */
std::optional<Failure> readState (const juce::File& file, juce::MemoryBlock& blob)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.existsAsFile())
        return Failure { "cannot read the state " + name + ": no such file" };

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return Failure { "cannot read the state " + name + ": permission denied or not a regular file" };

    // The first four bytes decide which kind of file this is. The size is tested first because
    // littleEndianInt reads four bytes whatever the block holds.
    if (bytes.getSize() >= 4 && juce::ByteOrder::littleEndianInt (bytes.getData()) == mv::stateMagic)
    {
        blob = bytes;
        return checkStateBlob (blob, name);
    }

    juce::PropertiesFile::Options readOnly;
    // A PropertiesFile can write itself back to disk; this keeps the app's settings file from
    // being changed by a tool that only reads it.
    readOnly.doNotSave = true;
    juce::PropertiesFile settings (file, readOnly);
    if (! settings.isValidFile() || ! settings.containsKey (standaloneStateKey))
        return Failure { name + " is neither a saved Melvar state nor a standalone settings file holding one" };

    // The session is stored as JUCE's base64 text. Text that does not decode and text that decodes
    // to nothing are both reported as damage.
    if (! blob.fromBase64Encoding (settings.getValue (standaloneStateKey)) || blob.getSize() == 0)
        return Failure { name + " is a settings file whose saved state is damaged" };

    // The key is added to the name, so a message about the decoded state points to the entry
    // inside the settings file and not to the file as a whole.
    return checkStateBlob (blob, name + " (its " + standaloneStateKey + ")");
}

/** Layers the saved state and then the preset onto the fresh processor;
    the --set options go on top afterwards. */
std::optional<Failure> applyStateAndPreset (MelvarProcessor& processor, const Options& options)
{
    // The preset's ID is looked up before the state is read, so a misspelt name fails while the
    // processor is still untouched. 0 stands both for no preset asked for and for a name that was
    // not found; only the second is a failure.
    int presetId = 0;
    if (options.presetName.isNotEmpty() && (presetId = mv::presetMenuId (options.presetName)) == 0)
        return Failure { "--preset " + options.presetName + ": no such preset; the presets are " + presetNames() };

    if (options.stateFile != juce::File())
    {
        juce::MemoryBlock blob;
        if (auto f = readState (options.stateFile, blob))
            return f;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    // Comes after the state has been loaded, so the preset's values replace those of the state
    // where both set the same parameter.
    if (presetId > 0)
        mv::applyPreset (processor.parameters, presetId);

    return {};
}

/** Checked before rendering too, so that a mistyped path costs no render. */
std::optional<Failure> checkStateDestination (const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.getParentDirectory().isDirectory())
        return Failure { "cannot write the state " + name + ": the folder does not exist" };
    if (file.isDirectory())
        return Failure { "cannot write the state " + name + ": it is a folder" };
    return {};
}

/** Writes beside the destination first and renames on success, like the audio. */
std::optional<Failure> writeState (const juce::File& file, MelvarProcessor& processor)
{
    // run has made this check already, but a long render may lie in between and the folder may
    // have gone since.
    if (auto f = checkStateDestination (file))
        return f;

    const auto name = "'" + file.getFullPathName() + "'";

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    // The lambda passes on whether the write succeeded, and writeStreamBesideThenRename turns that
    // into the outcome tested below.
    const auto outcome = writeStreamBesideThenRename (file, [&blob] (juce::OutputStream& out)
                                                      { return out.write (blob.getData(), blob.getSize()); });
    if (outcome != WriteOutcome::written)
        return Failure { "cannot write the state " + name + ": permission denied or the disk refused the data" };
    return {};
}

/** Draws the editor as a host would show it right now: the scope with the
    last moments of the history, the top bar with the final readouts (after
    one timer tick, so the latency shows too). Written beside the destination
    first and renamed on success. With onlyCheck, it only says whether the
    destination can take the file, so a typo fails before a long render. */
std::optional<Failure> writeEditorSnapshot (const juce::File& file, MelvarProcessor& processor, bool onlyCheck = false)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.getParentDirectory().isDirectory())
        return Failure { "cannot write the snapshot " + name + ": the folder does not exist" };
    if (file.isDirectory())
        return Failure { "cannot write the snapshot " + name + ": it is a folder" };
    // The check ends before an editor is made, so calling it ahead of the render leaves the
    // processor as it was.
    if (onlyCheck)
        return {};

    // Declared outside the inner block so that the picture outlives the editor, which is destroyed
    // before the file is written.
    juce::Image image;
    {
        // The caller owns the editor that createEditorIfNeeded returns, so the unique_ptr deletes
        // it at the end of the block.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        // No message loop runs in this program, so the editor's timer would not fire by itself;
        // the one tick is made by calling it directly.
        if (auto* melvarEditor = dynamic_cast<MelvarEditor*> (editor.get()))
            melvarEditor->timerCallback();
        // A scale of 1 gives one pixel per unit of the editor's size, whatever display the machine
        // has.
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    const auto outcome = writeStreamBesideThenRename (file,
                                                      [&image] (juce::OutputStream& stream)
                                                      {
                                                          juce::PNGImageFormat png;
                                                          return png.writeImageToStream (image, stream);
                                                      });
    if (outcome != WriteOutcome::written)
        return Failure { "cannot write the snapshot " + name };
    return {};
}

// Prints the message to stderr and returns 1, so that run can report a failure and pass on the
// exit code in one return statement.
int fail (const Failure& f)
{
    std::cerr << "melvar-render: " << f.message << std::endl;
    return 1;
}

// Carries out one command line from start to finish and returns the exit code. Settings go in
// first, then the audio is loaded, rendered and written, and the other outputs follow. Each
// failure ends the run at once, so files written before it stay on disk.
int run (const juce::StringArray& args)
{
    Options options;
    if (auto f = parseArguments (args, options))
        return fail (*f);

    MelvarProcessor processor;

    // Comes before any state, preset or --set is applied, so those options have no effect on the
    // list. If both list options are given, only the parameters are printed.
    if (options.listParameters)
    {
        listParameters (processor);
        return 0;
    }

    if (options.listPresets)
    {
        for (const auto& p : mv::presets())
            std::cout << p.name << "\n";
        return 0;
    }

    if (options.saveStateFile != juce::File())
        if (auto f = checkStateDestination (options.saveStateFile))
            return fail (*f);

    // The last argument asks for the check only; the picture itself is drawn after the render.
    if (options.editorSnapshot != juce::File())
        if (auto f = writeEditorSnapshot (options.editorSnapshot, processor, true))
            return fail (*f);

    if (auto f = applyStateAndPreset (processor, options))
        return fail (*f);

    // Applied in the order given, so when an ID is set twice the later value wins.
    for (const auto& s : options.settings)
        if (auto f = applySetting (processor, s))
            return fail (*f);

    // parseArguments lets a run without files and without the demo get this far only when
    // --save-state was given, so there is a destination to write to.
    if (! options.demo && options.input == juce::File())
    {
        if (auto f = writeState (options.saveStateFile, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the state to " << options.saveStateFile.getFullPathName() << std::endl;
        return 0;
    }

    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;

    if (options.demo)
    {
        const auto demo = voice::demoPhrase (sampleRate);
        audio.setSize (1, (int) demo.samples.size());
        audio.copyFrom (0, 0, demo.samples.data(), (int) demo.samples.size());
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        options.input = cwd.getChildFile ("demo-in.wav");
        options.output = cwd.getChildFile ("demo-out.wav");
        // The demo's input has to be written now, because render works in place and replaces these
        // samples with the output.
        if (auto f = writeAudio (options.input, audio, sampleRate, options.floatOutput))
            return fail (*f);
    }
    else if (auto problem = audiofile::read (options.input, audio, sampleRate); problem.isNotEmpty())
        return fail ({ problem });

    // Everything that can be refused is refused before any work is done.
    std::vector<midifile::TimedMidi> midiIn, midiOut;
    // Needs the sample rate, because the events are placed by sample position, so the audio has to
    // be loaded first.
    if (options.midiInput != juce::File())
        if (auto problem = midifile::read (options.midiInput, sampleRate, midiIn); problem.isNotEmpty())
            return fail ({ problem });
    if (options.midiOutput != juce::File())
        if (auto problem = midifile::checkWritable (options.midiOutput); problem.isNotEmpty())
            return fail ({ problem });

    std::vector<MelvarProcessor::HopReport> hops;
    const bool wantHops = options.report || options.pitchCsv != juce::File();
    if (wantHops)
    {
        // Makes room for one report per 64 samples and 1024 more, so that the list seldom or never
        // has to grow during the render: 48000 samples give 750 + 1024 = 1774. It is not a limit.
        hops.reserve ((size_t) audio.getNumSamples() / 64 + 1024);
        // The listener keeps a reference to hops, so hops must stay alive while blocks are
        // processed. It has to be set before render, or the first reports would be missed.
        processor.setHopListener ([&hops] (const MelvarProcessor::HopReport& h) { hops.push_back (h); });
    }
    // A copy taken before the render overwrites the buffer; without --report nothing reads it, so
    // it stays empty.
    const auto input = options.report ? monoMix (audio) : std::vector<float>();

    const int latency = render (processor, audio, sampleRate, options, midiIn, midiOut);

    if (auto f = writeAudio (options.output, audio, sampleRate, options.floatOutput))
        return fail (*f);

    if (options.midiOutput != juce::File())
        if (auto problem = midifile::write (options.midiOutput, midiOut, sampleRate); problem.isNotEmpty())
            return fail ({ problem });

    if (options.pitchCsv != juce::File())
        if (auto problem = renderanalysis::writePitchCsv (options.pitchCsv, hops, sampleRate); problem.isNotEmpty())
            return fail ({ problem });

    if (options.report)
    {
        // The report compares input and output at the same positions. With --keep-latency the
        // buffer still starts with the delay, so the mix begins that many samples later; otherwise
        // render has already removed it.
        const auto output = monoMix (audio, options.keepLatency ? latency : 0);
        std::cout << renderanalysis::formatReport (
            renderanalysis::sungNotes (hops, input, output, sampleRate, detectorSettings (processor)));
    }

    if (options.editorSnapshot != juce::File())
    {
        if (auto f = writeEditorSnapshot (options.editorSnapshot, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the editor snapshot to " << options.editorSnapshot.getFullPathName()
                  << std::endl;
    }

    // Written after the audio and the other files, so a failure here does not cost the render.
    if (options.saveStateFile != juce::File())
    {
        if (auto f = writeState (options.saveStateFile, processor))
            return fail (*f);
        std::cout << "melvar-render: wrote the state to " << options.saveStateFile.getFullPathName() << std::endl;
    }

    if (options.demo)
        std::cout << "melvar-render: wrote the demo voice to " << options.input.getFullPathName()
                  << " and Melvar's output to " << options.output.getFullPathName() << " ("
                  << describe (audio, sampleRate) << ")" << std::endl;
    else
        std::cout << "melvar-render: wrote " << options.output.getFullPathName() << " (" << describe (audio, sampleRate)
                  << ")" << std::endl;

    // The count covers the events collected over the whole run, those sent during the silent tail
    // included.
    if (options.midiOutput != juce::File())
        std::cout << "melvar-render: wrote " << options.midiOutput.getFullPathName() << " (" << (int) midiOut.size()
                  << " MIDI events)" << std::endl;
    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter state and message-thread objects expect JUCE's
    // basic services; no window is ever opened.
    juce::ScopedJuceInitialiser_GUI juce;

    // Leaves out argv[0], the program's own name, so an empty list means that no arguments were
    // given and the demo runs. The bytes are read as UTF-8, which keeps accented file names
    // intact.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
