#pragma once

// The key of a sung take, from what the pitch detector heard: the notes the
// singer held, weighed by how long and how clearly, matched against every key
// and scale of the scale table. The whole take at once, or (HeldNoteFinder)
// its held notes hop by hop as a live voice sings them.

#include <array>
#include <cstddef>
#include <vector>

namespace mv
{

/** What the detector heard at one analysis hop. */
struct HeardHop
{
    double seconds = 0.0; // when the hop ran
    float note = 0.0f;    // fractional MIDI note, 69 = 440 Hz
    float clarity = 0.0f; // 0 to 1
    bool voiced = false;
};

/** A stretch of voice that stays on one pitch: a note the singer holds, as
    opposed to a glide, a scoop or speech moving through pitches. */
struct HeldNote
{
    double start = 0.0, seconds = 0.0;
    float note = 0.0f;    // the median pitch of the stretch, fractional MIDI note
    float clarity = 0.0f; // mean clarity of the stretch
};

/** The held notes among the hops, in order: stretches of at least 120 ms of
    voice that stay within half a semitone of their running mean and end
    where they began (a vibrato of up to about ±40 cents stays in; a glide,
    even a slow one, drifts and is left out). */
std::vector<HeldNote> findHeldNotes (const std::vector<HeardHop>& hops);

/** findHeldNotes for a live voice, one hop at a time: the same hops give the
    same notes, each as soon as the hop after it arrives. Its memory is sized
    by prepare(), so hearing a hop never allocates; a stretch longer than it
    holds ends there and a new one begins (a note held longer than that
    counts as two). */
class HeldNoteFinder
{
public:
    /** Room for a stretch of this many hops. Allocates. */
    void prepare (std::size_t longestStretch);

    /** Forgets the stretch in progress. */
    void reset() noexcept;

    /** Takes the next hop, hopSeconds after the one before. True when it
        ends a held note, which is then written to `note`. */
    bool hear (const HeardHop& hop, double hopSeconds, HeldNote& note) noexcept;

    /** The take is over: the stretch in progress as findHeldNotes ends it at
        the last hop. True when it is a held note. */
    bool finish (double hopSeconds, HeldNote& note) noexcept;

private:
    void begin (const HeardHop& hop) noexcept;
    bool close (double hopSeconds, HeldNote& note) noexcept;

    std::vector<float> pitches; // the stretch's pitches in order, then its scratch for the median
    std::size_t count = 0;
    double sum = 0.0, claritySum = 0.0;
    double firstSeconds = 0.0, lastSeconds = 0.0;
};

/** What the key is judged on: a weight per pitch class (0 = C) and how much
    sung material it rests on. */
struct KeyEvidence
{
    std::array<float, 12> weights {};
    int heldNotes = 0;
    double heldSeconds = 0.0, voicedSeconds = 0.0;
    float tuningCents = 0.0f; // how far the held notes as a whole sit from A = 440 Hz
};

/** The held notes' weights: each note counts by its length (up to a second)
    times its clarity, the take's last note twice, on the pitch class nearest
    to it. When the notes agree on sitting sharp or flat together, they are
    measured from that tuning; a note about halfway between two pitch classes
    is shared between them. */
KeyEvidence weighNotes (const std::vector<HeldNote>& notes, double voicedSeconds);

/** The held notes of the hops, weighed. */
KeyEvidence gatherEvidence (const std::vector<HeardHop>& hops);

/** Why a take has no clear key. */
enum class KeyDoubt
{
    none,               // the key is clear
    nothingSung,        // no voice heard
    tooFewHeldNotes,    // fewer than six held notes
    mostlyGliding,      // less than half of the voice holds a note: speech, or slides
    tooFewPitchClasses, // fewer than three different notes
    fitsNoScale,        // the best key leaves more than a sixth of the weight outside its scale
    noWinner            // no set of notes stands out: less than half the belief is in the best key's notes
};

/** Words for a doubt, for printing; empty for none. */
const char* describeDoubt (KeyDoubt doubt);

/** One key and scale: `key` indexes keyNames, `scale` the scale table. */
struct KeyCandidate
{
    int key = 0;
    int scale = 0;
    float confidence = 0.0f; // share of belief among all candidates, 0 to 1
    float inScale = 0.0f;    // share of the weight on the scale's notes, 0 to 1
};

struct KeyVerdict
{
    KeyDoubt doubt = KeyDoubt::nothingSung;
    std::vector<KeyCandidate> ranked; // the three likeliest, best first; empty without weights
    KeyEvidence evidence;

    /** The belief in the best key's notes: its confidence and that of
        every other key and scale with the same notes (C Major, A Natural
        Minor, D Dorian...). When the melody leaves its tonic in doubt, these
        still correct it alike. */
    float notesConfidence = 0.0f;

    bool clear() const noexcept { return doubt == KeyDoubt::none; }
};

/** Ranks every key and scale of the table (not Chromatic nor Custom) against
    the evidence and decides whether one is clear. */
KeyVerdict judgeKey (const KeyEvidence& evidence);

/** The whole way from the hops to the verdict. */
KeyVerdict findKey (const std::vector<HeardHop>& hops);

} // namespace mv
