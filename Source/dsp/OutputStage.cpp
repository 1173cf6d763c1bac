#include "OutputStage.h"

#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
constexpr float limiterKnee = 0.95f;     // linear below this magnitude
constexpr float limiterHeadroom = 0.05f; // what the bend may add above the knee: peaks stay within 1.0
constexpr float limiterDrive = 20.0f;    // how quickly the bend closes in on 1.0
constexpr double fadeSeconds = 0.02;
constexpr double jumpSeconds = 0.003; // the step smoothing after a change of delay

float finiteOrSilence (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

void OutputStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // Three times the longest period at 50 Hz, plus room: more than any look-ahead.
    drySize = (int) std::ceil (sampleRate / 50.0) * 3 + 512;
    dryLineL.assign ((size_t) drySize, 0.0f);
    dryLineR.assign ((size_t) drySize, 0.0f);
    dryWrite = 0;
    latency = std::clamp (latency, 0, drySize - 1);
    wetFade = 0.0f;
    jumpLength = std::max ((int) std::lround (jumpSeconds * sampleRate), 1);
    jumpLeft = 0;
    latencyJumped = false;
    lastZ0 = lastZ1 = holdZ0 = holdZ1 = 0.0f;
    sounded = false;
    blendLevel.prepare (sampleRate);
}

void OutputStage::setLatency (int samples) noexcept
{
    const int previous = latency;
    latency = std::clamp (samples, 0, std::max (drySize - 1, 0));
    // Before anything went out there is no step to smooth.
    latencyJumped = latencyJumped || (latency != previous && sounded);
}

void OutputStage::restartFade() noexcept
{
    wetFade = 0.0f;
}

void OutputStage::beginBlock (bool stereoBlock) noexcept
{
    stereo = stereoBlock;
    fadeStep = (float) (1.0 / std::max (fadeSeconds * sampleRate, 1.0));
    blockPeak = 0.0f;
}

ChannelPair OutputStage::process (ChannelPair dry, ChannelPair wet, float wetWeight, float mix, float gain,
                                  bool wetSounding, const ChannelPair* alignedDry) noexcept
{
    // A non-finite input sample would otherwise come back out of the dry
    // path a latency later and spoil the blend with the wet signal.
    dryLineL[(size_t) dryWrite] = finiteOrSilence (dry.ch0);
    dryLineR[(size_t) dryWrite] = finiteOrSilence (dry.ch1);
    int read = dryWrite - latency;
    if (read < 0)
        read += drySize;
    const float d0 = alignedDry != nullptr ? finiteOrSilence (alignedDry->ch0) : dryLineL[(size_t) read];
    const float d1 = alignedDry != nullptr ? finiteOrSilence (alignedDry->ch1) : dryLineR[(size_t) read];
    if (++dryWrite == drySize)
        dryWrite = 0;

    if (wetSounding && wetFade < 1.0f)
        wetFade = std::min (wetFade + fadeStep, 1.0f);

    const float wetShare = mix * (wetWeight * wetFade);

    if (stereo)
        blendLevel.observe (d0, finiteOrSilence (wet.ch0), d1, finiteOrSilence (wet.ch1));
    else
        blendLevel.observe (d0, finiteOrSilence (wet.ch0));
    // After a restart the wet voice comes in as a plain fade; keeping the
    // blend's level comes in with it.
    const float keep = 1.0f + (blendLevel.gain (wetShare) - 1.0f) * wetFade;

    float z0 = keep * (d0 + wetShare * (wet.ch0 - d0));
    float z1 = stereo ? keep * (d1 + wetShare * (wet.ch1 - d1)) : z0;

    if (latencyJumped)
    {
        latencyJumped = false;
        holdZ0 = lastZ0;
        holdZ1 = lastZ1;
        jumpLeft = jumpLength;
    }
    if (jumpLeft > 0)
    {
        const float g = smoothstep ((float) (jumpLength - jumpLeft + 1) / (float) (jumpLength + 1));
        z0 = holdZ0 + g * (z0 - holdZ0);
        z1 = holdZ1 + g * (z1 - holdZ1);
        --jumpLeft;
    }
    lastZ0 = finiteOrSilence (z0);
    lastZ1 = finiteOrSilence (z1);
    sounded = true;

    const float o0 = softLimit (gain * z0);
    const float o1 = stereo ? softLimit (gain * z1) : o0;

    blockPeak = std::max (blockPeak, std::abs (o0));
    return { o0, o1 };
}

int OutputStage::recentDry (int channel, float* into, int count) const noexcept
{
    const auto& line = channel == 0 ? dryLineL : dryLineR;
    const int n = std::clamp (count, 0, std::max (drySize - 1, 0));
    for (int k = 0; k < n; ++k)
    {
        int slot = dryWrite - n + k;
        if (slot < 0)
            slot += drySize;
        into[k] = line[(size_t) slot];
    }
    return n;
}

float OutputStage::softLimit (float value) noexcept
{
    const float magnitude = std::abs (value);
    if (magnitude <= limiterKnee)
        return value;
    if (std::isnan (value))
        return 0.0f;
    return std::copysign (limiterKnee + limiterHeadroom * std::tanh ((magnitude - limiterKnee) * limiterDrive), value);
}

} // namespace mv
