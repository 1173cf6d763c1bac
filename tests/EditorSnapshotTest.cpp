#include <gtest/gtest.h>

#include "support/RendererRun.h"
#include "testkit/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

using testing_support::runRenderer;

namespace
{

class EditorSnapshot : public testing_support::FolderTest
{
protected:
    EditorSnapshot()
        : FolderTest ("melvar-snapshot-test")
    {
    }
};

/** How many pixels of the area differ clearly from the colour at its corner:
    drawn text and traces, as opposed to an empty panel. */
int drawnPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto background = image.getPixelAt (area.getX(), area.getY());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getBrightness() - background.getBrightness()) > 0.1f)
                ++count;
        }
    return count;
}

} // namespace

TEST_F (EditorSnapshot, TheDemoRenderLeavesAPictureOfTheEditorBesideTheBuild)
{
    // Kept in the build folder so that anyone can look at it after a test run.
    const auto kept = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory()
                          .getChildFile ("editor-demo.png");
    kept.deleteFile();

    const auto run = runRenderer (folder, { "--editor-snapshot", kept.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("editor snapshot")) << run.out;

    const auto image = juce::ImageFileFormat::loadFrom (kept);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1040);
    EXPECT_EQ (image.getHeight(), 846);

    // The timer ticked once before the picture: the latency text is there.
    EXPECT_GT (drawnPixels (image, { 870, 30, 140, 20 }), 20);
    // The Live switch beside it.
    EXPECT_GT (drawnPixels (image, { 744, 31, 60, 18 }), 20);
    // The knob captions and texts are drawn (a row of knob texts under TUNE).
    EXPECT_GT (drawnPixels (image, { 14, 436, 880, 32 }), 200);
    // The demo's own files are written as usual.
    EXPECT_TRUE (folder.getChildFile ("demo-out.wav").existsAsFile());
}

TEST_F (EditorSnapshot, AfterAFileItIsWrittenBesideTheOutputAndAMissingFolderIsAnError)
{
    // A short file of its own: a second of a sung-like tone.
    const auto in = folder.getChildFile ("in.wav");
    ASSERT_TRUE (testing_support::writeWav (
        in, testing_support::bufferOf ({ signals::sine (220.0, 0.3f, 48000, 48000.0) }), 48000.0, 24));

    auto run = runRenderer (folder, { "in.wav", "out.wav", "--editor-snapshot", "shot.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile());
    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("shot.png"));
    EXPECT_EQ (image.getWidth(), 1040);
    EXPECT_EQ (image.getHeight(), 846);

    run = runRenderer (folder, { "in.wav", "out2.wav", "--editor-snapshot", "no/such/folder/shot.png" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("snapshot")) << run.err;
    EXPECT_TRUE (run.err.contains ("folder does not exist")) << run.err;
    // Found out before rendering, so nothing was written.
    EXPECT_FALSE (folder.getChildFile ("out2.wav").existsAsFile());
}
