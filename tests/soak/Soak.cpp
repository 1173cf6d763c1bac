// melvar-soak: ten minutes of a singing voice through the effect at 48 kHz,
// stereo, in blocks of changing size, with every parameter automated the
// whole time, processed as fast as the machine allows.
//
// Passes (exit 0) when, from the end of the second minute (by then every
// buffer and the measuring below have been used once) to the end:
//   - the heap in use and the resident memory do not grow,
//   - the latency reported is always the one the current range calls for, or
//     Live's millisecond and a half while Live is on,
//   - once a minute, with neutral settings, a note sung after a silence comes
//     out at its level and starts when it should: the latency later, give or
//     take the period of the grain it starts in, the same at every minute;
//     and with the mix at 0 the output is exactly the input that much later;
//     every second minute with Live on,
//   - every output sample is finite, within full scale and not subnormal.
//
// usage: melvar-soak [minutes]      (10 by default)

#include "PluginProcessor.h"
#include "dsp/XorShift32.h"
#include "testkit/Measure.h"
#include "testkit/OutputChecks.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

using analysis::rms;
using namespace testing_support;

namespace
{

constexpr double rate = 48000.0;
constexpr int channels = 2;
constexpr int largestBlock = 1024;

// Latency at 48 kHz for each range: two of its longest periods plus 128; with
// Live on, 1.5 ms at every range.
constexpr int latencyOfRange[] = { 1874, 1874, 1408, 1002, 768, 634 };
constexpr int liveLatency = 72;

// Growth allowed from the second minute to the end. Nothing on the audio path
// keeps memory, so any steady leak shows far above these: a few bytes per
// block are already more than a megabyte over ten minutes.
constexpr long heapGrowthAllowed = 64 * 1024;
constexpr long residentGrowthAllowed = 1024 * 1024;

long heapInUse()
{
#if defined(__GLIBC__)
    return (long) mallinfo2().uordblks;
#else
    return 0;
#endif
}

long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * sysconf (_SC_PAGESIZE);
}

bool isStepped (juce::RangedAudioParameter& p)
{
    return dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr ||
           dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr;
}

/** The first sample louder than the threshold, from a start on; -1 for none. */
int onsetOf (const std::vector<float>& x, size_t from, float threshold)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}

