/*
 * Turns a fractional MIDI note into display text: a pitch class name followed by an octave number.
 */
#include "Notes.h"

#include "dsp/Scales.h"

#include <cmath>

juce::String noteName (float note)
{
    const auto n = (int) std::round (note); // halves away from zero
    int pitchClass = n % 12;
    if (pitchClass < 0)
        pitchClass += 12;
    return juce::String (mv::keyNames[(size_t) pitchClass]) + juce::String (n / 12 - 1);
}
