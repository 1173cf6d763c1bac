#pragma once

// A train of short smooth pulses, one per period, each with a height of its
// own, so that every pulse of a shifter's output tells which input pulse it
// was cut from; and the delays between the two.

#include <cstddef>
#include <vector>

namespace pulsetrain
{

struct Train
{
    std::vector<float> samples;
    std::vector<double> centres;
    std::vector<float> heights;
};

/** Raised-cosine pulses periodSamples apart, reaching a fifth of a period
    (6 samples at least) either side of their centres, with heights between
    0.3 and 0.6 spread by the golden ratio, so that neighbours never look
    alike. */
Train make (double periodSamples, std::size_t length);

struct Delays
{
    double least = 1e9, most = -1e9, mean = 0.0;
    int count = 0;
    double first = 0.0, last = 0.0; // where the first and the last matched output pulse peak

    /** The mean distance between the output pulses: the output's period. */
    double spacing() const { return count > 1 ? (last - first) / (count - 1) : 0.0; }
};

/** Each output pulse from sample `from` on is found as a local maximum and
    matched, by its height, to the input pulse it copies; its delay is the
    distance between the two. A copy may carry a share of the pulse before
    the one it copies (neighbourShare): its height is then the blend of both. */
Delays measure (const Train& in, const std::vector<float>& out, double periodSamples, double outPeriod,
                std::size_t from, float neighbourShare);

} // namespace pulsetrain
