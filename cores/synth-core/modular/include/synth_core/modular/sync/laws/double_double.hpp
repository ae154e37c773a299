#pragma once

#include <cmath>
#include <cstdint>

// Double-double arithmetic: a value held as the unevaluated, exact sum of two binary64
// numbers. Phases, smoothers and segment shapes use it where one rounding per step would
// drift. The scaled form holds v x 2^512 so that values near the bottom of the binary64 range
// keep full precision until they are converted back.
namespace synth_core::sync {

struct DoubleDouble {
    double high = 0.0;
    double low = 0.0;

    // a + b as a rounded sum and its exact error.
    static DoubleDouble two_sum(double a, double b) noexcept {
        const double s = a + b;
        if (a == 0.0 || b == 0.0) {
            return {s, 0.0};
        }
        const double bb = s - a;
        const double e = (b - bb) + (a - (s - bb));
        return {s, e};
    }
    // a x b as a rounded product and its exact error (one fused multiply-add).
    static DoubleDouble two_product(double a, double b) noexcept {
        const double p = a * b;
        if (p == 0.0 || !std::isfinite(p)) {
            return {p, 0.0};
        }
        return {p, std::fma(a, b, -p)};
    }

    // Adds `added` into this value, renormalised.
    void add_assign(DoubleDouble added) noexcept;
    static DoubleDouble mul(DoubleDouble a, DoubleDouble b) noexcept;
    static DoubleDouble div(DoubleDouble a, DoubleDouble b) noexcept;
    double value() const noexcept { return high + low; }

    // The scaled form (high, low) = v x 2^512 back to v: to nearest (ties to even), or the
    // binary64 next to v in `direction` (positive toward +inf, negative toward -inf, 0 nearest).
    static double to_f64_scaled(double high, double low) noexcept;
    static double to_f64_scaled_directed(double high, double low, int8_t direction) noexcept;
    // The path for results of magnitude at most 2^-510 (subnormal or zero after scaling).
    static double to_f64_tiny(double high, double low, int8_t direction) noexcept;

    bool operator==(const DoubleDouble&) const = default;
};

} // namespace synth_core::sync
