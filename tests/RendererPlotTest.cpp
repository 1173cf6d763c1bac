#include <gtest/gtest.h>

#include "testkit/SyntheticVoice.h"
#include "editor/Palette.h"
#include "support/RendererRun.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <set>

using testing_support::runRenderer;

namespace
{

class RendererPlot : public testing_support::FolderTest
{
protected:
    RendererPlot()
        : FolderTest ("melvar-plot-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();
        folder.getChildFile ("out").createDirectory();

        const auto sung = voice::sing ({ { 0.1, 0.5, 57.0f, 20.0f } },
                                       voice::voiceOf (voice::Register::low, voice::Vowel::a, 48000.0, 5));
        ASSERT_TRUE (testing_support::writeWav (folder.getChildFile ("in.wav"),
                                                testing_support::bufferOf ({ sung.samples }), 48000.0));
    }

    /** Renders with --plot NAME.svg and returns the parsed picture. */
    std::unique_ptr<juce::XmlElement> svgOf (juce::StringArray args, const juce::String& name = "plot.svg")
    {
        args.addArray ({ "--plot", name });
        const auto run = runRenderer (folder, args);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        juce::XmlDocument document (folder.getChildFile (name));
        auto svg = document.getDocumentElement();
        EXPECT_NE (svg, nullptr) << document.getLastParseError();
        return svg;
    }
};

/** The plot area: the rectangle the curves are clipped to. */
juce::Rectangle<int> plotArea (const juce::XmlElement& svg)
{
    const auto* box = svg.getChildByName ("defs")->getChildByName ("clipPath")->getChildByName ("rect");
    return { box->getIntAttribute ("x"), box->getIntAttribute ("y"), box->getIntAttribute ("width"),
             box->getIntAttribute ("height") };
}

/** The elements of a class, in the order drawn. */
std::vector<const juce::XmlElement*> elementsOf (const juce::XmlElement& svg, const juce::String& role)
{
    std::vector<const juce::XmlElement*> found;
    for (const auto* e : svg.getChildIterator())
        if (e->getStringAttribute ("class") == role)
            found.push_back (e);
    return found;
}

/** The pitch classes named by the texts of a class: "C#4" names "C#". */
std::set<juce::String> namesOf (const juce::XmlElement& svg, const juce::String& role)
{
    std::set<juce::String> names;
    for (const auto* e : elementsOf (svg, role))
        names.insert (e->getAllSubText().trimCharactersAtEnd ("-0123456789"));
    return names;
}

std::vector<juce::Point<float>> pointsOf (const juce::XmlElement& line)
{
    std::vector<juce::Point<float>> points;
    for (const auto& pair : juce::StringArray::fromTokens (line.getStringAttribute ("points"), " ", ""))
        points.push_back ({ pair.upToFirstOccurrenceOf (",", false, false).getFloatValue(),
                            pair.fromFirstOccurrenceOf (",", false, false).getFloatValue() });
    return points;
}

/** Whether a column of the plot holds a pixel of the colour. */
bool columnHolds (const juce::Image& image, juce::Rectangle<int> plot, int x, juce::Colour colour)
{
    for (int y = plot.getY(); y < plot.getBottom(); ++y)
    {
        const auto c = image.getPixelAt (x, y);
        if (std::abs (c.getRed() - colour.getRed()) <= 8 && std::abs (c.getGreen() - colour.getGreen()) <= 8 &&
            std::abs (c.getBlue() - colour.getBlue()) <= 8)
            return true;
    }
    return false;
}

} // namespace

