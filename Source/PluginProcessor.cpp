#include "PluginProcessor.h"

#include "FftwWisdom.h"
#include "state/StateBlob.h"
#include "state/StateRepair.h"
#include "editor/PluginEditor.h"
#include "dsp/Smoothing.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
// Gain and mix changes glide over 20 ms so automation never clicks.
constexpr double rampSeconds = 0.02;

// Input samples beyond +30 dBFS are not audio; they are clamped so that
// squared levels and filter states stay finite.
constexpr float maxInputMagnitude = 32.0f;

// A detection at least this clear sets the shifters' period even while the
// voice is not counted as voiced.
constexpr float clearPeriod = 0.8f;

float sanitiseInput (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return juce::jlimit (-maxInputMagnitude, maxInputMagnitude, x);
}

/** A rate a stage can be sized for; anything else falls back to defaults. */
bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 && rate < 1.0e7;
}

float decibelsToGain (float dB) noexcept
{
    return std::pow (10.0f, dB / 20.0f);
}
} // namespace

MelvarProcessor::MelvarProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMS"), mv::createLayout()),
      values (parameters)
{
    mv::fftwWisdom::keepBetweenProcesses();
}

MelvarProcessor::~MelvarProcessor() = default;

const juce::String MelvarProcessor::getName() const
{
    return "Melvar";
}

float MelvarProcessor::rawValue (juce::StringRef parameterId) const
{
    if (auto* value = parameters.getRawParameterValue (parameterId))
        return value->load();
    throw std::invalid_argument (std::string ("Melvar: no parameter \"") + parameterId.text.getAddress() + "\"");
}

//==============================================================================
void MelvarProcessor::prepareToPlay (double newSampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    sampleRate = newSampleRate;
    samplesSincePrepare = 0;

    detector.prepare (sampleRate);
    voicedPeriod = 0.0f;

    for (auto& shifter : shifters)
        shifter.prepare (sampleRate);
    for (auto& shifter : liveShifters)
        shifter.prepare (sampleRate);
    meanVoiceDelay = 0.0f;
    voiceDelayCoef = isUsableRate (sampleRate) ? mv::onePoleCoef (300.0f, sampleRate) : 1.0f;

    corrector.prepare (sampleRate);
    // A third of a millisecond, or 16 samples at a rate that makes no sense.
    correctorStride = isUsableRate (sampleRate)
                          ? juce::jlimit (1, mv::Corrector::maxSteps, (int) std::lround (sampleRate / 3000.0))
                          : 16;
    correctorBehind = 0;
    heldInput = {};
    wetRamp.setRampLength (correctorStride);
    wetRamp.setCurrentAndTarget (1.0f);
    outputStage.prepare (sampleRate);
    primeScratch.assign ((size_t) std::max (outputStage.getDrySize(), 1), 0.0f);

    const auto rampLength = (int) std::floor (rampSeconds * sampleRate);
    for (auto* ramp : { &inputGainRamp, &outputGainRamp, &mixRamp })
    {
        ramp->setRampLength (rampLength);
        ramp->setCurrentAndTarget (1.0f);
    }

    feed.prepare (sampleRate);
    keyLearning.prepare (sampleRate);
    midiState.reset();

    incomingMidi.clear();
    incomingMidi.ensureSize (4096);

    appliedRange = -1;
    appliedQuality = -1;
    appliedLive = -1;
    updateRangeAndQuality (values.range(), values.quality(), values.live());
}

void MelvarProcessor::releaseResources() {}

