#include "KeyFinder.h"

#include "Maths.h"
#include "Scales.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mv
{

namespace
{
// A held note stays within half a semitone of the running mean of its
// pitch: a vibrato of up to about ±40 cents, a singer's wobble and the
// detector's own scatter all fit, while a glide leaves the band after about
// a semitone, wherever it started.
constexpr float noteBand = 0.5f;

// Shorter stretches are scoops, the turning points of a glide or the
// detector catching a note change; a sung note that means to be heard as
// one lasts longer.
constexpr double shortestHeld = 0.12;

// A held note ends where it began: the means of its first and last thirds lie
// within this many semitones. A glide that has crossed the band differs by
// about two thirds of a semitone; a vibrato around the note moves the means
// by less.
constexpr float largestDrift = 0.3f;

// Each note counts by its length, but a very long note no more than this:
// one sustained note must not outweigh the whole melody.
constexpr double longestCounted = 1.0;

// Where a line comes to rest: the last note of a take is most often the
// tonic (or the fifth), so it counts twice.
constexpr float lastNoteFactor = 2.0f;

// When the held notes agree this well (the length of their mean on the
// circle of cents, 0 to 1) on where they sit between two semitones, they are
// measured from there: a singer, or a backing track, tuned away from 440 Hz.
// Notes scattered sharp and flat agree far less and are measured from 440 Hz.
constexpr float tuningAgreement = 0.6f;

// A note this far from its nearest pitch class (or further) is shared with
// the neighbour, half and half at a quarter tone.
constexpr float sharedFrom = 0.4f;

// What each note of a scale is worth when the melody sings it. The values
// follow listeners' ratings of how well each note fits a key (the
// probe-tone profiles of Krumhansl and Kessler, major and minor alike): the
// tonic most, then the fifth and the third, then the other notes of the
// scale. Every scale of the table gets its profile from its notes this way,
// so modes and pentatonics are judged on the same terms as major and minor.
// A note outside the scale costs, for a scale that leaves out a note the
// singer holds would pull that note onto a wrong one.
constexpr float tonicValue = 1.0f, fifthValue = 0.65f, thirdValue = 0.55f, otherValue = 0.3f, outsideValue = -0.6f;

// How often a sung line is in each scale, roughly. Only a near tie is
// decided by this: a melody that never sings the seventh fits major and
// mixolydian alike and is called major.
struct ScalePrior
{
    const char* name;
    float prior;
};
constexpr ScalePrior scalePriors[] = {
    { "Major", 1.0f },       { "Natural Minor", 1.0f },    { "Harmonic Minor", 0.4f },   { "Melodic Minor", 0.2f },
    { "Dorian", 0.3f },      { "Phrygian", 0.15f },        { "Lydian", 0.15f },          { "Mixolydian", 0.3f },
    { "Locrian", 0.05f },    { "Major Pentatonic", 0.3f }, { "Minor Pentatonic", 0.3f }, { "Blues", 0.2f },
    { "Whole Tone", 0.05f }, { "Japanese", 0.05f },
};
constexpr float unlistedPrior = 0.1f;

// The belief in a key grows with every held note that fits it better than
// the others: each note adds its score times this to the key's log-odds.
// Past this many notes a take is not more certain, only longer.
constexpr float beliefPerNote = 2.5f;
constexpr int notesCounted = 30;

// What a clear key needs.
constexpr int fewestHeldNotes = 6;
constexpr double leastHeldShare = 0.5;     // of the voiced time, on held notes
constexpr float notablePitchClass = 0.03f; // share of the weight for a pitch class to count as sung
constexpr int fewestPitchClasses = 3;
constexpr float leastInScale = 0.83f;
constexpr float leastNotesConfidence = 0.5f;

float priorOf (const char* scaleName)
{
    for (const auto& p : scalePriors)
        if (std::strcmp (p.name, scaleName) == 0)
            return p.prior;
    return unlistedPrior;
}

bool has (std::uint32_t mask, int degree)
{
    return ((mask >> degree) & 1u) != 0;
}

/** What the note `degree` semitones above the tonic is worth in the scale. */
float valueOf (std::uint32_t mask, int degree)
{
    if (! has (mask, degree))
        return outsideValue;
    if (degree == 0)
        return tonicValue;
    if (degree == 7)
        return fifthValue;
    if (degree == 4 || (degree == 3 && ! has (mask, 4)))
        return thirdValue;
    return otherValue;
}

/** The pitch classes (bit 0 = C) of a scale on a key. */
std::uint32_t notesOf (int key, int scale)
{
    const auto mask = scales()[(size_t) scale].mask;
    return ((mask << key) | (mask >> (12 - key))) & 0xFFFu;
}

int pitchClassOf (long note)
{
    return (int) (((note % 12) + 12) % 12);
}

float meanNote (const std::vector<HeardHop>& hops, size_t first, size_t last)
{
    double sum = 0.0;
    for (size_t i = first; i < last; ++i)
        sum += hops[i].note;
    return (float) (sum / (double) (last - first));
}

/** The stretch of hops [first, last) as a held note, when it is one. */
bool heldNoteOf (const std::vector<HeardHop>& hops, size_t first, size_t last, double hopSeconds, HeldNote& note)
{
    const auto count = last - first;
    const double seconds = hops[last - 1].seconds - hops[first].seconds + hopSeconds;
    if (seconds < shortestHeld || count < 3)
        return false;
    const auto third = count / 3;
    if (std::abs (meanNote (hops, last - third, last) - meanNote (hops, first, first + third)) > largestDrift)
        return false;

    std::vector<float> pitches;
    double claritySum = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        pitches.push_back (hops[i].note);
        claritySum += hops[i].clarity;
    }
    const auto middle = pitches.begin() + (std::ptrdiff_t) (count / 2);
    std::nth_element (pitches.begin(), middle, pitches.end());
    note = { hops[first].seconds, seconds, *middle, (float) (claritySum / (double) count) };
    return true;
}

/** The time between hops, 0 for fewer than two. */
double hopSecondsOf (const std::vector<HeardHop>& hops)
{
    if (hops.size() < 2)
        return 0.0;
    return (hops.back().seconds - hops.front().seconds) / (double) (hops.size() - 1);
}
} // namespace

