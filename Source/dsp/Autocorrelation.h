#pragma once

struct fftwf_plan_s;

namespace mv
{

/** How much zero padding the transform gets. Only lags up to the longest
    period searched are read, and those are exact as long as the transform is
    at least frame + longest lag long: anything beyond that only costs time. */
enum class TransformSize
{
    doubled, // twice the frame: every lag of the frame is free of wrap-around
    compact  // the shortest 2^k times 1, 3, 5, 9 or 15 that covers frame + longest lag
};

/** Linear autocorrelation r(t) = sum_j x[j] * x[j + t] of a real frame through
    a zero-padded FFT (FFTW, single precision, plans estimated at preparation):
    forward transform, power spectrum, inverse transform.

    All memory and every FFT plan is made in prepare(); compute() neither
    allocates nor locks. */
class Autocorrelator
{
public:
    Autocorrelator();
    ~Autocorrelator();

    Autocorrelator (const Autocorrelator&) = delete;
    Autocorrelator& operator= (const Autocorrelator&) = delete;

    /** Sizes the transform for frames of frameLength samples whose lags are
        read up to maxLagLimit. */
    void prepare (int frameLength, int maxLagLimit, TransformSize size);

    /** Autocorrelates frameLength samples; returns r, valid for lags 0 to
        maxLagLimit. The result stays valid until the next call. */
    const float* compute (const float* frame) noexcept { return compute (frame, frameLength); }

    /** Autocorrelates the first count samples (at most frameLength) as if the
        rest of the frame were silent; lags up to maxLagLimit stay exact. */
    const float* compute (const float* frame, int count) noexcept;

    int getFrameLength() const noexcept { return frameLength; }

    int getTransformLength() const noexcept { return transformLength; }

    /** The transform length prepare() uses for these sizes. */
    static int transformLengthFor (int frameLength, int maxLagLimit, TransformSize size) noexcept;

private:
    void release() noexcept;

    int frameLength = 0;
    int transformLength = 0;

    // FFTW: real input (frame, then zeros), half spectrum, real output.
    float* fftwInput = nullptr;
    float* fftwSpectrum = nullptr; // interleaved complex, transformLength / 2 + 1 bins
    float* fftwOutput = nullptr;
    fftwf_plan_s* forwardPlan = nullptr;
    fftwf_plan_s* inversePlan = nullptr;
};

} // namespace mv
