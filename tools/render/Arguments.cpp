/*
 * Turns the command line into an Options value, or into a Failure whose text says what was wrong.
 * parseArguments works in two passes: a loop records each option and collects the bare words, then
 * a chain of checks decides which kind of run was asked for and whether the options fit together.
 * The order of those checks matters, because the first mode that matches returns and the later
 * rules no longer apply. parseInteger and parseNumber do the strict number reading for --block,
 * --jobs and --tempo. Files are only named here, not opened or tested for existence, and setting
 * ids are not checked against the parameters.
 */
#include "Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace renderer
{

namespace
{

constexpr int maxBlockSize = 65536;
// Caps both a typed --jobs and the default taken from the number of cores.
constexpr int maxJobs = 256;
// Both ends are accepted: 10 and 1000 pass, 9.9 and 1000.5 are refused.
constexpr double lowestTempo = 10.0, highestTempo = 1000.0;

// Besides being what usageText returns, this text is appended to the failures for an unknown
// option, for --out-dir without inputs and for a wrong number of files. An option added to the
// parser has to be described here by hand, since nothing links the two.
const char* const usage =
    "usage: melvar-render IN OUT [options]\n"
    "       melvar-render --list-parameters\n"
    "       melvar-render --list-presets\n"
    "       melvar-render [--state FILE] [--preset NAME] [--set ID=VALUE ...] --save-state FILE\n"
    "       melvar-render            (renders the built-in demo to demo-in.wav and demo-out.wav)\n"
    "       melvar-render [IN OUT] [options] --editor-snapshot FILE.png\n"
    "       melvar-render [IN OUT] [options] --plot FILE.png\n"
    "       melvar-render --out-dir DIR [--jobs N] [options] IN...\n"
    "       melvar-render IN --detect-key [--state FILE] [--preset NAME] [--set ID=VALUE ...]\n"
    "       melvar-render IN [OUT] [options] --notes-out FILE.mid|FILE.csv [--tempo BPM]\n"
    "       melvar-render IN OUT --notes-in FILE.mid [options]\n"
    "       melvar-render --help | --version\n"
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
    "  --learn           listen for the key as the editor's Learn does while the take\n"
    "                    plays, print what it heard, and show it in --editor-snapshot\n"
    "  --plot FILE.png   draw the whole take (the demo when no IN and OUT are given): the\n"
    "                    pitch the detector heard, the target and the output's pitch over\n"
    "                    time on a note grid, with the notes sung far off marked; 100\n"
    "                    pixels a second, a take longer than 40 s fitted into 4000;\n"
    "                    an SVG when FILE ends in .svg\n"
    "  --out-dir DIR     render every IN to DIR/NAME.wav, several files at once; there\n"
    "                    --pitch-csv, --plot and --report take no file and write NAME.csv,\n"
    "                    NAME.png and NAME.report.txt beside each output\n"
    "  --jobs N          with --out-dir, render N files at a time (default: one per core)\n"
    "  --notes-out FILE  write the sung notes (as --report finds them) as Melvar sings\n"
    "                    them: a standard MIDI file (.mid) or a table (.csv); OUT may be\n"
    "                    left out; with --out-dir it takes no file and writes NAME.mid\n"
    "  --tempo BPM       the tempo written into the notes file (default 120)\n"
    "  --notes-in FILE.mid  sing the notes of a MIDI file: --midi FILE.mid with\n"
    "                    --set targetMode=MIDI, each note governing the part of the take\n"
    "                    it lies over (the events go in the latency later)\n"
    "  --detect-key      print the key and scale the sung melody is most likely in, with\n"
    "                    a confidence, and the two next candidates, a line each, or \"no\n"
    "                    clear key\" (silence, noise, speech); renders and writes nothing\n"
    "  --auto-key        find the key as --detect-key does, say which it chose and render\n"
    "                    in it; with --out-dir each file in its own\n"
    "\n"
    "Settings are layered in this order: --state, then --preset, then --auto-key, then\n"
    "each --set (so --set key=... or --set scale=... still decides).\n";

} // namespace

// The pointer refers to a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char* usageText()
{
    return usage;
}

// Accepts the text only if strtoll consumes it to the end, so "12x" and "1.5" fail while " -7 "
// gives -7. On failure result is left untouched.
bool parseInteger (const juce::String& text, long long& result)
{
    const auto s = text.trim();
    // Needed because strtoll reads nothing from an empty string and leaves end on the terminator,
    // which would pass the test below as a valid 0.
    if (s.isEmpty())
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    // end points into the text held by s, so s has to stay alive until end has been looked at.
    const auto v = std::strtoll (s.toRawUTF8(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    result = v;
    return true;
}

// Works like parseInteger but through strtod, so "120.5" and "1.2e2" are both numbers. On failure
// result is left untouched.
bool parseNumber (const juce::String& text, double& result)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return false;
    char* end = nullptr;
    const auto v = std::strtod (s.toRawUTF8(), &end);
    // The finite test does the work errno does for integers: "1e999" overflows to infinity and is
    // refused, as are a typed "inf" or "nan".
    if (end == nullptr || *end != '\0' || ! std::isfinite (v))
        return false;
    result = v;
    return true;
}

// An empty optional means success. The options are filled while reading, so after a failure they
// hold whatever came before the bad argument and should not be used.
std::optional<Failure> parseArguments (const juce::StringArray& args, Options& options)
{
    if (args.isEmpty())
    {
        // Handled before the loop, because an empty list would otherwise reach the final check and
        // fail for lack of two files.
        options.demo = true;
        return {};
    }

    // Words that are not options, in the order typed; their meaning is settled only after the
    // loop, once the mode is known. That is why files may stand before, between or after the
    // options. A word with a single dash other than -h lands here too.
    juce::StringArray positional;
    // Relative paths are resolved against this directory, while getChildFile takes an absolute
    // path as it is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Looked up ahead of the loop because --pitch-csv, --plot and --notes-out take a file name
    // without --out-dir and none with it. "--plot a.wav --out-dir d" must therefore already know,
    // on reaching --plot, that a.wav is an input and not the picture's name.
    const bool batch = args.contains ("--out-dir");
    // hardware_concurrency may return 0 when the count is unknown, and the limit turns that into
    // one job. Set before the loop so that a typed --jobs replaces it.
    if (batch)
        options.jobs = juce::jlimit (1, maxJobs, (int) std::thread::hardware_concurrency());
    // Remembers that the option was typed, since "--jobs 1" leaves the same value in options.jobs
    // as the default does.
    bool jobsGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read the
        // value again as an option or a file. The next word is taken whatever it looks like, even
        // with leading dashes. arg is a reference bound before the move, so it still names the
        // option afterwards.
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
            if (arg == "--preset")
                options.presetName = value;
            else
                (arg == "--state" ? options.stateFile : options.saveStateFile) = cwd.getChildFile (value);
        }
        else if (arg == "--editor-snapshot")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.editorSnapshot = cwd.getChildFile (value);
        }
        else if (arg == "--learn")
            options.learn = true;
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
            // The range is tested on the long long, before narrowing to int: 4294967808 is refused
            // here, whereas cast first it would typically turn into 512.
            if (! parseInteger (value, n) || n < 1 || n > maxBlockSize)
                return Failure { "--block " + value + ": the block size must be a whole number from 1 to " +
                                 juce::String (maxBlockSize) };
            options.blockSize = (int) n;
        }
        else if (arg == "--report")
            options.report = true;
        else if (arg == "--detect-key")
            options.detectKey = true;
        else if (arg == "--auto-key")
            options.autoKey = true;
        else if (arg == "--out-dir")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.outDir = cwd.getChildFile (value);
        }
        else if (arg == "--jobs")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            long long n = 0;
            if (! parseInteger (value, n) || n < 1 || n > maxJobs)
                return Failure { "--jobs " + value +
                                 ": the number of files at a time must be a whole number from 1 to " +
                                 juce::String (maxJobs) };
            // Replaces the default derived from the cores. Whether --out-dir goes with it is
            // checked after the loop.
            options.jobs = (int) n;
            jobsGiven = true;
        }
        else if (arg == "--pitch-csv" && batch)
            options.batchPitchCsv = true;
        else if (arg == "--plot" && batch)
            options.batchPlot = true;
        else if (arg == "--plot")
        {
            // Reached only without --out-dir, because the batch branches above catch the option
            // first; swapping their order would make a batch run swallow an input as the picture's
            // name.
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.plot = cwd.getChildFile (value);
        }
        else if (arg == "--pitch-csv")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.pitchCsv = cwd.getChildFile (value);
        }
        else if (arg == "--notes-out" && batch)
            options.batchNotesOut = true;
        else if (arg == "--notes-out")
        {
            // As with --plot, the branch for --out-dir stands before this one and takes no value.
            juce::String value;
            if (auto f = needValue (value))
                return f;
            options.notesOut = cwd.getChildFile (value);
        }
        else if (arg == "--tempo")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            double bpm = 0.0;
            // parseNumber has already refused NaN, which would slip through both comparisons.
            if (! parseNumber (value, bpm) || bpm < lowestTempo || bpm > highestTempo)
                return Failure { "--tempo " + value + ": the tempo must be a number of beats a minute from " +
                                 juce::String (lowestTempo, 0) + " to " + juce::String (highestTempo, 0) };
            options.tempo = bpm;
        }
        else if (arg == "--notes-in")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            // Both options store their file in midiInput, so a file already there means a
            // conflict. This catches --midi typed first; the --midi branch catches the other
            // order. A second --notes-in stops here as well.
            if (options.midiInput != juce::File())
                return Failure { "--notes-in plays a MIDI file in itself: it does not go with --midi" };
            options.midiInput = cwd.getChildFile (value);
            options.midiAlignedToVoice = true;
            // Queued among the --set entries at the place where the option was typed, so a --set
            // targetMode=... further along the line comes after it in the list.
            options.settings.push_back ({ "targetMode", "MIDI" });
        }
        else if (arg == "--midi" || arg == "--midi-out")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            const auto file = cwd.getChildFile (value);
            // midiAlignedToVoice tells that midiInput came from --notes-in. A repeated --midi
            // passes, and the last file named stays.
            if (arg == "--midi" && options.midiAlignedToVoice)
                return Failure { "--notes-in plays a MIDI file in itself: it does not go with --midi" };
            (arg == "--midi" ? options.midiInput : options.midiOutput) = file;
        }
        else if (arg == "--set")
        {
            juce::String value;
            if (auto f = needValue (value))
                return f;
            // There must be an '=' with something other than spaces before it: "=50" fails, while
            // "speed=" passes with an empty value.
            if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                return Failure { "--set " + value + ": expected ID=VALUE, for example --set speed=50" };
            // Split at the first '=', so a value may contain more of them: "a = b=c" gives the id
            // "a" and the value "b=c". Entries keep the order typed, repeats included.
            options.settings.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                          value.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (arg == "--help" || arg == "-h")
        {
            // Returns at once, so what follows is not read and no files are required. An error
            // earlier on the line is still reported instead, as in "--block 0 --help".
            options.help = true;
            return {};
        }
        else if (arg == "--version")
        {
            options.version = true;
            return {};
        }
        else if (arg.startsWith ("--"))
            return Failure { "unknown option " + arg + "\n" + usage };
        else
            positional.add (arg);
    }

    // Comes before the file checks, since a listing needs no input or output. The whole line has
    // been read by now, so a malformed option still fails even beside --list-presets.
    if (options.listParameters || options.listPresets)
        return {};

    if (options.detectKey)
    {
        // It only prints: nothing to render, nothing to write.
        if (options.autoKey)
            return Failure { "--detect-key only prints the key: it does not go with --auto-key" };
        if (batch)
            return Failure { "--detect-key prints the key of one file: it does not go with --out-dir" };
        // A default juce::File stands for an option that was not given. An output WAV needs no
        // test here, as the count of names below rules it out.
        if (options.saveStateFile != juce::File() || options.editorSnapshot != juce::File() ||
            options.midiOutput != juce::File() || options.pitchCsv != juce::File() || options.report ||
            options.notesOut != juce::File() || options.learn)
            return Failure { "--detect-key only prints the key: it does not go with --save-state, "
                             "--editor-snapshot, --midi-out, --pitch-csv, --report, --notes-out or --learn" };
        if (positional.size() != 1)
            return Failure { "--detect-key needs one input file and no output" };
        options.input = cwd.getChildFile (positional[0]);
        return {};
    }

    // Returns in all cases, so the rules further down about one input and one output apply to
    // single runs only.
    if (batch)
    {
        // Options that write one file of their own make no sense for many.
        if (options.midiOutput != juce::File())
            return Failure { "--midi-out writes one file: it does not go with --out-dir" };
        if (options.saveStateFile != juce::File())
            return Failure { "--save-state writes one file: it does not go with --out-dir" };
        if (options.editorSnapshot != juce::File())
            return Failure { "--editor-snapshot writes one file: it does not go with --out-dir" };
        if (options.learn)
            return Failure { "--learn listens to one take: it does not go with --out-dir" };
        if (positional.isEmpty())
            return Failure { juce::String ("--out-dir needs at least one input file\n") + usage };
        // The names go into inputs in the order typed, and a single one is enough; input and
        // output stay unset.
        for (const auto& name : positional)
            options.inputs.push_back (cwd.getChildFile (name));
        return {};
    }
    // Batch runs have returned by now, so a typed --jobs here has no --out-dir beside it.
    if (jobsGiven)
        return Failure { "--jobs goes with --out-dir, which renders many files" };

    // A snapshot or a plot needs something to show: with no file given, the demo.
    if (positional.isEmpty() && (options.editorSnapshot != juce::File() || options.plot != juce::File()))
    {
        // Decided before the case of a lone --save-state, so with no files "--save-state s --plot
        // p.png" asks for the demo rather than for the state alone.
        options.demo = true;
        return {};
    }

    // Only a state to write: nothing to render.
    if (positional.isEmpty() && options.saveStateFile != juce::File())
        return options.autoKey ? std::optional<Failure> ({ "--auto-key needs an input file to listen to" })
                               : std::nullopt;

    // The notes alone need no audio written.
    if (positional.size() == 1 && options.notesOut != juce::File())
    {
        // output stays unset, which is how a run for the notes alone differs from one that also
        // writes audio. With two names this case is skipped and both are stored below.
        options.input = cwd.getChildFile (positional[0]);
        return {};
    }

    // What is left is an ordinary render. One name without --notes-out, three names, or none with
    // nothing else to do all end here.
    if (positional.size() != 2)
        return Failure { juce::String ("expected an input and an output file\n") + usage };

    options.input = cwd.getChildFile (positional[0]);
    options.output = cwd.getChildFile (positional[1]);
    return {};
}

} // namespace renderer
