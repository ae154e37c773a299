/*
 * Bounds the rounding error of evaluating a trajectory's interpolated columns in binary64 over t
 * in [0, 1], the cell between knots 9 and 10. build rejects non-finite input, treats each column
 * as uniform phase, constant or general, and gathers an enclosure of its value together with an
 * error bound. Only general columns need the Lagrange cardinals, so these are skipped when there
 * is none. Phase and modulation are finally joined into one bound in turns.
 */
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include "base_core/numbers.hpp"

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::Enclosure;
using dsp_core::enclosure::UNIT_ROUNDOFF;

// The smallest positive subnormal. It covers underflow, where a bound relative to the result no
// longer holds.
constexpr double ETA = 0x1p-1074;
using base_core::TWO_PI;
constexpr double INF = std::numeric_limits<double>::infinity();

// Upper ends of the outward-rounded operations on points: every error bound below is formed
// with these, so each rounds up.
double add(double a, double b) noexcept {
    return Enclosure::add(Enclosure::point(a), Enclosure::point(b)).upper;
}
double mul(double a, double b) noexcept {
    return Enclosure::mul(Enclosure::point(a), Enclosure::point(b)).upper;
}
double div(double a, double b) noexcept {
    return Enclosure::div(Enclosure::point(a), Enclosure::point(b)).upper;
}

// |X|, a NaN counting as +inf.
double size(Enclosure x) noexcept {
    // Turning NaN into +inf carries the failure through the sums, so the final finite test in
    // build rejects the bound.
    const double m = dsp_core::enclosure::magnitude(x);
    return std::isnan(m) ? INF : m;
}
double size(double x) noexcept {
    return std::isnan(x) ? INF : std::fabs(x);
}

// The model's rounding term of an operation whose result and inputs' errors add up to r.
double rounding(double r) noexcept {
    return add(mul(UNIT_ROUNDOFF, r), ETA);
}

bool finite_not_negative(double x) noexcept {
    return std::isfinite(x) && x >= 0.0;
}

// The enclosure P_i of l_i(t) over t in [0, 1] and the error bound E_i of its binary64
// evaluation: (t - x_j), divided by (i - j), multiplied in for j = 0..19 in order.
struct Cardinal {
    // Starts as the empty product: exactly 1, with no error.
    Enclosure p{1.0, 1.0};
    double e = 0.0;
};

// Knot j sits at x = j - 9, which puts knots 9 and 10 at t = 0 and t = 1. For i = 9 and j = 10 the
// factor is (t - 1) / -1, which lies in [0, 1].
Cardinal cardinal(std::size_t i) noexcept {
    Cardinal c;
    for (std::size_t j = 0; j < INTERPOLATION_KNOTS; ++j) {
        if (j == i) {
            continue;
        }
        const double d = static_cast<double>(i) - static_cast<double>(j);
        const double x = static_cast<double>(j) - 9.0;
        const Enclosure u = Enclosure::sub({0.0, 1.0}, Enclosure::point(x));
        // e_s is the rounding of the subtraction; e_f is that error divided by |d|, plus the
        // rounding of the division itself.
        const double e_s = rounding(size(u));
        const Enclosure f = Enclosure::div(u, Enclosure::point(d));
        const double e_f = add(div(e_s, size(d)), add(div(mul(UNIT_ROUNDOFF, add(size(u), e_s)), size(d)), ETA));
        // The error of a product of two inexact values is |p| e_f + |f| e + e e_f, plus the
        // rounding of the product at its largest size. Both parts need the previous p and e, so
        // they are formed before either is replaced.
        const double carried = add(add(mul(size(c.p), e_f), mul(size(f), c.e)), mul(c.e, e_f));
        const double rounded = add(mul(mul(UNIT_ROUNDOFF, add(size(c.p), c.e)), add(size(f), e_f)), ETA);
        c.e = add(carried, rounded);
        c.p = Enclosure::mul(c.p, f);
    }
    return c;
}

// One column's enclosure over the cell and the error bound of its evaluation.
struct Column {
    Enclosure s{0.0, 0.0};
    double err = 0.0;
};

} // namespace

