/*
 * Times one autocorrelation of a fixed frame of two sines and gives each caller in the process the
 * same figure.
 */
#include "Reference.h"

#include "dsp/Autocorrelation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace bench
{

double referenceSeconds()
{
    // The lambda runs on the first call alone, which bears the whole cost: 200 + 5 × 500 = 2700
    // transforms. Later calls return the stored value.
    static const double seconds = []
    {
        mv::Autocorrelator transform;
        transform.prepare (4096, 4096, mv::TransformSize::doubled);
        std::vector<float> frame (4096);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = (float) std::sin (0.01 * (double) i) + 0.25f * (float) std::sin (0.37 * (double) i);

        // The first 200 runs go untimed, to warm up caches. Summing results into sink, which
        // DoNotOptimize uses, keeps the compiler from dropping the work.
        float sink = 0.0f;
        for (int i = 0; i < 200; ++i)
            sink += transform.compute (frame.data())[1];

        // The best of several rounds: the reference should not carry the noise.
        double best = 1.0e9;
        for (int round = 0; round < 5; ++round)
        {
            constexpr int runs = 500;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < runs; ++i)
                sink += transform.compute (frame.data())[1];
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            best = std::min (best, elapsed.count() / runs);
        }
        benchmark::DoNotOptimize (sink);
        return best;
    }();
    return seconds;
}

} // namespace bench
