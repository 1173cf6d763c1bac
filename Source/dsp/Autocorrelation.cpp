#include "Autocorrelation.h"

#include "FftwPlanner.h"
#include "FftwWisdom.h"

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace mv
{

std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace
{
// With the powers of two, lengths at most a quarter apart. More odd
// factors would pad less but cost a tracking frame each, and every frame
// costs two plans when the effect is prepared.
constexpr int smoothOddParts[] = { 1, 3, 5, 9, 15 };

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}
} // namespace

Autocorrelator::Autocorrelator() = default;

Autocorrelator::~Autocorrelator()
{
    release();
}

int Autocorrelator::transformLengthFor (int frame, int maxLagLimit, FftEngine engineToUse, TransformSize size) noexcept
{
    const int doubled = 2 * nextPowerOfTwo (frame);
    if (engineToUse == FftEngine::juce || size == TransformSize::doubled)
        return doubled;

    // Circular correlation of length M equals the linear one for every lag up
    // to M - frame: the shortest M that is enough among lengths FFTW
    // transforms fast, 2^k times 1, 3, 5, 9 or 15.
    const int needed = std::max (frame + maxLagLimit, 1);
    int best = doubled;
    for (int odd : smoothOddParts)
        best = std::min (best, odd * nextPowerOfTwo ((needed + odd - 1) / odd));
    return best;
}

void Autocorrelator::release() noexcept
{
    if (forwardPlan != nullptr || inversePlan != nullptr)
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (forwardPlan);
        if (inversePlan != nullptr)
            fftwf_destroy_plan (inversePlan);
    }
    forwardPlan = inversePlan = nullptr;

    fftwf_free (fftwInput);
    fftwf_free (fftwSpectrum);
    fftwf_free (fftwOutput);
    fftwInput = fftwSpectrum = fftwOutput = nullptr;

    fft.reset();
    fftBuffer.clear();
    fftBuffer.shrink_to_fit();
}

void Autocorrelator::prepare (int newFrameLength, int maxLagLimit, FftEngine engineToUse, TransformSize size)
{
    release();

    engine = engineToUse;
    frameLength = newFrameLength;
    transformLength = transformLengthFor (frameLength, maxLagLimit, engine, size);

    if (engine == FftEngine::juce)
    {
        int order = 0;
        while ((1 << order) < transformLength)
            ++order;
        fft = std::make_unique<juce::dsp::FFT> (order);
        fftBuffer.assign ((size_t) (2 * transformLength), 0.0f);
        return;
    }

    const auto bins = (size_t) (transformLength / 2 + 1);
    fftwInput = fftwf_alloc_real ((size_t) transformLength);
    fftwSpectrum = reinterpret_cast<float*> (fftwf_alloc_complex (bins));
    fftwOutput = fftwf_alloc_real ((size_t) transformLength);

    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        fftwWisdom::loadOnceLocked();
        auto* spectrum = reinterpret_cast<fftwf_complex*> (fftwSpectrum);
        // Plans chosen by FFTW's estimate rather than by measuring: the same
        // plan in every process, so a file renders to the same samples every
        // time and a plug-in sings exactly as the processor does in-process,
        // and no second of measuring at start. The wisdom kept from earlier
        // runs holds those same plans and only spares the estimating.
        forwardPlan = fftwf_plan_dft_r2c_1d (transformLength, fftwInput, spectrum, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (transformLength, spectrum, fftwOutput, FFTW_ESTIMATE);
    }

    // The zero padding after the frame is written once here: the forward
    // transform leaves its input alone.
    std::fill (fftwInput, fftwInput + transformLength, 0.0f);
    std::fill (fftwSpectrum, fftwSpectrum + 2 * bins, 0.0f);
    std::fill (fftwOutput, fftwOutput + transformLength, 0.0f);
}

const float* Autocorrelator::compute (const float* frame, int count) noexcept
{
    count = std::clamp (count, 0, frameLength);

    if (engine == FftEngine::juce)
    {
        if (fft == nullptr)
            return fftBuffer.data();

        float* data = fftBuffer.data();
        std::memcpy (data, frame, sizeof (float) * (size_t) count);
        std::fill (data + count, data + 2 * transformLength, 0.0f);
        fft->performRealOnlyForwardTransform (data, false);

        // Power spectrum, all bins: a real signal's autocorrelation.
        for (int k = 0; k < transformLength; ++k)
        {
            const float re = data[2 * k], im = data[2 * k + 1];
            data[2 * k] = re * re + im * im;
            data[2 * k + 1] = 0.0f;
        }
        fft->performRealOnlyInverseTransform (data); // divides by the length
        return data;
    }

    if (forwardPlan == nullptr || inversePlan == nullptr)
        return fftwOutput;

    std::memcpy (fftwInput, frame, sizeof (float) * (size_t) count);
    std::fill (fftwInput + count, fftwInput + frameLength, 0.0f);
    fftwf_execute (forwardPlan);

    // FFTW's inverse does not divide by the length: fold that into the power.
    const float scale = 1.0f / (float) transformLength;
    const int bins = transformLength / 2 + 1;
    for (int k = 0; k < bins; ++k)
    {
        const float re = fftwSpectrum[2 * k], im = fftwSpectrum[2 * k + 1];
        fftwSpectrum[2 * k] = (re * re + im * im) * scale;
        fftwSpectrum[2 * k + 1] = 0.0f;
    }
    fftwf_execute (inversePlan);
    return fftwOutput;
}

} // namespace mv
