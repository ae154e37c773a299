/*
 * Looks up a gain for a filter slope by linear interpolation in a four-entry table row.
 */
#include "filter_core/ladder/response/slope.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace filter_core::ladder::response {

namespace {

template <typename T>
T interpolate(std::span<const std::array<T, 4>> table, uint8_t row, T slope) noexcept {
    base_core::check(row < table.size(), "ladder slope row outside its table");
    const std::array<T, 4>& values = table[row];
    // Maps slopes 6 to 24 onto positions 0 to 3: 15 gives 1.5, halfway between entries 1 and 2.
    const T p = std::clamp(base_core::finite_or(slope, T(24)), T(6), T(24)) / T(6) - T(1);
    const T floor_p = std::floor(p);
    const size_t i = static_cast<size_t>(floor_p);
    // At slope 24, i is 3 and the fraction 0; the cap keeps the upper index at 3, inside the row.
    return values[i] + (values[std::min<size_t>(i, 2) + 1] - values[i]) * (p - floor_p);
}

} // namespace

float slope_gain(std::span<const std::array<float, 4>> table, uint8_t row, float slope) noexcept {
    return interpolate(table, row, slope);
}

double slope_gain_f64(std::span<const std::array<double, 4>> table, uint8_t row,
                      double slope) noexcept {
    return interpolate(table, row, slope);
}

} // namespace filter_core::ladder::response
