/*
 * Checks how the renderer builds its settings from a saved state, a preset and single --set
 * values, and how it refuses a state it cannot use. The tests that load a state set up a processor
 * in memory, write its state into the test folder, run the renderer there, then load the file
 * written by --save-state into a fresh processor and compare raw values. The fixture puts a short
 * in.wav into the folder before each of its tests, and both the level check and the count of .wav
 * files depend on it.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Presets.h"
#include "support/RendererRun.h"
#include "support/SavedState.h"
#include "testkit/Measure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/Signals.h"

#include <cmath>

using testing_support::loadState;
using testing_support::runRenderer;
using testing_support::saveState;
using testing_support::setParameter;

namespace
{

/** A processor set up from a state file the renderer wrote. */
std::unique_ptr<MelvarProcessor> loadStateFile (const juce::File& file)
{
    juce::MemoryBlock blob;
    // EXPECT, because ASSERT returns without a value and so compiles only in void functions. After
    // a failed read the test goes on with the blob as it stands.
    EXPECT_TRUE (file.loadFileAsData (blob)) << file.getFullPathName();
    auto processor = std::make_unique<MelvarProcessor>();
    loadState (*processor, blob);
    return processor;
}

/** The standalone app's settings file as the app writes it: its audio setup as
    XML, and the last session's blob as text under "filterState". */
void writeStandaloneSettings (const juce::File& file, const juce::String& filterState)
{
    juce::PropertiesFile settings (file, {});
    juce::XmlElement audioSetup ("DEVICESETUP");
    audioSetup.setAttribute ("deviceType", "ALSA");
    audioSetup.setAttribute ("audioDeviceRate", 48000.0);
    settings.setValue ("audioSetup", &audioSetup);
    // An empty string leaves the key out altogether, which gives a settings file with an audio
    // setup but no session.
    if (filterState.isNotEmpty())
        settings.setValue ("filterState", filterState);
    // Saved explicitly so that a failure can be checked; the destructor would save too, but drop
    // the result. A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE (settings.save());
}

/** The level of the first channel from a sample on. */
double rms (const juce::AudioBuffer<float>& audio, int from)
{
    // The sample index must lie below the length. From 4410 in a buffer of 22050 samples, the mean
    // covers the last 17640.
    return analysis::rms (audio.getReadPointer (0, from), (size_t) (audio.getNumSamples() - from));
}

class RendererState : public testing_support::FolderTest
{
protected:
    RendererState()
        : FolderTest ("melvar-render-state-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();

        // Half a second, 22050 samples, of a steady 220 Hz tone, so the level is the same wherever
        // it is measured over whole cycles.
        input = testing_support::bufferOf ({ signals::sine (220.0, 0.3f, 44100 / 2, 44100.0) });
        ASSERT_TRUE (testing_support::writeWav (file ("in.wav"), input, 44100.0));
    }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    // The samples written to in.wav, kept as the reference for the level of a render.
    juce::AudioBuffer<float> input;
};

} // namespace