// Returns nullopt for a non-finite knot, uniform increment or resulting bound. The result keeps a
// pointer to the trajectory, which must therefore outlive it.
std::optional<CardinalBounds> CardinalBounds::build(const PhaseTrajectory& trajectory) noexcept {
    for (const TrajectoryKnot& knot : trajectory.knots) {
        for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
            if (!std::isfinite(trajectory_column(knot, c))) {
                return std::nullopt;
            }
        }
    }
    const bool uniform = trajectory.uniform == 1;
    if (uniform && !std::isfinite(trajectory.increment)) {
        return std::nullopt;
    }
    CardinalBounds bounds;
    bounds.trajectory = &trajectory;
    bool trivial = true;
    for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
        bounds.constant[c] = trajectory.column_is_constant(c) ? 1 : 0;
        // Stays true while no column would reach the general branch below, the only reader of the
        // cardinals.
        trivial = trivial && (bounds.constant[c] == 1 || (c == 0 && uniform));
    }

    std::array<Cardinal, INTERPOLATION_KNOTS> cardinals{};
    if (!trivial) {
        for (std::size_t i = 0; i < INTERPOLATION_KNOTS; ++i) {
            cardinals[i] = cardinal(i);
        }
    }

    std::array<Column, TRAJECTORY_COLUMNS> columns{};
    for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
        Column& column = columns[c];
        if (c == 0 && uniform) {
            const double t = trajectory.increment;
            // A uniform phase is knot 9 plus t times the increment. The fmin and fmax pair keeps
            // the interval ordered when the increment is negative.
            column.s = Enclosure::add(Enclosure::point(trajectory.knots[9].phase),
                                      {std::fmin(0.0, t), std::fmax(0.0, t)});
            // One rounding for the product, then one for the sum.
            const double e = rounding(size(t));
            column.err = add(e, rounding(add(size(column.s), e)));
        } else if (bounds.constant[c] == 1) {
            // The value is taken from a knot without arithmetic, so the error stays 0.
            column.s = Enclosure::point(trajectory_column(trajectory.knots[0], c));
        } else {
            for (std::size_t j = 0; j < INTERPOLATION_KNOTS; ++j) {
                const double v = trajectory_column(trajectory.knots[j], c);
                const Enclosure term = dsp_core::enclosure::scale_by_point(v, cardinals[j].p);
                const double carried = mul(size(v), cardinals[j].e);
                // h is the error of one term: the cardinal's error scaled by |v|, plus the
                // rounding of the product. The next lines add the rounding of the running sum, so
                // column.s must already include the term.
                const double h = add(carried, rounding(add(size(term), carried)));
                column.s = Enclosure::add(column.s, term);
                column.err = add(add(column.err, h), rounding(add(add(size(column.s), column.err), h)));
            }
        }
    }

    // The phase in turns: column 0 plus column 1 / 2 pi.
    const Enclosure q = Enclosure::div(columns[1].s, Enclosure::point(TWO_PI));
    const Enclosure s = Enclosure::add(columns[0].s, q);
    // The column's own error over 2 pi, plus the rounding of the division; the sum with column 0
    // then adds one more rounding.
    const double e_q = add(div(columns[1].err, TWO_PI),
                           add(div(mul(UNIT_ROUNDOFF, add(size(columns[1].s), columns[1].err)), TWO_PI), ETA));
    const double e = add(columns[0].err, e_q);
    bounds.phase_bound = add(e, rounding(add(size(s), e)));
    bounds.frequency_bound = columns[4].err;
    bounds.amplitude_bound = columns[2].err;
    bounds.position_bound = columns[3].err;
    if (!finite_not_negative(bounds.phase_bound) || !finite_not_negative(bounds.frequency_bound) ||
        !finite_not_negative(bounds.amplitude_bound) || !finite_not_negative(bounds.position_bound)) {
        return std::nullopt;
    }
    return bounds;
}

// build relies on this order by number: 0 and 1 form the phase, and 2, 3 and 4 feed the amplitude,
// position and frequency bounds.
double trajectory_column(const TrajectoryKnot& knot, uint64_t c) noexcept {
    switch (c) {
    case 0:
        return knot.phase;
    case 1:
        return knot.phase_modulation;
    case 2:
        return knot.level;
    case 3:
        return knot.position;
    case 4:
        return knot.frequency;
    default:
        base_core::fail_check("trajectory column index is at most 4");
    }
}

bool PhaseTrajectory::column_is_constant(uint64_t c) const noexcept {
    base_core::check(c < TRAJECTORY_COLUMNS, "trajectory column index is at most 4");
    const double first = trajectory_column(knots[0], c);
    for (const TrajectoryKnot& knot : knots) {
        // Written as a negated equality so that a NaN makes the column non-constant; 0.0 and -0.0
        // count as equal.
        if (!(trajectory_column(knot, c) == first)) {
            return false;
        }
    }
    return true;
}

} // namespace synth_core::phase_reconstruction
