/*
 * Checks mv::AnalysisFeed by writing to it as the audio side would and reading back what a display
 * would see. Block results go in through publish and publishLatency and are read from the feed's
 * fields. Scope entries go in through historyStep, where it takes getHistoryDecimation() calls to
 * complete one entry, and come out of a ring of 512 through readHistory. The tests therefore count
 * calls and entries, and prepare sets how many calls an entry takes.
 */
#include <gtest/gtest.h>

#include "AnalysisFeed.h"

#include <memory>

namespace
{

using BlockEnd = mv::AnalysisFeed::BlockEnd;

// Writes whole entries by repeating the same values for every call an entry takes, so the result
// does not depend on which call the feed keeps. The feed must be at the start of an entry, or the
// values would straddle two. Entry e holds firstNote + e, with even entries voiced.
void takeEntries (mv::AnalysisFeed& feed, int entries, float firstNote = 0.0f)
{
    for (int e = 0; e < entries; ++e)
        for (int i = 0; i < feed.getHistoryDecimation(); ++i)
        {
            const float note = firstNote + (float) e;
            feed.historyStep (note, note + 12.0f, note + 0.5f, e % 2 == 0);
        }
}

} // namespace

TEST (AnalysisFeed, PublishesPitchesOnlyWhenTheBlockEndsVoiced)
{
    struct Case
    {
        const char* what;
        BlockEnd end;
        float inputHz, outputHz, targetHz, pull;
        bool voiced;
    };
    // Pitches go in as MIDI notes and come out in Hz: 57 is an octave below 69 (440 Hz), so 220
    // Hz. The first flag is false for a block without samples, which clears the pull too, even
    // with the second flag, voiced, set. An unvoiced block clears the pitches but keeps its pull.
    const Case cases[] = {
        { "silence", { true, false, 60.0f, 60.0f, 60.0f, 0.0f, 0.0f, 1732 }, 0.0f, 0.0f, 0.0f, 0.0f, false },
        { "unvoiced last sample still shows the pull",
          { true, false, 57.0f, 60.0f, 60.0f, 0.8f, 0.4f, 1732 },
          0.0f,
          0.0f,
          0.0f,
          0.8f,
          false },
        { "voiced A3 pulled up an octave",
          { true, true, 57.0f, 69.0f, 69.0f, -0.25f, 0.9f, 1874 },
          220.0f,
          440.0f,
          440.0f,
          -0.25f,
          true },
        { "voiced middle C",
          { true, true, 60.0f, 60.0f, 60.5f, 0.5f, 0.7f, 634 },
          261.626f,
          261.626f,
          269.292f,
          0.5f,
          true },
        { "empty block", { false, true, 57.0f, 69.0f, 69.0f, 1.5f, 0.6f, 594 }, 0.0f, 0.0f, 0.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto feed = std::make_unique<mv::AnalysisFeed>();
        feed->publish ({ true, true, 80.0f, 80.0f, 80.0f, 3.0f, 0.5f, 1 }); // a different picture before
        feed->publish (c.end);
        EXPECT_NEAR (feed->feedInputHz.load(), c.inputHz, 0.01f);
        EXPECT_NEAR (feed->feedOutputHz.load(), c.outputHz, 0.01f);
        EXPECT_NEAR (feed->feedTargetHz.load(), c.targetHz, 0.01f);
        EXPECT_EQ (feed->feedPull.load(), c.pull);
        EXPECT_EQ (feed->feedVoiced.load(), c.voiced);
        EXPECT_EQ (feed->feedClarity.load(), c.end.clarity); // always published
        EXPECT_EQ (feed->feedLatency.load(), c.end.latency);
    }
}

TEST (AnalysisFeed, ANewLatencyShowsBeforeTheBlockEnds)
{
    auto feed = std::make_unique<mv::AnalysisFeed>();
    feed->publish ({ true, true, 60.0f, 60.0f, 60.0f, 0.0f, 0.5f, 1874 });
    // Only the latency may change: the input pitch of note 60, 261.626 Hz, must survive.
    feed->publishLatency (634);
    EXPECT_EQ (feed->feedLatency.load(), 634);
    EXPECT_NEAR (feed->feedInputHz.load(), 261.626f, 0.01f);
}

TEST (AnalysisFeed, ScopeTakes400EntriesASecondButNoneCloserThan32Samples)
{
    // The value before prepare has been called with a rate.
    EXPECT_EQ (std::make_unique<mv::AnalysisFeed>()->getHistoryDecimation(), 128);

    struct Case
    {
        double rate;
        int decimation;
    };
    // The rate divided by 400: 48000 gives 120, and 44100 gives 110.25, taken as 110. At 8000 the
    // result would be 20, so the lower limit of 32 applies.
    for (const auto c : { Case { 48000.0, 120 }, Case { 44100.0, 110 }, Case { 96000.0, 240 }, Case { 8000.0, 32 } })
    {
        SCOPED_TRACE (c.rate);
        auto feed = std::make_unique<mv::AnalysisFeed>();
        feed->prepare (c.rate);
        EXPECT_EQ (feed->getHistoryDecimation(), c.decimation);

        // Starting at 1 makes one call fewer than an entry needs, so the write position must not
        // move until the call after the loop.
        for (int i = 1; i < c.decimation; ++i)
            feed->historyStep (60.0f, 60.0f, 60.0f, true);
        EXPECT_EQ (feed->getHistoryWritePos(), 0);
        feed->historyStep (60.0f, 60.0f, 60.0f, true);
        EXPECT_EQ (feed->getHistoryWritePos(), 1);
    }
}

TEST (AnalysisFeed, ScopeReadsOldestFirstFromTheWritePosition)
{
    auto feed = std::make_unique<mv::AnalysisFeed>();
    feed->prepare (48000.0);
    mv::ScopeHistory seen;

    // A history with nothing written reads as zeros throughout.
    feed->readHistory (seen);
    EXPECT_EQ (seen.input[0], 0.0f);
    EXPECT_EQ (seen.voiced[511], 0.0f);

    takeEntries (*feed, 3, 60.0f);
    feed->readHistory (seen);
    EXPECT_EQ (seen.input[508], 0.0f); // never written
    for (int k = 0; k < 3; ++k)
    {
        // The newest entry sits at the last index, 511, so three entries fill 509 to 511, oldest
        // first.
        const auto at = (size_t) (509 + k);
        EXPECT_EQ (seen.input[at], 60.0f + (float) k);
        EXPECT_EQ (seen.output[at], 72.0f + (float) k);
        EXPECT_EQ (seen.target[at], 60.5f + (float) k);
        EXPECT_EQ (seen.voiced[at], k % 2 == 0 ? 1.0f : 0.0f);
    }
}

TEST (AnalysisFeed, HistoryWrapsAfter512EntriesOverwritingTheOldest)
{
    auto feed = std::make_unique<mv::AnalysisFeed>();
    feed->prepare (44100.0);
    takeEntries (*feed, 512);
    EXPECT_EQ (feed->getHistoryWritePos(), 0);

    // Notes 512 to 599 replace entries 0 to 87. The oldest one left is 88, so index k must read 88
    // + k, up to 599 at index 511.
    takeEntries (*feed, 88, 512.0f);
    EXPECT_EQ (feed->getHistoryWritePos(), 88);
    mv::ScopeHistory seen;
    feed->readHistory (seen);
    for (int k = 0; k < mv::ScopeHistory::length; ++k)
        ASSERT_EQ (seen.input[(size_t) k], (float) (88 + k)) << k;
}

TEST (AnalysisFeed, PrepareRestartsTheCountButKeepsTheHistory)
{
    auto feed = std::make_unique<mv::AnalysisFeed>();
    feed->prepare (48000.0);
    takeEntries (*feed, 5, 40.0f);
    for (int i = 0; i < 100; ++i) // most of the way to a sixth entry
        feed->historyStep (0.0f, 0.0f, 0.0f, false);

    // 100 of the 120 calls for a sixth entry are done. If prepare kept that count, 10 more would
    // reach the new 110; the checks below require all 110.
    feed->prepare (44100.0);
    EXPECT_EQ (feed->getHistoryWritePos(), 5);
    for (int i = 1; i < 110; ++i)
        feed->historyStep (0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ (feed->getHistoryWritePos(), 5);
    feed->historyStep (0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ (feed->getHistoryWritePos(), 6);

    mv::ScopeHistory seen;
    feed->readHistory (seen);
    // Six entries now fill 506 to 511. The five written before the second prepare are at 506 to
    // 510, still holding 40 to 44.
    EXPECT_EQ (seen.input[506], 40.0f);
    EXPECT_EQ (seen.input[510], 44.0f);
}
