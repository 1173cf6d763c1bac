#pragma once

// Sung takes whose key and notes are known, made by the synthetic singer:
// the key finder's melodies in every major and natural minor key, and a
// voice that slides as speech does and holds no note.

#include "testkit/SyntheticVoice.h"

#include <vector>

namespace testing_support
{

struct SungMelody
{
    int key;    // the tonic's pitch class, 0 = C
    bool minor; // natural minor, else major
    std::vector<voice::Note> notes;
    std::vector<float> samples;
};

/** Melody i of 24 (i / 2 is the key, odd i minor): 20 to 40 notes, low and
    high voice, detached and legato (50 ms glides), a third of them with
    vibrato, a fifth sung off the same way throughout; jitter, shimmer and
    breath in all. */
SungMelody sungMelody (int i, double sampleRate);

/** Speech's way with pitch: a voice that never stops sliding, up and down by
    three to seven semitones every 0.3 s, and only turns at the top and the
    bottom of each slide. */
std::vector<float> speechLikeGlide (double sampleRate);

} // namespace testing_support
