#pragma once

#include "dsp_core/proof/periodic/moment_tree.hpp"

#include <array>
#include <optional>

// The fast route to the eight Bernstein moments of an affine cell (the quantities that
// `affine_moments::integrate_cell` encloses): the 8-point Gauss-Legendre rule once in plain
// binary64 at the midpoints of A, B, D and F, plus one a-priori error bound M computed with
// upward rounding; each moment is [value - M, value + M] rounded outward.
namespace dsp_core::periodic {

using enclosure::MidpointRadius;

// The point rule: f64 nodes and weights of the 8-point Gauss-Legendre rule on [0, 1], each
// within two units in the last place of the exact value.
extern const std::array<double, 8> POINT_RULE_NODES;
extern const std::array<double, 8> POINT_RULE_WEIGHTS;

// P0 bounds |c0| + ... + |c7| (so |p| on [0, 1]); P1 bounds |p'| on [0, 1]. None for invalid
// input, midD > midF, a non-finite bound or value; an enclosure with lower > upper stops the
// program.
std::optional<CellMoments> evaluate_moment_cell(double p0, double p1,
                                                const std::array<double, 8>& coefficients,
                                                Enclosure a, Enclosure b, Enclosure d,
                                                Enclosure f) noexcept;
// The same, the eight nodes of the rule evaluated in two AVX2 vectors when `avx2` is set
// (only when `dsp_core::avx2_available()` holds): bit-identical results.
std::optional<CellMoments> evaluate_moment_cell(bool avx2, double p0, double p1,
                                                const std::array<double, 8>& coefficients,
                                                Enclosure a, Enclosure b, Enclosure d,
                                                Enclosure f) noexcept;

// clamped_midpoint_radius of A, B, D and F, in that order.
std::array<MidpointRadius, 4> midpoint_radius_cell(Enclosure a, Enclosure b, Enclosure d,
                                                   Enclosure f) noexcept;

// The midpoint clamped into [lower, upper] and an upward-rounded radius covering both ends.
MidpointRadius clamped_midpoint_radius(Enclosure x) noexcept;

// up(up(r + 2^-53) + next-up(2^-51)), or up(2^-53 + next-up(2^-51)) for r = 0.
double inflate_radius(double r) noexcept;

// The error bound M of the point rule.
double moment_error_bound(double p0, double p1, double r_t, double r_s, double d_w,
                          double w) noexcept;

} // namespace dsp_core::periodic
