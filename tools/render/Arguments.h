#pragma once

// melvar-render's command line: what it asks for, read from the arguments,
// and the numbers typed on it.

#include "Failure.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace renderer
{

constexpr int defaultBlockSize = 512;

/** One --set ID=VALUE, as typed (trimmed). */
struct Setting
{
    juce::String id, value;
};

struct Options
{
    juce::File input, output;
    juce::File midiInput, midiOutput; // unset unless asked for
    juce::File pitchCsv;
    bool report = false;

    // The sung notes written as MIDI or CSV, at this tempo; and notes played
    // back in as the target, each governing the part of the take under it.
    juce::File notesOut;
    double tempo = 120.0;
    bool midiAlignedToVoice = false;
    std::vector<Setting> settings;
    int blockSize = defaultBlockSize;
    bool floatOutput = false;
    bool keepLatency = false;
    bool listParameters = false;
    bool demo = false;

    // --help and --version: printed on stdout, nothing else done.
    bool help = false, version = false;

    // Saved state and presets.
    juce::File stateFile, saveStateFile;
    juce::String presetName;
    bool listPresets = false;

    // The key of the take: printed instead of rendering, or rendered with.
    bool detectKey = false, autoKey = false;

    // A picture of the editor after rendering; with learn, the editor's
    // Learn listened to the take.
    juce::File editorSnapshot;
    bool learn = false;

    // The whole take in one picture: a PNG, or an SVG.
    juce::File plot;

    // Many takes at once: every input rendered into outDir, `jobs` at a time;
    // --pitch-csv, --plot (and --report) then write beside each output.
    juce::File outDir;
    std::vector<juce::File> inputs;
    int jobs = 1;
    bool batchPitchCsv = false;
    bool batchPlot = false;
    bool batchNotesOut = false;
};

/** Fills the options from the arguments (without the program's name). No
    arguments at all means the demo. An unknown option or a missing value
    fails with the usage text or the reason. */
std::optional<Failure> parseArguments (const juce::StringArray& args, Options& options);

/** What --help prints: the command lines and every option. */
const char* usageText();

/** A whole number in base 10, spaces around it allowed; false for anything else. */
bool parseInteger (const juce::String& text, long long& result);

/** A finite number, spaces around it allowed; false for anything else. */
bool parseNumber (const juce::String& text, double& result);

} // namespace renderer