std::vector<HeldNote> findHeldNotes (const std::vector<HeardHop>& hops)
{
    const double hopSeconds = hopSecondsOf (hops);
    std::vector<HeldNote> notes;
    size_t first = 0;
    while (first < hops.size())
    {
        size_t last = first + 1;
        if (hops[first].voiced)
        {
            // The stretch from this hop on that stays near its running mean.
            double sum = hops[first].note;
            auto nearMean = [&]
            { return std::abs (hops[last].note - (float) (sum / (double) (last - first))) <= noteBand; };
            while (last < hops.size() && hops[last].voiced && nearMean())
                sum += hops[last++].note;

            HeldNote note;
            if (heldNoteOf (hops, first, last, hopSeconds, note))
                notes.push_back (note);
        }
        first = last;
    }
    return notes;
}

void HeldNoteFinder::prepare (std::size_t longestStretch)
{
    pitches.assign (longestStretch, 0.0f);
    reset();
}

void HeldNoteFinder::reset() noexcept
{
    count = 0;
    sum = claritySum = 0.0;
}

void HeldNoteFinder::begin (const HeardHop& hop) noexcept
{
    if (pitches.empty())
        return;
    pitches[0] = hop.note;
    count = 1;
    sum = hop.note;
    claritySum = hop.clarity;
    firstSeconds = lastSeconds = hop.seconds;
}

bool HeldNoteFinder::hear (const HeardHop& hop, double hopSeconds, HeldNote& note) noexcept
{
    if (count == 0)
    {
        if (hop.voiced)
            begin (hop);
        return false;
    }

    // The same test as findHeldNotes: near the running mean of the stretch.
    const bool nearMean = std::abs (hop.note - (float) (sum / (double) count)) <= noteBand;
    if (hop.voiced && nearMean && count < pitches.size())
    {
        pitches[count++] = hop.note;
        sum += hop.note;
        claritySum += hop.clarity;
        lastSeconds = hop.seconds;
        return false;
    }

    const bool held = close (hopSeconds, note);
    reset();
    if (hop.voiced)
        begin (hop);
    return held;
}

bool HeldNoteFinder::finish (double hopSeconds, HeldNote& note) noexcept
{
    const bool held = count > 0 && close (hopSeconds, note);
    reset();
    return held;
}

bool HeldNoteFinder::close (double hopSeconds, HeldNote& note) noexcept
{
    // heldNoteOf's rule, on the stretch kept here.
    const double seconds = lastSeconds - firstSeconds + hopSeconds;
    if (seconds < shortestHeld || count < 3)
        return false;
    const auto third = count / 3;
    auto meanOf = [this] (std::size_t first, std::size_t last)
    {
        double total = 0.0;
        for (std::size_t i = first; i < last; ++i)
            total += pitches[i];
        return (float) (total / (double) (last - first));
    };
    if (std::abs (meanOf (count - third, count) - meanOf (0, third)) > largestDrift)
        return false;

    const auto begin = pitches.begin(), middle = begin + (std::ptrdiff_t) (count / 2);
    std::nth_element (begin, middle, begin + (std::ptrdiff_t) count);
    note = { firstSeconds, seconds, *middle, (float) (claritySum / (double) count) };
    return true;
}

