/*
 * Turns a phase trajectory into enclosed polynomials for the control channels, centred on the
 * middle of the block, and evaluates them on parts of the block. build expands the trajectory,
 * finds each channel's degree and enlarges the error bounds by a rounding term. over then joins
 * the finished record to a table of cells, and the evaluating methods work through the resulting
 * views. They take sub-step k of 32 with a range [x0, x1] inside it, and give nullopt for
 * arguments out of range or a result that is not finite.
 */
#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"

#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/midpoint/basis.hpp"

#include <algorithm>
#include <cmath>
#include "base_core/numbers.hpp"

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::EXACT_ZERO;
using dsp_core::enclosure::EXACT_ONE;
using dsp_core::enclosure::UNIT_ROUNDOFF;
using dsp_core::enclosure::round_down;
using dsp_core::enclosure::round_up;

using base_core::TWO_PI;
constexpr Enclosure SUB_STEP_COUNT{32.0, 32.0};

struct Instant {
    Enclosure t; // centred block time
    Enclosure h; // step in block time
};

// Maps x in [x0, x1] within sub-step k to (k + x)/32 - 0.5, and c to the step c/32. For k = 8 and
// [0, 1] the time runs from -0.25 to -0.21875, apart from outward rounding.
std::optional<Instant> instant(uint64_t k, double x0, double x1, double c) noexcept {
    if (!std::isfinite(c) || !(c > 0.0) || k >= 32 || !std::isfinite(x0) || !std::isfinite(x1) ||
        !(x0 <= x1 && x1 <= 1.0 && x0 >= 0.0)) {
        return std::nullopt;
    }
    const Enclosure position = Enclosure::add(Enclosure::point(static_cast<double>(k)), {x0, x1});
    // Outward rounding can carry the quotient just past 0 or 1 at the ends of the block; the clamp
    // takes that back, so the centred time stays within the block.
    const Enclosure fraction =
        Enclosure::clamp_to(Enclosure::div(position, SUB_STEP_COUNT), {0.0, 1.0});
    return Instant{Enclosure::sub(fraction, {0.5, 0.5}),
                   Enclosure::div(Enclosure::point(c), SUB_STEP_COUNT)};
}

template <std::size_t N> bool all_finite(const std::array<Enclosure, N>& values) noexcept {
    for (const Enclosure& x : values) {
        if (!x.is_finite()) {
            return false;
        }
    }
    return true;
}

// [smallest, largest] absolute value over x; the whole line for a NaN bound.
Enclosure absolute(Enclosure x) noexcept {
    if (std::isnan(x.lower) || std::isnan(x.upper)) {
        return Enclosure::whole();
    }
    if (x.lower >= 0.0) {
        return x;
    }
    if (x.upper <= 0.0) {
        return {-x.upper, -x.lower};
    }
    // x straddles zero here: [-3, 2] gives [0, 3].
    return {0.0, std::fmax(-x.lower, x.upper)};
}

} // namespace

// The views hold raw pointers into record and table, so both must outlive the result and stay
// where they are. Evaluation writes through the cell pointers, which is why table is not const.
ValidatedControls ValidatedControls::over(const ControlsRecord& record,
                                          ControlsTable& table) noexcept {
    ValidatedControls controls;
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        controls.channels[c] = {record.channels[c].coefficients.data(), table.groups[c].data(),
                                record.channels[c].degree};
        controls.radii[c] = record.radii[c];
    }
    return controls;
}

std::optional<ChannelPair> ValidatedControls::pair_values(uint64_t k, double x0, double x1,
                                                          double c) const noexcept {
    const auto at = instant(k, x0, x1, c);
    if (!at) {
        return std::nullopt;
    }
    ChannelPair values;
    for (std::size_t i = 0; i < 2; ++i) {
        // Term 0 carries no power of the step, so its scale is 1, as in the first round of
        // expand_pair's scalar loop.
        values[i] = Enclosure::mul_zero_exact(channels[i].taylor_coefficient(0, at->t), EXACT_ONE);
    }
    if (!all_finite(values)) {
        return std::nullopt;
    }
    return values;
}

