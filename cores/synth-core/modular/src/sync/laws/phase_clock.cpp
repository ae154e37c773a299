/*
 * Keeps a phase as a double-double position between 0 and a period, and reports when it wraps
 * within a span. An advance adds rate x span, folds the result back by at most one period and
 * stores it for the next call, while placing sets the position outright. The distance moved in one
 * advance must therefore not exceed one period.
 */
#include "synth_core/modular/sync/laws/phase_clock.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::sync {

namespace {

double clamped_fraction(DoubleDouble position, double period) noexcept {
    return std::clamp(phase_fraction(position, period), 0.0, LARGEST_FRACTION);
}

// numerator / rate with the quotient's remainder folded back.
double corrected_quotient(DoubleDouble numerator, double rate) noexcept {
    const double q = numerator.high / rate;
    const double remainder = std::fma(-q, rate, numerator.high) + numerator.low;
    return q + remainder / rate;
}

} // namespace

double phase_fraction(DoubleDouble position, double period) noexcept {
    const double q = position.high / period;
    // The fused multiply-add gives the division's remainder without a second rounding, so the
    // position's low word still counts.
    const double residue = std::fma(-q, period, position.high);
    return q + (position.low + residue) / period;
}

ClockAdvance PhaseClock::advance_until_wrap(double rate, double span) noexcept {
    base_core::check(span >= 0.0, "phase clock span must not be negative");
    const DoubleDouble old = phase;
    ClockAdvance result;
    result.start_fraction = clamped_fraction(old, period);
    DoubleDouble next = old;
    next.add_assign(DoubleDouble::two_product(rate, span));

    const bool at_or_above_period = next.high > period || (next.high == period && next.low >= 0.0);
    const bool at_or_below_zero = next.high < 0.0 || (next.high == 0.0 && next.low <= 0.0);
    const bool old_zero = old.high == 0.0 && old.low == 0.0;
    // Landing exactly on the period counts as a wrap. With period 48000, position 42000, rate
    // 12000 and span 1, 6000 remain, so the wrap is at 0.5 and the position becomes 6000.
    if (rate > 0.0 && at_or_above_period) {
        DoubleDouble distance{period, 0.0};
        distance.add_assign({-old.high, -old.low});
        result.wrapped = true;
        result.wrap_time = std::clamp(corrected_quotient(distance, rate), 0.0, span);
        result.wrap_direction = 1;
        next.add_assign({-period, 0.0});
    } else if (rate < 0.0 && at_or_below_zero && !old_zero) {
        result.wrapped = true;
        result.wrap_time = std::clamp(corrected_quotient(old, -rate), 0.0, span);
        result.wrap_direction = -1;
        // A backward landing on exactly 0 stays 0 instead of becoming the period.
        if (!(next.high == 0.0 && next.low == 0.0)) {
            next.add_assign({period, 0.0});
        }
    } else {
        result.wrap_time = span;
        // Leaving exact zero backwards is no wrap, yet the position still needs a period added: 0
        // at rate -12000 becomes 36000.
        if (next.high < 0.0 || (next.high == 0.0 && next.low < 0.0)) {
            next.add_assign({period, 0.0});
        }
    }
    phase = next;
    result.end_fraction = clamped_fraction(next, period);
    return result;
}

void PhaseClock::place(double fraction) noexcept {
    const double w = std::isfinite(fraction) ? std::fmod(fraction, 1.0) : 0.0;
    DoubleDouble position = DoubleDouble::two_product(w, period);
    // fmod keeps the sign, so -0.25 gives -12000 and then 36000 for a period of 48000.
    if (w < 0.0) {
        position.add_assign({period, 0.0});
    }
    phase = position;
}

} // namespace synth_core::sync
