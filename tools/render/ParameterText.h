#pragma once

// The parameters as text: the table --list-parameters prints, and each
// --set value read in real units, as an item of a choice or as a switch.

#include "Arguments.h"
#include "PluginProcessor.h"

#include <optional>

namespace renderer
{

/** Prints one tab-separated line per parameter: index, ID, name, kind, the
    range (start, end, interval, skew), default, unit and a choice's items. */
void listParameters (MelvarProcessor& processor);

/** Sets one parameter from the text a user typed; says when it had to clamp. */
std::optional<Failure> applySetting (MelvarProcessor& processor, const Setting& setting);

} // namespace renderer
