/*
 * Checks how MIDI gets into and out of the renderer, first through the midifile functions alone
 * and then through whole runs. Reading turns ticks into sample positions by way of the tempo map
 * and merges the tracks into one list, which a Feed hands out block by block; writing goes the
 * other way. The fixture provides a sine to render and a song whose tempo changes, and the
 * expected positions follow from that song's ticks. The last test gives the renderer files and
 * paths it must refuse, with a one-line message and no output.
 */
#include <gtest/gtest.h>

#include "render/MidiFiles.h"
#include "support/RendererRun.h"
#include "testkit/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

using testing_support::runRenderer;

namespace
{

// Writes a message as spaced hex bytes, such as "90 3c 64" for a note-on of note 60 at velocity
// 100, so that whole messages compare as text and a failure shows them readably.
juce::String bytesOf (const juce::MidiMessage& m)
{
    return juce::String::toHexString (m.getRawData(), m.getRawDataSize());
}

/** A two-part file at 960 ticks per beat: 120 bpm for the first beat, then
    60 bpm, with the tempo track apart from the notes as sequencers write it. */
void writeTempoChangeFile (const juce::File& file)
{
    // Each sequence becomes a track of its own, so the tempo has to be applied to notes it does
    // not share a track with.
    juce::MidiMessageSequence tempo, notes, wheel;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000).withTimeStamp (0));
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000).withTimeStamp (960));
    // Half a beat at 0.5 s per beat gives 0.25 s. Tick 1440 lies half a beat after the change at
    // tick 960, so it comes at 0.5 + 0.5 * 1.0 = 1.0 s.
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (480)); // 0.25 s
    notes.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0).withTimeStamp (960));       // 0.5 s
    notes.addEvent (juce::MidiMessage::noteOff (1, 60).withTimeStamp (1440));                  // 1.0 s
    // 12288 is 96 * 128, so its two 7-bit halves are sent as 00 60, low half first; 8192, the
    // centre, becomes 00 40.
    wheel.addEvent (juce::MidiMessage::pitchWheel (2, 12288).withTimeStamp (0));
    wheel.addEvent (juce::MidiMessage::pitchWheel (2, 8192).withTimeStamp (1440)); // 1.0 s, after the note-off

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (tempo);
    midi.addTrack (notes);
    midi.addTrack (wheel);
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    // Type 1 is the MIDI file format that holds several tracks played together.
    ASSERT_TRUE (midi.writeTo (out, 1));
}

class RendererMidi : public testing_support::FolderTest
{
protected:
    RendererMidi()
        : FolderTest ("melvar-render-midi-test")
    {
    }

    void SetUp() override
    {
        FolderTest::SetUp();

        // 1.1 s of sound, so the song's last events at 1.0 s still fall inside it.
        const auto mono = testing_support::bufferOf ({ signals::sine (220.0, 0.3f, 48000 + 4800, 48000.0) });
        ASSERT_TRUE (testing_support::writeWav (folder.getChildFile ("in.wav"), mono, 48000.0));

        writeTempoChangeFile (folder.getChildFile ("song.mid"));
    }
};

} // namespace

TEST_F (RendererMidi, EventsArriveAtTheirSamplesThroughTheTempoMapAllTracksMerged)
{
    std::vector<midifile::TimedMidi> events;
    // An empty string means success; otherwise the text says what went wrong.
    ASSERT_EQ (midifile::read (folder.getChildFile ("song.mid"), 48000.0, events), "");

    // Delivered in 512-sample blocks: which block, where in it, what.
    midifile::Feed feed (events);
    juce::StringArray delivered;
    // The blocks run past sample 48000, where the last events are due. Positions inside a block
    // count from its start: sample 12000 is in the block from 23 * 512 = 11776, at 224.
    for (juce::int64 start = 0; start < 60000; start += 512)
    {
        juce::MidiBuffer block;
        feed.fill (start, 512, block);
        for (const auto e : block)
            delivered.add (juce::String (start) + "+" + juce::String (e.samplePosition) + " " +
                           bytesOf (e.getMessage()));
    }

    EXPECT_EQ (delivered.joinIntoString (", "),
               "0+0 e1 00 60, "       // the wheel at the very start
               "11776+224 90 3c 64, " // 0.25 s = sample 12000
               "23552+448 b0 7b 00, " // 0.5 s, where the tempo halves
               "47616+384 80 3c 00, " // 1.0 s: one beat at 60 bpm later
               "47616+384 e1 00 40"); // same sample, later track: after the note-off
}

