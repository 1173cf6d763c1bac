// The sung notes out as MIDI or CSV (--notes-out), and back in as the target
// (--notes-in): what a user edits in a piano roll and sings again.

#include <gtest/gtest.h>

#include "dsp/Scales.h"
#include "render/MidiFiles.h"
#include "support/RendererRun.h"
#include "support/SungMelodies.h"
#include "testkit/Measure.h"
#include "testkit/PitchMeasure.h"
#include "testkit/Signals.h"
#include "testkit/SyntheticVoice.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <map>

using testing_support::runRenderer;

namespace
{

/** A note as a notes file lists it. */
struct ListedNote
{
    double start = 0.0, end = 0.0;
    juce::String name;
    int midi = 0;
    float cents = 0.0f;
};

std::vector<ListedNote> readCsv (const juce::File& file, juce::String& header)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    std::vector<ListedNote> notes;
    header = lines.isEmpty() ? juce::String() : lines[0];
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "");
        if (fields.size() != 5)
        {
            ADD_FAILURE() << "not five fields: " << lines[i];
            continue;
        }
        notes.push_back ({ fields[0].getDoubleValue(), fields[1].getDoubleValue(), fields[2], fields[3].getIntValue(),
                           fields[4].getFloatValue() });
    }
    return notes;
}

/** The notes of a MIDI file as the renderer's MIDI reader delivers them:
    each note-on paired with the note-off that ends it. */
std::vector<ListedNote> readMidiNotes (const juce::File& file, double sampleRate)
{
    std::vector<midifile::TimedMidi> events;
    const auto problem = midifile::read (file, sampleRate, events);
    EXPECT_TRUE (problem.isEmpty()) << problem;
    std::vector<ListedNote> notes;
    std::map<int, size_t> sounding;
    for (const auto& e : events)
    {
        const auto& m = e.message;
        EXPECT_EQ (m.getChannel(), 1);
        if (m.isNoteOn())
        {
            EXPECT_EQ (sounding.count (m.getNoteNumber()), 0u) << "note " << m.getNoteNumber() << " started twice";
            sounding[m.getNoteNumber()] = notes.size();
            notes.push_back ({ (double) e.sample / sampleRate, 0.0, {}, m.getNoteNumber(), 0.0f });
        }
        else if (m.isNoteOff())
        {
            const auto it = sounding.find (m.getNoteNumber());
            if (it == sounding.end())
            {
                ADD_FAILURE() << "note-off without a note-on";
                continue;
            }
            notes[it->second].end = (double) e.sample / sampleRate;
            sounding.erase (it);
        }
    }
    EXPECT_TRUE (sounding.empty()) << "notes left hanging";
    return notes;
}

/** A line in C major sung by the high voice, each note a little off, one
    (an F sharp sung sharp) outside the scale, which Melvar sings as G: the
    first six notes apart, the last five legato with 50 ms glides. */
struct KnownLine
{
    std::vector<voice::Note> sung;
    std::vector<int> sungAs; // the notes Melvar sings them as, in C major
};

KnownLine knownLine()
{
    KnownLine line;
    line.sung = { { 0.15, 0.35, 60, 25 },  { 0.60, 0.30, 64, -30 }, { 1.00, 0.40, 67, 15 },  { 1.50, 0.30, 66, 30 },
                  { 1.90, 0.35, 72, -20 }, { 2.35, 0.45, 62, 10 },  { 2.95, 0.35, 62, -20 }, { 3.30, 0.30, 65, 25 },
                  { 3.60, 0.35, 69, -15 }, { 3.95, 0.30, 67, 20 },  { 4.25, 0.50, 64, -10 } };
    line.sungAs = { 60, 64, 67, 67, 72, 62, 62, 65, 69, 67, 64 };
    return line;
}

constexpr double glide = 0.05; // seconds, between the legato notes

std::vector<float> sing (const std::vector<voice::Note>& notes, double rate, bool legatoTail)
{
    // The detached notes and the legato ones are sung apart and joined: the
    // voice glides only between the touching notes.
    auto s = voice::voiceOf (voice::Register::high, voice::Vowel::a, rate, 21);
    s.jitter = 0.003f;
    s.shimmer = 0.03f;
    s.glideSeconds = legatoTail ? glide : 0.0;
    return voice::sing (notes, s, 5.0).samples;
}

