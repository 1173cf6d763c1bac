// The audio thread must not allocate or free: this file replaces the global
// allocator with one that counts while a test is watching.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/PitchDetector.h"
#include "testkit/PitchMeasure.h"
#include "testkit/ProcessorHarness.h"
#include "testkit/SyntheticVoice.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// One set per thread: what other threads allocate while a test watches is not counted.
thread_local bool watching = false;
thread_local long allocations = 0;
thread_local long deallocations = 0;

void* allocate (std::size_t size)
{
    if (watching)
        ++allocations;
    // malloc may return null for size 0, which would look like exhausted memory here, so an empty
    // request asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Deleting null is legal and frees nothing, so it is not counted. Memory comes from malloc in
// allocate, so it must go back through free.
void release (void* p) noexcept
{
    if (p != nullptr && watching)
        ++deallocations;
    std::free (p);
}

// Counts on the current thread from construction to the end of the scope. The constructor zeroes
// both counts, so a caller that needs a total over several watches must add them up itself.
// Watches must not be nested: an inner one would wipe the outer counts and stop the counting when
// it ends.
struct Watch
{
    Watch()
    {
        allocations = deallocations = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
};
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
// The nothrow forms must turn bad_alloc into null: an exception leaving a noexcept function would
// end the process.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
// The sized forms drop the size, as free does not need it.
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

TEST (AudioThread, ProcessBlockNeitherAllocatesNorFreesAfterPrepare)
{
    {
        Watch selfCheck; // the counting allocator is really in use
        auto* probe = new std::vector<float> (16);
        delete probe;
        // Two each: the vector object itself and its buffer of 16 floats.
        ASSERT_EQ (allocations, 2);
        ASSERT_EQ (deallocations, 2);
    }

    struct Case
    {
        double rate;
        int channels;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 44100.0, 1, { 512 } },
        { 48000.0, 2, { 1, 17, 64, 333, 4096 } },
        { 96000.0, 2, { 256 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        MelvarProcessor processor;
        // 4096 is also the largest block in the cases, so no block exceeds what the processor was
        // prepared for.
        testing_support::prepare (processor, c.rate, c.channels, 4096);
        // Learn gathers held notes on the audio thread: watched too.
        processor.keyLearning.setLearning (true);

        voice::Settings settings;
        settings.sampleRate = c.rate;
        settings.vibratoRateHz = 5.0f;
        settings.vibratoDepthCents = 40.0f;
        const auto sung = voice::sing ({ { 0.05, 0.6, 57.0f, 30.0f }, { 0.7, 0.5, 64.0f, -20.0f } }, settings, 1.4);

        // Each channel starts as its own copy of the voice. The blocks below point into these
        // copies, so processing overwrites them in place.
        std::vector<std::vector<float>> audio ((size_t) c.channels, sung.samples);
        std::vector<float*> pointers;
        for (auto& ch : audio)
            pointers.push_back (ch.data());

        juce::MidiBuffer midi;
        long allocated = 0, freed = 0;
        size_t which = 0;
        bool restarted = false;
        for (int start = 0; start < (int) sung.samples.size();)
        {
            // Block sizes are taken in turn, starting over after the last: 1, 17, 64, 333, 4096, 1
            // and so on. The final block is cut to the samples left.
            const int n = std::min (c.blocks[which++ % c.blocks.size()], (int) sung.samples.size() - start);
            // Built before the watch starts, so that only processBlock is measured.
            juce::AudioBuffer<float> block (pointers.data(), c.channels, start, n);
            // Learn turned off and on again in the first note: the next hop
            // starts afresh, and the second note is learned.
            if (! restarted && start >= (int) (0.3 * c.rate))
            {
                processor.keyLearning.setLearning (false);
                processor.keyLearning.setLearning (true);
                restarted = true;
            }
            {
                Watch watch;
                processor.processBlock (block, midi);
                // The next Watch zeroes the counts, so each block's figures are added to the
                // totals here.
                allocated += allocations;
                freed += deallocations;
            }
            start += n;
        }
        // Checked outside any watch, where the test framework may allocate as it likes.
        EXPECT_EQ (allocated, 0);
        EXPECT_EQ (freed, 0);
        EXPECT_GE (processor.keyLearning.verdict().evidence.heldNotes, 1); // the path was taken
    }
}

TEST (AudioThread, ThePitchDetectorNeitherAllocatesNorFreesWhileItListensOrSwitches)
{
    struct Case
    {
        double rate;
        mv::TransformSize size;
    };
    const Case cases[] = { { 44100.0, mv::TransformSize::compact },
                           { 96000.0, mv::TransformSize::compact },
                           { 48000.0, mv::TransformSize::doubled } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        mv::PitchDetector detector;
        detector.setTransformSize (c.size);
        detector.prepare (c.rate);

        voice::Settings settings;
        settings.sampleRate = c.rate;
        const auto sung = voice::sing ({ { 0.05, 0.6, 57.0f, 30.0f } }, settings, 0.7);

        long allocated = 0, freed = 0;
        int detections = 0;
        {
            // A single watch covers the whole phrase, including the changes of settings. Preparing
            // the detector and making the voice come earlier, where allocating is allowed.
            Watch watch;
            for (size_t i = 0; i < sung.samples.size(); ++i)
            {
                // Both numbers come from the same step: sample 16384 is step 4, giving 4 and 4 % 3
                // = 1. The pairs therefore repeat after six steps.
                if (i % 4096 == 0) // every range and quality in turn, as the block start would
                    analysis::applySettings (detector, { (int) (i / 4096) % 6, (int) (i / 4096) % 3 });
                if (detector.processSample (sung.samples[i]) && detector.lastHopDetected)
                    ++detections;
            }
            allocated = allocations;
            freed = deallocations;
        }
        EXPECT_EQ (allocated, 0);
        EXPECT_EQ (freed, 0);
        // Guards against an empty pass: a detector that found no pitch might also have allocated
        // nothing.
        EXPECT_GT (detections, 50);
    }
}