TEST_F (RendererPlot, TheDemoShowsInputAndOutputWhereTheVoiceSingsAndNothingWhereItRests)
{
    const auto run = runRenderer (folder, { "--plot", "demo.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("wrote the plot")) << run.out;
    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("demo.png"));
    ASSERT_TRUE (image.isValid());

    // The SVG is the same picture, and tells where the plot lies.
    const auto svg = svgOf ({}, "demo.svg");
    ASSERT_NE (svg, nullptr);
    EXPECT_EQ (svg->getTagName(), "svg");
    EXPECT_EQ (image.getWidth(), svg->getIntAttribute ("width"));
    EXPECT_EQ (image.getHeight(), svg->getIntAttribute ("height"));

    // 4.3 s at 100 pixels a second; C4 to G4 and a margin at 14 pixels a semitone.
    const auto plot = plotArea (*svg);
    EXPECT_EQ (plot.getWidth(), 430);
    EXPECT_EQ (plot.getHeight() % 14, 0);
    EXPECT_GE (plot.getHeight(), 12 * 14);
    EXPECT_LE (plot.getHeight(), 18 * 14);
    EXPECT_LE (image.getHeight(), plot.getHeight() + 100);

    // Eight notes from 0.1 s, one every 0.5 s and 0.45 s long, sung 20 to
    // 40 cents off: the output in the middle of each, and the input apart
    // from it (where the vibrato does not lay one over the other).
    const auto xAt = [&plot] (double seconds) { return plot.getX() + (int) std::lround (seconds * 100.0); };
    for (int note = 0; note < 8; ++note)
    {
        const double middle = 0.1 + 0.5 * note + 0.25;
        SCOPED_TRACE (middle);
        EXPECT_TRUE (columnHolds (image, plot, xAt (middle), kAccent));
        int inputColumns = 0;
        for (int dx = -10; dx <= 10; ++dx)
            inputColumns += columnHolds (image, plot, xAt (middle) + dx, kText) ? 1 : 0;
        EXPECT_GE (inputColumns, 5);
    }

    // Before the first note and after the last, nothing but the grid.
    const auto target = kPanel.overlaidWith (kWarm.withAlpha ((juce::uint8) 0x99));
    for (const double rest : { 0.02, 0.06, 4.15, 4.25 })
    {
        SCOPED_TRACE (rest);
        for (const auto colour : { kAccent, kText, target })
            EXPECT_FALSE (columnHolds (image, plot, xAt (rest), colour));
    }
}

TEST_F (RendererPlot, TheGridNamesTheAllowedNotes)
{
    const struct
    {
        juce::StringArray settings;
        juce::String caption;
        std::set<juce::String> allowed;
    } cases[] = {
        { {}, "C Major", { "C", "D", "E", "F", "G", "A", "B" } },
        { { "--set", "key=D#", "--set", "scale=Minor Pentatonic" },
          "D# Minor Pentatonic",
          { "D#", "F#", "G#", "A#", "C#" } },
        { { "--set", "targetMode=Chromatic" },
          "Chromatic",
          { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption);
        const auto svg = svgOf (c.settings);
        ASSERT_NE (svg, nullptr);
        ASSERT_EQ (elementsOf (*svg, "caption").size(), 1u);
        EXPECT_EQ (elementsOf (*svg, "caption").front()->getAllSubText(), c.caption);

        // The demo spans more than an octave: every allowed note is named, and
        // only the allowed ones in the accent colour.
        EXPECT_EQ (namesOf (*svg, "note allowed"), c.allowed);
        for (const auto& other : namesOf (*svg, "note"))
            EXPECT_EQ (c.allowed.count (other), 0u) << other;
    }
}

TEST_F (RendererPlot, AMidiTargetShowsTheHeldNoteWhileItIsHeld)
{
    // C4 held from 0.25 s to 0.75 s (at 120 beats a minute) over a steady A3.
    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (480));
    notes.addEvent (juce::MidiMessage::noteOff (1, 60).withTimeStamp (1440));
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (notes);
    {
        juce::FileOutputStream out (folder.getChildFile ("held.mid"));
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (midi.writeTo (out, 1));
    }
    juce::AudioBuffer<float> sine (1, 48000);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
    ASSERT_TRUE (testing_support::writeWav (folder.getChildFile ("sine.wav"), sine, 48000.0));

    const auto svg = svgOf ({ "sine.wav", "out.wav", "--midi", "held.mid", "--set", "targetMode=MIDI" });
    ASSERT_NE (svg, nullptr);
    const auto plot = plotArea (*svg);
    float c4 = 0.0f;
    for (const auto* name : elementsOf (*svg, "note allowed"))
        if (name->getAllSubText() == "C4")
            c4 = (float) name->getDoubleAttribute ("y");
    ASSERT_GT (c4, 0.0f);

    // On C4 while the key is down (the output a few ms before the key, by
    // the latency), and no target before or after.
    const auto targets = elementsOf (*svg, "target");
    ASSERT_EQ (targets.size(), 1u);
    const auto points = pointsOf (*targets.front());
    ASSERT_FALSE (points.empty());
    const auto secondsAt = [&plot] (float x) { return (x - (float) plot.getX()) / 100.0f; };
    EXPECT_NEAR (secondsAt (points.front().x), 0.25f, 0.05f);
    EXPECT_NEAR (secondsAt (points.back().x), 0.75f, 0.05f);
    EXPECT_EQ (std::count_if (points.begin(), points.end(), [c4] (auto p) { return std::abs (p.y - c4) > 1.0f; }), 0);
}

TEST_F (RendererPlot, AFailedRenderLeavesNoPicture)
{
    ASSERT_TRUE (folder.getChildFile ("damaged.wav").replaceWithText ("RIFF, but no audio in it"));

    const struct
    {
        const char* why;
        juce::StringArray args;
        const char* picture;
        const char* error;
    } cases[] = {
        { "unreadable input", { "missing.wav", "out.wav", "--plot", "p.png" }, "p.png", "missing.wav" },
        { "output not written", { "in.wav", "no/such/out.wav", "--plot", "p.png" }, "p.png", "out.wav" },
        { "a later output not written",
          { "in.wav", "out.wav", "--pitch-csv", "no/such/hops.csv", "--plot", "p.svg" },
          "p.svg",
          "hops.csv" },
        { "no folder for the picture",
          { "in.wav", "refused.wav", "--plot", "no/such/p.png" },
          "no/such/p.png",
          "p.png" },
        { "not a picture's name", { "in.wav", "refused.wav", "--plot", "p.jpg" }, "p.jpg", ".png or an .svg" },
        { "one of a batch", { "--out-dir", "out", "--plot", "in.wav", "damaged.wav" }, "out/damaged.png", "damaged" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto run = runRenderer (folder, c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains (c.error)) << run.err;
        EXPECT_FALSE (folder.getChildFile (c.picture).exists());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*.part", juce::File::FollowSymlinks::no).size(),
                   0);
    }

    // The destination is checked before the render, and a batch's other files are drawn.
    EXPECT_FALSE (folder.getChildFile ("refused.wav").exists());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.getChildFile ("out/in.png")).isValid());
}