std::vector<float> singKnownLine (double rate)
{
    const auto line = knownLine();
    const std::vector<voice::Note> apart (line.sung.begin(), line.sung.begin() + 6);
    const std::vector<voice::Note> legato (line.sung.begin() + 6, line.sung.end());
    auto first = sing (apart, rate, false);
    const auto second = sing (legato, rate, true);
    const auto joinAt = (size_t) (2.9 * rate); // between the two parts, in silence
    std::copy (second.begin() + (std::ptrdiff_t) joinAt, second.end(), first.begin() + (std::ptrdiff_t) joinAt);
    return first;
}

class RendererNotes : public testing_support::FolderTest
{
protected:
    RendererNotes()
        : FolderTest ("melvar-render-notes-test")
    {
    }

    void writeWav (const char* name, const std::vector<float>& samples, double rate)
    {
        ASSERT_TRUE (
            testing_support::writeWav (folder.getChildFile (name), testing_support::bufferOf ({ samples }), rate));
    }

    /** Reads a MIDI file, changes its one track and writes it as another. */
    void editNotes (const char* from, const char* to, const std::function<void (juce::MidiMessageSequence&)>& edit)
    {
        juce::MidiFile file;
        {
            juce::FileInputStream in (folder.getChildFile (from));
            ASSERT_TRUE (file.readFrom (in));
        }
        juce::MidiMessageSequence track (*file.getTrack (0));
        edit (track);
        track.sort();
        track.updateMatchedPairs();
        juce::MidiFile edited;
        edited.setTicksPerQuarterNote (file.getTimeFormat());
        edited.addTrack (track);
        juce::FileOutputStream out (folder.getChildFile (to));
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (edited.writeTo (out, 1));
    }

    /** No file, and no temporary ".part" file, left behind but these. */
    std::vector<juce::String> filesInFolder()
    {
        std::vector<juce::String> names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.push_back (f.getFileName());
        std::sort (names.begin(), names.end());
        return names;
    }
};

/** The median pitch of a render's output over the middle of each sung note,
    in cents from the note it is sung as. */
std::vector<float> heldCents (const juce::AudioBuffer<float>& output, double rate, const KnownLine& line,
                              const std::vector<int>& sungAs)
{
    std::vector<float> mono (output.getReadPointer (0), output.getReadPointer (0) + output.getNumSamples());
    const auto track = analysis::measurePitch (mono, rate);
    std::vector<float> medians;
    for (size_t k = 0; k < line.sung.size(); ++k)
    {
        const auto& n = line.sung[k];
        const auto from = (std::int64_t) ((n.start + 0.1) * rate), to = (std::int64_t) ((n.start + n.duration) * rate);
        std::vector<float> cents;
        for (const auto& h : track.hops)
            if (h.sampleIndex >= from && h.sampleIndex <= to && h.voiced && h.hz > 0.0f)
                cents.push_back (100.0f * (h.note - (float) sungAs[k]));
        medians.push_back (cents.empty() ? 1.0e6f : analysis::median (cents));
    }
    return medians;
}

} // namespace

