#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace mv
{

/** A value that moves linearly to a new target over a fixed number of samples.

    Setting a target that is (approximately) the current target changes
    nothing, so a parameter that stays put never restarts its ramp; a new
    target during a ramp restarts it from the value reached. */
class LinearRamp
{
public:
    void setRampLength (int samples) noexcept { rampLength = samples; }

    void setCurrentAndTarget (float v) noexcept
    {
        current = target = v;
        countdown = 0;
    }

    void setTarget (float newTarget) noexcept
    {
        if (approximatelyEqual (newTarget, target))
            return;

        if (rampLength <= 0)
        {
            setCurrentAndTarget (newTarget);
            return;
        }

        target = newTarget;
        countdown = rampLength;
        step = (target - current) / (float) rampLength;
    }

    /** Advances one sample and returns the value for that sample. */
    float next() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }
    bool isRamping() const noexcept { return countdown > 0; }

private:
    static bool approximatelyEqual (float a, float b) noexcept
    {
        const auto diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min() ||
               diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int rampLength = 0;
};

} // namespace mv
