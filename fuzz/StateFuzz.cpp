// libFuzzer target: any bytes as a saved state, then a short block of audio.
// Whatever the host hands over, loading must leave every setting finite and
// inside its range, and the effect must go on sending clean audio.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

[[noreturn]] void fault (const char* what)
{
    std::fprintf (stderr, "state fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state needs the framework's message-thread services. They
    // stay up until the process ends: shut down from a static destructor they
    // would meet framework statics already gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) (1 << 20))
        return 0;

    MelvarProcessor processor;
    processor.setStateInformation (data, (int) size);

    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        const float raw = processor.rawValue (p->getParameterID());
        const auto& range = p->getNormalisableRange();
        if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            fault ("a loaded setting is not finite or lies outside its range");
    }

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (stereo);
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.prepareToPlay (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (0.0314 * i));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 3);
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (const float v = buffer.getSample (ch, i); ! std::isfinite (v) || std::abs (v) > 1.0f)
                fault ("the block after loading is not finite or beyond full scale");

    // What was loaded saves again and loads back to the same settings.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    MelvarProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (again.rawValue (p->getParameterID()) != processor.rawValue (p->getParameterID()))
            fault ("a saved setting did not load back as it was");
    }
    return 0;
}
