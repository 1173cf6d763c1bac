#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AnalysisFeed.h"
#include "KeyLearning.h"
#include "Parameters.h"
#include "dsp/Corrector.h"
#include "dsp/EpochPsola.h"
#include "dsp/LiveShifter.h"
#include "dsp/LinearRamp.h"
#include "MidiAdapter.h"
#include "dsp/OutputStage.h"
#include "dsp/PitchDetector.h"
#include "dsp/Scales.h"

/** The plug-in's audio processor: parameters, the block loop, and saved state.
    The signal-processing stages live in Source/dsp; this class only owns them,
    feeds them once per block and once per sample, and hands their results on. */
class MelvarProcessor : public juce::AudioProcessor
{
public:
    MelvarProcessor();
    ~MelvarProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The allowed target notes from `key`, `scale` and the note parameters.
        Safe to call from any thread. */
    mv::NoteMap currentMap() const;

    /** True when `scale` selects the custom scale. Safe on any thread. */
    bool isCustomScale() const;

    /** A parameter's raw value in its own units. Not for the audio thread.
        Throws std::invalid_argument when there is no such parameter. */
    float rawValue (juce::StringRef parameterId) const;

    juce::AudioProcessorValueTreeState parameters;

    /** What the editor shows: block-end readouts and the scope history. */
    mv::AnalysisFeed feed;

    /** The key learned while the singer sings (the editor's Learn): held
        notes gathered on the audio thread, read and judged by the editor.
        Not saved with the state. */
    mv::KeyLearning keyLearning;

    /** What one analysis hop found, with the corrector's state at that sample.
        Offline tools listen to it; a host never does. */
    struct HopReport
    {
        juce::int64 sample = 0; // index of the hop's last input sample since prepareToPlay
        float hz = 0.0f, note = 0.0f, clarity = 0.0f, level = 0.0f, hfRatio = 0.0f;
        bool voiced = false, detected = false;
        float targetNote = 0.0f, outputNote = 0.0f, pull = 0.0f;
        juce::int64 analysedSample = 0; // the input sample the hop's pitch describes: its window's centre
    };

    /** Called on the audio thread after every analysis hop. Set it before
        processing starts, never while a block runs; empty by default. */
    void setHopListener (std::function<void (const HopReport&)> listener) { hopListener = std::move (listener); }

private:
    const mv::ParameterValues values; // declared after parameters, from which it is fetched

    /** Applies a changed `range`, `quality` or `live` choice; returns at once otherwise. */
    void updateRangeAndQuality (int range, int quality, bool live);

    double sampleRate = 44100.0;

    mv::PitchDetector detector;

    // One shifter per channel; the second runs only in stereo.
    std::array<mv::EpochPsola, 2> shifters;
    // With Live on, these take the shifters' place: a millisecond and a half
    // behind the input rather than two of the longest periods.
    std::array<mv::LiveShifter, 2> liveShifters;
    std::vector<float> primeScratch; // the dry lines' latest input, handed to the live shifters as Live comes on
    float meanVoiceDelay = 0.0f;     // samples: the live voice's delay, averaged while it sings
    float voiceDelayCoef = 0.0f;

    mv::Corrector corrector;

    // The corrector runs in stretches of samples with steady inputs: these
    // inputs have held since it was last advanced, this many samples ago.
    struct CorrectorInput
    {
        float note = 60.0f;
        bool voiced = false;
        float hfRatio = 0.0f;
        float midiTarget = -1.0f;
        bool aboveRoom = true;
        bool fry = false;
    };
    CorrectorInput heldInput;
    int correctorBehind = 0;
    int correctorStride = 16; // the longest stretch: a third of a millisecond
    mv::LinearRamp wetRamp;   // the corrector's wet weight, spread over each stretch

    mv::OutputStage outputStage;
    mv::LinearRamp inputGainRamp, outputGainRamp, mixRamp;
    int latency = 0;
    float voicedPeriod = 0.0f; // the period of the latest voiced detection: what the shifters cut grains by

    // Range and quality as last applied; -1 means "not yet", so the next
    // update applies them whatever they are.
    int appliedRange = -1;
    int appliedQuality = -1;
    int appliedLive = -1;

    // Held keys and pitch wheel for the MIDI target, and the notes sent out.
    mv::MidiState midiState;

    // Incoming MIDI taken over from the host's buffer for the current block.
    juce::MidiBuffer incomingMidi;

    juce::int64 samplesSincePrepare = 0;
    std::function<void (const HopReport&)> hopListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelvarProcessor)
};
