#pragma once

#include "PluginProcessor.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace testing_support
{

/** Puts the processor in a mono or stereo layout and prepares it as a host would. */
void prepare (MelvarProcessor& processor, double sampleRate, int channels, int blockSize = 512);

/** The processor's parameters in host order. */
std::vector<juce::RangedAudioParameter*> everyParameter (MelvarProcessor& processor);

/** Sets a parameter in its real units through the host-notifying setter. */
void setParameter (MelvarProcessor& processor, const char* id, float value);

/** Runs channel data through processBlock in blocks of the given sizes (cycled),
    in place. The MIDI callback, when given, fills each block's MIDI buffer
    before the call and sees it afterwards. */
void runBlocks (MelvarProcessor& processor, std::vector<std::vector<float>>& channels,
                const std::vector<int>& blockSizes,
                const std::function<void (int start, int length, juce::MidiBuffer&)>& beforeBlock = {},
                const std::function<void (int start, int length, const juce::MidiBuffer&)>& afterBlock = {});

/** Fills every channel of the buffer with the signal played in a loop, from
    the given position on; returns the position the next block starts at. */
std::size_t fillLooped (juce::AudioBuffer<float>& buffer, const std::vector<float>& signal, std::size_t position);

/** Runs a mono signal through a prepared mono processor in blocks of the given
    sizes, feeding the latency's worth of silence after it, and returns the
    output shifted back by the reported latency: sample i answers input i. */
std::vector<float> processAligned (MelvarProcessor& processor, const std::vector<float>& input,
                                   const std::vector<int>& blockSizes = { 512 });

} // namespace testing_support
