#include "dsp/LiveShifter.h"
#include "testkit/PulseTrain.h"
#include "testkit/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <vector>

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
                const auto train = pulsetrain::make (T, (std::size_t) (rate * 0.8));
                const auto ratio = (float) std::pow (2.0, semitones / 12.0);
                std::vector<float> out;
                for (const float x : train.samples)
                    out.push_back (shifter.process (x, (float) T, ratio, 1.0f, true).wet);

                const double L = shifter.getLatency();
                EXPECT_EQ (shifter.getLatency(), rate == 48000.0 ? 72 : 66);
                const auto d = pulsetrain::measure (train, out, T, T / ratio, (std::size_t) (rate * 0.2),
                                                    mv::LiveShifter::neighbourShare);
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
        const auto train = pulsetrain::make (T, (std::size_t) (rate * 0.8));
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

namespace
{
// Harmonicity in dB: how much of a stretch of signal repeats a period on,
// the best normalised autocorrelation within 10 % of the period.
double harmonicityDb (const std::vector<float>& x, std::size_t from, std::size_t to, double period)
{
    double best = 0.0;
    for (auto lag = (std::size_t) (0.9 * period); lag <= (std::size_t) (1.1 * period) + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (auto i = from; i + lag < to; ++i)
        {
            xy += (double) x[i] * x[i + lag];
            xx += (double) x[i] * x[i];
            yy += (double) x[i + lag] * x[i + lag];
        }
        best = std::max (best, xy / std::sqrt (xx * yy));
    }
    best = std::clamp (best, 1e-6, 1.0 - 1e-6);
    return 10.0 * std::log10 (best / (1.0 - best));
}
} // namespace

// A shifted voice is no rougher than the voice sung: its pulses are laid at a
// steady period, and each grain carries a little of the period before it, as
// overlapping grains would, so its breath and shimmer are not passed on whole.
// Measured on this breathy, jittery voice: 1.1 to 2.7 dB above the voice
// sung (0.6 to 2.1 dB with grains of one period alone). How much of the
// period before a grain carries is checked to the sample by the pulse tests.
TEST (LiveShifter, AShiftedBreathyVoiceIsAsHarmonicAsTheVoiceSung)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double hz : { 110.0, 220.0 })
            for (const int semitones : { -1, 2 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, voice " << hz << " Hz, shifted " << semitones);
                const double T = rate / hz;
                voice::Settings settings;
                settings.sampleRate = rate;
                settings.jitter = 0.01f;
                settings.shimmer = 0.1f;
                settings.breath = 0.05f;
                settings.seed = 7;
                const auto in =
                    voice::sing ({ { 0.0, 0.8, (float) (69.0 + 12.0 * std::log2 (hz / 440.0)) } }, settings, 0.8)
                        .samples;
                const auto length = in.size();

                mv::LiveShifter shifter;
                shifter.prepare (rate);
                shifter.setRange (55.0f);
                const auto ratio = (float) std::pow (2.0, semitones / 12.0);
                std::vector<float> out;
                for (const float x : in)
                    out.push_back (shifter.process (x, (float) T, ratio, 1.0f, true).wet);

                const auto from = (std::size_t) (rate * 0.2), to = length - (std::size_t) (rate * 0.02);
                const double sung = harmonicityDb (in, from, to, T), shifted = harmonicityDb (out, from, to, T / ratio);
                EXPECT_GE (shifted, sung) << "sung " << sung << " dB, shifted " << shifted << " dB";
            }
}
