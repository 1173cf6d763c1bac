#pragma once

#include "BlendLevel.h"

#include <vector>

namespace mv
{

/** One sample of both channels. */
struct ChannelPair
{
    float ch0 = 0.0f;
    float ch1 = 0.0f;
};

/** Forms the output from the shifted (wet) signal and the input delayed by
    the same latency (dry): the wet weight lets consonants bypass the shifter,
    a short fade brings the wet share in after every restart of the shifters,
    then mix; wherever the two are blended the blend is kept at the level of
    its parts; then output gain and a soft limiter.

    Per block: beginBlock (stereo or not), then process() once per sample, then
    getBlockPeak(). The caller owns and steps the mix and output-gain ramps
    and passes this sample's values in. */
class OutputStage
{
public:
    /** Sizes and clears both dry lines for the rate (about 60 ms plus 512
        samples), restarts the fade. The latency is kept, within the new lines.
        Allocates; not for the audio thread. */
    void prepare (double sampleRate);

    /** Dry delay in samples, clamped into the dry lines. Only the read
        distance changes; what the lines hold stays. The output jumps in time
        with a new delay: the step this would leave in the waveform is
        smoothed over 3 ms. */
    void setLatency (int samples) noexcept;
    int getLatency() const noexcept { return latency; }

    /** Fades the wet share in again from nothing over 20 ms. */
    void restartFade() noexcept;

    /** Forgets the levels the blend has followed: for a wet signal of
        another kind (the shifters swapped), whose levels are yet to come. */
    void forgetBlendLevels() noexcept { blendLevel.reset(); }

    /** Starts a block: the fade step for the rate, a fresh peak, and whether
        the block is stereo (outside stereo, channel 1 is exactly channel 0). */
    void beginBlock (bool stereoBlock) noexcept;

    /** One sample. dry: the gained inputs (ch1 = ch0 outside stereo);
        wet: the shifter outputs (likewise). wetWeight 0 … 1 (0 = all dry),
        mix 0 … 1, gain as a factor. Both results are limited to ±1 and never
        a non-number.
        wetSounding: the shifters are past their start-up silence. Until they
        are, the fade waits at nothing and the dry signal is heard, so that
        the voice neither drops out nor starts with a step. */
    ChannelPair process (ChannelPair dry, ChannelPair wet, float wetWeight, float mix, float gain,
                         bool wetSounding = true) noexcept
    {
        return process (dry, wet, wetWeight, mix, gain, wetSounding, nullptr);
    }

    /** The same, with the dry signal to blend already lined up with the wet
        one (the live shifter delays both alike): the dry lines still take
        the input in, so that a return to the plain delay finds it there, but
        the blend takes this one. */
    ChannelPair process (ChannelPair dry, ChannelPair wet, float wetWeight, float mix, float gain, bool wetSounding,
                         const ChannelPair* alignedDry) noexcept;

    /** Largest magnitude of channel 0, after the limiter, since beginBlock(). */
    float getBlockPeak() const noexcept { return blockPeak; }

    /** Linear up to 0.95, then bends smoothly so that nothing passes 1.0.
        A non-number comes out as silence. */
    static float softLimit (float value) noexcept;

    int getDrySize() const noexcept { return drySize; }

    /** Copies the latest count input samples of a channel's dry line (0 or
        1), oldest first; returns how many there were (at most the line's
        length less one). */
    int recentDry (int channel, float* into, int count) const noexcept;

private:
    std::vector<float> dryLineL, dryLineR;
    int drySize = 0;
    int dryWrite = 0;
    int latency = 0;
    float wetFade = 0.0f;
    double sampleRate = 44100.0;
    float fadeStep = 0.0f;
    float blockPeak = 0.0f;
    bool stereo = true;
    BlendLevel blendLevel;

    // Smooths the step a change of delay leaves: the last sample before it
    // is held and the new signal faded in over it within a few milliseconds.
    // Every sample is a blend of the two, so nothing rises above either.
    bool latencyJumped = false;
    bool sounded = false; // a sample went out since prepare()
    float lastZ0 = 0.0f, lastZ1 = 0.0f;
    float holdZ0 = 0.0f, holdZ1 = 0.0f;
    int jumpLength = 0;
    int jumpLeft = 0;
};

} // namespace mv
