#pragma once

#include "Autocorrelation.h"
#include "NoiseFloor.h"
#include "RangeQuality.h"

#include <array>
#include <vector>

namespace mv
{

/** The key maxima found in one normalised square difference curve. */
struct KeyMaxima
{
    int count = 0;     // maxima stored
    float best = 0.0f; // the highest stored value, 0 when none
};

/** Walks nsdf[minLag .. maxLag - 1] and stores the highest lag of every
    positive run (the earliest on equal values), up to capacity of them. A run
    going on from lag 0 through minLag is the zero-lag peak's tail and is
    skipped (nsdf is read from lag 1 for this); a
    run whose maximum sits at minLag or at maxLag - 1 may be cut off by the
    band's edge, so its maximum is not stored. */
KeyMaxima findKeyMaxima (const float* nsdf, int minLag, int maxLag, int* lags, float* values, int capacity) noexcept;

/** Index of the chosen maximum among those stored, given the best value.
    Without a recent detection it is the first maximum within 90 % of the
    best. With one (octaveBiased), each candidate within 90 % pays
    octaveBias per octave of distance from previousPeriod, and the highest
    score wins, the smaller lag on a tie; then a maximum at about twice the
    chosen lag that matches more than 0.08 better is taken (the lock cannot
    hold an octave-up error), and while a maximum at about a half or a third
    of the chosen lag matches as well (within 0.01), that one is taken (nor a
    subharmonic). Returns -1 when none qualifies. */
int chooseMaximum (const int* lags, const float* values, int count, float best, bool octaveBiased, float previousPeriod,
                   float octaveBias) noexcept;

/** Pushes a period estimate into a three-entry history and returns it
    steadied: from the third estimate on, the median of the last three
    replaces it when the two lie within about 72 cents. Larger jumps (an
    octave, a new note) pass unchanged. */
float medianOfThree (std::array<float, 3>& periodHistory, int& historyCount, float period) noexcept;

/** The voiced flag after a successful detection. A voice becomes voiced when
    it is clearer than the threshold and louder than the gate; it is let go
    only when its clarity falls to 80 % of the threshold or its level to 70 %
    of the gate. Every comparison is strict. */
bool decideVoiced (bool wasVoiced, float clarity, float level, float clarityThreshold, float gateLevel) noexcept;

//==============================================================================
/** The pitch analysis of a mono voice: a normalised square difference
    pitch detector, run once per hop on a window of filtered input, with level
    and high-frequency trackers, a gate and a voiced decision with hysteresis.

    prepare() sizes everything for a sample rate and resets it; the setters
    condition the per-block controls; processSample() runs once per sample and
    never allocates, locks or throws. The state is public to read: the results
    (detectedPeriod, detectedHz, detectedNote, clarity, level, hfRatio, voiced,
    lastHopDetected) and, for tests and displays, the working state. Write it
    only through the member functions. */
class PitchDetector
{
public:
    static constexpr int maxPeaks = 48;

    PitchDetector();
    ~PitchDetector();

    /** The transform padding used from the next prepare() on. By default the
        compact transform, the fastest measured. */
    void setTransformSize (TransformSize size) noexcept;

    /** Sizes every buffer and plans the transform for the rate, applies the
        default band (65 Hz to 1000 Hz) and hop (128), and resets the state. */
    void prepare (double sampleRate);

    /** Clears the signal state and results, keeping sizes, band, hop and
        thresholds. */
    void reset() noexcept;

    /** The searched pitch band, in Hz. Within 0.01 Hz of the current band at
        both ends nothing changes; a band that is not positive and finite is
        ignored. */
    void setBand (float lowHz, float highHz) noexcept;

    /** Where a tracking window is centred: this many input samples before
        the newest one. Once a pitch is known the analysis looks at a window of a
        few periods only, so that at a note change it hears one note rather
        than a blend of two; centring it on the audio the results are applied
        to (the shifters' look-ahead) keeps the decisions in time with the
        voice. Kept inside the ring; the window of a voice not yet found
        always ends at the newest sample. */
    void setTrackingDelay (int samples) noexcept;

    /** Reading the newest samples only (for a short latency, with the
        tracking delay at 0): where the whole ring would be searched, a
        window of a little over two of the band's longest periods, ending at
        the newest sample, is searched instead. */
    void setNewestOnly (bool newest) noexcept;

    /** Samples between analyses, and the median on or off. The hop counter
        runs on. */
    void setQuality (int newHopSize, bool newMedianEnabled) noexcept;

    /** The per-block controls in their parameter units: clarity threshold
        (0.05 to 0.99), gate in dB (-90 to 0) and octave lock (0 to 2). A value
        that is not finite leaves its control unchanged. */
    void setThresholds (float clarityParam, float gateDb, float octBiasParam) noexcept;

    /** Takes one analysis sample; returns true when a hop analysis ran at
        this sample (its results serve this sample on). */
    bool processSample (float a) noexcept;

    /** The analysis of one hop on the current ring; called by processSample()
        when a hop is due. Public for the benchmark. */
    void analyseHop() noexcept;