void MelvarProcessor::updateRangeAndQuality (int range, int quality, bool live)
{
    if (range == appliedRange && quality == appliedQuality && (int) live == appliedLive)
        return;

    const bool liveChanged = appliedLive >= 0 && (int) live != appliedLive;
    appliedRange = range;
    appliedQuality = quality;
    appliedLive = (int) live;

    const auto band = mv::bandForRange (range);
    detector.setBand (band.lowHz, band.highHz);
    const auto analysis = mv::settingForQuality (quality);
    // The median of three steadies a reading but holds a moving pitch a hop
    // behind; reading the newest samples, Live has no hop to spare (measured
    // on the sampled voice: settling 7 to 9 ms sooner, no more wrong notes).
    detector.setQuality (analysis.hopSize, analysis.medianEnabled && ! live);

    // The lowest pitch sets the longest period the shifters must hold, and so
    // the look-ahead.
    for (auto& shifter : shifters)
        shifter.setRange (band.lowHz);
    for (auto& shifter : liveShifters)
        shifter.setRange (band.lowHz);

    // Live, the shifted audio is the newest: the tracking windows end at the
    // newest sample.
    const int lookahead = live ? liveShifters[0].getLatency() : shifters[0].getLookahead();
    // The detector centres its tracking window on the audio its result will
    // shift: the look-ahead, less the time the result takes to reach the
    // shifters (it is used for a hop, steadied over the next, smoothed over
    // about 3 ms, and a grain laid with it sounds a few ms on). Measured at
    // note changes: centred 2.5 ms nearer the newest sample than the hop and
    // the smoothing alone would say, the output switches notes with the
    // singer rather than a frame or two after.
    const int resultDelay = (3 * analysis.hopSize) / 2 + (isUsableRate (sampleRate) ? (int) (0.0055 * sampleRate) : 0);
    detector.setTrackingDelay (std::max (lookahead - resultDelay, 0));
    detector.setNewestOnly (live);
    if (lookahead == latency && ! liveChanged)
        return;

    outputStage.setLatency (lookahead);
    latency = outputStage.getLatency();
    setLatencySamples (latency);
    feed.publishLatency (latency);

    for (auto& shifter : shifters)
        shifter.reset();
    // The live shifters start from the input the dry lines hold, so the dry
    // signal they line up goes on without a gap.
    if (live)
        for (int ch = 0; ch < 2; ++ch)
        {
            liveShifters[(size_t) ch].reset();
            const int count = outputStage.recentDry (ch, primeScratch.data(), (int) primeScratch.size());
            liveShifters[(size_t) ch].prime (primeScratch.data(), count);
        }
    meanVoiceDelay = 0.0f;
    outputStage.restartFade();
    // The other shifter's wet signal is another sound: the blend learns its
    // levels afresh rather than keep the last one's.
    if (liveChanged)
        outputStage.forgetBlendLevels();
}

void MelvarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    for (int ch = ins; ch < outs; ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, numSamples);

    if (ins == 0 || outs == 0)
        return;

    const auto settings = values.read();
    const auto& correction = settings.correction;
    updateRangeAndQuality (settings.range, settings.quality, settings.live);
    const bool live = appliedLive > 0;
    // Live with nothing of the shifted voice heard, the live shifters are
    // held unshifted, so the output is exactly the input, the latency late.
    const bool liveHeld = live && settings.mix <= 0.0f;
    corrector.setParams (correction);
    detector.setThresholds (settings.clarity, settings.gateDb, settings.octaveLock);

    inputGainRamp.setTarget (decibelsToGain (settings.inGainDb));
    outputGainRamp.setTarget (decibelsToGain (settings.outGainDb));
    mixRamp.setTarget (settings.mix);

    // Incoming MIDI is consumed, never passed through: take over the host's
    // events and hand back an empty buffer for our own output.
    incomingMidi.swapWith (midi);
    midi.clear();

    const bool stereo = ins >= 2 && outs >= 2 && buffer.getNumChannels() >= 2;
    const bool secondOutput = outs >= 2 && buffer.getNumChannels() >= 2;

    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = stereo ? buffer.getReadPointer (1) : nullptr;
    float* out0 = buffer.getWritePointer (0);
    float* out1 = secondOutput ? buffer.getWritePointer (1) : nullptr;

    // Until a pitch has been found the shifters run at the period of 220 Hz
    // and the corrector hears middle C; afterwards the last detection holds.
    const float fallbackPeriod = (float) (sampleRate / 220.0);
    float detectedNote = 60.0f;
    float outputNote = detectedNote;

    auto nextEvent = incomingMidi.cbegin();
    const auto lastEvent = incomingMidi.cend();

    outputStage.beginBlock (stereo);

    for (int i = 0; i < numSamples; ++i)
    {
        bool midiArrived = false;
        for (; nextEvent != lastEvent && (*nextEvent).samplePosition <= i; ++nextEvent)
        {
            midiState.handleEvent ((*nextEvent).data, (*nextEvent).numBytes);
            midiArrived = true;
        }

        const float g = inputGainRamp.next();
        const float x0 = g * sanitiseInput (in0[i]);
        const float x1 = stereo ? g * sanitiseInput (in1[i]) : x0;

        const bool hopRan = detector.processSample (stereo ? 0.5f * (x0 + x1) : x0);
        // The shifters cut grains by the last voiced period: a murky guess in
        // a consonant or a blurred note change would lay them at a period the
        // voice does not have. A clear one they follow even while the voice
        // is held unvoiced (as a voice read right is for a while after fry):
        // grains laid at a stale period turn a sung note into a wrong one.
        if ((detector.voiced || (detector.lastHopDetected && detector.clarity >= clearPeriod)) &&
            detector.detectedPeriod > 1.0f)
            voicedPeriod = detector.detectedPeriod;
        const float period = voicedPeriod > 1.0f              ? voicedPeriod
                             : detector.detectedPeriod > 1.0f ? detector.detectedPeriod
                                                              : fallbackPeriod;
        detectedNote = detector.detectedHz > 0.0f ? detector.detectedNote : 60.0f;
        const bool voiced = detector.voiced;

        // The corrector's inputs change only at an analysis hop or a MIDI
        // event. Between those it is advanced a stretch of samples at a
        // time, every third of a millisecond at most, and always up to the
        // sample where an input changes, which it then takes on time. Where
        // the stretches fall depends only on the audio and the events, never
        // on the host's block size.
        ++correctorBehind;
        if (hopRan || midiArrived)
        {
            if (correctorBehind > 1)
                corrector.advance (heldInput.note, heldInput.voiced, heldInput.hfRatio, heldInput.midiTarget,
                                   correctorBehind - 1);
            heldInput = { detectedNote,       voiced,
                          detector.hfRatio,   midiState.targetNote (correction.targetMode),
                          detector.aboveRoom, detector.inFry };
            corrector.setAboveRoom (heldInput.aboveRoom);
            corrector.setFry (heldInput.fry);
            corrector.advance (heldInput.note, heldInput.voiced, heldInput.hfRatio, heldInput.midiTarget, 1);
            correctorBehind = 0;
        }
        else if (correctorBehind >= correctorStride)
        {
            corrector.advance (heldInput.note, heldInput.voiced, heldInput.hfRatio, heldInput.midiTarget,
                               correctorBehind);
            correctorBehind = 0;
        }
        if (correctorBehind == 0)
            wetRamp.setTarget (corrector.getWetWeight());
        corrector.stepShift();
        // The ratios matter to the shifters only where they lay a grain, and
        // to the displays where the output note is taken.
        const bool noteShown = hopRan || i == numSamples - 1 || feed.historyStepRecords();
        // Hum and the room's noise are no voice to the live shifters: their
        // delay goes back to the latency in every pause, so the room passes
        // as it came in.
        const bool heard = live && voiced && detector.aboveRoom && ! liveHeld;
        const bool ratiosRead =
            live ? liveShifters[0].readsRatiosNext (heard) || (stereo && liveShifters[1].readsRatiosNext (heard))
                 : shifters[0].laysGrainNext (period) || (stereo && shifters[1].laysGrainNext (period));
        if (noteShown || ratiosRead)
            corrector.updateRatios();

        const float pitchRatio = corrector.getPitchRatio();
        const float formantRatio = corrector.getFormantRatio();

        const mv::ChannelPair dry { x0, x1 };
        mv::ChannelPair wet, aligned;
        bool wetSounding = true;
        if (live)
        {
            const float r = liveHeld ? 1.0f : pitchRatio, f = liveHeld ? 1.0f : formantRatio;
            const auto o0 = liveShifters[0].process (x0, period, r, f, heard);
            const auto o1 = stereo ? liveShifters[1].process (x1, period, r, f, heard) : o0;
            aligned = { o0.dry, o1.dry };
            wet = { o0.wet, o1.wet };
            if (voiced)
                meanVoiceDelay += ((float) liveShifters[0].getDelay() - meanVoiceDelay) * voiceDelayCoef;
        }
        else
        {
            wet.ch0 = shifters[0].process (x0, period, pitchRatio, formantRatio);
            wet.ch1 = stereo ? shifters[1].process (x1, period, pitchRatio, formantRatio) : wet.ch0;
            wetSounding = shifters[0].isSounding();
        }

        const float mix = mixRamp.next();
        const float outGain = outputGainRamp.next();
        const auto out =
            outputStage.process (dry, wet, wetRamp.next(), mix, outGain, wetSounding, live ? &aligned : nullptr);
        out0[i] = out.ch0;
        if (out1 != nullptr)
            out1[i] = out.ch1;

        // A logarithm only where the note is shown or reported.
        if (noteShown)
            outputNote = mv::outputNote (detectedNote, pitchRatio);
        feed.historyStep (detectedNote, outputNote, corrector.getGlideNote(), voiced);

        if (hopRan)
            keyLearning.hearHop ((double) (samplesSincePrepare + i) / sampleRate, detector.detectedNote,
                                 detector.clarity, voiced && detector.detectedHz > 0.0f,
                                 (double) detector.hopSize / sampleRate);

        if (hopRan && hopListener)
            hopListener ({ samplesSincePrepare + i, detector.detectedHz, detector.detectedNote, detector.clarity,
                           detector.level, detector.hfRatio, voiced, detector.lastHopDetected, corrector.getGlideNote(),
                           outputNote, corrector.getPull(),
                           samplesSincePrepare + i - (juce::int64) detector.trackingDelay * detector.decimation });
    }
    samplesSincePrepare += numSamples;

    const bool hadSamples = numSamples > 0;
    const bool voicedAtEnd = hadSamples && detector.voiced;
    feed.publish ({ hadSamples, voicedAtEnd, detectedNote, outputNote, corrector.getGlideNote(),
                    hadSamples ? corrector.getPull() : 0.0f, detector.clarity, latency,
                    live && meanVoiceDelay > 0.0f ? meanVoiceDelay : 0.0f });

    mv::writeBlockEnd (midiState, midi, settings.midiOut, voicedAtEnd, outputNote, outputStage.getBlockPeak());

    // Events stamped at or beyond the block's end are dropped with the rest.
    incomingMidi.clear();
}

