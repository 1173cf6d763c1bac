/*
 * Builds a train of smooth pulses and measures how late each one comes out of a process. The
 * pulses differ in height, and measure() uses that height to recognise which input pulse an output
 * peak came from.
 */
#include "PulseTrain.h"

#include <algorithm>
#include <cmath>

namespace pulsetrain
{

Train make (double periodSamples, std::size_t length)
{
    Train train;
    train.samples.assign (length, 0.0f);
    // Half the pulse's width: a period of 100 gives 20, while short periods stop at 6.
    const double width = std::max (periodSamples / 5.0, 6.0);
    int k = 0;
    for (double centre = 20.0 + width; centre + width < (double) length; centre += periodSamples, ++k)
    {
        // Golden-ratio steps spread the heights between 0.3 and 0.6 and keep neighbours apart: the
        // first three are about 0.300, 0.485 and 0.371.
        const auto height = (float) (0.3 + 0.3 * std::fmod (0.618033988749895 * k, 1.0));
        train.centres.push_back (centre);
        train.heights.push_back (height);
        for (auto i = (std::size_t) std::ceil (centre - width); (double) i < centre + width; ++i)
        {
            const double x = ((double) i - centre) / width;
            train.samples[i] += height * (float) (0.5 + 0.5 * std::cos (3.14159265358979323846 * x));
        }
    }
    return train;
}

Delays measure (const Train& in, const std::vector<float>& out, double periodSamples, double outPeriod,
                std::size_t from, float neighbourShare)
{
    Delays d;
    double sum = 0.0;
    // A peak must stand out this far on both sides. The caller must pass from >= reach, or i -
    // reach wraps below zero.
    const auto reach = (std::size_t) std::max (outPeriod * 0.3, 2.0);
    for (std::size_t i = from; i + reach < out.size(); ++i)
    {
        const float v = out[i];
        if (v < 0.2f)
            continue;
        bool peak = true;
        // An equal sample is accepted only when it comes later, so a flat top counts once, at its
        // first sample.
        for (std::size_t j = i - reach; j <= i + reach && peak; ++j)
            peak = j == i || out[j] < v || (out[j] == v && j > i);
        if (! peak)
            continue;
        // The sub-sample peak, from the parabola through it and its neighbours.
        const double a = out[i - 1], b = out[i], c = out[i + 1];
        // Neighbours of 0.40 and 0.45 around 0.50 move the peak about 0.17 samples later.
        const double where = (double) i + 0.5 * (a - c) / (a - 2.0 * b + c);
        int best = -1;
        float bestError = 1e9f;
        for (std::size_t k = 0; k < in.centres.size(); ++k)
        {
            const double lateBy = where - in.centres[k];
            if (lateBy < -2.0 || lateBy > 4.0 * periodSamples + 200.0)
                continue;
            const float before = k > 0 ? in.heights[k - 1] : 0.0f;
            // The expected height may blend in the previous pulse: a share of 0.25 with 0.6 after
            // 0.4 gives 0.55.
            const float height = (1.0f - neighbourShare) * in.heights[k] + neighbourShare * before;
            const float error = std::abs (height - v);
            if (error < bestError)
            {
                bestError = error;
                best = (int) k;
            }
        }
        // A peak that matches no height closely is dropped, so it cannot distort the delays.
        if (best < 0 || bestError > 0.004f)
            continue;
        const double delay = where - in.centres[(std::size_t) best];
        // first and last are peak positions in the output, not delays.
        if (d.count == 0)
            d.first = where;
        d.last = where;
        d.least = std::min (d.least, delay);
        d.most = std::max (d.most, delay);
        sum += delay;
        ++d.count;
    }
    // Without matches the mean is 0, so check count before trusting it.
    d.mean = d.count > 0 ? sum / d.count : 0.0;
    return d;
}

} // namespace pulsetrain
