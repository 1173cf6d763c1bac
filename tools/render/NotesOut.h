#pragma once

// --notes-out: the notes of a take as Melvar sings them, one per sung note,
// written as a standard MIDI file or a CSV table, to be edited in a piano
// roll or a text editor and sung again with --notes-in.

#include "Failure.h"
#include "RenderAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace renderer
{

/** One note of the take, on the take's own timeline. */
struct TakeNote
{
    double start = 0.0, end = 0.0; // seconds
    int note = 60;                 // the MIDI note it is sung as, 60 = C4
    float cents = 0.0f;            // how far the singer was from it (median), + sharp
    int velocity = 64;             // as MIDI Out reckons it from the output's peak
};

/** The key a notes file names with a key-signature event: its sharps (+) or
    flats (-) and whether it is minor. Only Major, Natural Minor and the
    church modes have one; a mode gets the signature of the major key with
    the same notes (MIDI has no word for modes). */
struct KeySignature
{
    int sharpsOrFlats = 0;
    bool minor = false;
};

std::optional<KeySignature> keySignatureOf (int key, int scale);

/** What a notes file holds besides the notes. */
struct NotesFileSettings
{
    double tempo = 120.0;                     // beats per minute
    std::optional<KeySignature> keySignature; // none: no key-signature event
};

/** What the notes are taken from: the report's notes, the processor's hop
    spacing and latency, the input (mono) with its pitch as measured, and the
    output (outputDelay samples behind the input, 0 when the latency was
    compensated). */
struct TakeNoteSources
{
    const std::vector<renderanalysis::SungNote>& notes;
    double hopSeconds;
    int latency;
    const std::vector<float>& input;
    const analysis::PitchTrack& inputPitch;
    const juce::AudioBuffer<float>& output;
    int outputDelay;
    double sampleRate;
};

/** The sung notes on the take's timeline: a hop's target governs the input
    `latency` samples before it, and a note lasts until the hop after its
    last, or until the voice under it falls silent when that is sooner (the
    detector hears a voice a little after it stops). Notes in speech are left
    out: a stretch of voice (pauses under a quarter of a second join it) is
    sung when at least half of it holds notes as the key finder finds them
    (120 ms or more within half a semitone); speech and slides glide through
    the notes they touch. Velocity from the output's peak over the note. */
std::vector<TakeNote> takeNotes (const TakeNoteSources& sources);

/** Whether the destination can take a notes file: a .mid or a .csv in a
    folder that exists and may be written. Checked before the render. */
std::optional<Failure> checkNotesDestination (const juce::File& file);

/** Writes the notes: a .mid as a type-1 standard MIDI file (tempo, key
    signature, a note-on and a note-off per note on channel 1), a .csv with
    the header start_s,end_s,name,midi,cents. Beside the file first, renamed
    on success. */
std::optional<Failure> writeNotes (const juce::File& file, const std::vector<TakeNote>& notes,
                                   const NotesFileSettings& settings);

} // namespace renderer
