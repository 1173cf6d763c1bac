// libFuzzer target: any bytes as an audio file for melvar-render. A damaged
// WAV or AIFF (or anything else) is read or refused with a message; it never
// crashes the tool, reads outside its buffers or asks for absurd memory.

#include "render/AudioFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    const auto problem =
        audiofile::read (std::make_unique<juce::MemoryInputStream> (data, size, false), "'fuzz'", audio, sampleRate);

    if (problem.isEmpty() && (audio.getNumChannels() < 1 || audio.getNumChannels() > 2 || audio.getNumSamples() < 1 ||
                              ! (sampleRate >= 8000.0 && sampleRate <= 384000.0)))
    {
        std::fprintf (stderr, "audio file fuzz: accepted a file the renderer cannot use\n");
        std::abort();
    }
    return 0;
}