TEST_F (RendererMidi, AWrittenFileReadsBackWithTheSameEventsAndTimes)
{
    const double rate = 44100.0;
    // The two events at 44100 must keep their order, the old note ending before the new one
    // starts. The last event, ten seconds in, would show an error that builds up with time.
    std::vector<midifile::TimedMidi> sent {
        { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64) },
        { 44100, juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0) },
        { 44100, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127) },
        { 441000, juce::MidiMessage::noteOff (1, 62, (juce::uint8) 0) },
    };
    const auto file = folder.getChildFile ("sent.mid");
    ASSERT_EQ (midifile::write (file, sent, rate), "");
    EXPECT_FALSE (folder.getChildFile (".sent.mid.part").exists());

    std::vector<midifile::TimedMidi> back;
    ASSERT_EQ (midifile::read (file, rate, back), "");
    // Stops here if the counts differ, since the loop indexes both lists by the size of one.
    ASSERT_EQ (back.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ (back[i].sample, sent[i].sample) << i;
        // Comparing bytes also tells a real note-off, 80 3c 00, from a note-on with velocity 0, 90
        // 3c 00.
        EXPECT_EQ (bytesOf (back[i].message), bytesOf (sent[i].message)) << i;
    }
}

TEST_F (RendererMidi, RendersWithMidiInAndWritesTheMidiItSends)
{
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--midi", "song.mid", "--midi-out", "sent.mid",
                                            "--set", "targetMode=MIDI", "--set", "midiOut=on", "--block", "300" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("sent.mid")) << run.out;
    EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile());
    EXPECT_FALSE (folder.getChildFile (".sent.mid.part").exists());

    // A standard MIDI file: whatever the effect sent is a note on channel 1 at
    // the start of a 300-sample block.
    std::vector<midifile::TimedMidi> sent;
    ASSERT_EQ (midifile::read (folder.getChildFile ("sent.mid"), 48000.0, sent), "");
    for (const auto& e : sent)
    {
        EXPECT_TRUE (e.message.isNoteOnOrOff()) << bytesOf (e.message);
        EXPECT_EQ (e.message.getChannel(), 1);
        // For example, 600 is the start of the third block and passes, while 450 lies inside the
        // second and does not.
        EXPECT_EQ (e.sample % 300, 0) << e.sample;
    }
}

TEST_F (RendererMidi, UnreadableMidiOrUnwritableMidiOutIsRefusedBeforeAnythingIsWritten)
{
    folder.getChildFile ("text.mid").replaceWithText ("not MIDI at all");
    // A file of no bytes at all, which must be refused with the same words as one that holds text.
    folder.getChildFile ("empty.mid").create();
    // A folder with a MIDI file's name: it exists, but can be neither read as a song nor replaced
    // by one.
    folder.getChildFile ("folder.mid").createDirectory();

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "in.wav", "out.wav", "--midi", "missing.mid" }, "cannot read '" },
        { { "in.wav", "out.wav", "--midi", "text.mid" }, "text.mid': not a standard MIDI file" },
        { { "in.wav", "out.wav", "--midi", "empty.mid" }, "empty.mid': not a standard MIDI file" },
        { { "in.wav", "out.wav", "--midi", "folder.mid" }, "folder.mid" },
        { { "in.wav", "out.wav", "--midi" }, "--midi needs a value" },
        { { "in.wav", "out.wav", "--midi-out" }, "--midi-out needs a value" },
        { { "in.wav", "out.wav", "--midi-out", "no/such/folder/sent.mid" }, "sent.mid': the folder does not exist" },
        { { "in.wav", "out.wav", "--midi-out", "folder.mid" }, "folder.mid': it is a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runRenderer (folder, c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.startsWith ("melvar-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        // The trim takes off the line break that ends the message, so only one within it counts.
        EXPECT_FALSE (run.err.trim().containsChar ('\n')) << run.err;
        // The cases share the folder, so these two checks also cover what the earlier runs may
        // have left.
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        EXPECT_FALSE (folder.getChildFile ("sent.mid").exists());
    }
}
