#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

/** Makes the loaded XML hold a finite value for every parameter before it
    becomes the state.

    A stored value that reads as NaN or infinity is damage, not a setting:
    it is replaced by the parameter's default, exactly as if the value were
    missing. (Left alone, a NaN would survive snapping and clamping and
    reach the signal path.) A finite value too large for a float is only
    far out of range, so it becomes the nearer end of the range, which is
    what clamping would give.

    A parameter with no child or no value takes its default, and that
    default is written into the tree here. Otherwise, when the parameter
    was at its default already, nothing would ever write it back, the next
    save would again store no value, and the session would silently follow
    any later change of the default. */
void completeStoredValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters);

} // namespace mv
