#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/Corrector.h"

#include <array>
#include <atomic>

namespace mv
{

/** Every user setting of Melvar, as 49 host parameters in their fixed order. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The ID of the note parameter for pitch class n ("note0" … "note11"). */
const char* noteParamId (int pitchClass) noexcept;

/** Number of parameters in the layout. */
constexpr int numParameters = 49;

/** What one block plays with: every parameter read once, in the units the
    stages take (fractions for percentages, dB where the stage wants dB). */
struct Settings
{
    int range = 0;            // `range` choice index
    int quality = 1;          // `quality` choice index
    float clarity = 0.55f;    // the detector's voicing threshold
    float gateDb = -60.0f;    // the detector's level gate
    float octaveLock = 0.35f; // the detector's pull towards the last octave
    float inGainDb = 0.0f;
    float outGainDb = 0.0f;
    float mix = 1.0f; // fraction of the corrected signal
    bool midiOut = false;
    bool live = false; // the short path a singer monitors through
    CorrParams correction;
};

/** The parameters' values, fetched by ID once, when the processor is made,
    so that the audio thread reads them through pointers and never by name.
    An ID the layout does not make (a typing slip, a renamed parameter)
    throws std::logic_error there, rather than reading 0 for ever. Every
    read is a relaxed atomic load: safe on any thread, allocating nothing. */
class ParameterValues
{
public:
    explicit ParameterValues (const juce::AudioProcessorValueTreeState& parameters);

    /** All of them, for one block. */
    Settings read() const noexcept;

    /** The allowed target notes from `key`, `scale` and the note parameters. */
    NoteMap noteMap() const noexcept;

    /** True when `scale` selects the custom scale. */
    bool isCustomScale() const noexcept;

    int range() const noexcept;
    int quality() const noexcept;
    bool live() const noexcept { return get (liveValue) > 0.5f; }

private:
    using Value = const std::atomic<float>*;
    static float get (Value value) noexcept { return value->load (std::memory_order_relaxed); }
    CorrParams correction() const noexcept;

    Value rangeValue, qualityValue, liveValue, clarity, gate, octBias, inGain, outGain, mix, midiOut;
    Value targetMode, key, scale;
    std::array<Value, 12> notes;
    Value amount, speed, flex, humanise, glide, smooth, maxPull, hardMode;
    Value vibKeep, vibSplit, vibRate, vibDepth, vibDelay, vibOnset, vibShape, drift, driftRate;
    Value transpose, detune, formant, preserve, gender, uvFade, consonant;
};

} // namespace mv