//==============================================================================
double MelvarProcessor::getTailLengthSeconds() const
{
    return 0.2;
}
bool MelvarProcessor::acceptsMidi() const
{
    return true;
}
bool MelvarProcessor::producesMidi() const
{
    return true;
}
bool MelvarProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* MelvarProcessor::createEditor()
{
    return new MelvarEditor (*this);
}
bool MelvarProcessor::hasEditor() const
{
    return true;
}

int MelvarProcessor::getNumPrograms()
{
    return 1;
}
int MelvarProcessor::getCurrentProgram()
{
    return 0;
}
void MelvarProcessor::setCurrentProgram (int) {}
const juce::String MelvarProcessor::getProgramName (int)
{
    return {};
}
void MelvarProcessor::changeProgramName (int, const juce::String&) {}

bool MelvarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.size() == 0 || out.size() == 0)
        return false;

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

//==============================================================================
void MelvarProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // copyState takes the parameter state's lock while it brings the tree up
    // to date and copies it; the XML is written from the copy, unlocked.
    const auto xml = parameters.copyState().createXml();
    destination.reset();
    copyXmlToBinary (*xml, destination);
}

void MelvarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = mv::readStateXml (data, sizeInBytes).xml;
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    // The root is found whatever its case; the tree we keep and write back
    // always carries the proper type.
    xml->setTagName (parameters.state.getType());
    mv::completeStoredValues (*xml, parameters);

    // replaceState takes the lock and reconnects every parameter to its child
    // by ID; children and attributes it does not know stay in the tree and
    // are saved again.
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
mv::NoteMap MelvarProcessor::currentMap() const
{
    return values.noteMap();
}

bool MelvarProcessor::isCustomScale() const
{
    return values.isCustomScale();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MelvarProcessor();
}
