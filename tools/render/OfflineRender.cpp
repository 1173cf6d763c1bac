/*
 * Runs a whole take through the processor block by block and writes audio to disk as WAV. render()
 * fixes the bus layout, rate and block size, prepares the processor, then feeds it the take
 * followed by as much silence as has to be made up for latency, collecting the MIDI it sends back.
 * The caller's buffer is both input and output, so the dry take is gone afterwards. writeAudio()
 * and describe() keep no state and work on any finished buffer.
 */
#include "OfflineRender.h"

#include "Compat.h"
#include "FftwWisdom.h"
#include "WriteBeside.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <iostream>
#include <unistd.h>

namespace renderer
{

namespace
{

/** A bar on the terminal for renders longer than ten seconds of audio; none
    when the errors go to a file or a pipe, or when not wanted. */
class ProgressBar
{
public:
    ProgressBar (juce::int64 totalSamples, double sampleRate, bool wanted)
        : total (totalSamples),
          enabled (wanted && isatty (STDERR_FILENO) != 0 && totalSamples > (juce::int64) (10.0 * sampleRate))
    {
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;
        // Multiplied before dividing to keep the fraction, and in 64 bits because 100 * done
        // passes the range of an int at about 21.5 million samples.
        const int percent = (int) (100 * done / juce::jmax<juce::int64> (total, 1));
        // Called once a block, so the bar is redrawn only when the whole percentage has moved.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        // Rounded down: 37% fills 14 of the 40 cells.
        const int filled = percent * width / 100;
        // The carriage return draws each bar over the last one. No newline follows, hence the
        // explicit flush.
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
                  << percent << "%" << std::flush;
    }

