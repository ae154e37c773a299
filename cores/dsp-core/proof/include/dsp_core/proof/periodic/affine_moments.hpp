#pragma once

#include "dsp_core/proof/periodic/moment_tree.hpp"

#include <array>
#include <cstdint>
#include <optional>

// Guaranteed enclosures of the eight degree-7 Bernstein moments of one cell of an affinely
// moving polynomial: M_k = integral over x in [0, 1] of p(A + (B - A) x) B_k(D + (F - D) x)
// (F - D) dx, with p(t) = c0 + ... + c7 t^7 and A, B, D, F enclosures in [0, 1]. The
// integrand has degree 14, so the 8-point Gauss-Legendre rule is exact; every operation is
// outward-rounded enclosure arithmetic.
namespace dsp_core::periodic::affine_moments {

using enclosure::Enclosure;

using EnclosureTable = std::array<Enclosure, 8>;
using Coefficients = std::array<double, 8>;

struct AffineMomentRule {
    // rows[r][m] encloses the integral over [0, 1] of B_r(x) x^m.
    std::array<EnclosureTable, 8> rows;
    // The 8-point Gauss-Legendre rule on [0, 1].
    EnclosureTable nodes;
    EnclosureTable weights;
};

AffineMomentRule build_rule_table() noexcept;

// Row r (0..7) of the rule table; a larger index stops the program.
EnclosureTable rule_row(uint32_t r) noexcept;

// A copy of the table after checking that every entry is finite and ordered (a broken
// invariant otherwise).
EnclosureTable validated_node_table(const EnclosureTable& table) noexcept;

// The moments, or none for invalid input (a non-finite coefficient or end, an end outside
// [0, 1], D.lower > F.upper) or a non-finite result. D = [0, 0] with F = [1, 1] takes the
// whole-cell path; the packed flag (set only when AVX2 is available) picks the vector
// kernels, which give the same bits.
std::optional<CellMoments> integrate_cell(const AffineMomentRule& rule,
                                          const Coefficients& coefficients, Enclosure a,
                                          Enclosure b, Enclosure d, Enclosure f,
                                          bool packed) noexcept;

// The sum over m of a[m] rows[r][m].
Enclosure row_moment(const EnclosureTable& a, const AffineMomentRule& rule, uint32_t r) noexcept;

// clamp01(origin + scale nodes[i]).
Enclosure map_node(Enclosure origin, Enclosure scale, const EnclosureTable& nodes,
                   uint32_t i) noexcept;

// One node's contribution to all eight moments: acc[k] += C(7, k) s^k u^(7 - k) v.
void accumulate_gauss_rows(bool vector, Enclosure v, const EnclosureTable& s_powers,
                           const EnclosureTable& u_powers, EnclosureTable& acc) noexcept;
// The AVX2 form: two blocks of four k, each recomputed by the block member unless every
// input and intermediate is finite and ordered.
void accumulate_gauss_rows_x86(Enclosure v, const EnclosureTable& s_powers,
                               const EnclosureTable& u_powers, EnclosureTable& acc) noexcept;
// The scalar steps for k = first..first + 3 (first is 0 or 4).
void accumulate_gauss_rows_block(uint32_t first, Enclosure v, const EnclosureTable& s_powers,
                                 const EnclosureTable& u_powers, EnclosureTable& acc) noexcept;

// The sub-cell path's vector route, one lane per node (needs AVX2).
std::optional<CellMoments> integrate_subcell_packed(const EnclosureTable& nodes,
                                                    const EnclosureTable& weights,
                                                    const Coefficients& coefficients, Enclosure a,
                                                    Enclosure y, Enclosure d, Enclosure z) noexcept;

// The stored rule enclosures (checked by `validated_node_table` when the table is built).
extern const EnclosureTable STORED_NODES;
extern const EnclosureTable STORED_WEIGHTS;

} // namespace dsp_core::periodic::affine_moments
