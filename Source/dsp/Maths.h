#pragma once

namespace mv
{

/** pi and 2 pi, in double and in single precision. */
inline constexpr double pi = 3.14159265358979323846;
inline constexpr double twoPi = 2.0 * pi;
inline constexpr float piFloat = (float) pi;
inline constexpr float twoPiFloat = (float) twoPi;

} // namespace mv
