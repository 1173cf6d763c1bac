/*
 * Drives the processor as a host would, for tests: set the layout, prepare, set parameters, then
 * push audio through in blocks. runBlocks is the core loop, working in place on the caller's
 * vectors, and processAligned wraps it to remove the latency. The processor must be prepared
 * before either is called.
 */
#include "ProcessorHarness.h"

namespace testing_support
{

void prepare (MelvarProcessor& processor, double sampleRate, int channels, int blockSize)
{
    // Any channel count other than 1 gets the stereo layout.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // Layout, rate and block size are in place before prepareToPlay, so that it can read them from
    // the processor.
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

std::vector<juce::RangedAudioParameter*> everyParameter (MelvarProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> all;
    for (auto* base : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
            all.push_back (p);
    return all;
}

void setParameter (MelvarProcessor& processor, const char* id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    jassert (p != nullptr);
    // The setter takes a normalised value: on a linear range of 0 to 200, 50 is passed as 0.25.
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

void runBlocks (MelvarProcessor& processor, std::vector<std::vector<float>>& channels,
                const std::vector<int>& blockSizes,
                const std::function<void (int, int, juce::MidiBuffer&)>& beforeBlock,
                const std::function<void (int, int, const juce::MidiBuffer&)>& afterBlock)
{
    // The first channel sets the length, so the others must be at least as long.
    const int length = channels.empty() ? 0 : (int) channels[0].size();
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.data());

    juce::MidiBuffer midi;
    size_t which = 0;
    for (int start = 0; start < length;)
    {
        // The last block is cut to fit: 1000 samples in blocks of 512 run as 512 and 488. The size
        // list must not be empty and its sizes must be positive, or the loop could not advance.
        const int n = std::min (blockSizes[which++ % blockSizes.size()], length - start);
        juce::AudioBuffer<float> block (pointers.data(), (int) pointers.size(), start, n);
        // Emptied for each block, so that MIDI the processor left in the buffer is not fed back as
        // input.
        midi.clear();
        if (beforeBlock)
            beforeBlock (start, n, midi);
        processor.processBlock (block, midi);
        if (afterBlock)
            afterBlock (start, n, midi);
        start += n;
    }
}

std::size_t fillLooped (juce::AudioBuffer<float>& buffer, const std::vector<float>& signal, std::size_t position)
{
    // The signal must not be empty. With 5 samples, position 3 and a buffer of 4, it plays 3, 4,
    // 0, 1 and returns 2.
    for (int i = 0; i < buffer.getNumSamples(); ++i, position = (position + 1) % signal.size())
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, signal[position]);
    return position;
}

std::vector<float> processAligned (MelvarProcessor& processor, const std::vector<float>& input,
                                   const std::vector<int>& blockSizes)
{
    const int latency = processor.getLatencySamples();
    std::vector<std::vector<float>> audio { input };
    // The added silence pushes the delayed tail out: 1000 samples at a latency of 256 run as 1256,
    // and dropping the first 256 leaves 1000.
    audio[0].resize (input.size() + (size_t) latency, 0.0f);
    runBlocks (processor, audio, blockSizes);
    return { audio[0].begin() + latency, audio[0].end() };
}

} // namespace testing_support
