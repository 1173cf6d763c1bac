#include "RendererRun.h"

#include <cstdlib>
#include <sys/wait.h>

namespace testing_support
{

RendererRun runRenderer (const juce::File& folder, const juce::StringArray& args)
{
    const auto errFile = folder.getChildFile ("stderr.txt");
    const auto outFile = folder.getChildFile ("stdout.txt");
    auto quote = [] (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; };
    juce::String command = "cd " + quote (folder.getFullPathName()) + " && " + quote (MELVAR_RENDER_PATH);
    for (const auto& a : args)
        command << " " << quote (a);
    command << " >" << quote (outFile.getFullPathName()) << " 2>" << quote (errFile.getFullPathName());

    RendererRun run;
    run.exitCode = WEXITSTATUS (std::system (command.toRawUTF8()));
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

} // namespace testing_support
