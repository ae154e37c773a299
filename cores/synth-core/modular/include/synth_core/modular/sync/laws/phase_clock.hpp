#pragma once

#include "synth_core/modular/sync/laws/double_double.hpp"

#include <cstdint>

// A phase counter kept exactly as a double-double position in [0, period): a rate per
// sample advances it with fused multiply-add products, and each advance reports whether and
// where inside the span it wrapped. Oscillators use the sample rate as the period, so the
// rate is the frequency in Hz.
namespace synth_core::sync {

// The largest binary64 fraction below one, 1 - 2^-53: where phase fractions stop short of a wrap.
inline constexpr double LARGEST_FRACTION = 0.9999999999999999;
static_assert(LARGEST_FRACTION == 1.0 - 0x1p-53);

struct ClockAdvance {
    bool wrapped = false;
    double wrap_time = 0.0;      // samples into the span; the span itself when not wrapped
    int8_t wrap_direction = 0;   // +1 through the period, -1 down through zero
    double start_fraction = 0.0; // phase / period before, within [0, 1 - 2^-53]
    double end_fraction = 0.0;   // after

    bool operator==(const ClockAdvance&) const = default;
};

struct PhaseClock {
    DoubleDouble phase;
    double period = 1.0;

    // Advances by rate x span (span at least 0; a negative span ends the program).
    ClockAdvance advance_until_wrap(double rate, double span) noexcept;
    // Places the phase at a note-start fraction: non-finite -> 0, the fmod by 1 times the
    // period held exactly (a negative remainder lifted by one period without rounding).
    void place(double fraction) noexcept;

    bool operator==(const PhaseClock&) const = default;
};

// (high + low) / period with the division's remainder folded back by a fused multiply-add.
double phase_fraction(DoubleDouble position, double period) noexcept;

} // namespace synth_core::sync
