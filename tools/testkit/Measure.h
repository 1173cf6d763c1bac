#pragma once

// Plain measures of a stretch of audio or of a list of figures, for the tests,
// the soak and the hosting tests: the standard library only.

#include <cstddef>
#include <vector>

namespace analysis
{

/** The middle value (the upper of the two middle ones for an even count);
    NaN for none. */
float median (std::vector<float> v);

/** Root mean square of count samples (0 for none). */
double rms (const float* samples, std::size_t count);

/** Root mean square of the whole signal. */
double rms (const std::vector<float>& x);

/** Root mean square of the samples [from, to). */
double rms (const std::vector<float>& x, std::size_t from, std::size_t to);

/** Distance in cents from reference to measured (positive when sharp). */
float centsBetween (float measuredHz, float referenceHz);

} // namespace analysis
