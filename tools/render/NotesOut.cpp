#include "NotesOut.h"

#include "MidiFiles.h"
#include "WriteBeside.h"

#include "dsp/KeyFinder.h"
#include "dsp/MidiState.h"
#include "dsp/Scales.h"
#include "editor/Notes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace renderer
{

namespace
{
// Enough ticks that a note lands within a millisecond of its time at any
// tempo a user would type.
constexpr int ticksPerBeat = 960;

/** The signature of each major key, by its tonic's pitch class (C first):
    sharps positive, flats negative, the flat spelling where it is the
    shorter (D flat rather than C sharp), F sharp as written on the Key
    selector. */
constexpr int majorSignature[12] = { 0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5 };

/** A scale of the table that has a key signature, and where its parent
    major key lies: this many semitones below its tonic. */
struct SignedScale
{
    const char* name;
    int majorBelow;
    bool minor;
};
constexpr SignedScale signedScales[] = {
    { "Major", 0, false },  { "Natural Minor", 9, true }, { "Dorian", 2, false },   { "Phrygian", 4, false },
    { "Lydian", 5, false }, { "Mixolydian", 7, false },   { "Locrian", 11, false },
};

// Pauses shorter than this (consonants, breaths between syllables) leave a
// stretch of voice whole.
constexpr double longestJoinedPause = 0.25;
// A stretch is sung when held notes take at least this share of its voiced
// time, as the key finder tells a melody from speech.
constexpr double leastHeldShare = 0.5;

struct Phrase
{
    double start = 0.0, end = 0.0; // seconds
    double voicedSeconds = 0.0, heldSeconds = 0.0;
};

/** The sung stretches of voice, from the input's pitch, each hop placed at
    the middle of the window it heard. */
std::vector<Phrase> sungPhrases (const analysis::PitchTrack& track, double rate)
{
    const double hopSeconds = (double) track.hopSize / rate;
    std::vector<mv::HeardHop> hops;
    for (const auto& h : track.hops)
    {
        const auto centre = h.windowLength > 0 ? h.windowEnd - h.windowLength / 2 : h.sampleIndex;
        hops.push_back ({ (double) centre / rate, h.note, h.clarity, h.voiced && h.hz > 0.0f });
    }

    std::vector<Phrase> phrases;
    for (const auto& h : hops)
    {
        if (! h.voiced)
            continue;
        if (phrases.empty() || h.seconds - phrases.back().end > longestJoinedPause)
            phrases.push_back ({ h.seconds, h.seconds, 0.0, 0.0 });
        phrases.back().end = h.seconds;
        phrases.back().voicedSeconds += hopSeconds;
    }
    for (const auto& held : mv::findHeldNotes (hops))
        for (auto& p : phrases)
            if (held.start >= p.start && held.start <= p.end)
                p.heldSeconds += held.seconds;

    std::vector<Phrase> sung;
    for (const auto& p : phrases)
        if (p.heldSeconds >= leastHeldShare * p.voicedSeconds)
            sung.push_back ({ p.start - hopSeconds, p.end + hopSeconds, p.voicedSeconds, p.heldSeconds });
    return sung;
}

/** Where the voice under a note falls silent: the note's end, or sooner
    when its last frames are 20 dB below its loudest. Never shorter than the
    report's shortest note. */
double voiceEnd (const std::vector<float>& input, double start, double end, double rate)
{
    constexpr double frameSeconds = 0.005, shortest = 0.04;
    constexpr float silentShare = 0.1f; // -20 dB
    const auto frame = std::max<std::ptrdiff_t> (1, (std::ptrdiff_t) std::lround (frameSeconds * rate));
    const auto first = (std::ptrdiff_t) std::floor (start * rate);
    const auto last = std::min ((std::ptrdiff_t) input.size(), (std::ptrdiff_t) std::ceil (end * rate));
    auto rmsAt = [&] (std::ptrdiff_t from)
    {
        double sum = 0.0;
        const auto to = std::min (from + frame, last);
        for (auto i = from; i < to; ++i)
            sum += (double) input[(size_t) i] * input[(size_t) i];
        return to > from ? (float) std::sqrt (sum / (double) (to - from)) : 0.0f;
    };
    float loudest = 0.0f;
    for (auto i = first; i < last; i += frame)
        loudest = std::max (loudest, rmsAt (i));

    auto voiceStops = last;
    const auto earliest = first + (std::ptrdiff_t) std::lround (shortest * rate);
    while (voiceStops - frame >= earliest && rmsAt (voiceStops - frame) < silentShare * loudest)
        voiceStops -= frame;
    return std::min (end, (double) voiceStops / rate);
}

juce::String secondsText (double seconds)
{
    return juce::String (seconds, 3);
}

juce::String csvOf (const std::vector<TakeNote>& notes)
{
    juce::String text;
    text << "start_s,end_s,name,midi,cents\n";
    for (const auto& n : notes)
        text << secondsText (n.start) << "," << secondsText (n.end) << "," << noteName ((float) n.note) << "," << n.note
             << "," << juce::String (n.cents, 1) << "\n";
    return text;
}

juce::MidiFile midiOf (const std::vector<TakeNote>& notes, const NotesFileSettings& settings)
{
    const double ticksPerSecond = settings.tempo / 60.0 * ticksPerBeat;
    auto tickOf = [ticksPerSecond] (double seconds) { return std::round (std::max (seconds, 0.0) * ticksPerSecond); };

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "Melvar notes"), 0.0);
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / settings.tempo)), 0.0);
    if (settings.keySignature)
        track.addEvent (juce::MidiMessage::keySignatureMetaEvent (settings.keySignature->sharpsOrFlats,
                                                                  settings.keySignature->minor),
                        0.0);
    for (const auto& n : notes)
    {
        const double on = tickOf (n.start);
        const double off = std::max (tickOf (n.end), on + 1.0);
        // Each note-off goes in before the next note-on: at the same tick a
        // repeated note ends before it starts again.
        track.addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity), on);
        track.addEvent (juce::MidiMessage::noteOff (1, n.note, (juce::uint8) 0), off);
    }
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerBeat);
    file.addTrack (track);
    return file;
}
} // namespace

