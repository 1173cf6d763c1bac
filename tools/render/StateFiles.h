#pragma once

// Saved states and factory presets: a state saved by the standalone app or a
// host read and layered onto the processor with a preset on top, and the
// state of the settings used written out.

#include "Arguments.h"
#include "PluginProcessor.h"

#include <optional>

namespace renderer
{

/** Layers the saved state and then the preset onto the fresh processor;
    the --set options go on top afterwards. */
std::optional<Failure> applyStateAndPreset (MelvarProcessor& processor, const Options& options);

/** Whether a state can be written there. Checked before rendering too, so
    that a mistyped path costs no render. */
std::optional<Failure> checkStateDestination (const juce::File& file);

/** Writes the processor's state beside the destination first and renames it
    on success, like the audio. */
std::optional<Failure> writeState (const juce::File& file, MelvarProcessor& processor);

} // namespace renderer