struct Failure
{
    std::string firstProblem;
    void operator() (const std::string& what)
    {
        if (firstProblem.empty())
            firstProblem = what;
        std::fprintf (stderr, "melvar-soak: %s\n", what.c_str());
    }
};

} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    const double minutes = argc > 1 ? std::atof (argv[1]) : 10.0;
    if (! (minutes >= 3.0 && minutes <= 600.0))
    {
        std::fprintf (stderr, "usage: melvar-soak [minutes, 3 to 600]\n");
        return 2;
    }
    const auto totalSamples = (long long) (minutes * 60.0 * rate);
    const auto minuteSamples = (long long) (60.0 * rate);

    // Twenty seconds of a natural voice, looped.
    auto settings = voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 5);
    settings.vibratoRateHz = 5.2f;
    settings.vibratoDepthCents = 30.0f;
    settings.jitter = 0.004f;
    settings.shimmer = 0.04f;
    settings.breath = 0.02f;
    const auto sung = voice::sing (voice::randomPhrase (95.0f, 240.0f, 40, 3, 0.42, 0.08), settings, 20.0).samples;

    // The same plain note after a silence, once a minute: its start shows how
    // late the processed voice comes out.
    const auto timingNote = voice::sing ({ { 0.3, 0.7, 52.0f, 0.0f } },
                                         voice::voiceOf (voice::Register::low, voice::Vowel::a, rate, 9), 1.0)
                                .samples;

    MelvarProcessor processor;
    prepare (processor, rate, channels, largestBlock);

    const auto parameters = everyParameter (processor);
    mv::XorShift32 random { 20240601u };
    Failure fail;

    juce::AudioBuffer<float> buffer (channels, largestBlock);
    juce::MidiBuffer midi;
    OutputSummary output;
    long heapAtStart = 0, residentAtStart = 0;
    int minutesDone = 0;
    int dryChecks = 0;

    // Once a minute a neutral stretch: no correction, no modulation, all wet
    // for the timing note, then the mix at 0 for half a second of the voice.
    constexpr int dryLength = 24000;
    std::vector<float> neutralIn, neutralOut;
    neutralIn.reserve (timingNote.size() + dryLength + largestBlock);
    neutralOut.reserve (timingNote.size() + dryLength + largestBlock);
    bool neutral = false, dryPart = false;
    std::string latenessText;
    latenessText.reserve (4096);
    int firstStudioLateness = std::numeric_limits<int>::min();
    int firstLiveLateness = std::numeric_limits<int>::min();

    const auto started = std::chrono::steady_clock::now();
    long long position = 0, nextMinute = minuteSamples;
    size_t voicePosition = 0;
    int blockIndex = 0;

    while (position < totalSamples)
    {
        const int n =
            (int) std::min<long long> (1 + (int) (random.next() * (float) largestBlock), totalSamples - position);

        if (! neutral)
        {
            // Continuous parameters wander in small steps, now and then leap;
            // stepped ones change now and then; range, quality and Live
            // rarely, since each change restarts the voice.
            for (auto* p : parameters)
            {
                const auto id = p->getParameterID();
                if (id == "range" || id == "quality" || id == "live")
                {
                    if (blockIndex % 1000 == 999)
                        p->setValueNotifyingHost (random.next());
                    continue;
                }
                if (isStepped (*p))
                {
                    if (random.next() < 0.01f)
                        p->setValueNotifyingHost (random.next());
                    continue;
                }
                const float leap = random.next() < 0.02f ? random.next() : -1.0f;
                const float walked = juce::jlimit (0.0f, 1.0f, p->getValue() + 0.02f * random.nextBipolar());
                p->setValueNotifyingHost (leap >= 0.0f ? leap : walked);
            }
        }

        buffer.setSize (channels, n, false, false, true);
        for (int i = 0; i < n; ++i, voicePosition = (voicePosition + 1) % sung.size())
        {
            const size_t k = neutralIn.size() + (size_t) i;
            const float x = neutral && ! dryPart ? (k < timingNote.size() ? timingNote[k] : 0.0f) : sung[voicePosition];
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, x * (ch == 0 ? 1.0f : 0.8f));
        }
        if (neutral)
            for (int i = 0; i < n; ++i)
                neutralIn.push_back (buffer.getSample (0, i));

        midi.clear();
        if (random.next() < 0.05f)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (random.next() * 48.0f), (juce::uint8) 100), 0);
        if (random.next() < 0.05f)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), n - 1);

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            output.add (buffer.getReadPointer (ch), n);
        if (neutral)
            for (int i = 0; i < n; ++i)
                neutralOut.push_back (buffer.getSample (0, i));

        const int range = juce::jlimit (0, 5, (int) processor.rawValue ("range"));
        const bool live = processor.rawValue ("live") > 0.5f;
        const int expectedLatency = live ? liveLatency : latencyOfRange[range];
        if (processor.getLatencySamples() != expectedLatency || processor.feed.feedLatency.load() != expectedLatency)
            fail ("at " + std::to_string (position) + " the latency reads " +
                  std::to_string (processor.getLatencySamples()) + " where range " + std::to_string (range) +
                  (live ? " with Live" : "") + " needs " + std::to_string (expectedLatency));

        position += n;
        ++blockIndex;

        if (neutral && ! dryPart && neutralIn.size() >= timingNote.size())
        {
            // The note starts a latency late, give or take the period of the
            // grain it starts in (the shifter lays each grain up to a period
            // after the epoch it was cut at), and at the same moment every
            // minute: a drifting clock would move it further each time.
            const int latency = processor.getLatencySamples();
            const int longestPeriod = (int) std::ceil (rate / 75.0); // "Tenor" reaches down to 75 Hz
            const int inOnset = onsetOf (neutralIn, 0, 0.05f);
            const int outOnset = onsetOf (neutralOut, (size_t) (0.2 * rate), 0.05f);
            const int lateness = outOnset - inOnset - latency;
            const auto noteFrom = (size_t) (inOnset + 0.2 * rate), noteTo = (size_t) (inOnset + 0.6 * rate);
            const double levelDb =
                20.0 * std::log10 (std::max (rms (neutralOut, noteFrom + (size_t) latency,
                                                  std::min (noteTo + (size_t) latency, neutralOut.size())),
                                             1.0e-9) /
                                   std::max (rms (neutralIn, noteFrom, noteTo), 1.0e-9));
            char text[64];
            std::snprintf (text, sizeof text, "%s%+d (%+.1f dB)", latenessText.empty() ? "" : " ", lateness, levelDb);
            latenessText += text;
            if (outOnset < 0 || std::abs (lateness) > longestPeriod || std::abs (levelDb) > 2.0)
                fail ("at " + std::to_string (position) + " the neutral note came out " + std::to_string (lateness) +
                      " samples after the latency, at " + std::to_string (levelDb) + " dB from its input");
            // Each path against its own first minute: Live's note starts
            // exactly its latency late, the studio path's within a grain.
            int& firstLateness = live ? firstLiveLateness : firstStudioLateness;
            if (firstLateness == std::numeric_limits<int>::min())
                firstLateness = lateness;
            else if (std::abs (lateness - firstLateness) > longestPeriod / 2)
                fail ("at " + std::to_string (position) + " the neutral note came out " +
                      std::to_string (lateness - firstLateness) + " samples later than at the first minute");

            setParameter (processor, "mix", 0.0f);
            dryPart = true;
            neutralIn.clear();
            neutralOut.clear();
        }
        else if (neutral && dryPart && (int) neutralIn.size() >= dryLength)
        {
            // Past the 20 ms mix ramp, the output is the input a latency late, exactly.
            const int latency = processor.getLatencySamples();
            long mismatches = 0;
            for (size_t i = 2000 + (size_t) latency; i < neutralOut.size(); ++i)
                mismatches += neutralOut[i] != neutralIn[i - (size_t) latency] ? 1 : 0;
            if (mismatches > 0)
                fail ("at " + std::to_string (position) + " the dry output differs from the input delayed by " +
                      std::to_string (latency) + " in " + std::to_string (mismatches) + " samples");
            ++dryChecks;
            neutral = dryPart = false;
            neutralIn.clear();
            neutralOut.clear();
        }

        if (position >= nextMinute)
        {
            nextMinute += minuteSamples;
            if (++minutesDone == 2)
            {
                heapAtStart = heapInUse();
                residentAtStart = residentBytes();
            }

            for (auto* p : parameters)
                p->setValueNotifyingHost (p->getDefaultValue());
            setParameter (processor, "range", 2.0f); // "Tenor", for this voice
            setParameter (processor, "live", minutesDone % 2 == 1 ? 1.0f : 0.0f);
            setParameter (processor, "amount", 0.0f);
            setParameter (processor, "consonant", 0.0f);
            neutral = true;
            dryPart = false;
            neutralIn.clear();
            neutralOut.clear();
        }
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const long heapGrowth = heapInUse() - heapAtStart;
    const long residentGrowth = residentBytes() - residentAtStart;

    if (! output.clean())
        fail (std::to_string (output.nonFinite) + " non-finite, " + std::to_string (output.subnormal) +
              " subnormal and " + std::to_string (output.beyondFullScale) + " beyond-full-scale output samples");
    if (heapGrowth > heapGrowthAllowed)
        fail ("the heap in use grew by " + std::to_string (heapGrowth) + " bytes after the second minute");
    if (residentGrowth > residentGrowthAllowed)
        fail ("the resident memory grew by " + std::to_string (residentGrowth) + " bytes after the second minute");
    if (dryChecks == 0)
        fail ("no neutral stretch was measured");

    std::printf ("melvar-soak: %.1f min of stereo audio at %.0f Hz in %.1f s (%.0f x real time), %d blocks\n", minutes,
                 rate, seconds, minutes * 60.0 / seconds, blockIndex);
    std::printf (
        "melvar-soak: after the second minute the heap in use grew by %ld bytes, the resident memory by %ld bytes\n",
        heapGrowth, residentGrowth);
    std::printf ("melvar-soak: once a minute, the neutral note's start in samples after the latency (its level): %s\n",
                 latenessText.c_str());
    std::printf ("melvar-soak: %d dry stretches were the input delayed by the latency, sample for sample\n", dryChecks);
    std::printf ("melvar-soak: %ld non-finite, %ld subnormal, %ld beyond full scale\n", output.nonFinite,
                 output.subnormal, output.beyondFullScale);

    if (! fail.firstProblem.empty())
    {
        std::printf ("melvar-soak: FAILED: %s\n", fail.firstProblem.c_str());
        return 1;
    }
    std::printf ("melvar-soak: passed\n");
    return 0;
}
