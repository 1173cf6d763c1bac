#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace testing_support
{

/** The middle value (the upper of the two middle ones for an even count);
    NaN for none. */
inline float median (std::vector<float> v)
{
    if (v.empty())
        return std::numeric_limits<float>::quiet_NaN();
    auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

} // namespace testing_support