// Needs no files, so it does without the fixture. Names and order are compared with the preset
// table itself, but the count is fixed here and must change when a preset is added or removed.
TEST (RendererPresets, ListsTheTwelvePresetsOnePerLineInMenuOrder)
{
    const auto run = runRenderer (juce::File::getSpecialLocation (juce::File::tempDirectory), { "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    juce::StringArray lines;
    lines.addLines (run.out.trim());
    ASSERT_EQ (lines.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (lines[i], mv::presets()[(size_t) i].name);
}

// The saved session sets the scene, the preset sets the sound on top of it, and
// each --set has the last word; the render itself hears the result.
TEST_F (RendererState, StateThenPresetThenSetAreLayeredAndTheRenderHearsThem)
{
    // Key, scale and range must survive the preset, while amount 40 must give way to it. Speed is
    // set in the session and again by --set, so 300 in the result would mean that the last layer
    // was lost.
    MelvarProcessor session;
    setParameter (session, "key", 4);
    setParameter (session, "scale", 3);
    setParameter (session, "range", 2);
    setParameter (session, "amount", 40);
    setParameter (session, "speed", 300);
    setParameter (session, "mix", 0); // dry only, so the level below is the output gain's alone
    setParameter (session, "outGain", -6);
    const auto saved = saveState (session);
    file ("session.bin").replaceWithData (saved.getData(), saved.getSize());

    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--float", "--state", "session.bin", "--preset",
                                            "robot", "--set", "speed=50", "--save-state", "used.bin" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto used = loadStateFile (file ("used.bin"));
    EXPECT_EQ (used->rawValue ("key"), 4.0f); // from the session: presets never touch it
    EXPECT_EQ (used->rawValue ("scale"), 3.0f);
    EXPECT_EQ (used->rawValue ("range"), 2.0f);
    EXPECT_EQ (used->rawValue ("amount"), 100.0f); // the preset starts from the defaults
    EXPECT_EQ (used->rawValue ("hardMode"), 1.0f); // and sets its own values
    EXPECT_NEAR (used->rawValue ("clarity"), 0.35f, 1e-6f);
    EXPECT_NEAR (used->rawValue ("speed"), 50.0f, 1e-4f); // --set goes last

    double rate = 0.0;
    const auto out = testing_support::readAudioFile (file ("out.wav"), rate);
    ASSERT_EQ (out.getNumChannels(), 1);
    // 4410 samples are 0.1 s at 44.1 kHz, and also 22 whole cycles of the 220 Hz tone.
    const int settled = 4410; // past the 20 ms gain ramp
    // -6 dB is a factor of about 0.501. The ratio comes out near it only if both the dry mix and
    // the output gain of the session outlive the preset and reach the audio.
    EXPECT_NEAR (rms (out, settled) / rms (input, settled), std::pow (10.0, -6.0 / 20.0), 0.02);
}

TEST_F (RendererState, ReadsTheStandaloneAppsSettingsFileLikeTheAppDoes)
{
    MelvarProcessor session;
    setParameter (session, "key", 7);
    setParameter (session, "speed", 123.4f);
    setParameter (session, "note6", 1);
    writeStandaloneSettings (file ("Melvar.settings"), saveState (session).toBase64Encoding());

    // No audio files are named: the run only turns one form of state into the other.
    const auto run = runRenderer (folder, { "--state", "Melvar.settings", "--save-state", "used.bin" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("used.bin"));

    const auto used = loadStateFile (file ("used.bin"));
    EXPECT_EQ (used->rawValue ("key"), 7.0f);
    EXPECT_NEAR (used->rawValue ("speed"), 123.4f, 1e-4f);
    EXPECT_EQ (used->rawValue ("note6"), 1.0f);
}

TEST_F (RendererState, SavingAStateReplacesTheFileWholeAndRendersNothing)
{
    file ("preset.bin").replaceWithText ("an older file of the same name");

    const auto run = runRenderer (folder, { "--preset", "Chipmunk", "--save-state", "preset.bin" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The old text was no state, so the expected value can only come from the new contents.
    EXPECT_EQ (loadStateFile (file ("preset.bin"))->rawValue ("transpose"), 12.0f);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1); // only in.wav
}

TEST_F (RendererState, AFileThatIsNotAStateFailsWithOneClearLineAndNothingIsWritten)
{
    MelvarProcessor other;
    const auto good = saveState (other);
    // Takes the blob by value, so the good state stays whole for the next call. A zero for either
    // number leaves that part as it is; cutting comes before the length field is changed.
    auto writeBlob = [&] (const char* name, juce::MemoryBlock blob, int truncateTo, juce::int64 lengthField)
    {
        if (truncateTo > 0)
            blob.setSize ((size_t) truncateTo);
        if (lengthField != 0)
            blob = testing_support::withLengthField (blob, lengthField);
        file (name).replaceWithData (blob.getData(), blob.getSize());
    };

    file ("empty.bin").create();
    file ("text.bin").replaceWithText ("hello, I am not a state");
    writeBlob ("header-only.bin", good, 8, 0);
    writeBlob ("negative.bin", good, 0, -5);
    writeBlob ("half.bin", good, (int) good.getSize() / 2, 0);
    // A complete blob in JUCE's own format with the wrong root tag, which the error has to name.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SYNTH_PATCH"), foreign);
    file ("foreign.bin").replaceWithData (foreign.getData(), foreign.getSize());
    writeStandaloneSettings (file ("no-session.settings"), {});
    // JUCE's text form of a block is a byte count, a dot and the data. This text has the count and
    // decodes to 12 bytes that are no state; the next has no dot, so the decoding itself fails.
    // The two errors differ accordingly.
    writeStandaloneSettings (file ("bad-session.settings"), "12.notbase64!!");
    writeStandaloneSettings (file ("bad-text.settings"), "no size, no data");

    struct Case
    {
        // Only the arguments that cause the failure; the loop adds the rest.
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "--state", "missing.bin" }, "no such file" },
        { { "--state", "empty.bin" }, "neither a saved Melvar state nor a standalone settings file" },
        { { "--state", "text.bin" }, "neither a saved Melvar state nor a standalone settings file" },
        { { "--state", "in.wav" }, "neither a saved Melvar state nor a standalone settings file" },
        { { "--state", "header-only.bin" }, "not a Melvar state" },
        { { "--state", "negative.bin" }, "length field is -5" },
        { { "--state", "half.bin" }, "do not read as XML" },
        { { "--state", "foreign.bin" }, "<SYNTH_PATCH>" },
        { { "--state", "no-session.settings" }, "neither a saved Melvar state nor a standalone settings file" },
        { { "--state", "bad-session.settings" }, "(its filterState) is not a Melvar state" },
        { { "--state", "bad-text.settings" }, "whose saved state is damaged" },
        { { "--preset", "Autotune" }, "\"Init\", \"Transparent\"" },
        { { "--save-state", "no/such/folder/s.bin" }, "the folder does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        auto args = c.args;
        // Asks for a render and a saved state as well, so the missing files below show that the
        // error stopped both.
        args.addArray ({ "in.wav", "out.wav" });
        // The last case brings its own --save-state, whose bad path is the point of it.
        if (! args.contains ("--save-state"))
            args.addArray ({ "--save-state", "used.bin" });

        const auto run = runRenderer (folder, args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.startsWith ("melvar-render: ")) << run.err;
        // Trimming removes the final line end, so any break still left would mean a second line.
        EXPECT_FALSE (run.err.trim().containsAnyOf ("\r\n")) << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        // All cases share one folder, so a file left behind by one would fail the later ones too.
        EXPECT_FALSE (file ("out.wav").exists());
        EXPECT_FALSE (file ("used.bin").exists());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);
    }
}
