#pragma once

// The render itself: the whole input run through the processor in host-sized
// blocks with the MIDI played in and the MIDI sent back collected, and the
// audio written out as WAV.

#include "Arguments.h"
#include "MidiFiles.h"
#include "PluginProcessor.h"

#include <optional>
#include <vector>

namespace renderer
{

/** Runs the whole buffer through the processor in host-sized blocks. With
    latency compensation the output replaces the input sample for sample;
    without it, the raw (delayed) output does. Returns the latency the
    processor reported. */
int render (MelvarProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate, const Options& options,
            const std::vector<midifile::TimedMidi>& midiIn, std::vector<midifile::TimedMidi>& midiOut);

/** Writes a 24-bit (or 32-bit float) WAV file, beside the destination first
    and renamed on success, so a failed write never leaves a half-written
    file under the requested name. */
std::optional<Failure> writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                                   bool asFloat);

/** Length, rate and channels, as the closing line shows them. */
juce::String describe (const juce::AudioBuffer<float>& audio, double sampleRate);

} // namespace renderer
