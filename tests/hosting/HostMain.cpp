#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{

/** Puts every test under a deadline that names it, so that a plug-in hanging
    in the host ends the run with a message instead of stalling it. */
class TestDeadlines : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo& test) override
    {
        deadline = std::make_unique<hosting::Deadline> (
            juce::String ("the test ") + test.test_suite_name() + "." + test.name(), 120);
    }

    void OnTestEnd (const ::testing::TestInfo&) override { deadline.reset(); }

    std::unique_ptr<hosting::Deadline> deadline;
};

/** Whether the tests chosen on the command line may open an editor: a run of
    every test, or a filter that names an editor test or the validator suite. */
bool editorsWanted (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            return false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_filter=", 15) == 0)
        {
            const std::string filter (argv[i] + 15);
            return filter == "*" || filter.find ("Editor") != std::string::npos ||
                   filter.find ("Validator") != std::string::npos;
        }
    return true;
}

/** Starts Xvfb on a free display number and returns it (":N"), or an empty
    string when Xvfb is missing or does not start within five seconds. The
    server gets SIGTERM when this process ends, and only then: a plug-in whose
    JUCE holds a connection to it would end the run if it went away earlier. */
std::string startPrivateDisplay()
{
    int ready[2];
    if (pipe (ready) != 0)
        return {};

    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (ready[0]);
        const auto fd = std::to_string (ready[1]);
        const int quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                (char*) nullptr);
        _exit (127);
    }
    close (ready[1]);
    if (pid < 0)
    {
        close (ready[0]);
        return {};
    }

    std::string number;
    pollfd waiting { ready[0], POLLIN, 0 };
    char c = 0;
    while (poll (&waiting, 1, 5000) > 0 && read (ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close (ready[0]);
    if (number.empty())
    {
        kill (pid, SIGTERM);
        return {};
    }
    return ":" + number;
}

/** Hosts keep going through X errors: JUCE installs its X error handlers
    only in a standalone app, so in this host (and in the plug-ins' own JUCE)
    Xlib's default handler would end the process, for example when JUCE asks
    for a window manager's property that this bare Xvfb has never named. The
    handler is Xlib's one for the whole process. */
void keepGoingThroughXErrors()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });
}

} // namespace

int main (int argc, char** argv)
{
    // A private, empty home folder: the LV2 host searches ~/.lv2 before the
    // bundle under test, and a Melvar installed there (same URI) would be
    // hosted in its place. It also keeps the install tests off the real one.
    const auto home = juce::File::createTempFile ("melvar-host-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // No X display but a private one: the VST3 plug-in's message thread
    // would otherwise connect to whatever X server this machine has (JUCE
    // falls back to :0), and end the run if that server goes away. Processing
    // needs no display; the editor tests get an Xvfb that lives as long as
    // this process, and skip without one.
    const auto display = editorsWanted (argc, argv) ? startPrivateDisplay() : std::string();
    setenv ("DISPLAY", display.empty() ? "unix:65535" : display.c_str(), 1);
    if (! display.empty())
    {
        setenv ("MELVAR_HOST_XVFB", "1", 1);
        keepGoingThroughXErrors();
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append (new TestDeadlines);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
