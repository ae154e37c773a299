#pragma once

#include "synth_core/modular/sync/laws/double_double.hpp"

#include <array>
#include <cstdint>

// One segment of a multi-segment envelope in binary64: n samples from a start value to a
// target along start + (target - start) x expm1(c k / n) / expm1(c), the k-th sample of n,
// landing exactly on the target at the last. Small curvatures (|c| <= 1/256) evaluate the law
// from a truncated series in double-double arithmetic and round once; larger ones step a
// double-double recurrence of the curve.
namespace synth_core::modular::nodes {

struct SegmentRamp {
    // Curvatures up to this magnitude take the series path.
    static constexpr double SERIES_LIMIT = 1.0 / 256.0;
    // Terms of expm1(y) / y = sum of y^j / (j + 1)!, j = 0..=12 (the exponential to y^13).
    static constexpr std::size_t SERIES_TERMS = 13;

    double start = 0.0;
    double target = 0.0;
    uint64_t counter = 0; // samples produced, saturating
    uint64_t length = 1;  // n, at least 1
    double curvature = 0.0;
    sync::DoubleDouble accumulator;
    // Recurrence path: expm1(c / n) and expm1(c / n) / expm1(c), to double-double precision
    // (binary64 ones would leave an error of about c x 2^-53 by the segment's end).
    sync::DoubleDouble multiplier;
    sync::DoubleDouble increment;
    // Series path: (c^j / (j + 1)!) / (expm1(c) / c), in double-double.
    std::array<sync::DoubleDouble, SERIES_TERMS> coefficients{};

    // A curvature that is not finite counts as 0; a length of 0 as 1.
    static SegmentRamp create(double start, double target, uint64_t length,
                              double curvature) noexcept;
    // The next sample's value.
    double next() noexcept;

    bool operator==(const SegmentRamp&) const = default;

private:
    double series_value() const noexcept;
    double recurrence_value() noexcept;
};

// expm1(x) to double-double precision: its series on x / 2^h, then h doublings.
sync::DoubleDouble expm1_double_double(double x) noexcept;

} // namespace synth_core::modular::nodes