// Re-expands the first two channels about the time at->t: entry j of channel i is its Taylor
// coefficient j times h^j, stored at i * CHANNEL_COEFFICIENTS + j. The vector flag chooses between
// taking a channel's coefficients together and taking them one by one.
std::optional<PairExpansion> ValidatedControls::expand_pair(uint64_t k, double x0, double x1,
                                                            double c, bool vector) const noexcept {
    const auto at = instant(k, x0, x1, c);
    if (!at) {
        return std::nullopt;
    }
    PairExpansion result;
    if (vector) {
        for (std::size_t i = 0; i < 2; ++i) {
            const ChannelTerms e =
                ChannelView::scale_terms(channels[i].taylor_coefficients(at->t, true), at->h);
            std::copy(e.begin(), e.end(), result.begin() + i * CHANNEL_COEFFICIENTS);
        }
    } else {
        Enclosure scale = EXACT_ONE;
        for (uint64_t j = 0; j < CHANNEL_COEFFICIENTS; ++j) {
            for (std::size_t i = 0; i < 2; ++i) {
                result[i * CHANNEL_COEFFICIENTS + j] =
                    Enclosure::mul_zero_exact(channels[i].taylor_coefficient(j, at->t), scale);
            }
            // scale is h^j and moves on only after both channels have used it. With h = 1/32 it is
            // 1/1024 at j = 2.
            scale = Enclosure::mul_zero_exact(scale, at->h);
        }
    }
    if (!all_finite(result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<ControlsExpansion> ValidatedControls::expand_all(uint64_t k, double x0, double x1,
                                                               double c,
                                                               bool vector) const noexcept {
    const auto pair = expand_pair(k, x0, x1, c, vector);
    if (!pair) {
        return std::nullopt;
    }
    // The arguments are those expand_pair has just accepted, so this gives the same time and step;
    // expand_pair does not hand them back.
    const auto at = instant(k, x0, x1, c);
    if (!at) {
        return std::nullopt;
    }
    ControlsExpansion result;
    std::copy(pair->begin(), pair->end(), result.begin());
    for (std::size_t i = 2; i < CONTROL_CHANNELS; ++i) {
        const ChannelTerms e =
            vector ? channels[i].expand(at->t, at->h, true) : channels[i].expand_each(at->t, at->h);
        std::copy(e.begin(), e.end(), result.begin() + i * CHANNEL_COEFFICIENTS);
    }
    if (!all_finite(result)) {
        return std::nullopt;
    }
    return result;
}

// Fills each trajectory column by the cheapest route that applies: a straight line for column 0 of
// a uniform trajectory, a constant, or interpolation through all the knots. The columns are then
// combined into channels. Nullopt means some coefficient was not finite.
std::optional<std::array<ChannelCoefficients, CONTROL_CHANNELS>>
ValidatedControls::expand_trajectory(const CardinalBounds& bounds) noexcept {
    const PhaseTrajectory& trajectory = *bounds.trajectory;
    std::array<ChannelCoefficients, TRAJECTORY_COLUMNS> columns;
    for (auto& column : columns) {
        column.fill(EXACT_ZERO);
    }
    std::array<bool, TRAJECTORY_COLUMNS> handled{};
    if (trajectory.uniform == 1) {
        const double t = trajectory.increment;
        // The line's value at the centre lies half an increment past knot 9. A phase of 2.0 there
        // with increment 0.25 gives 2.125 + 0.25 t, and the higher coefficients stay exactly zero.
        columns[0][0] =
            Enclosure::add(Enclosure::point(trajectory.knots[9].phase),
                           dsp_core::enclosure::scale_by_point(0.5, Enclosure::point(t)));
        columns[0][1] = Enclosure::point(t);
        handled[0] = true;
    }
    for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
        // A constant column has the same value at every knot, so knot 0 will do. Column 0 is
        // skipped if the uniform case has already set it.
        if (!handled[c] && bounds.constant[c] == 1) {
            columns[c][0] = Enclosure::point(trajectory_column(trajectory.knots[0], c));
            handled[c] = true;
        }
    }
    bool all_handled = true;
    for (const bool h : handled) {
        all_handled = all_handled && h;
    }
    if (!all_handled) {
        // Expand the deviations from knot 9 and add knot 9 back: the cardinal polynomials
        // sum to 1.
        for (std::size_t i = 0; i < INTERPOLATION_KNOTS; ++i) {
            const auto& row = MidpointBasis::row(i);
            for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
                // A handled column already has its final coefficients; adding the deviations would
                // count the knots twice.
                if (handled[c]) {
                    continue;
                }
                const Enclosure d =
                    Enclosure::sub(Enclosure::point(trajectory_column(trajectory.knots[i], c)),
                                   Enclosure::point(trajectory_column(trajectory.knots[9], c)));
                for (std::size_t k = 0; k < CHANNEL_COEFFICIENTS; ++k) {
                    columns[c][k] = Enclosure::add(columns[c][k], Enclosure::mul(d, row[k]));
                }
            }
        }
        for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
            if (!handled[c]) {
                // Knot 9 is a constant, so it goes into coefficient 0 alone.
                columns[c][0] = Enclosure::add(
                    columns[c][0], Enclosure::point(trajectory_column(trajectory.knots[9], c)));
            }
        }
    }

    std::array<ChannelCoefficients, CONTROL_CHANNELS> channels;
    const Enclosure two_pi = Enclosure::point(TWO_PI);
    for (std::size_t k = 0; k < CHANNEL_COEFFICIENTS; ++k) {
        // An exact zero bypasses the division and so stays exact. Any rounding width gained here
        // would count as a non-zero coefficient in channel_degree and raise the degree.
        const Enclosure modulation =
            columns[1][k].is_exact_zero() ? EXACT_ZERO : Enclosure::div(columns[1][k], two_pi);
        channels[PHASE_CHANNEL][k] = Enclosure::add_zero_exact(columns[0][k], modulation);
    }
    channels[AMPLITUDE_CHANNEL] = columns[2];
    // Frequency comes from column 4 and position from column 3, so these two do not follow column
    // order.
    channels[FREQUENCY_CHANNEL] = columns[4];
    channels[POSITION_CHANNEL] = columns[3];
    for (const ChannelCoefficients& channel : channels) {
        if (!all_finite(channel)) {
            return std::nullopt;
        }
    }
    return channels;
}

