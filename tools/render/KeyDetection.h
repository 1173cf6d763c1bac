#pragma once

// --detect-key and --auto-key: the key and scale of the sung take, as the
// detector hears it with the settings given, printed or rendered with.

#include "Arguments.h"
#include "PluginProcessor.h"

#include "dsp/KeyFinder.h"

namespace renderer
{

/** Listens to the whole take (its channels mixed) with the configured
    processor's detector settings: range, quality, clarity, gate and octave
    lock. */
mv::KeyVerdict detectKey (const MelvarProcessor& processor, const juce::AudioBuffer<float>& audio, double sampleRate);

/** What --detect-key prints: the key with its confidence and the two next
    candidates, a line each, or "no clear key" and why. */
juce::String describeVerdict (const mv::KeyVerdict& verdict);

/** For --auto-key: sets key and scale to the verdict's, before the --set
    options in effect (a --set of key or scale keeps its word), and says what
    it chose, in one line without the program's name. A take with no clear
    key leaves them as they were. */
juce::String applyKey (MelvarProcessor& processor, const Options& options, const mv::KeyVerdict& verdict);

} // namespace renderer
