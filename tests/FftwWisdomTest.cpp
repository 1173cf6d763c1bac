/*
 * Runs the renderer as a separate process and checks how it keeps, reuses and replaces its FFTW
 * wisdom file. The fixture points XDG_CACHE_HOME into the test's folder before a run starts, so
 * the child processes and this one resolve the same wisdom path. Tests compare rendered samples
 * between runs, then import the file here to see whether it is usable.
 */
#include <gtest/gtest.h>

#include "FftwWisdom.h"
#include "dsp/FftwPlanner.h"
#include "support/RendererRun.h"
#include "testkit/SyntheticVoice.h"

#include <cstdlib>
#include <future>
#include <mutex>

namespace
{

using testing_support::bufferOf;
using testing_support::readAudioFile;
using testing_support::runRenderer;
using testing_support::sameSamples;
using testing_support::writeWav;

// The renderer in a process of its own, with its cache folder (and so its
// FFTW wisdom file) in the test's folder.
class FftwWisdom : public testing_support::FolderTest
{
protected:
    FftwWisdom()
        : FolderTest ("melvar-wisdom-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();
        previousCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
        // The JUCE call above gives an empty string both for an unset variable and for an empty
        // one, so this flag decides whether TearDown restores or unsets it.
        hadCache = std::getenv ("XDG_CACHE_HOME") != nullptr;
        setenv ("XDG_CACHE_HOME", folder.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);

        const auto sung = voice::demoPhrase (48000.0).samples;
        const std::vector<float> firstHalf (sung.begin(), sung.begin() + (std::ptrdiff_t) (sung.size() / 2));
        ASSERT_TRUE (writeWav (folder.getChildFile ("in.wav"), bufferOf ({ firstHalf }), 48000.0));
    }

    void TearDown() override
    {
        if (hadCache)
            setenv ("XDG_CACHE_HOME", previousCache.toRawUTF8(), 1);
        else
            unsetenv ("XDG_CACHE_HOME");
        FolderTest::TearDown();
    }

    juce::File wisdomFile() const { return mv::fftwWisdom::location(); }

    /** Renders in.wav to the named file; returns its samples. */
    juce::AudioBuffer<float> render (const juce::String& out)
    {
        const auto run = runRenderer (folder, { "in.wav", out, "--float" });
        // EXPECT, not ASSERT: a fatal assertion returns void, which a function returning a buffer
        // cannot do.
        EXPECT_EQ (run.exitCode, 0) << run.err;
        double rate = 0.0;
        return readAudioFile (folder.getChildFile (out), rate);
    }

    static bool importable (const juce::File& file)
    {
        // FFTW's planner and wisdom calls share global state and are not thread-safe, so the mutex
        // is held for the whole import.
        const std::lock_guard<std::mutex> lock (mv::plannerMutex());
        return mv::fftwWisdom::importFileLocked (file);
    }

    juce::String previousCache;
    bool hadCache = false;
};

} // namespace

TEST_F (FftwWisdom, AProcessWithTheWisdomComputesTheSameSamplesAsOneWithout)
{
    ASSERT_TRUE (wisdomFile().isAChildOf (folder));
    // With no file yet, the first render has to plan without wisdom, which makes it the baseline
    // for the second.
    ASSERT_FALSE (wisdomFile().exists());

    const auto fresh = render ("fresh.wav");
    ASSERT_TRUE (wisdomFile().existsAsFile()) << "the first run keeps its plans";
    EXPECT_TRUE (wisdomFile().loadFileAsString().startsWith (mv::fftwWisdom::header() + "\n"));
    EXPECT_TRUE (importable (wisdomFile()));

    const auto modified = wisdomFile().getLastModificationTime();
    const auto again = render ("again.wav");
    EXPECT_TRUE (sameSamples (fresh, again));
    EXPECT_EQ (wisdomFile().getLastModificationTime(), modified) << "nothing new to keep";
}

TEST_F (FftwWisdom, ADamagedOrForeignFileIsIgnoredAndReplaced)
{
    const auto reference = render ("reference.wav");
    const auto good = wisdomFile().loadFileAsString();
    // Everything after the first newline, so a foreign header can be put before an otherwise good
    // body.
    const auto body = good.fromFirstOccurrenceOf ("\n", false, false);

    struct Case
    {
        const char* name;
        juce::String text;
    };
    // Two cases isolate one check each: "from another machine" changes only the header line, while
    // "not wisdom" keeps the right header and spoils the body.
    const Case cases[] = {
        { "empty", {} },
        { "cut short", good.substring (0, good.length() / 2) },
        { "the header alone", mv::fftwWisdom::header() + "\n" },
        { "from another machine", "melvar fftw wisdom 1; fftw-3.3.10; Some Vendor Other Processor; sse2\n" + body },
        { "not wisdom", mv::fftwWisdom::header() + "\n(this is not (fftw wisdom)))\n" },
        { "binary", juce::String::repeatedString ("\x01\xff", 300) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The explicit "\n" matters: JUCE's default line ending is "\r\n", which would alter the
        // header line in every case.
        ASSERT_TRUE (wisdomFile().replaceWithText (c.text, false, false, "\n"));
        // Must come before the render, which puts a good file in place of the damaged one.
        EXPECT_FALSE (importable (wisdomFile()));

        const auto out = render ("out.wav");
        EXPECT_TRUE (sameSamples (reference, out));
        EXPECT_TRUE (importable (wisdomFile())) << "a whole file of this machine takes its place";
    }
}

TEST_F (FftwWisdom, TwoProcessesStartingAtOnceBothStartAndLeaveAWholeFile)
{
    // The async policy forces a thread for each run; the default policy may defer the work until
    // get(), and the processes would then run one after the other.
    auto first = std::async (std::launch::async,
                             [this] {
                                 return runRenderer (folder, { "in.wav", "a.wav", "--float" });
                             });
    auto second = std::async (std::launch::async,
                              [this] {
                                  return runRenderer (folder, { "in.wav", "b.wav", "--float" });
                              });
    const auto a = first.get(), b = second.get();
    ASSERT_EQ (a.exitCode, 0) << a.err;
    ASSERT_EQ (b.exitCode, 0) << b.err;

    double rate = 0.0;
    EXPECT_TRUE (sameSamples (readAudioFile (folder.getChildFile ("a.wav"), rate),
                              readAudioFile (folder.getChildFile ("b.wav"), rate)));
    EXPECT_TRUE (importable (wisdomFile()));
    EXPECT_EQ (wisdomFile().getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1)
        << "no temporary file left behind";
}
