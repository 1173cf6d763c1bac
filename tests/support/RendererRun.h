#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{

struct RendererRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs melvar-render in the given folder with the arguments as given (no
    shell expansion), capturing stdout and stderr apart. */
RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args);

} // namespace testing_support
