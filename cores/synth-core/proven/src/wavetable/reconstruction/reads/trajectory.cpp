/*
 * Bounds phase, frequency, amplitude and position, with their derivatives in t, over a whole
 * interval of t. Each column of the knots is evaluated by the cheapest form that fits: a straight
 * line for a uniform phase, a single point for a constant column, and otherwise a Lagrange
 * interpolation through the knots. The interpolation weights depend only on t, so they are built
 * once and shared by the columns. Columns 0 and 1 are finally merged into one phase.
 */
#include "synth_core/proven/wavetable/reconstruction/reads/trajectory.hpp"

#include "base_core/numbers.hpp"
#include <array>
#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::Enclosure;

using base_core::TWO_PI;

// Bounds of one knot column over the interval t, and of its derivative per unit of t, which is the
// distance between two knots.
struct ColumnBounds {
    Enclosure value;
    Enclosure rate;
};

} // namespace

TrajectoryBounds PhaseTrajectory::evaluate(Enclosure t) const noexcept {
    std::array<bool, TRAJECTORY_COLUMNS> constant{};
    bool weights_needed = false;
    for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
        constant[c] = column_is_constant(c);
        // Must stay the exact opposite of the first two branches in the column loop: a column that
        // reaches the interpolation branch while this is false would be summed with zero weights.
        weights_needed = weights_needed || (!constant[c] && !(c == 0 && uniform == 1));
    }

    // Lagrange weights of the knots at nodes j - 9, and their derivatives.
    std::array<Enclosure, INTERPOLATION_KNOTS> w{};
    std::array<Enclosure, INTERPOLATION_KNOTS> w_rate{};
    if (weights_needed) {
        for (std::size_t j = 0; j < INTERPOLATION_KNOTS; ++j) {
            const auto node = static_cast<double>(j) - 9.0;
            Enclosure weight{1.0, 1.0};
            Enclosure rate{0.0, 0.0};
            for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
                if (k == j) {
                    continue;
                }
                const auto other = static_cast<double>(k) - 9.0;
                const Enclosure gap = Enclosure::point(node - other);
                const Enclosure u = Enclosure::div(Enclosure::sub(t, Enclosure::point(other)), gap);
                // Product rule for weight x u, where u has slope 1 / gap. It needs the weight from
                // before this factor, so rate must be updated first.
                rate = Enclosure::add(Enclosure::mul(rate, u), Enclosure::div(weight, gap));
                weight = Enclosure::mul(weight, u);
            }
            w[j] = weight;
            w_rate[j] = rate;
        }
    }

    std::array<ColumnBounds, TRAJECTORY_COLUMNS> columns{};
    for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
        ColumnBounds& column = columns[c];
        if (c == 0 && uniform == 1) {
            // The phase advances by T per frame; the products are ordered so that a negative
            // T (backwards playback) keeps the sum ordered.
            const Enclosure advance = Enclosure::mul(t, Enclosure::point(increment));
            // knots[9] sits at node 0, so t = 0 returns its phase. With phase 0.25, increment 0.01
            // and t = [0, 0.5] the value is [0.25, 0.255], up to rounding.
            column.value = Enclosure::add(Enclosure::point(knots[9].phase), advance);
            column.rate = Enclosure::point(increment);
        } else if (constant[c]) {
            // Any knot would do for a constant column; taking one directly keeps the bound a
            // point, where interval weights would widen it.
            column.value = Enclosure::point(trajectory_column(knots[0], c));
            column.rate = {0.0, 0.0};
        } else {
            column.value = {0.0, 0.0};
            column.rate = {0.0, 0.0};
            for (std::size_t j = 0; j < INTERPOLATION_KNOTS; ++j) {
                const Enclosure v = Enclosure::point(trajectory_column(knots[j], c));
                column.value = Enclosure::add(column.value, Enclosure::mul(w[j], v));
                column.rate = Enclosure::add(column.rate, Enclosure::mul(w_rate[j], v));
            }
        }
    }

    const Enclosure two_pi = Enclosure::point(TWO_PI);
    TrajectoryBounds bounds;
    // Column 1 is divided by 2 pi because it is in radians while column 0 counts cycles. The
    // derivatives below need the same scaling.
    bounds.phase = Enclosure::add(columns[0].value, Enclosure::div(columns[1].value, two_pi));
    bounds.phase_rate = Enclosure::add(columns[0].rate, Enclosure::div(columns[1].rate, two_pi));
    bounds.frequency = columns[4].value;
    bounds.frequency_rate = columns[4].rate;
    bounds.amplitude = columns[2].value;
    bounds.amplitude_rate = columns[2].rate;
    bounds.position = columns[3].value;
    bounds.position_rate = columns[3].rate;
    return bounds;
}

} // namespace synth_core::phase_reconstruction
