#pragma once

#include <array>
#include <cstdint>
#include <span>

// The ladder's continuous slope: one row of a table holds a response family at 6, 12, 18
// and 24 dB per octave (the ladder node's rows are lp1..lp4 and hp1..hp4), and a slope in
// between interpolates linearly between the two neighbouring members.
namespace filter_core::ladder::response {

// A non-finite slope is taken as 24; the slope is clamped to 6..=24. `row` must lie in
// `table` (the program stops otherwise). Computed in binary32.
float slope_gain(std::span<const std::array<float, 4>> table, uint8_t row, float slope) noexcept;

// The same in binary64.
double slope_gain_f64(std::span<const std::array<double, 4>> table, uint8_t row,
                      double slope) noexcept;

} // namespace filter_core::ladder::response
