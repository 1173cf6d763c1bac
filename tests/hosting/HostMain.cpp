#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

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

} // namespace

int main (int argc, char** argv)
{
    // A private, empty home folder: the LV2 host searches ~/.lv2 before the
    // bundle under test, and a Melvar installed there (same URI) would be
    // hosted in its place. It also keeps the install tests off the real one.
    const auto home = juce::File::createTempFile ("melvar-host-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // No X display: the VST3 plug-in's message thread would otherwise connect
    // to whatever X server this machine has (JUCE falls back to :0), and end
    // the run if that server goes away. Processing needs no display.
    setenv ("DISPLAY", "unix:65535", 1);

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
