#pragma once

#include <algorithm>
#include <array>
#include <limits>

namespace mv
{

/** The level a take never falls below: the room's noise, the mains hum, the
    reverberation that carries through the pauses. Learned from the quietest
    moments of the last two seconds, and never closer than 20 dB under the
    loudest, so that a long note held without a breath does not become its
    own floor. A voice must stand clear of it: hum and noise, however
    periodic, are what is left when nobody sings.

    Stepped once per analysis hop with the input's level; plain state, no
    allocation. */
class NoiseFloor
{
public:
    /** Sizes the memory for hops of this many seconds, and forgets. */
    void prepare (double hopSeconds) noexcept
    {
        hopsPerStretch = std::max (1, (int) (stretchSeconds / std::max (hopSeconds, 1.0e-6)));
        reset();
    }

    void reset() noexcept
    {
        quietest.fill (unknown);
        loudest.fill (0.0f);
        stretch = 0;
        hopsInStretch = 0;
        floorLevel = 0.0f;
    }

    /** Takes the level (RMS) of one hop and returns the floor learned so far
        (0 until anything is heard). */
    float step (float level) noexcept
    {
        if (! (level >= 0.0f)) // a non-number teaches nothing
            return floorLevel;

        if (hopsInStretch == hopsPerStretch)
        {
            stretch = (stretch + 1) % stretches;
            quietest[(size_t) stretch] = unknown;
            loudest[(size_t) stretch] = 0.0f;
            hopsInStretch = 0;
        }
        ++hopsInStretch;
        quietest[(size_t) stretch] = std::min (quietest[(size_t) stretch], level);
        loudest[(size_t) stretch] = std::max (loudest[(size_t) stretch], level);

        const float quiet = *std::min_element (quietest.begin(), quietest.end());
        const float loud = *std::max_element (loudest.begin(), loudest.end());
        // Never closer than 20 dB under the loudest, so that a note held
        // without a breath does not become its own floor; but two seconds of
        // nothing louder than the room (a long pause) are the room itself,
        // and keep the floor they teach.
        if (floorLevel > 0.0f && loud <= roomAgain * floorLevel)
            floorLevel = quiet;
        else
            floorLevel = std::min (quiet, loud * belowLoudest);
        return floorLevel;
    }

    float get() const noexcept { return floorLevel; }

private:
    static constexpr int stretches = 5;           // remembered stretches...
    static constexpr double stretchSeconds = 0.4; // ...of this length: two seconds in all
    static constexpr float belowLoudest = 0.1f;   // 20 dB
    static constexpr float roomAgain = 2.0f;      // within 6 dB of the floor
    static constexpr float unknown = std::numeric_limits<float>::max();

    std::array<float, stretches> quietest {}, loudest {};
    int stretch = 0, hopsInStretch = 0, hopsPerStretch = 1;
    float floorLevel = 0.0f;
};

} // namespace mv
