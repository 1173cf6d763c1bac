#pragma once

// Why melvar-render stops: one line of text, printed after "melvar-render: "
// before it exits with status 1.

#include <juce_core/juce_core.h>

namespace renderer
{

struct Failure
{
    juce::String message;
};

} // namespace renderer
