#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

/** Every user setting of Melvar, as 48 host parameters in their fixed order. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The twelve pitch-class names of the `key` choice, sharps only, C first. */
juce::StringArray keyNames();

/** The ID of the note parameter for pitch class n ("note0" … "note11"),
    as a literal so that looking it up on the audio thread allocates nothing. */
const char* noteParamId (int pitchClass) noexcept;

/** Number of parameters in the layout. */
constexpr int numParameters = 48;

} // namespace mv
