#pragma once

#include "dsp/Pitch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace mv
{

/** The scope history as the editor draws it: 512 moments, oldest first. */
struct ScopeHistory
{
    static constexpr int length = 512;
    std::array<float, length> input {};  // detected note (fractional MIDI note)
    std::array<float, length> output {}; // note the output sings
    std::array<float, length> target {}; // glided target note
    std::array<float, length> voiced {}; // 1 when voiced, 0 when not
};

/** What the audio thread shows the editor: a few values published at the end
    of every block, and a short history of pitch and voicing for the scope.

    Only the audio thread writes (the latency may also come from the thread
    that prepares); the editor reads without ever waiting. Every value is an
    atomic, so a reader on another thread is well defined; it may combine
    values of two different blocks, which only affects one painted frame.
    Nothing here is cleared by prepare(): the readouts and the scope keep their
    last picture until new material replaces it. */
class AnalysisFeed
{
public:
    /** The values describing the end of one block. Notes are fractional MIDI
        notes of the block's last sample. */
    struct BlockEnd
    {
        bool hadSamples = false;  // an empty block publishes no pitch and no pull
        bool voiced = false;      // at the last sample
        float inputNote = 60.0f;  // detected note handed to the corrector
        float outputNote = 60.0f; // the detected note moved by the pitch ratio
        float targetNote = 60.0f; // the corrector's glided target
        float pull = 0.0f;        // the corrector's pull, semitones, signed
        float clarity = 0.0f;     // of the latest analysis hop
        int latency = 0;          // samples
        float voiceDelay = 0.0f;  // Live: the corrected voice's mean delay, samples; 0 without Live
    };

    /** Sets how often the scope takes an entry (400 a second, at least every
        32 samples) and restarts its count. The history itself stays. */
    void prepare (double sampleRate) noexcept
    {
        historyCounter = 0;
        const double samplesPerEntry = sampleRate / entriesPerSecond;
        historyDecimation =
            samplesPerEntry >= (double) minDecimation ? (int) std::min (samplesPerEntry, 1.0e6) : minDecimation;
    }

    /** Once per sample, after the output stage. */
    /** True when the next historyStep() writes an entry. */
    bool historyStepRecords() const noexcept { return historyCounter + 1 >= historyDecimation; }

    void historyStep (float inputNote, float outputNote, float targetNote, bool voiced) noexcept
    {
        if (++historyCounter < historyDecimation)
            return;

        historyCounter = 0;
        const int p = historyWritePos.load (std::memory_order_relaxed);
        historyInput[(size_t) p].store (inputNote, std::memory_order_relaxed);
        historyOutput[(size_t) p].store (outputNote, std::memory_order_relaxed);
        historyTarget[(size_t) p].store (targetNote, std::memory_order_relaxed);
        historyVoiced[(size_t) p].store (voiced ? 1.0f : 0.0f, std::memory_order_relaxed);
        // Released after the entries, so a reader that sees the new position sees them complete.
        historyWritePos.store ((p + 1) % ScopeHistory::length, std::memory_order_release);
    }

    /** Once per block, after the sample loop (also for an empty block). A
        published pitch of 0 Hz means no voice at the end of the block. */
    void publish (const BlockEnd& end) noexcept
    {
        const bool voiced = end.hadSamples && end.voiced;
        feedInputHz.store (voiced ? mv::noteToHz (end.inputNote) : 0.0f);
        feedOutputHz.store (voiced ? mv::noteToHz (end.outputNote) : 0.0f);
        feedTargetHz.store (voiced ? mv::noteToHz (end.targetNote) : 0.0f);
        feedClarity.store (end.clarity);
        feedVoiced.store (voiced);
        feedPull.store (end.hadSamples ? end.pull : 0.0f);
        feedLatency.store (end.latency);
        feedVoiceDelay.store (end.voiceDelay);
    }

    /** A new latency, visible before the block ends. */
    void publishLatency (int samples) noexcept { feedLatency.store (samples); }

    /** Copies the history for the scope, oldest entry first. The entries at
        and just after the write position may be mid-overwrite; every other
        one is complete. */
    void readHistory (ScopeHistory& into) const noexcept
    {
        const int start = historyWritePos.load (std::memory_order_acquire);
        for (int k = 0; k < ScopeHistory::length; ++k)
        {
            const auto from = (size_t) ((start + k) % ScopeHistory::length);
            const auto to = (size_t) k;
            into.input[to] = historyInput[from].load (std::memory_order_relaxed);
            into.output[to] = historyOutput[from].load (std::memory_order_relaxed);
            into.target[to] = historyTarget[from].load (std::memory_order_relaxed);
            into.voiced[to] = historyVoiced[from].load (std::memory_order_relaxed);
        }
    }

    int getHistoryWritePos() const noexcept { return historyWritePos.load (std::memory_order_acquire); }
    int getHistoryDecimation() const noexcept { return historyDecimation; }

    /** A fractional MIDI note in Hz (69 = 440 Hz). */

    // Published values, read by the editor (sequentially consistent).
    std::atomic<float> feedInputHz { 0.0f };
    std::atomic<float> feedOutputHz { 0.0f };
    std::atomic<float> feedTargetHz { 0.0f };
    std::atomic<float> feedClarity { 0.0f };
    std::atomic<float> feedPull { 0.0f };
    std::atomic<bool> feedVoiced { false };
    std::atomic<int> feedLatency { 0 };
    std::atomic<float> feedVoiceDelay { 0.0f }; // samples; 0 when Live is off

private:
    static constexpr double entriesPerSecond = 400.0; // 512 entries span about 1.3 s
    static constexpr int minDecimation = 32;

    using History = std::array<std::atomic<float>, ScopeHistory::length>;
    History historyInput {};
    History historyOutput {};
    History historyTarget {};
    History historyVoiced {};
    std::atomic<int> historyWritePos { 0 };
    int historyDecimation = 128;
    int historyCounter = 0;

    static_assert (std::atomic<float>::is_always_lock_free, "the feed must never lock");
    static_assert (std::atomic<int>::is_always_lock_free, "the feed must never lock");
};

} // namespace mv
