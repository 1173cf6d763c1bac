#pragma once

// The editor as a picture: what a host would show after the render, drawn
// into a PNG file (--editor-snapshot).

#include "Failure.h"
#include "PluginProcessor.h"

#include <optional>

namespace renderer
{

/** Draws the editor as a host would show it right now: the scope with the
    last moments of the history, the top bar with the final readouts (after
    one timer tick, so the latency shows too). Written beside the destination
    first and renamed on success. With onlyCheck, it only says whether the
    destination can take the file, so a typo fails before a long render. */
std::optional<Failure> writeEditorSnapshot (const juce::File& file, MelvarProcessor& processor, bool onlyCheck = false);

} // namespace renderer
