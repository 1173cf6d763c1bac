#include "RendererRun.h"

#include <cstdlib>
#include <sys/wait.h>

namespace testing_support
{

RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args)
{
    const auto errFile = folder.getChildFile ("stderr.txt");
    const auto outFile = folder.getChildFile ("stdout.txt");
    juce::String command = "cd " + folder.getFullPathName().quoted ('\'') + " && " + juce::String (MELVAR_RENDER_PATH).quoted ('\'');
    for (const auto& a : args)
        command << " " << a.replace ("'", "'\\''").quoted ('\'');
    command << " >" << outFile.getFullPathName().quoted ('\'') << " 2>" << errFile.getFullPathName().quoted ('\'');

    RendererRun run;
    run.exitCode = WEXITSTATUS (std::system (command.toRawUTF8()));
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

} // namespace testing_support
