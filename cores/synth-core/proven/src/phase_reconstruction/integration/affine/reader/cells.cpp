/*
 * Maps a linear phase trajectory to the wavetable cells it crosses in one interval of length 1/32.
 * ReaderPhaseCell::at comes first and reduces the interval to a start, a step and one error
 * radius. cell_span scales that start and step by the cell count and describes the crossed cells
 * by first cell, direction and count; local_coordinate then places a point of the interval inside
 * one of them. Unusable or non-finite values give an empty result.
 */
#include "synth_core/proven/phase_reconstruction/integration/affine/reader/cells.hpp"

#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"

#include <cmath>
#include <limits>

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::EXACT_ZERO;

// Casting a double outside the int64_t range is undefined, so such values stick to the nearest
// limit and NaN gives 0. The literal 9223372036854775807.0 rounds to 2^63, hence >= and not >.
int64_t saturating_floor(double x) noexcept {
    if (std::isnan(x)) {
        return 0;
    }
    const double f = std::floor(x);
    if (f >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (f <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(f);
}

} // namespace

ReaderPhaseCell ReaderPhaseCell::at(const AffineTrajectory& trajectory, uint64_t k) noexcept {
    const double t = trajectory.step;
    const double f = static_cast<double>(k) * 0.03125;
    const Enclosure advance =
        f == 0.0 || t == 0.0 ? EXACT_ZERO : Enclosure::scale(Enclosure::point(t), f);
    Enclosure s = Enclosure::add_zero_exact(trajectory.start, advance);
    const Enclosure d = t == 0.0 ? EXACT_ZERO : Enclosure::div(Enclosure::point(t), {32.0, 32.0});
    if (!s.is_finite() || !d.is_finite()) {
        return {};
    }
    // Halving before adding keeps large bounds from overflowing. A midpoint of 2.75 gives whole 2
    // and o 0.75, which drops the full periods.
    const double mid = 0.5 * s.upper + 0.5 * s.lower;
    const double whole = std::floor(mid);
    const double o = mid - whole;
    const double step = t * 0.03125;
    // o may round to exactly 1.0 when mid is a tiny negative number, so 1.0 is accepted.
    if (!std::isfinite(o) || !(o >= 0.0) || !(o <= 1.0) || !std::isfinite(step)) {
        return {};
    }
    if (whole != 0.0) {
        s = Enclosure::sub(s, Enclosure::point(whole));
    }
    if (o != 0.0) {
        s = Enclosure::sub(s, Enclosure::point(o));
    }
    // With the centres o and step taken out, s and dd hold only the leftover errors. For u in [0,
    // 1] the phase therefore stays within radius of o + u * step, up to whole periods.
    const Enclosure dd = step == 0.0 ? d : Enclosure::sub(d, Enclosure::point(step));
    const double radius =
        Enclosure::add_zero_exact(amplitude::absolute(s), amplitude::absolute(dd)).upper;
    if (!std::isfinite(radius) || !(radius >= 0.0)) {
        return {};
    }
    return {true, o, step, radius};
}

std::optional<CellSpan> ReaderPhaseCell::cell_span(const ReaderPhaseCell& cell,
                                                   uint64_t c) noexcept {
    // A power of two makes the two products below exact.
    if (c < 8 || c > 65536 || (c & (c - 1)) != 0) {
        return std::nullopt;
    }
    const auto cells = static_cast<double>(c);
    const double p0 = cells * cell.start;
    const double a = cells * cell.step;
    if (!std::isfinite(p0) || !std::isfinite(a) || !(p0 >= 0.0) || !(p0 <= cells) ||
        !(std::fabs(a) <= 128.0)) {
        return std::nullopt;
    }
    if (a == 0.0) {
        return CellSpan{p0, a, saturating_floor(p0), 1, 1};
    }
    const Enclosure p1 =
        p0 == 0.0 ? Enclosure::point(a) : Enclosure::add(Enclosure::point(p0), Enclosure::point(a));
    if (!p1.is_finite() || !(p1.lower >= -129.0) || !(p1.upper <= cells + 129.0)) {
        return std::nullopt;
    }
    int64_t first = saturating_floor(p0);
    // A falling phase that starts on a cell edge enters the cell below: p0 = 16 starts in cell 15.
    if (a < 0.0 && std::floor(p0) == p0) {
        first -= 1;
    }
    // Taking the outer bound of the end point may add a cell but cannot lose one.
    const int64_t last = saturating_floor(a > 0.0 ? p1.upper : p1.lower);
    const int64_t direction = a > 0.0 ? 1 : -1;
    int64_t distance = 0;
    if (__builtin_sub_overflow(last, first, &distance) ||
        __builtin_mul_overflow(distance, direction, &distance) || distance < 0 || distance >= 128) {
        return std::nullopt;
    }
    return CellSpan{p0, a, first, direction, static_cast<uint64_t>(distance) + 1};
}

std::optional<Enclosure> ReaderPhaseCell::local_coordinate(double p0, double a, Enclosure u,
                                                           int64_t pos) noexcept {
    Enclosure x = Enclosure::mul_zero_exact(Enclosure::point(a), u);
    x = Enclosure::add_zero_exact(x, Enclosure::point(p0));
    // pos is the unwrapped cell position: p0 = 16, a = 4, u = 0.375 and pos = 17 give 0.5.
    if (pos != 0) {
        x = dsp_core::enclosure::sub_zero_exact(x, Enclosure::point(static_cast<double>(pos)));
    }
    if (!x.is_finite()) {
        return std::nullopt;
    }
    return Enclosure::clamp_to(x, {0.0, 1.0});
}

} // namespace synth_core::phase_reconstruction