    //==============================================================================
    // Sizes, from the sample rate and the band and hop choices. The window,
    // the ring, the lags and the tracking delay count analysis samples: the
    // input rate divided by the decimation. The hop counts input samples, and
    // so do the results (detectedPeriod, lastWindowLength, lastWindowFromEnd).
    double sampleRate = 44100.0;
    int decimation = 1; // 1, or 2 above 64 kHz, or 4 above 128 kHz
    double analysisRate = 44100.0;
    int decimationPhase = 0;
    int windowSize = 4096; // N, a power of two from 2048 to 16384
    int fftSize = 8192;    // the transform length in use (2N, or shorter when compact)
    int hopSize = 128;
    int hopCounter = 0;
    int writePos = 0;
    int minLag = 48, maxLag = 700;
    float bandLowHz = 0.0f, bandHighHz = 0.0f;

    // Analysis buffers.
    std::vector<float> analysisRing; // filtered input, circular
    std::vector<float> frame;        // the ring unrolled, oldest sample first
    std::vector<float> nsdf;         // normalised square difference per lag
    std::vector<float> energyPrefix; // running sums of squared frame samples
    std::array<int, maxPeaks> peakLags {};
    std::array<float, maxPeaks> peakValues {};
    int peakCount = 0;

    // Front end: a 45 Hz high-pass to drop rumble, then two low-pass stages
    // whose corner follows the band, so the analysis hears the fundamental
    // and its lower harmonics rather than noise and sibilance.
    float highPassState = 0.0f, lowPassState1 = 0.0f, lowPassState2 = 0.0f;
    float highPassCoef = 0.0f, lowPassCoef = 0.0f;

    // Level and consonant trackers: the mean square of the high-passed input
    // and of its part above 3.5 kHz, both smoothed at 12 Hz.
    float meanSquareState = 0.0f, hfMeanSquareState = 0.0f, splitState = 0.0f;
    float levelSmootherCoef = 0.0f, hfSmootherCoef = 0.0f, splitCoef = 0.0f;

    // Results of the latest hop.
    float detectedPeriod = 0.0f; // samples; changes only on a successful detection
    float detectedHz = 0.0f;
    float detectedNote = 0.0f; // fractional MIDI note, 69 = 440 Hz
    float clarity = 0.0f;      // height of the chosen peak, 0 to 1
    float level = 0.0f;        // RMS of the high-passed input
    float hfRatio = 0.0f;      // RMS above 3.5 kHz over level, 0 to 4
    bool voiced = false;
    bool aboveRoom = false;       // louder than the room's hum and noise by a clear margin
    bool lastHopDetected = false; // the latest hop chose a period
    int lastWindowLength = 0;     // samples the latest analysis looked at
    int lastWindowFromEnd = 0;    // ... ending this many samples before the newest
    bool inFry = false;           // fry heard lately and no voice since
    int hopsSincePulsed = 1000;

    // Pitch tracking across hops.
    float octaveBias = 0.35f;
    float previousPeriod = 0.0f;
    float pendingLeap = 0.0f; // a leap from previousPeriod waiting for the next hop to confirm it, 0 for none
    bool moving = false;      // the last detection moved the pitch faster than a glide's pace
    int hopsSinceDetection = 1000;
    int murkyHopsHeld = 0;         // murky moves not yet published, in a row
    float lastVoicedPeriod = 0.0f; // of the last voiced detection, analysis samples; 0 for none
    std::array<float, 3> periodHistory {};
    int historyCount = 0;
    bool medianEnabled = true;

    // Conditioned controls.
    float clarityThreshold = 0.55f;
    float gateLevel = 0.001f;

    // The room's own level, learned in the pauses: what does not stand clear
    // of it is no voice, however periodic (hum, noise).
    NoiseFloor noiseFloor;

    // Tracking windows, centred this many samples before the newest one.
    int trackingDelay = 2048;
    bool newestOnly = false;

private:
    static constexpr int maxTrackers = 64;

    /** Fills frame and nsdf from the window of length samples that ends
        fromEnd samples before the newest, stores its key maxima up to lag
        lagTop and returns the chosen one (-1 for none); best is the highest
        maximum, 0 for none or a silent window. */
    int searchWindow (Autocorrelator& transform, int length, int fromEnd, int lagTop, bool recent,
                      float& best) noexcept;
    /** The tracking frame for a window of this many of the followed
        periods, centred at the tracking delay: false when none fits. */
    bool findTracker (float periods, Autocorrelator*& tracker, int& length, int& fromEnd, int& lagTop) noexcept;
    /** The tracking frame for a window of wantedLength analysis samples
        (at least the shortest), centred at the tracking delay; its lags reach
        half of it, up to the band's longest. False when none fits. */
    bool findWindow (int wantedLength, Autocorrelator*& tracker, int& length, int& fromEnd, int& lagTop) noexcept;
    void endHopUnvoiced (float clarityToReport) noexcept;
    /** Whether the sound around the tracking delay comes in short bursts
        with near silence between them, far sparser than `period` (analysis
        samples), within spanSeconds: the widely spaced pulses of vocal
        fry, whose ringing formant the analysis would otherwise take for a
        pitch. */
    bool sparsePulses (float period, double spanSeconds) const noexcept;

    TransformSize transformSize = TransformSize::compact;
    Autocorrelator autocorrelator;
    std::array<Autocorrelator, maxTrackers> trackers; // frames from 256 up to half the window, one per transform length
    int trackerCount = 0;
    int ringMask = 4095;
};

} // namespace mv
