// libFuzzer target: any bytes as a standard MIDI file for melvar-render. A
// damaged file is read or refused with a message; whatever is read comes out
// in time order at sample positions that are not negative.

#include "render/MidiFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    std::vector<midifile::TimedMidi> events;
    const auto problem = midifile::read (stream, "'fuzz'", 48000.0, events);
    if (problem.isNotEmpty())
        return 0;

    juce::int64 previous = 0;
    for (const auto& e : events)
    {
        if (e.sample < previous)
        {
            std::fprintf (stderr, "MIDI file fuzz: events out of order or before the start\n");
            std::abort();
        }
        previous = e.sample;
    }
    return 0;
}