// Scans from the top for the first coefficient that is not exactly [0, 0]. An enclosure that
// merely contains zero still counts: [-1e-20, 1e-20] at k = 5 makes the degree at least 5.
// Stopping at k = 1 also keeps the unsigned index from wrapping, and leaves 0 for a constant or
// zero channel.
uint64_t ValidatedControls::channel_degree(const ChannelCoefficients& coefficients) noexcept {
    for (uint64_t k = CHANNEL_COEFFICIENTS - 1; k >= 1; --k) {
        if (coefficients[k].lower != 0.0 || coefficients[k].upper != 0.0) {
            return k;
        }
    }
    return 0;
}

// Each radius is the given bound plus UNIT_ROUNDOFF times the size of the first derivative over
// the whole block, [-0.5, 0.5]. That product bounds how far the value can move when the time is
// off by UNIT_ROUNDOFF.
std::array<Enclosure, CONTROL_CHANNELS>
ValidatedControls::error_radii(const std::array<double, CONTROL_CHANNELS>& bounds,
                               const std::array<ChannelView, CONTROL_CHANNELS>& channels) noexcept {
    std::array<Enclosure, CONTROL_CHANNELS> radii;
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        const Enclosure slope = channels[c].slope(1, {-0.5, 0.5});
        const Enclosure size = absolute(slope);
        const Enclosure bound = Enclosure::point(bounds[c]);
        if (c == PHASE_CHANNEL || c == AMPLITUDE_CHANNEL) {
            // Each end is rounded outward separately, and the sum is taken even if the slope is
            // zero. The other channels instead pass a lone non-zero part through without an
            // addition, so it gains no rounding width.
            const Enclosure scaled{round_down(size.lower * UNIT_ROUNDOFF), round_up(size.upper * UNIT_ROUNDOFF)};
            radii[c] = Enclosure::add(bound, scaled);
        } else {
            const Enclosure scaled =
                size.is_exact_zero() ? EXACT_ZERO : Enclosure::mul(size, Enclosure::point(UNIT_ROUNDOFF));
            if (scaled.is_exact_zero()) {
                radii[c] = bound;
            } else if (bounds[c] == 0.0) {
                radii[c] = scaled;
            } else {
                radii[c] = Enclosure::add(bound, scaled);
            }
        }
    }
    return radii;
}

// Evaluates the amplitude with the same time mapping as instant, but keeps the cells in the
// caller's cache. prefill can later copy them into a table, cell e going to entry 0 of row e.
std::optional<Enclosure> ValidatedControls::amplitude_value(const ValidatedControls& controls,
                                                            ValueCache& cells, uint64_t k,
                                                            double x0, double x1) noexcept {
    if (k >= 32 || !std::isfinite(x0) || !std::isfinite(x1) || !(x0 >= 0.0) || !(x0 <= x1) ||
        !(x1 <= 1.0)) {
        return std::nullopt;
    }
    const Enclosure t = Enclosure::sub(
        Enclosure::clamp_to(
            Enclosure::div(Enclosure::add(Enclosure::point(static_cast<double>(k)), {x0, x1}),
                           {32.0, 32.0}),
            {0.0, 1.0}),
        {0.5, 0.5});
    // The view is copied so that only the copy's cell pointer changes; controls keeps its own
    // table.
    ChannelView channel = controls.channels[AMPLITUDE_CHANNEL];
    channel.cells = cells.data();
    Enclosure v = channel.value(0, t);
    if (!v.is_exact_zero()) {
        v = Enclosure::mul(v, {1.0, 1.0});
    }
    if (!v.is_finite()) {
        return std::nullopt;
    }
    return v;
}

std::optional<ControlsRecord> ValidatedControls::build(const CardinalBounds& bounds) noexcept {
    const auto coefficients = expand_trajectory(bounds);
    if (!coefficients) {
        return std::nullopt;
    }
    ControlsRecord record;
    std::array<ChannelView, CONTROL_CHANNELS> views;
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        ControlChannel& channel = record.channels[c];
        channel.coefficients = (*coefficients)[c];
        channel.degree = channel_degree(channel.coefficients);
        // The cells are the record's own slope_cells, so those filled while error_radii evaluates
        // the slope stay in the record, where prefill requires them.
        views[c] = {channel.coefficients.data(), channel.slope_cells.data(), channel.degree};
    }
    // The order must match the channel indices, because error_radii pairs errors[c] with views[c].
    const std::array<double, CONTROL_CHANNELS> errors = {
        bounds.phase_bound, bounds.amplitude_bound, bounds.frequency_bound, bounds.position_bound};
    record.radii = error_radii(errors, views);
    // Finite coefficients do not ensure finite radii: a given bound may be infinite, or the sum
    // may overflow.
    for (const Enclosure& radius : record.radii) {
        if (!radius.is_finite()) {
            return std::nullopt;
        }
    }
    return record;
}

} // namespace synth_core::phase_reconstruction