    void finish()
    {
        // Ends the line the bar was drawn on, so the next message starts on its own.
        if (enabled)
            std::cerr << "\n";
    }

private:
    juce::int64 total;
    bool enabled;
    // Differs from every real percentage, so that 0% is drawn too.
    int lastPercent = -1;
};

} // namespace

int render (MelvarProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate, const Options& options,
            const std::vector<midifile::TimedMidi>& midiIn, std::vector<midifile::TimedMidi>& midiOut)
{
    const int channels = audio.getNumChannels();
    const int length = audio.getNumSamples();

    // Anything but one channel is set up as stereo, while the blocks below carry the buffer's own
    // channel count: the two agree for one or two channels.
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    processor.setBusesLayout (buses);
    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    const auto preparing = juce::Time::getMillisecondCounterHiRes();
    processor.prepareToPlay (sampleRate, options.blockSize);
    const auto preparedSeconds = (juce::Time::getMillisecondCounterHiRes() - preparing) / 1000.0;
    if (preparedSeconds > 1.0)
        std::cout << "melvar-render: preparing the analysis took " << juce::String (preparedSeconds, 1)
                  << " s; FFTW's plans are kept in " << mv::fftwWisdom::location().getFullPathName()
                  << " for the next run" << std::endl;

    // Read after prepareToPlay, where a processor may still change its latency.
    const int reportedLatency = processor.getLatencySamples();
    // When the delay is kept this is 0: the tail is empty, the loop ends with the input and
    // nothing is shifted. The reported value still times the MIDI and is returned.
    const int latency = options.keepLatency ? 0 : reportedLatency;

    // The input is processed in place, followed by enough silence to push
    // the delayed tail out; the output is then everything `latency` samples on.
    juce::AudioBuffer<float> tail (channels, latency);
    tail.clear();

    // The MIDI target acts on the output the processor is sending, which is
    // the input a latency ago: notes meant for the part of the take they lie
    // over go in that much later.
    std::vector<midifile::TimedMidi> delayed;
    if (options.midiAlignedToVoice)
    {
        delayed = midiIn;
        // With a latency of 2048, a note at sample 48000 goes in at 50048, just as the audio from
        // 48000 comes out.
        for (auto& e : delayed)
            e.sample += reportedLatency;
    }

    juce::MidiBuffer midi;
    midifile::Feed feed (options.midiAlignedToVoice ? delayed : midiIn);
    const int total = length + latency;
    // A batch says how far it is a file at a time instead.
    ProgressBar progress (total, sampleRate, options.outDir == juce::File());

    // Each block starts where the last one ended, so a shortened block leaves no gap. With 1000
    // samples, a latency of 300 and blocks of 512, the blocks are 0 to 512, 512 to 1000 and 1000
    // to 1300. The block size must be above zero or the loop would not advance.
    for (int start = 0, end = 0; start < total; start = end)
    {
        // A block never straddles the end of the input, so it lies in one buffer.
        end = juce::jmin (start + options.blockSize, start < length ? length : total);
        const int n = end - start;
        // These buffers only refer to the samples of audio or tail, so processBlock writes its
        // output straight into them.
        juce::AudioBuffer<float> block =
            start < length ? juce::AudioBuffer<float> (audio.getArrayOfWritePointers(), channels, start, n)
                           : juce::AudioBuffer<float> (tail.getArrayOfWritePointers(), channels, start - length, n);
        // The buffer still holds what the processor sent back for the previous block, which must
        // not be fed in again.
        midi.clear();
        feed.fill (start, n, midi);
        processor.processBlock (block, midi);
        // Messages are stamped with the first sample of their block, without their offset inside
        // it, and are not moved back by the latency as the audio is below.
        for (const auto event : midi)
            midiOut.push_back ({ start, event.getMessage() });
        progress.update (end);
    }
    progress.finish();

    for (int ch = 0; ch < channels && latency > 0; ++ch)
    {
        float* samples = audio.getWritePointer (ch);
        // With 1000 samples and a latency of 300, samples 300 to 999 move to the front and all 300
        // of the tail follow. If the latency exceeds the take, say 300 against 200, nothing is
        // kept and the output is the tail from 100 on.
        const int kept = juce::jmax (length - latency, 0);
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove (samples, samples + (length - kept), sizeof (float) * (size_t) kept);
        const int fromTail = length - kept;
        std::memcpy (samples + kept, tail.getReadPointer (ch) + (latency - fromTail),
                     sizeof (float) * (size_t) fromTail);
    }
    return reportedLatency;
}

std::optional<Failure> writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                                   bool asFloat)
{
    const auto name = "'" + file.getFullPathName() + "'";
    const auto dir = file.getParentDirectory();
    if (! dir.isDirectory())
        return Failure { "cannot write " + name + ": the folder does not exist" };
    if (file.isDirectory())
        return Failure { "cannot write " + name + ": it is a folder" };

    // Set inside the callback to tell apart the two failures that both come back as refused.
    bool noWriter = false;
    const auto outcome = writeBesideThenRename (
        file,
        [&] (const juce::File& temporary)
        {
            std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (temporary);
            // The stream is held as its base type, and openedOk() belongs to FileOutputStream,
            // hence the cast.
            if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
                return WriteOutcome::cannotOpen;

            auto writer = mv::compat::createWavWriter (stream, sampleRate, audio.getNumChannels(), asFloat ? 32 : 24);
            if (writer == nullptr)
            {
                noWriter = true;
                return WriteOutcome::refused;
            }
            const bool ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            writer.reset(); // flushes and closes the file
            return ok ? WriteOutcome::written : WriteOutcome::refused;
        });

    switch (outcome)
    {
        case WriteOutcome::written: return {};
        case WriteOutcome::cannotOpen: return Failure { "cannot write " + name + ": permission denied" };
        case WriteOutcome::refused:
            return Failure { "cannot write " + name +
                             (noWriter ? ": no WAV writer for this format" : ": the disk refused the data") };
        // Leaves the switch for the message below, which also gives the function a return on every
        // path.
        case WriteOutcome::cannotReplace: break;
    }
    return Failure { "cannot write " + name + ": could not replace the file" };
}

juce::String describe (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return juce::String (audio.getNumSamples() / sampleRate, 2) + " s, " + juce::String ((int) sampleRate) + " Hz, " +
           (audio.getNumChannels() == 1 ? "mono" : "stereo");
}

} // namespace renderer
