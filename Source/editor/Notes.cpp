#include "Notes.h"

#include "dsp/Parameters.h"

#include <cmath>

juce::String noteName (float note)
{
    const auto n = (int) std::round (note); // halves away from zero
    const auto names = mv::keyNames();
    int pitchClass = n % 12;
    if (pitchClass < 0)
        pitchClass += 12;
    return names[pitchClass] + juce::String (n / 12 - 1);
}
