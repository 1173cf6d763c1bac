#include "dsp/LiveShifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <vector>

namespace
{

// A train of short smooth pulses, one per period, each with its own height,
// so that every output pulse tells which input pulse it was cut from.
struct PulseTrain
{
    std::vector<float> samples;
    std::vector<double> centres;
    std::vector<float> heights;
};

PulseTrain pulses (double periodSamples, std::size_t length)
{
    PulseTrain train;
    train.samples.assign (length, 0.0f);
    const double width = std::max (periodSamples / 5.0, 6.0);
    int k = 0;
    for (double centre = 20.0 + width; centre + width < (double) length; centre += periodSamples, ++k)
    {
        // Heights spread by the golden ratio: neighbours never look alike.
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

struct Delays
{
    double least = 1e9, most = -1e9, mean = 0.0;
    int count = 0;
};

// Each output pulse is found as a local maximum and matched, by its height,
// to the input pulse it copies; its delay is the distance between the two.
Delays measure (const PulseTrain& in, const std::vector<float>& out, double periodSamples, double outPeriod,
                std::size_t from)
{
    Delays d;
    double sum = 0.0;
    const auto reach = (std::size_t) std::max (outPeriod * 0.3, 2.0);
    for (std::size_t i = from; i + reach < out.size(); ++i)
    {
        const float v = out[i];
        if (v < 0.2f)
            continue;
        bool peak = true;
        for (std::size_t j = i - reach; j <= i + reach && peak; ++j)
            peak = j == i || out[j] < v || (out[j] == v && j > i);
        if (! peak)
            continue;
        // The sub-sample peak, from the parabola through it and its neighbours.
        const double a = out[i - 1], b = out[i], c = out[i + 1];
        const double where = (double) i + 0.5 * (a - c) / (a - 2.0 * b + c);
        int best = -1;
        float bestError = 1e9f;
        for (std::size_t k = 0; k < in.centres.size(); ++k)
        {
            const double lateBy = where - in.centres[k];
            if (lateBy < -2.0 || lateBy > 4.0 * periodSamples + 200.0)
                continue;
            const float error = std::abs (in.heights[k] - v);
            if (error < bestError)
            {
                bestError = error;
                best = (int) k;
            }
        }
        if (best < 0 || bestError > 0.004f)
            continue;
        const double delay = where - in.centres[(std::size_t) best];
        d.least = std::min (d.least, delay);
        d.most = std::max (d.most, delay);
        sum += delay;
        ++d.count;
    }
    d.mean = d.count > 0 ? sum / d.count : 0.0;
    return d;
}

} // namespace

// A corrected voice comes out between the latency and the latency plus one of
// its periods late, half a period on average, at every pitch and shift.
TEST (LiveShifter, PulsesComeOutBetweenTheLatencyAndAPeriodLater)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double hz : { 80.0, 110.0, 220.0, 880.0 })
            for (const int semitones : { -3, -1, 1, 3 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, voice " << hz << " Hz, shifted " << semitones);
                mv::LiveShifter shifter;
                shifter.prepare (rate);
                shifter.setRange (55.0f);
                const double T = rate / hz;
                const auto train = pulses (T, (std::size_t) (rate * 0.8));
                const auto ratio = (float) std::pow (2.0, semitones / 12.0);
                std::vector<float> out;
                for (const float x : train.samples)
                    out.push_back (shifter.process (x, (float) T, ratio, 1.0f, true).wet);

                const double L = shifter.getLatency();
                EXPECT_EQ (shifter.getLatency(), rate == 48000.0 ? 72 : 66);
                const auto d = measure (train, out, T, T / ratio, (std::size_t) (rate * 0.2));
                ASSERT_GT (d.count, 20);
                EXPECT_GE (d.least, L - 0.5);
                EXPECT_LE (d.most, L + T + 0.5);
                EXPECT_LE (d.mean, L + 0.55 * T);
            }
}

// A voice's pulses come a little early or late; the shifter lays them at a
// steady period all the same, steadier than the voice's own. Most pulses it
// takes are foretold from the last ones' spacing, which alone would double
// the jitter (measured: 1.4 to 1.6 times the input's spread); each is moved
// onto where it really came once it has been found (0.25 to 0.8 times).
TEST (LiveShifter, LaysAJitteryVoiceAtASteadyPeriod)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double hz : { 110.0, 220.0 })
            for (const int semitones : { -1, 2 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, voice " << hz << " Hz, shifted " << semitones);
                const double T = rate / hz;
                const auto length = (std::size_t) (rate * 0.8);
                // Periods 1.5 % long or short at random (seeded), smooth pulses.
                std::vector<float> in (length, 0.0f);
                std::uint32_t seed = 12345u;
                const double width = T / 5.0;
                double inputSpread = 0.0;
                int periods = 0;
                for (double centre = 2.0 * width; centre + width < (double) length; ++periods)
                {
                    for (auto i = (std::size_t) std::ceil (centre - width); (double) i < centre + width; ++i)
                        in[i] +=
                            0.5f *
                            (float) (0.5 + 0.5 * std::cos (3.14159265358979323846 * ((double) i - centre) / width));
                    seed = seed * 1664525u + 1013904223u;
                    const double jitter = 0.015 * T * ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0);
                    inputSpread += jitter * jitter;
                    centre += T + jitter;
                }
                inputSpread = std::sqrt (inputSpread / periods);

                mv::LiveShifter shifter;
                shifter.prepare (rate);
                shifter.setRange (55.0f);
                const auto ratio = (float) std::pow (2.0, semitones / 12.0);
                std::vector<float> out;
                for (const float x : in)
                    out.push_back (shifter.process (x, (float) T, ratio, 1.0f, true).wet);

                // The output's pulses, to the sub-sample, after the first 0.2 s.
                std::vector<double> peaks;
                const auto reach = (std::size_t) (0.3 * T / ratio);
                for (auto i = (std::size_t) (rate * 0.2); i + reach < out.size(); ++i)
                {
                    bool peak = out[i] > 0.25f;
                    for (std::size_t j = i - reach; j <= i + reach && peak; ++j)
                        peak = j == i || out[j] < out[i];
                    if (peak)
                    {
                        const double a = out[i - 1], b = out[i], c = out[i + 1];
                        peaks.push_back ((double) i + 0.5 * (a - c) / (a - 2.0 * b + c));
                    }
                }
                ASSERT_GT (peaks.size(), 30u);
                const double h = T / ratio;
                double spread = 0.0;
                for (std::size_t k = 1; k < peaks.size(); ++k)
                    spread += (peaks[k] - peaks[k - 1] - h) * (peaks[k] - peaks[k - 1] - h);
                spread = std::sqrt (spread / (double) (peaks.size() - 1));
                EXPECT_LT (spread, 0.85 * inputSpread) << "input pulses spread by " << inputSpread << " samples";
            }
}

