#include "Autocorrelation.h"

#include "FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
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
std::atomic<void (*)()> wisdomLoader { nullptr };
std::atomic<void (*)()> wisdomSaver { nullptr };
} // namespace

void setWisdomKeeper (WisdomKeeper keeper) noexcept
{
    wisdomLoader.store (keeper.loadOnceLocked);
    wisdomSaver.store (keeper.saveIfGrown);
}

WisdomKeeper wisdomKeeper() noexcept
{
    return { wisdomLoader.load(), wisdomSaver.load() };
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

int Autocorrelator::transformLengthFor (int frame, int maxLagLimit, TransformSize size) noexcept
{
    const int doubled = 2 * nextPowerOfTwo (frame);
    if (size == TransformSize::doubled)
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
}

void Autocorrelator::prepare (int newFrameLength, int maxLagLimit, TransformSize size)
{
    release();

    frameLength = newFrameLength;
    transformLength = transformLengthFor (frameLength, maxLagLimit, size);

    const auto bins = (size_t) (transformLength / 2 + 1);
    fftwInput = fftwf_alloc_real ((size_t) transformLength);
    fftwSpectrum = reinterpret_cast<float*> (fftwf_alloc_complex (bins));
    fftwOutput = fftwf_alloc_real ((size_t) transformLength);

    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        if (auto* load = wisdomKeeper().loadOnceLocked)
            load();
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
