/*
 * Bounds the values a piecewise degree-7 curve of period 1 takes over a time interval. curve_hull
 * splits the interval at an integer if it crosses one, period_hull maps each part to piece
 * positions and joins the ranges that piece_range finds, and cell_hull_or substitutes a fallback
 * when no hull is available. Intervals that span too many periods or pieces give no hull.
 */
#include "dsp_core/proof/periodic/frame_grid.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp_core::periodic {

namespace {

// floor(x) as an unsigned 64-bit integer: negative and NaN give 0, values past the range
// give its largest value.
uint64_t floor_to_u64(double x) noexcept {
    if (!(x > 0.0)) {
        return 0;
    }
    // This is 2^64; from here on the cast below would be undefined.
    if (x >= 18446744073709551616.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(x);
}

// Joins a piece's range into a running hull; a NaN running bound gives way to the new one.
void join(std::optional<Enclosure>& hull, Enclosure range) noexcept {
    if (!hull) {
        hull = range;
        return;
    }
    if (range.lower < hull->lower || std::isnan(hull->lower)) {
        hull->lower = range.lower;
    }
    if (range.upper > hull->upper || std::isnan(hull->upper)) {
        hull->upper = range.upper;
    }
}

} // namespace

namespace grid {

Enclosure cell_hull_or(const FrameGrid& grid, uint64_t frame, double t0, double t1,
                       Enclosure fallback) noexcept {
    base_core::check(frame < grid.size(), "frame index is outside the frame grid");
    return hull::curve_hull(grid[frame], t0, t1).value_or(fallback);
}

} // namespace grid

namespace hull {

std::optional<Enclosure> curve_hull(const FrameCurve& curve, double t0, double t1) noexcept {
    const double f0 = std::floor(t0);
    const double f1 = std::floor(t1);
    if (f0 == f1) {
        return period_hull(curve, t0, t1, f0);
    }
    // One integer may lie inside: t0 = 0.9 and t1 = 1.2 become [0.9, 1] with base 0 and [1, 1.2]
    // with base 1. Both parts must succeed, since half a hull would not cover the interval.
    if (f1 - f0 == 1.0 && std::isfinite(t0) && std::isfinite(t1) && std::isfinite(f1) && f1 >= t0) {
        auto first = period_hull(curve, t0, f1, f0);
        const auto second = period_hull(curve, f1, t1, f1);
        if (!first || !second) {
            return std::nullopt;
        }
        join(first, *second);
        return first;
    }
    return std::nullopt;
}

std::optional<Enclosure> period_hull(const FrameCurve& curve, double t0, double t1,
                                     double base) noexcept {
    base_core::check(!curve.empty(), "frame curve has no pieces");
    const uint64_t n = curve.size();
    const auto pieces = static_cast<double>(n);
    // With four pieces and base 1, the times [1.3, 1.6] become the local range [0.3, 0.6] and the
    // positions [1.2, 2.4], so pieces 1 and 2 are evaluated over [0.2, 1] and [0, 0.4], apart from
    // outward rounding.
    const Enclosure local = Enclosure::ordered_outward(t0 - base, t1 - base);
    const Enclosure positions =
        Enclosure::clamp_to(Enclosure::mul(local, Enclosure::point(pieces)), {0.0, pieces});
    const double p0 = positions.lower;
    const double p1 = positions.upper;
    const uint64_t floor_p1 = floor_to_u64(p1);
    const uint64_t first = std::min(n - 1, floor_to_u64(p0));
    const uint64_t last = std::min(n - 1, floor_p1);
    // Signed: a last piece one before the first is accepted (and evaluates nothing).
    const int64_t spread = static_cast<int64_t>(last - first);
    if (spread < -1 || spread > 3) {
        return std::nullopt;
    }
    std::optional<Enclosure> hull;
    if (floor_p1 >= first) {
        for (uint64_t j = first; j <= last; ++j) {
            const auto start = static_cast<double>(j);
            // Clips the positions to piece j; the outward rounding that follows can leave [0, 1],
            // so it is clamped back to the piece's own domain.
            const double lp = p0 > start ? p0 : start;
            const double up = p1 < start + 1.0 ? p1 : start + 1.0;
            if (!std::isfinite(lp) || !std::isfinite(up) || up < lp) {
                return std::nullopt;
            }
            base_core::check(j < n, "hull piece index is outside the curve");
            const Enclosure range =
                Enclosure::clamp_to(Enclosure::ordered_outward(lp - start, up - start), {0.0, 1.0});
            join(hull, piece_range(curve[j], range));
        }
    }
    // Position n is the start of the next period. The index clamp above assigned it to the last
    // piece, so the first piece's value at 0 is joined as well, in case the two do not meet.
    if (p1 >= pieces) {
        join(hull, piece_range(curve[0], {0.0, 0.0}));
    }
    return hull;
}

// Horner's rule in interval arithmetic, with piece[0] as the constant term. The result contains
// each value on local but may be wider than the true range, since local enters every step
// independently.
Enclosure piece_range(const CurvePiece& piece, Enclosure local) noexcept {
    Enclosure acc = Enclosure::point(piece[7]);
    for (int k = 6; k >= 0; --k) {
        acc = Enclosure::add(Enclosure::mul(acc, local), Enclosure::point(piece[k]));
    }
    return acc;
}

} // namespace hull

} // namespace dsp_core::periodic
