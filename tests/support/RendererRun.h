#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{

/** What a run of melvar-render left behind. */
struct RendererRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs melvar-render in the given folder, capturing stdout and stderr apart. */
RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args);

} // namespace testing_support
