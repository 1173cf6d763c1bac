#pragma once

#include "dsp/Scales.h"

#include <juce_core/juce_core.h>

/** A MIDI note number as a name with its octave: 60 is "C4", 69 is "A4".
    The note is rounded to the nearest semitone, halves away from zero. */
juce::String noteName (float note);

/** Whether the absolute pitch class belongs to the note map. */
inline bool inScale (const mv::NoteMap& map, int pitchClass)
{
    return map.allows (pitchClass);
}
