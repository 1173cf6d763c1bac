#pragma once

// MIDI files for melvar-render: the events of a standard MIDI file placed at
// their sample positions and handed to the processor block by block, and the
// events the processor returns written back out as a standard MIDI file.

#include "WriteBeside.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace midifile
{

/** One MIDI message at an absolute sample position of the render. */
struct TimedMidi
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

/** Reads every track of a standard MIDI file, merged into one list in time
    order with the file's tempo map applied; meta events (tempo, names, end of
    track) are not MIDI a host would deliver and are left out. name is how
    messages call the source (quoted). Returns an empty string on success,
    else the reason in one line naming it. */
inline juce::String read (juce::InputStream& stream, const juce::String& name, double sampleRate,
                          std::vector<TimedMidi>& events)
{
    juce::MidiFile midiFile;
    // Deliver the file as it is: no note-offs made up for notes left hanging.
    if (! midiFile.readFrom (stream, false))
        return "cannot read " + name + ": not a standard MIDI file";

    // Ticks per beat, or frames per second and ticks per frame: a zero in
    // either leaves no way to time the events (the framework would divide by
    // it, or take raw ticks for seconds).
    const int division = midiFile.getTimeFormat();
    if (division == 0 || (division < 0 && (division & 0xff) == 0))
        return "cannot read " + name + ": its time division is zero";

    midiFile.convertTimestampTicksToSeconds();

    events.clear();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack (t);
        for (int i = 0; i < track->getNumEvents(); ++i)
        {
            const auto& message = track->getEventPointer (i)->message;
            if (message.isMetaEvent())
                continue;
            // Far beyond any render, and beyond what a sample position can hold.
            const auto samples = std::max (0.0, message.getTimeStamp()) * sampleRate;
            if (! (samples < 1.0e18))
                return "cannot read " + name + ": its event times are out of range";
            events.push_back ({ (juce::int64) std::llround (samples), message });
        }
    }

    // Tracks one after another, then by time: events at the same sample keep
    // their track and file order.
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });
    return {};
}

inline juce::String read (const juce::File& file, double sampleRate, std::vector<TimedMidi>& events)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.existsAsFile())
        return "cannot read " + name + ": no such file";

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return "cannot read " + name + ": permission denied or not a regular file";

    return read (stream, name, sampleRate, events);
}

/** Hands time-ordered events to the processor in the block they fall in, at
    their position within it. */
class Feed
{
public:
    explicit Feed (const std::vector<TimedMidi>& eventsInOrder)
        : events (eventsInOrder)
    {
    }

    /** Adds the events of samples blockStart ... blockStart + numSamples - 1. */
    void fill (juce::int64 blockStart, int numSamples, juce::MidiBuffer& buffer)
    {
        while (next < events.size() && events[next].sample < blockStart + numSamples)
        {
            const auto& e = events[next++];
            buffer.addEvent (e.message, (int) std::max<juce::int64> (0, e.sample - blockStart));
        }
    }

private:
    const std::vector<TimedMidi>& events;
    size_t next = 0;
};

/** Whether a file could be written at all: its folder exists and it is not a
    folder itself. Lets a render refuse before any work is done. */
inline juce::String checkWritable (const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.getParentDirectory().isDirectory())
        return "cannot write " + name + ": the folder does not exist";
    if (file.isDirectory())
        return "cannot write " + name + ": it is a folder";
    return {};
}

/** Writes the events as a type-1 standard MIDI file with one track. At 120
    beats per minute and 24000 ticks per beat a tick is 1/48000 s: one sample
    at 48 kHz, well under one at any other rate. Written beside the
    destination first and renamed on success, so a failed write never leaves
    a half-written file under the requested name. Returns an empty string on
    success, else the reason in one line naming the file. */
inline juce::String write (const juce::File& file, const std::vector<TimedMidi>& events, double sampleRate)
{
    constexpr int ticksPerBeat = 24000;
    constexpr int microsecondsPerBeat = 500000; // 120 beats per minute
    constexpr double ticksPerSecond = ticksPerBeat * 1.0e6 / microsecondsPerBeat;

    if (auto problem = checkWritable (file); problem.isNotEmpty())
        return problem;

    const auto name = "'" + file.getFullPathName() + "'";
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerBeat), 0.0);
    for (const auto& e : events)
    {
        auto message = e.message;
        message.setTimeStamp (std::round ((double) e.sample / sampleRate * ticksPerSecond));
        track.addEvent (message);
    }

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerBeat);
    midiFile.addTrack (track);

    switch (writeStreamBesideThenRename (file, [&midiFile] (juce::OutputStream& stream)
                                         { return midiFile.writeTo (stream, 1); }))
    {
        case WriteOutcome::written: return {};
        case WriteOutcome::cannotOpen: return "cannot write " + name + ": permission denied";
        case WriteOutcome::refused: return "cannot write " + name + ": the disk refused the data";
        case WriteOutcome::cannotReplace: break;
    }
    return "cannot write " + name + ": could not replace the file";
}

} // namespace midifile
