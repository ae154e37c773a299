#pragma once

#include <cmath>
#include <limits>

// When a recursive state has died away. Decaying filters and feedback lines in binary
// floating point stall on subnormal values instead of reaching exact zero, so a value counts
// as silent when its magnitude is below the smallest normal number of its type. NaN never
// counts as silent. Processing is unchanged by this rule; only the silence tests use it.
namespace filter_core::silence {

inline bool is_silent_value(float value) noexcept {
    return std::fabs(value) < std::numeric_limits<float>::min();
}

inline bool is_silent_value(double value) noexcept {
    return std::fabs(value) < std::numeric_limits<double>::min();
}

} // namespace filter_core::silence