TEST_F (RendererNotes, EverySungNoteIsWrittenOnceWithItsTimesAndTheNoteMelvarSingsItAs)
{
    const auto line = knownLine();
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        writeWav ("line.wav", singKnownLine (rate), rate);

        auto run = runRenderer (folder, { "line.wav", "--notes-out", "line.csv" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains ("wrote " + juce::String (line.sung.size()) + " notes to ")) << run.out;
        run = runRenderer (folder, { "line.wav", "out.wav", "--notes-out", "line.mid", "--tempo", "90" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile());

        juce::String header;
        const auto listed = readCsv (folder.getChildFile ("line.csv"), header);
        EXPECT_EQ (header, "start_s,end_s,name,midi,cents");
        ASSERT_EQ (listed.size(), line.sung.size());
        for (size_t k = 0; k < listed.size(); ++k)
        {
            SCOPED_TRACE (k);
            const auto& sung = line.sung[k];
            const auto& l = listed[k];
            // Between legato notes the voice crosses from one note to the
            // next half way through the glide.
            const bool glidesIn = k > 0 && line.sung[k - 1].start + line.sung[k - 1].duration >= sung.start;
            const bool glidesOut = k + 1 < line.sung.size() && sung.start + sung.duration >= line.sung[k + 1].start;
            EXPECT_NEAR (l.start, sung.start + (glidesIn ? 0.5 * glide : 0.0), 0.03);
            EXPECT_NEAR (l.end, sung.start + sung.duration + (glidesOut ? 0.5 * glide : 0.0), 0.03);
            EXPECT_EQ (l.midi, line.sungAs[(size_t) k]);
            EXPECT_EQ (l.name, juce::String (mv::keyNames[(size_t) (l.midi % 12)]) + juce::String (l.midi / 12 - 1));
            // How far the singer was from it: the sung deviation, give or
            // take the detector's view of a note's edges; the F sharp sung
            // 30 cents sharp is 70 cents below the G it is sung as.
            const float expected = sung.centsOff + 100.0f * (sung.midiNote - (float) line.sungAs[k]);
            EXPECT_NEAR (l.cents, expected, 8.0f);
        }

        // The MIDI file holds the same notes, read back through the
        // renderer's own MIDI reader to the millisecond.
        const auto fromMidi = readMidiNotes (folder.getChildFile ("line.mid"), rate);
        ASSERT_EQ (fromMidi.size(), listed.size());
        for (size_t k = 0; k < listed.size(); ++k)
        {
            EXPECT_EQ (fromMidi[k].midi, listed[k].midi);
            EXPECT_NEAR (fromMidi[k].start, listed[k].start, 0.0015);
            EXPECT_NEAR (fromMidi[k].end, listed[k].end, 0.0015);
        }

        // Its tempo, the key's signature and velocities as MIDI Out sends them.
        juce::MidiFile file;
        juce::FileInputStream in (folder.getChildFile ("line.mid"));
        ASSERT_TRUE (file.readFrom (in));
        ASSERT_EQ (file.getNumTracks(), 1);
        int tempos = 0, signatures = 0;
        for (const auto* e : *file.getTrack (0))
        {
            const auto& m = e->message;
            if (m.isTempoMetaEvent())
            {
                ++tempos;
                EXPECT_NEAR (m.getTempoSecondsPerQuarterNote(), 60.0 / 90.0, 1e-6);
            }
            if (m.isKeySignatureMetaEvent())
            {
                ++signatures;
                EXPECT_EQ (m.getKeySignatureNumberOfSharpsOrFlats(), 0);
                EXPECT_TRUE (m.isKeySignatureMajorKey());
            }
            if (m.isNoteOn())
            {
                EXPECT_GE (m.getVelocity(), 6);
                EXPECT_GT (m.getVelocity(), 20); // a voice singing out, not a whisper
            }
        }
        EXPECT_EQ (tempos, 1);
        EXPECT_EQ (signatures, 1);
    }
}

TEST_F (RendererNotes, SpeechNoiseAndSilenceGiveNoNotes)
{
    constexpr double rate = 48000.0;
    const std::pair<const char*, std::vector<float>> takes[] = {
        { "speech.wav", testing_support::speechLikeGlide (rate) },
        { "noise.wav", signals::whiteNoise (0.2f, (size_t) (3 * rate), 5) },
        { "silence.wav", std::vector<float> ((size_t) rate, 0.0f) },
    };
    for (const auto& [name, samples] : takes)
    {
        SCOPED_TRACE (name);
        writeWav (name, samples, rate);
        const auto run = runRenderer (folder, { name, "--notes-out", "notes.csv" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        juce::String header;
        EXPECT_TRUE (readCsv (folder.getChildFile ("notes.csv"), header).empty());
        EXPECT_EQ (header, "start_s,end_s,name,midi,cents");
    }
}

TEST_F (RendererNotes, TheKeySignatureIsTheScalesForMajorMinorAndTheModesAndThereIsNoneForOthers)
{
    writeWav ("line.wav", singKnownLine (48000.0), 48000.0);
    struct Case
    {
        const char* key;
        const char* scale;
        int sharpsOrFlats; // 99: no key signature
        bool minor;
    };
    const Case cases[] = {
        { "D", "Major", 2, false },           { "F", "Major", -1, false }, { "A#", "Natural Minor", -5, true },
        { "E", "Natural Minor", 1, true },    { "D", "Dorian", 0, false }, { "B", "Locrian", 0, false },
        { "G", "Mixolydian", 0, false },      { "F#", "Major", 6, false }, { "C", "Blues", 99, false },
        { "C", "Harmonic Minor", 99, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + " " + c.scale);
        const auto run =
            runRenderer (folder, { "line.wav", "--notes-out", "line.mid", "--set", juce::String ("key=") + c.key,
                                   "--set", juce::String ("scale=") + c.scale });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        juce::MidiFile file;
        juce::FileInputStream in (folder.getChildFile ("line.mid"));
        ASSERT_TRUE (file.readFrom (in));
        int signatures = 0;
        for (const auto* e : *file.getTrack (0))
            if (e->message.isKeySignatureMetaEvent())
            {
                ++signatures;
                EXPECT_EQ (e->message.getKeySignatureNumberOfSharpsOrFlats(), c.sharpsOrFlats);
                EXPECT_EQ (e->message.isKeySignatureMajorKey(), ! c.minor);
            }
        EXPECT_EQ (signatures, c.sharpsOrFlats == 99 ? 0 : 1);
    }
}

TEST_F (RendererNotes, WithOutDirEachTakeGetsItsNotesBesideItsOutput)
{
    writeWav ("one.wav", singKnownLine (48000.0), 48000.0);
    writeWav ("two.wav", signals::whiteNoise (0.2f, 48000, 3), 48000.0);
    folder.getChildFile ("outs").createDirectory();
    const auto run = runRenderer (folder, { "--out-dir", "outs", "--notes-out", "--jobs", "2", "one.wav", "two.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readMidiNotes (folder.getChildFile ("outs/one.mid"), 48000.0).size(), knownLine().sung.size());
    EXPECT_TRUE (readMidiNotes (folder.getChildFile ("outs/two.mid"), 48000.0).empty());
    EXPECT_TRUE (folder.getChildFile ("outs/one.wav").existsAsFile());
}

TEST_F (RendererNotes, BadNotesFilesAndMidiWithoutNotesAreRefusedBeforeAnythingIsWritten)
{
    writeWav ("in.wav", signals::sine (220.0, 0.3f, 48000, 48000.0), 48000.0);
    folder.getChildFile ("text.mid").replaceWithText ("not MIDI at all");
    folder.getChildFile ("folder.mid").createDirectory();
    {
        // A file with a tempo and a controller, but not one note.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 10.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote (960);
        file.addTrack (track);
        juce::FileOutputStream out (folder.getChildFile ("nonotes.mid"));
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (file.writeTo (out, 1));
    }
    const auto before = filesInFolder();

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "in.wav", "out.wav", "--notes-out", "no/such/folder/n.mid" }, "n.mid': the folder does not exist" },
        { { "in.wav", "--notes-out", "in.wav/n.csv" }, "the folder does not exist" },
        { { "in.wav", "out.wav", "--notes-out", "folder.mid" }, "folder.mid': it is a folder" },
        { { "in.wav", "out.wav", "--notes-out", "notes.txt" }, "a .mid or a .csv" },
        { { "in.wav", "out.wav", "--notes-out" }, "--notes-out needs a value" },
        { { "in.wav", "out.wav", "--notes-out", "n.mid", "--tempo", "0" }, "--tempo 0: the tempo must be" },
        { { "in.wav", "out.wav", "--notes-in", "text.mid", "--notes-out", "n.mid" },
          "text.mid': not a standard MIDI file" },
        { { "in.wav", "out.wav", "--notes-in", "missing.mid" }, "missing.mid': no such file" },
        { { "in.wav", "out.wav", "--notes-in", "nonotes.mid", "--notes-out", "n.csv" }, "nonotes.mid' holds no notes" },
        { { "in.wav", "out.wav", "--midi", "nonotes.mid", "--set", "targetMode=MIDI" }, "nonotes.mid' holds no notes" },
        { { "in.wav", "out.wav", "--notes-in", "a.mid", "--midi", "b.mid" }, "does not go with --midi" },
        { { "in.wav", "--detect-key", "--notes-out", "n.mid" }, "does not go with" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runRenderer (folder, c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.startsWith ("melvar-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        EXPECT_FALSE (run.err.trim().containsChar ('\n')) << run.err;
        EXPECT_EQ (filesInFolder(), before);
    }

    // A MIDI file without notes is a fine input for the scale target.
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--midi", "nonotes.mid" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
}

// The round trip: the notes of a render with the scale target, sung again as
// the MIDI target, land where the scale put them; a note moved in the file
// moves that note's output and no other.
TEST_F (RendererNotes, NotesWrittenAndSungAgainLandOnTheSameNotesAndAnEditedNoteMovesAlone)
{
    constexpr double rate = 48000.0;
    const auto line = knownLine();
    writeWav ("line.wav", singKnownLine (rate), rate);

    auto run = runRenderer (folder, { "line.wav", "scale.wav", "--notes-out", "notes.mid" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    run = runRenderer (folder, { "line.wav", "again.wav", "--notes-in", "notes.mid" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // One note a tone up, as a piano roll would move it: every event of
    // that note, nothing else.
    constexpr size_t moved = 2;
    editNotes ("notes.mid", "moved.mid",
               [] (juce::MidiMessageSequence& track)
               {
                   size_t noteOns = 0;
                   for (auto* e : track)
                   {
                       auto& m = e->message;
                       if ((m.isNoteOn() && noteOns++ == moved) || (m.isNoteOff() && noteOns == moved + 1))
                           m.setNoteNumber (m.getNoteNumber() + 2);
                   }
               });
    run = runRenderer (folder, { "line.wav", "moved.wav", "--notes-in", "moved.mid" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    double r = 0.0;
    const auto scale =
        heldCents (testing_support::readAudioFile (folder.getChildFile ("scale.wav"), r), rate, line, line.sungAs);
    const auto again =
        heldCents (testing_support::readAudioFile (folder.getChildFile ("again.wav"), r), rate, line, line.sungAs);
    const auto edited =
        heldCents (testing_support::readAudioFile (folder.getChildFile ("moved.wav"), r), rate, line, line.sungAs);

    std::vector<float> apart, movedApart;
    for (size_t k = 0; k < line.sung.size(); ++k)
    {
        apart.push_back (std::abs (again[k] - scale[k]));
        std::printf ("[ figures  ] note %zu (%d): scale %+.2f ct, notes back in %+.2f ct, edited %+.2f ct\n", k,
                     line.sungAs[k], scale[k], again[k], edited[k]);
        if (k == moved)
            EXPECT_NEAR (edited[k] - scale[k], 200.0f, 5.0f);
        else
            movedApart.push_back (std::abs (edited[k] - scale[k]));
    }
    EXPECT_LE (analysis::median (apart), 2.0f);
    EXPECT_LE (*std::max_element (apart.begin(), apart.end()), 10.0f);
    EXPECT_LE (analysis::median (movedApart), 2.0f);
    EXPECT_LE (*std::max_element (movedApart.begin(), movedApart.end()), 10.0f);
}

// Between two legato notes, the output crosses from one to the other where
// the notes file changes note: moved later in the file, later in the output.
TEST_F (RendererNotes, ANoteChangeMovedInTimeMovesWhereTheOutputChangesNote)
{
    constexpr double rate = 48000.0;
    constexpr double later = 0.06; // seconds
    const auto line = knownLine();
    writeWav ("line.wav", singKnownLine (rate), rate);

    auto run = runRenderer (folder, { "line.wav", "scale.wav", "--notes-out", "notes.mid" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    run = runRenderer (folder, { "line.wav", "again.wav", "--notes-in", "notes.mid" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The change from the F of note 7 to the A of note 8, 60 ms later: the
    // F's note-off and the A's note-on, at 120 beats a minute.
    editNotes ("notes.mid", "later.mid",
               [later] (juce::MidiMessageSequence& track)
               {
                   const double ticks = later * 2.0 * 960.0;
                   for (auto* e : track)
                   {
                       auto& m = e->message;
                       if ((m.isNoteOff() && m.getNoteNumber() == 65) || (m.isNoteOn() && m.getNoteNumber() == 69))
                           m.setTimeStamp (m.getTimeStamp() + ticks);
                   }
               });
    run = runRenderer (folder, { "line.wav", "later.wav", "--notes-in", "later.mid" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Where the output passes G, between the two, each hop at the middle of
    // the window it heard.
    const auto& f = line.sung[7];
    auto crossing = [&] (const char* name)
    {
        double r = 0.0;
        const auto out = testing_support::readAudioFile (folder.getChildFile (name), r);
        const std::vector<float> mono (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
        for (const auto& h : analysis::measurePitch (mono, rate).hops)
        {
            const double t = (double) (h.windowEnd - h.windowLength / 2) / rate;
            if (t > f.start + 0.1 && h.voiced && h.note >= 67.0f)
                return t;
        }
        return -1.0;
    };
    const double scaleChange = crossing ("scale.wav"), againChange = crossing ("again.wav"),
                 laterChange = crossing ("later.wav");
    std::printf ("[ figures  ] F to A: sung glide at %.3f s; output crosses G at %.3f s (scale), %.3f s (notes back "
                 "in), %.3f s (moved 60 ms later)\n",
                 f.start + f.duration, scaleChange, againChange, laterChange);
    EXPECT_NEAR (againChange, scaleChange, 0.01);
    EXPECT_NEAR (laterChange - scaleChange, later, 0.015);
}