std::optional<KeySignature> keySignatureOf (int key, int scale)
{
    const auto& table = mv::scales();
    if (scale < 0 || scale >= (int) table.size() || key < 0 || key > 11)
        return std::nullopt;
    for (const auto& s : signedScales)
        if (std::strcmp (s.name, table[(size_t) scale].name) == 0)
            return KeySignature { majorSignature[(key - s.majorBelow + 12) % 12], s.minor };
    return std::nullopt;
}

std::vector<TakeNote> takeNotes (const TakeNoteSources& in)
{
    const double rate = in.sampleRate;
    const double shift = (double) in.latency / rate;
    const auto phrases = sungPhrases (in.inputPitch, rate);
    auto isSung = [&phrases] (double t) {
        return std::any_of (phrases.begin(), phrases.end(),
                            [t] (const Phrase& p) { return t >= p.start && t <= p.end; });
    };

    const int length = in.output.getNumSamples();
    std::vector<TakeNote> taken;
    for (const auto& n : in.notes)
    {
        TakeNote t;
        t.start = std::max (n.startSeconds - shift, 0.0);
        t.end = std::max (n.endSeconds + in.hopSeconds - shift, t.start);
        if (! isSung (0.5 * (t.start + t.end)))
            continue;
        t.end = voiceEnd (in.input, t.start, t.end, rate);
        t.note = juce::jlimit (0, 127, (int) std::lround (n.targetNote));
        t.cents = n.inputCents;

        const int from = juce::jlimit (0, length, in.outputDelay + (int) std::floor (t.start * rate));
        const int to = juce::jlimit (from, length, in.outputDelay + (int) std::ceil (t.end * rate));
        const float peak =
            in.output.getNumChannels() > 0 && to > from ? in.output.getMagnitude (0, from, to - from) : 0.0f;
        t.velocity = mv::velocityFor (peak);
        taken.push_back (t);
    }
    return taken;
}

std::optional<Failure> checkNotesDestination (const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.hasFileExtension ("mid;midi;csv"))
        return Failure { "cannot write the notes " + name + ": notes are written as a .mid or a .csv file" };
    if (auto problem = midifile::checkWritable (file); problem.isNotEmpty())
        return Failure { problem };
    if (! file.getParentDirectory().hasWriteAccess() || (file.exists() && ! file.hasWriteAccess()))
        return Failure { "cannot write " + name + ": permission denied" };
    return {};
}

std::optional<Failure> writeNotes (const juce::File& file, const std::vector<TakeNote>& notes,
                                   const NotesFileSettings& settings)
{
    const bool csv = file.hasFileExtension ("csv");
    const auto outcome =
        writeStreamBesideThenRename (file,
                                     [&] (juce::OutputStream& stream)
                                     {
                                         if (csv)
                                             return stream.writeText (csvOf (notes), false, false, "\n");
                                         return midiOf (notes, settings).writeTo (stream, 1);
                                     });
    if (outcome == WriteOutcome::written)
        return {};
    return Failure { "cannot write the notes '" + file.getFullPathName() + "'" +
                     (outcome == WriteOutcome::cannotOpen ? ": permission denied" : "") };
}

} // namespace renderer
