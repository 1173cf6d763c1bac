#pragma once

#include "dsp/KeyFinder.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace mv
{

/** Learning the key while the singer sings: the audio thread hands over
    every analysis hop, finds the held notes in them by the key finder's own
    rule (HeldNoteFinder: the notes findHeldNotes finds in the same hops) and
    appends each to a fixed list the editor reads without a lock; the editor
    weighs them and judges the key with the same functions the renderer's
    --detect-key uses, so the same notes give the same key.

    The list only grows while a learning session lasts, so a reader that
    loads the count with acquire ordering finds every note before it
    complete. Starting afresh (Learn turned on again) rewrites the list from
    the start: that happens between the two halves of an odd/even sequence
    number, as in a sequence lock, and a reader that saw the number change
    while it read throws its copy away. Every shared value is an atomic, so
    nothing is undefined however the threads meet; the audio thread never
    waits, allocates or locks.

    The learning lives in the processor, not in the editor, so it goes on
    while the editor is closed; it is not part of the saved state. */
class KeyLearning
{
public:
    /** Held notes one session keeps: at 120 ms or more a note, more than
        eight minutes of unbroken held notes, far more of a song. Past it, the
        session's notes (and its voiced time) stay as they are. */
    static constexpr int capacity = 4096;

    KeyLearning()
        : notes (std::make_unique<Entry[]> ((std::size_t) capacity))
    {
    }

    /** Sizes the stretch a held note may take for the rate and forgets the
        stretch in progress; the notes learned so far stay. Not while the
        audio thread runs (prepareToPlay). */
    void prepare (double sampleRate)
    {
        const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate < 1.0e7 ? sampleRate : 44100.0;
        finder.prepare (
            (std::size_t) std::min (std::ceil (longestStretchSeconds * rate / smallestHop), (double) maxStretchHops));
    }

    //==============================================================================
    // The switch, from the message thread.

    /** On: a new session begins with the next hop. Off: the notes of the
        session stay, and no more are added. */
    void setLearning (bool on) noexcept
    {
        if (on && ! learning.load())
            ++wantedSession;
        learning.store (on);
    }

    bool isLearning() const noexcept { return learning.load(); }

    //==============================================================================
    // The audio thread, once per analysis hop.

    /** seconds: when the hop ran (any steady clock of the audio); note and
        clarity as the detector found them; voiced: the detector hears a
        voice with a pitch; hopSeconds: the time since the hop before. */
    void hearHop (double seconds, float note, float clarity, bool voiced, double hopSeconds) noexcept
    {
        const auto wanted = wantedSession.load (std::memory_order_acquire);
        if (wanted != session)
            beginSession (wanted);
        if (! learning.load (std::memory_order_relaxed) || count >= capacity)
            return;

        if (voiced)
        {
            voicedTotal += hopSeconds;
            voicedSeconds.store (voicedTotal, std::memory_order_release);
        }

        HeldNote held;
        if (! finder.hear ({ seconds, note, clarity, voiced }, hopSeconds, held))
            return;
        auto& e = notes[(std::size_t) count];
        e.seconds.store (held.seconds, std::memory_order_relaxed);
        e.note.store (held.note, std::memory_order_relaxed);
        e.clarity.store (held.clarity, std::memory_order_relaxed);
        ++count;
        // Released after the entry, so a reader that sees the count sees it whole.
        noteCount.store (count, std::memory_order_release);
    }

    //==============================================================================
    // The readers (the editor's timer, tests): never the audio thread.

    /** What the session has learned so far. */
    struct Learned
    {
        std::vector<HeldNote> notes;
        double voicedSeconds = 0.0;
    };

    /** Copies the session's notes. False (and `into` empty) when a fresh
        session was asked for and no hop has begun it yet, or when the audio
        thread began one while the copy was made. */
    bool read (Learned& into) const
    {
        into = {};
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0 || sessionBegun.load (std::memory_order_relaxed) != wantedSession.load())
            return false;

        const int n = noteCount.load (std::memory_order_acquire);
        into.voicedSeconds = voicedSeconds.load (std::memory_order_acquire);
        into.notes.reserve ((std::size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const auto& e = notes[(std::size_t) i];
            into.notes.push_back ({ 0.0, e.seconds.load (std::memory_order_relaxed),
                                    e.note.load (std::memory_order_relaxed),
                                    e.clarity.load (std::memory_order_relaxed) });
        }
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) != before)
        {
            into = {};
            return false;
        }
        return true;
    }

    /** The key of what the session has learned, judged as --detect-key
        judges a take. Allocates: the message thread's work. */
    KeyVerdict verdict() const
    {
        Learned learned;
        read (learned);
        return judgeKey (weighNotes (learned.notes, learned.voicedSeconds));
    }

private:
    // A note is held longer than this only in an exercise; past it, it counts twice.
    static constexpr double longestStretchSeconds = 20.0;
    static constexpr double smallestHop = 64.0; // input samples, at "Precise"
    static constexpr int maxStretchHops = 1 << 19;

    struct Entry
    {
        std::atomic<double> seconds { 0.0 };
        std::atomic<float> note { 0.0f };
        std::atomic<float> clarity { 0.0f };
    };

    /** The list starts again from empty; readers in the middle notice. */
    void beginSession (std::uint32_t wanted) noexcept
    {
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        session = wanted;
        count = 0;
        voicedTotal = 0.0;
        finder.reset();
        noteCount.store (0, std::memory_order_relaxed);
        voicedSeconds.store (0.0, std::memory_order_relaxed);
        sessionBegun.store (wanted, std::memory_order_relaxed);
        sequence.store (s + 2, std::memory_order_release);
    }

    // Shared.
    std::unique_ptr<Entry[]> notes;
    std::atomic<int> noteCount { 0 };
    std::atomic<double> voicedSeconds { 0.0 };
    std::atomic<std::uint32_t> sequence { 0 };     // odd while a session begins
    std::atomic<std::uint32_t> sessionBegun { 0 }; // the session the list holds
    std::atomic<std::uint32_t> wantedSession { 0 };
    std::atomic<bool> learning { false };

    // The audio thread's own.
    HeldNoteFinder finder;
    std::uint32_t session = 0;
    int count = 0;
    double voicedTotal = 0.0;

    static_assert (std::atomic<double>::is_always_lock_free, "learning must never lock");
    static_assert (std::atomic<std::uint32_t>::is_always_lock_free, "learning must never lock");
};

} // namespace mv