KeyEvidence weighNotes (const std::vector<HeldNote>& notes, double voicedSeconds)
{
    KeyEvidence evidence;
    evidence.voicedSeconds = voicedSeconds;
    evidence.heldNotes = (int) notes.size();

    std::vector<float> weights;
    double x = 0.0, y = 0.0, total = 0.0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        evidence.heldSeconds += n.seconds;
        auto w = (float) std::min (n.seconds, longestCounted) * n.clarity;
        if (i + 1 == notes.size())
            w *= lastNoteFactor;
        weights.push_back (w);

        const double angle = twoPi * (n.note - std::round (n.note));
        x += w * std::cos (angle);
        y += w * std::sin (angle);
        total += w;
    }
    if (total > 0.0 && std::hypot (x, y) >= tuningAgreement * total)
        evidence.tuningCents = (float) (100.0 * std::atan2 (y, x) / twoPi);

    for (size_t i = 0; i < notes.size(); ++i)
    {
        const float note = notes[i].note - 0.01f * evidence.tuningCents;
        const auto nearest = std::lround (note);
        const float away = std::abs (note - (float) nearest);
        const float share = std::clamp (0.5f + (0.5f - away) / (2.0f * (0.5f - sharedFrom)), 0.5f, 1.0f);
        const auto neighbour = nearest + (note > (float) nearest ? 1 : -1);
        evidence.weights[(size_t) pitchClassOf (nearest)] += weights[i] * share;
        evidence.weights[(size_t) pitchClassOf (neighbour)] += weights[i] * (1.0f - share);
    }
    return evidence;
}

KeyEvidence gatherEvidence (const std::vector<HeardHop>& hops)
{
    const auto voicedHops = std::count_if (hops.begin(), hops.end(), [] (const HeardHop& h) { return h.voiced; });
    return weighNotes (findHeldNotes (hops), (double) voicedHops * hopSecondsOf (hops));
}

const char* describeDoubt (KeyDoubt doubt)
{
    switch (doubt)
    {
        case KeyDoubt::nothingSung: return "nothing sung";
        case KeyDoubt::tooFewHeldNotes: return "too few held notes";
        case KeyDoubt::mostlyGliding: return "the voice glides more than it holds notes";
        case KeyDoubt::tooFewPitchClasses: return "too few different notes";
        case KeyDoubt::fitsNoScale: return "the notes fit no scale";
        case KeyDoubt::noWinner: return "no key stands out";
        case KeyDoubt::none:
        default: return "";
    }
}

KeyVerdict judgeKey (const KeyEvidence& evidence)
{
    KeyVerdict verdict;
    verdict.evidence = evidence;

    float total = 0.0f;
    for (float w : evidence.weights)
        total += w;

    if (total > 0.0f)
    {
        // Every key and scale, scored by what the sung weight is worth in it,
        // and turned into a share of belief.
        const auto& table = scales();
        const float notes = (float) std::min (evidence.heldNotes, notesCounted);
        std::vector<KeyCandidate> all;
        std::vector<double> logBelief;
        for (int scale = 1; scale < customScaleIndex(); ++scale)
            for (int key = 0; key < 12; ++key)
            {
                float score = 0.0f, inScale = 0.0f;
                for (int pc = 0; pc < 12; ++pc)
                {
                    const float share = evidence.weights[(size_t) pc] / total;
                    const int degree = (pc - key + 12) % 12;
                    score += share * valueOf (table[(size_t) scale].mask, degree);
                    if (has (table[(size_t) scale].mask, degree))
                        inScale += share;
                }
                all.push_back ({ key, scale, 0.0f, inScale });
                logBelief.push_back (beliefPerNote * notes * score + std::log (priorOf (table[(size_t) scale].name)));
            }

        const double top = *std::max_element (logBelief.begin(), logBelief.end());
        double sum = 0.0;
        for (auto& b : logBelief)
            sum += (b = std::exp (b - top));
        for (size_t i = 0; i < all.size(); ++i)
            all[i].confidence = (float) (logBelief[i] / sum);

        std::stable_sort (all.begin(), all.end(),
                          [] (const KeyCandidate& a, const KeyCandidate& b) { return a.confidence > b.confidence; });
        const auto bestNotes = notesOf (all.front().key, all.front().scale);
        for (const auto& c : all)
            if (notesOf (c.key, c.scale) == bestNotes)
                verdict.notesConfidence += c.confidence;
        all.resize (3);
        verdict.ranked = all;
    }

    const auto pitchClasses = std::count_if (evidence.weights.begin(), evidence.weights.end(),
                                             [total] (float w) { return w > notablePitchClass * total; });
    if (evidence.voicedSeconds <= 0.0)
        verdict.doubt = KeyDoubt::nothingSung;
    else if (evidence.heldNotes < fewestHeldNotes)
        verdict.doubt = KeyDoubt::tooFewHeldNotes;
    else if (evidence.heldSeconds < leastHeldShare * evidence.voicedSeconds)
        verdict.doubt = KeyDoubt::mostlyGliding;
    else if (pitchClasses < fewestPitchClasses)
        verdict.doubt = KeyDoubt::tooFewPitchClasses;
    else if (verdict.ranked.front().inScale < leastInScale)
        verdict.doubt = KeyDoubt::fitsNoScale;
    else if (verdict.notesConfidence < leastNotesConfidence)
        verdict.doubt = KeyDoubt::noWinner;
    else
        verdict.doubt = KeyDoubt::none;
    return verdict;
}

KeyVerdict findKey (const std::vector<HeardHop>& hops)
{
    return judgeKey (gatherEvidence (hops));
}

} // namespace mv
