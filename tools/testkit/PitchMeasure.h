#pragma once

#include "Measure.h"
#include "dsp/KeyFinder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv
{
class PitchDetector;
}

namespace analysis
{

/** One analysis hop of the pitch measurer. */
struct PitchHop
{
    std::int64_t sampleIndex = 0; // the sample at which the hop ran
    std::int64_t windowEnd = 0;   // the last sample of the window it looked at
    int windowLength = 0;         // how many samples that window held (0: the hop was gated)
    float hz = 0.0f;              // the latest detected pitch (held through hops without one)
    float note = 0.0f;            // the same as a fractional MIDI note
    float clarity = 0.0f;
    bool voiced = false;
    bool detected = false; // this hop chose a period
};

/** Detector settings in parameter units, as a user would set them. */
struct PitchMeasureSettings
{
    int range = 0;   // 0 "Wide" ... 5 "Low Latency"
    int quality = 1; // 0 "Fast", 1 "Balanced", 2 "Precise"
    float clarity = 0.55f;
    float gateDb = -60.0f;
    float octaveLock = 0.35f;

    /** Judge every hop on its own window, never biased toward the period of
        the hop before: the plain measurement a listener's ear approximates,
        for measuring what an effect sends out rather than how the effect's
        own detector behaves. */
    bool independentHops = false;
};

struct PitchTrack
{
    std::vector<PitchHop> hops;
    int windowSize = 0; // the longest window a hop looks at
    int hopSize = 0;
};

/** Sets a prepared detector's band, hop and thresholds from the settings, as
    the processor does for the same parameter values. */
void applySettings (mv::PitchDetector& detector, const PitchMeasureSettings& settings);

/** Prepares the detector for the rate and applies the settings. */
void prepareDetector (mv::PitchDetector& detector, double sampleRate, const PitchMeasureSettings& settings = {});

/** Runs the pitch detector over a mono signal and returns every hop. */
PitchTrack measurePitch (const std::vector<float>& samples, double sampleRate,
                         const PitchMeasureSettings& settings = {});

/** Measures the stretch [from, to) of a signal on its own, with a detector
    that starts fresh there, and returns the hops whose whole window lies
    inside it (their sample indices count from the stretch's start). */
std::vector<PitchHop> hopsWithin (const std::vector<float>& samples, std::size_t from, std::size_t to,
                                  double sampleRate, const PitchMeasureSettings& settings);

/** How far a stretch sings from a pitch: the unsigned distance in cents of
    each voiced hop of hopsWithin, and how many hops it has, voiced or not. */
struct CentsFrom
{
    std::vector<float> cents;
    int hops = 0;
};

CentsFrom centsFrom (float referenceHz, const std::vector<float>& samples, std::size_t from, std::size_t to,
                     double sampleRate, const PitchMeasureSettings& settings);

/** The key of a sung take as the detector at these settings hears it: the
    answer melvar-render's --detect-key prints and --auto-key renders with. */
mv::KeyVerdict hearKey (const std::vector<float>& samples, double sampleRate,
                        const PitchMeasureSettings& settings = {});

} // namespace analysis