// A new note asked for within a span is laid at its spacing from the pulse
// sounding, not a pulse later, when the crossover to the next has not begun.
TEST (LiveShifter, ANewNoteWithinASpanIsLaidAtOnce)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const double T = rate / 110.0;
        const auto train = pulses (T, (std::size_t) (rate * 0.8));
        const auto before = (float) std::pow (2.0, 1.0 / 12.0), after = (float) std::pow (2.0, 3.0 / 12.0);
        const auto run = [&] (std::size_t changeAt)
        {
            mv::LiveShifter shifter;
            shifter.prepare (rate);
            shifter.setRange (55.0f);
            std::vector<float> out;
            for (std::size_t i = 0; i < train.samples.size(); ++i)
                out.push_back (
                    shifter.process (train.samples[i], (float) T, i < changeAt ? before : after, 1.0f, true).wet);
            return out;
        };
        // The output's pulses, each at its local maximum.
        const auto peaksOf = [&] (const std::vector<float>& out)
        {
            std::vector<std::size_t> peaks;
            const auto reach = (std::size_t) (0.3 * T / after);
            for (auto i = (std::size_t) (rate * 0.2); i + reach < out.size(); ++i)
            {
                bool peak = out[i] > 0.2f;
                for (std::size_t j = i - reach; j <= i + reach && peak; ++j)
                    peak = j == i || out[j] < out[i];
                if (peak)
                    peaks.push_back (i);
            }
            return peaks;
        };
        const auto steady = peaksOf (run (train.samples.size()));
        const auto at = std::lower_bound (steady.begin(), steady.end(), (std::size_t) (rate * 0.4));
        ASSERT_NE (at, steady.end());
        const auto p = *at;
        // The new note comes a tenth of a span after a pulse.
        const auto changed = peaksOf (run (p + (std::size_t) (0.1 * T / before)));
        const auto next = std::upper_bound (changed.begin(), changed.end(), p + 2);
        ASSERT_NE (next, changed.end());
        EXPECT_NEAR ((double) (*next - p), T / after, 1.5) << "the old spacing was " << T / before;
    }
}
