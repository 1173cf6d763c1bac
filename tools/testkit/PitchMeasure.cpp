/*
 * Runs a fresh pitch detector over a whole signal, one sample at a time, and records its state
 * whenever a hop completes. The other measurements build on that track: hearKey turns its hops
 * into key evidence, while hopsWithin cuts out a stretch and centsFrom compares its voiced hops
 * with a reference pitch. No detector state carries over from one measurement to the next.
 */
#include "PitchMeasure.h"

#include "dsp/PitchDetector.h"

#include <cmath>

namespace analysis
{

void applySettings (mv::PitchDetector& detector, const PitchMeasureSettings& settings)
{
    const auto band = mv::bandForRange (settings.range);
    const auto quality = mv::settingForQuality (settings.quality);
    detector.setBand (band.lowHz, band.highHz);
    detector.setQuality (quality.hopSize, quality.medianEnabled);
    detector.setThresholds (settings.clarity, settings.gateDb, settings.octaveLock);
}

// The detector is prepared before the settings go in, as applySettings expects.
void prepareDetector (mv::PitchDetector& detector, double sampleRate, const PitchMeasureSettings& settings)
{
    detector.prepare (sampleRate);
    applySettings (detector, settings);
}

PitchTrack measurePitch (const std::vector<float>& samples, double sampleRate, const PitchMeasureSettings& settings)
{
    mv::PitchDetector detector;
    prepareDetector (detector, sampleRate, settings);

    PitchTrack track;
    // Multiplied by the decimation to give the window in input samples, the unit of the hop
    // indices it is compared with in hopsWithin.
    track.windowSize = detector.windowSize * detector.decimation;
    track.hopSize = detector.hopSize;
    track.hops.reserve (samples.size() / (size_t) detector.hopSize + 1);

    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Set again before each sample, because any call to processSample may complete a hop, and
        // that hop must find the previous detection long past.
        if (settings.independentHops)
            detector.hopsSinceDetection = 1000;
        if (detector.processSample (samples[i]))
            track.hops.push_back ({ (std::int64_t) i, (std::int64_t) i - detector.lastWindowFromEnd,
                                    detector.lastWindowLength, detector.detectedHz, detector.detectedNote,
                                    detector.clarity, detector.voiced, detector.lastHopDetected });
    }
    return track;
}

mv::KeyVerdict hearKey (const std::vector<float>& samples, double sampleRate, const PitchMeasureSettings& settings)
{
    const auto track = measurePitch (samples, sampleRate, settings);
    std::vector<mv::HeardHop> heard;
    heard.reserve (track.hops.size());
    // Hop positions become seconds, and a voiced hop without a positive pitch counts as unvoiced,
    // so it cannot pass as a sung note.
    for (const auto& hop : track.hops)
        heard.push_back ({ (double) hop.sampleIndex / sampleRate, hop.note, hop.clarity, hop.voiced && hop.hz > 0.0f });
    return mv::findKey (heard);
}

std::vector<PitchHop> hopsWithin (const std::vector<float>& samples, std::size_t from, std::size_t to,
                                  double sampleRate, const PitchMeasureSettings& settings)
{
    // The stretch is copied, so the detector hears nothing before it and indices restart at 0. The
    // caller must keep from <= to <= samples.size().
    const auto track = measurePitch ({ samples.begin() + (std::ptrdiff_t) from, samples.begin() + (std::ptrdiff_t) to },
                                     sampleRate, settings);
    std::vector<PitchHop> whole;
    // Index windowSize - 1 is the first with a full window behind it: for 2048 samples, a hop at
    // 2047 spans 0 to 2047.
    for (const auto& hop : track.hops)
        if (hop.sampleIndex >= track.windowSize - 1)
            whole.push_back (hop);
    return whole;
}

CentsFrom centsFrom (float referenceHz, const std::vector<float>& samples, std::size_t from, std::size_t to,
                     double sampleRate, const PitchMeasureSettings& settings)
{
    CentsFrom result;
    for (const auto& hop : hopsWithin (samples, from, to, sampleRate, settings))
    {
        // Counted before the voicing test, so hops minus cents.size() gives the number of unvoiced
        // hops.
        ++result.hops;
        if (hop.voiced)
            result.cents.push_back (std::abs (centsBetween (hop.hz, referenceHz)));
    }
    return result;
}

} // namespace analysis
