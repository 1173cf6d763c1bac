#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/MidiState.h"

namespace mv
{

/** The block end's notes (see MidiState::blockEnd) added to the host's
    buffer at position 0, in the order they are to be sent. */
inline void writeBlockEnd (MidiState& state, juce::MidiBuffer& out, bool midiOutOn, bool voicedAtEnd, float outputNote,
                           float blockPeak)
{
    const auto end = state.blockEnd (midiOutOn, voicedAtEnd, outputNote, blockPeak);
    for (int i = 0; i < end.count; ++i)
        out.addEvent (end.messages[(size_t) i].data(), 3, 0);
}

} // namespace mv
