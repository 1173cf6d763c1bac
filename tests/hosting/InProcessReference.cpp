// melvar-inprocess: the processor run in this process, as the reference the
// hosted plug-ins are compared with. It links the plug-in's shared code, which
// the host program cannot, and answers on stdout in plain tab-separated text.
//
//   melvar-inprocess parameters [--state FILE]
//       One line per parameter in host order, after loading the saved state
//       when one is given: index, name, label, steps (0 when continuous),
//       normalised default, the current value as a point, then the points of
//       every step of a discrete parameter, or of the minimum, default and
//       maximum of a continuous one. A point is "normalised|real|text": the
//       host's position, the value in real units and the text shown for it.
//
//   melvar-inprocess render IN OUT --rate R --channels C --blocks N,N,...
//                    [--set ID=VALUE]... [--note SAMPLE:NOTE:VELOCITY]...
//       Runs raw interleaved 32-bit float audio from IN through the processor
//       in blocks of the given sizes (cycled) and writes the raw output to OUT.
//       --set takes real units (choices by index, switches 0 or 1);
//       --note sends a note-on (velocity 0: note-off) at that sample.
//       Prints the MIDI the processor sends, one "sample status data1 data2" line per event.

#include "PluginProcessor.h"
#include "testkit/ProcessorHarness.h"

#include <cstdio>
#include <iostream>

namespace
{

int fail (const juce::String& message)
{
    std::cerr << "melvar-inprocess: " << message << "\n";
    return 1;
}

juce::String number (double v)
{
    return juce::String (v, 9).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

int listParameters (const juce::StringArray& args)
{
    MelvarProcessor processor;

    if (args.size() == 3 && args[1] == "--state")
    {
        juce::MemoryBlock blob;
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (args[2]).loadFileAsData (blob))
            return fail ("cannot read " + args[2]);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    else if (args.size() != 1)
        return fail ("parameters takes only --state FILE");

    const auto& params = processor.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        if (p == nullptr)
            return fail ("parameter " + juce::String (i) + " has no range");

        const bool discrete = p->isDiscrete();
        const int steps = discrete ? p->getNumSteps() : 0;

        auto point = [&] (float normalised) {
            return number (normalised) + "|" + number (p->convertFrom0to1 (normalised)) + "|" +
                   p->getText (normalised, 1024);
        };

        juce::StringArray fields {
            juce::String (i),     p->getName (1024), p->getLabel(), juce::String (steps), number (p->getDefaultValue()),
            point (p->getValue())
        };

        if (discrete)
            for (int s = 0; s < steps; ++s)
                fields.add (point ((float) s / (float) (steps - 1)));
        else
            for (auto normalised : { 0.0f, p->getDefaultValue(), 1.0f })
                fields.add (point (normalised));

        std::cout << fields.joinIntoString ("\t") << "\n";
    }
    return 0;
}

int render (const juce::StringArray& args)
{
    if (args.size() < 3)
        return fail ("render needs IN and OUT");

    const juce::File in (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (args[2]));
    double rate = 48000.0;
    int channels = 1;
    std::vector<int> blocks { 512 };
    std::vector<std::pair<juce::String, float>> settings;
    std::vector<std::array<int, 3>> notes;

    for (int i = 3; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (i + 1 >= args.size())
            return fail ("option " + a + " needs a value");
        const auto value = args[++i];

        if (a == "--rate")
            rate = value.getDoubleValue();
        else if (a == "--channels")
            channels = value.getIntValue();
        else if (a == "--blocks")
        {
            blocks.clear();
            for (const auto& b : juce::StringArray::fromTokens (value, ",", ""))
                blocks.push_back (b.getIntValue());
        }
        else if (a == "--set")
            settings.emplace_back (value.upToFirstOccurrenceOf ("=", false, false),
                                   value.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        else if (a == "--note")
        {
            const auto parts = juce::StringArray::fromTokens (value, ":", "");
            if (parts.size() != 3)
                return fail ("--note wants SAMPLE:NOTE:VELOCITY, not " + value);
            notes.push_back ({ parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue() });
        }
        else
            return fail ("unknown option " + a);
    }

    if (rate < 8000.0 || (channels != 1 && channels != 2))
        return fail ("rate or channel count out of range");
    for (auto b : blocks)
        if (b < 1)
            return fail ("block sizes must be positive");

    juce::MemoryBlock raw;
    if (! in.loadFileAsData (raw))
        return fail ("cannot read " + in.getFullPathName());

    const int frames = (int) (raw.getSize() / sizeof (float) / (size_t) channels);
    const auto* interleaved = static_cast<const float*> (raw.getData());
    std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            audio[(size_t) c][(size_t) n] = interleaved[n * channels + c];

    MelvarProcessor processor;
    for (const auto& [id, value] : settings)
    {
        if (processor.parameters.getParameter (id) == nullptr)
            return fail ("no parameter " + id);
        testing_support::setParameter (processor, id.toRawUTF8(), value);
    }

    const int maxBlock = *std::max_element (blocks.begin(), blocks.end());
    testing_support::prepare (processor, rate, channels, maxBlock);

    auto before = [&] (int start, int length, juce::MidiBuffer& midi)
    {
        for (const auto& n : notes)
            if (n[0] >= start && n[0] < start + length)
                midi.addEvent (n[2] > 0 ? juce::MidiMessage::noteOn (1, n[1], (juce::uint8) n[2])
                                        : juce::MidiMessage::noteOff (1, n[1]),
                               n[0] - start);
    };
    auto after = [] (int start, int, const juce::MidiBuffer& midi)
    {
        for (const auto event : midi)
        {
            const auto* d = event.data;
            std::cout << (start + event.samplePosition);
            for (int b = 0; b < event.numBytes; ++b)
                std::cout << " " << (int) d[b];
            std::cout << "\n";
        }
    };
    testing_support::runBlocks (processor, audio, blocks, before, after);

    std::vector<float> result ((size_t) frames * (size_t) channels);
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            result[(size_t) (n * channels + c)] = audio[(size_t) c][(size_t) n];

    if (! out.replaceWithData (result.data(), result.size() * sizeof (float)))
        return fail ("cannot write " + out.getFullPathName());
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return fail ("usage: melvar-inprocess parameters | render IN OUT [options]");
    if (args[0] == "parameters")
        return listParameters (args);
    if (args[0] == "render")
        return render (args);
    return fail ("unknown command " + args[0]);
}
