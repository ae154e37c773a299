/*
 * Encloses the integrals of a degree-7 polynomial p against the eight degree-7 Bernstein
 * polynomials over a cell [d, f] inside [0, 1], where the argument of p runs linearly from a to b
 * across the cell. integrate_cell validates the input and picks the route. The full cell uses
 * exact monomial moments from the rule's rows, and a smaller cell uses its eight nodes and
 * weights. Both routes have a scalar and an AVX2 form and give nullopt when a finite enclosure
 * cannot be reached.
 */
#include "dsp_core/proof/periodic/affine_moments.hpp"

#include "dsp_core/proof/gauss16/gauss16.hpp"

#include "dsp_core/proof/enclosure/packed.hpp"

#include "base_core/check.hpp"

#include <bit>
#include <cmath>
#include <span>

namespace dsp_core::periodic::affine_moments {

namespace {

using enclosure::round_down;
using enclosure::round_up;

constexpr Enclosure ZERO{0.0, 0.0};
constexpr Enclosure ONE{1.0, 1.0};

// Taking bit patterns fixes each bound to the last bit, with no decimal conversion in between.
constexpr Enclosure bits(uint64_t lower, uint64_t upper) {
    return {std::bit_cast<double>(lower), std::bit_cast<double>(upper)};
}

// N(r, m) = (r + 1)(r + 2)...(r + m) and Q(m) = 8 9 ... (8 + m).
constexpr uint32_t NUMERATORS[8][8] = {
    {1, 1, 2, 6, 24, 120, 720, 5040},
    {1, 2, 6, 24, 120, 720, 5040, 40320},
    {1, 3, 12, 60, 360, 2520, 20160, 181440},
    {1, 4, 20, 120, 840, 6720, 60480, 604800},
    {1, 5, 30, 210, 1680, 15120, 151200, 1663200},
    {1, 6, 42, 336, 3024, 30240, 332640, 3991680},
    {1, 7, 56, 504, 5040, 55440, 665280, 8648640},
    {1, 8, 72, 720, 7920, 95040, 1235520, 17297280},
};
// Every entry fits in 32 bits and converts to double exactly, so the quotient in rule_row has a
// single rounding.
constexpr uint32_t DENOMINATORS[8] = {8, 72, 720, 7920, 95040, 1235520, 17297280, 259459200};

Enclosure point(double c) noexcept {
    return {c, c};
}

// Does not test lower <= upper; only finiteness and the two outer limits are checked.
bool within_unit(Enclosure x) noexcept {
    return x.is_finite() && x.lower >= 0.0 && x.upper <= 1.0;
}

Enclosure clamp01(Enclosure x) noexcept {
    return Enclosure::clamp_to(x, {0.0, 1.0});
}

EnclosureTable zeros() noexcept {
    EnclosureTable z;
    z.fill(ZERO);
    return z;
}

std::optional<CellMoments> finite_or_none(const CellMoments& m) noexcept {
    return moment_tree::finite_moments(m);
}

// The monomial coefficients of p(A + Y x), by Horner's rule on polynomials in x.
EnclosureTable compose(const Coefficients& c, Enclosure a, Enclosure y) noexcept {
    // Starts from c[7] and seven times multiplies by (a + y x) and adds the next lower
    // coefficient. With only c[1] = 3 and c[0] = 2 nonzero, the result is poly[0] = 2 + 3a and
    // poly[1] = 3y.
    EnclosureTable poly = zeros();
    poly[0] = point(c[7]);
    for (int j = 0; j <= 6; ++j) {
        EnclosureTable next = zeros();
        // After j rounds the polynomial has degree j, so only entries 0 to j are in use and z + 1
        // reaches at most 7.
        for (int z = 0; z <= j; ++z) {
            next[z] = Enclosure::add_zero_exact(next[z], Enclosure::mul_zero_exact(poly[z], a));
            next[z + 1] =
                Enclosure::add_zero_exact(next[z + 1], Enclosure::mul_zero_exact(poly[z], y));
        }
        poly = next;
        poly[0] = Enclosure::add_zero_exact(poly[0], point(c[6 - j]));
    }
    return poly;
}

std::optional<CellMoments> whole_cell(const AffineMomentRule& rule, const Coefficients& c,
                                      Enclosure a, Enclosure b, bool packed) noexcept {
    const Enclosure y = Enclosure::clamp_to(Enclosure::sub(b, a), {-1.0, 1.0});
    const EnclosureTable poly = compose(c, a, y);
    CellMoments moments = zeros();
    // The vector form adds one column m to all eight moments at a time, while the scalar form
    // finishes one row at a time. Each moment still receives its terms in order of rising m.
    if (packed) {
        for (std::size_t m = 0; m < 8; ++m) {
            if (poly[m].is_exact_zero()) {
                continue;
            }
            // The rule is stored by rows, so column m is gathered into contiguous storage for the
            // kernel.
            EnclosureTable column;
            for (std::size_t r = 0; r < 8; ++r) {
                column[r] = rule.rows[r][m];
            }
            enclosure::packed::multiply_accumulate(true, poly[m], column, moments);
        }
    } else {
        for (uint32_t r = 0; r < 8; ++r) {
            moments[r] = row_moment(poly, rule, r);
        }
    }
    return finite_or_none(moments);
}

// Sums weight * p(t) * Bernstein(s) over the eight nodes, with t the mapped argument of p and s
// the position in the cell. The integrand has degree 7 + 7 = 14, within the degree 15 that an
// eight-point Gauss rule integrates exactly, so no truncation term is added.
std::optional<CellMoments> subcell_scalar(const AffineMomentRule& rule, const Coefficients& c,
                                          Enclosure a, Enclosure y, Enclosure d,
                                          Enclosure z) noexcept {
    EnclosureTable acc = zeros();
    for (uint32_t i = 0; i < 8; ++i) {
        const Enclosure t = map_node(a, y, rule.nodes, i);
        const Enclosure s = map_node(d, z, rule.nodes, i);
        const Enclosure u = clamp01(Enclosure::add_zero_exact(ONE, Enclosure::neg(s)));
        Enclosure v = Enclosure::mul_zero_exact(point(c[7]), t);
        // Horner's rule with the multiplication last in each round, which is why c[0] is added
        // separately after the loop.
        for (int k = 6; k >= 1; --k) {
            v = Enclosure::mul_zero_exact(Enclosure::add_zero_exact(v, point(c[k])), t);
        }
        v = Enclosure::add_zero_exact(v, point(c[0]));
        if (!v.is_finite()) {
            return std::nullopt;
        }
        EnclosureTable s_powers;
        EnclosureTable u_powers;
        s_powers[0] = ONE;
        u_powers[0] = ONE;
        for (std::size_t k = 1; k < 8; ++k) {
            s_powers[k] = Enclosure::mul_zero_exact(s_powers[k - 1], s);
            u_powers[k] = Enclosure::mul_zero_exact(u_powers[k - 1], u);
        }
        const Enclosure weighted = Enclosure::mul_zero_exact(rule.weights[i], v);
        accumulate_gauss_rows(false, weighted, s_powers, u_powers, acc);
    }
    // The weights belong to the unit interval, so the sums are multiplied by the cell width z once
    // at the end.
    return finite_or_none(moment_tree::scale_moments(acc, z));
}

} // namespace

const EnclosureTable STORED_NODES{{
    bits(0x3f9454e34f533990, 0x3f9454e34f5339a0),
    bits(0x3fba06d536d82f84, 0x3fba06d536d82f88),
    bits(0x3fce5dad4f9af698, 0x3fce5dad4f9af69a),
    bits(0x3fda214dac30e32e, 0x3fda214dac30e32f),
    bits(0x3fe2ef5929e78e68, 0x3fe2ef5929e78e69),
    bits(0x3fe86894ac194259, 0x3fe86894ac19425a),
    bits(0x3fecbf255924fa0f, 0x3fecbf255924fa10),
    bits(0x3fef5d58e5856633, 0x3fef5d58e5856634),
}};

// Entry i belongs to node i of STORED_NODES, so both tables must keep the same order. Entries i
// and 7 - i are equal.
const EnclosureTable STORED_WEIGHTS{{
    bits(0x3fa9ea1d04ca0334, 0x3fa9ea1d04ca03b4),
    bits(0x3fbc76fb531d2b3a, 0x3fbc76fb531d2bee),
    bits(0x3fc413c50a2555f7, 0x3fc413c50a255635),
    bits(0x3fc736360b199340, 0x3fc736360b199346),
    bits(0x3fc736360b199340, 0x3fc736360b199346),
    bits(0x3fc413c50a2555f7, 0x3fc413c50a255635),
    bits(0x3fbc76fb531d2b3a, 0x3fbc76fb531d2bee),
    bits(0x3fa9ea1d04ca0334, 0x3fa9ea1d04ca03b4),
}};

EnclosureTable validated_node_table(const EnclosureTable& table) noexcept {
    for (const Enclosure& x : table) {
        base_core::check(x.is_finite() && x.lower <= x.upper,
                         "stored rule entry is not finite and ordered");
    }
    return table;
}

// Entry m encloses the integral over [0, 1] of x^m times Bernstein polynomial r. For r = 1 and m =
// 2 it is 6 / 720 = 1/120.
EnclosureTable rule_row(uint32_t r) noexcept {
    base_core::check(r < 8, "rule row index is outside the table");
    EnclosureTable row;
    for (std::size_t m = 0; m < 8; ++m) {
        const double q =
            static_cast<double>(NUMERATORS[r][m]) / static_cast<double>(DENOMINATORS[m]);
        row[m] = {round_down(q), round_up(q)};
    }
    return row;
}

AffineMomentRule build_rule_table() noexcept {
    AffineMomentRule rule;
    rule.nodes = validated_node_table(STORED_NODES);
    rule.weights = validated_node_table(STORED_WEIGHTS);
    for (uint32_t r = 0; r < 8; ++r) {
        rule.rows[r] = rule_row(r);
    }
    return rule;
}

Enclosure row_moment(const EnclosureTable& a, const AffineMomentRule& rule, uint32_t r) noexcept {
    base_core::check(r < 8, "rule row index is outside the table");
    Enclosure sum = ZERO;
    for (std::size_t m = 0; m < 8; ++m) {
        sum = Enclosure::add_zero_exact(sum, Enclosure::mul_zero_exact(a[m], rule.rows[r][m]));
    }
    return sum;
}

Enclosure map_node(Enclosure origin, Enclosure scale, const EnclosureTable& nodes,
                   uint32_t i) noexcept {
    base_core::check(i < 8, "rule node index is outside the table");
    // For a scale of b - a the true point lies between a and b, both in [0, 1], so the clamp cuts
    // only what rounding and interval widening add.
    return clamp01(Enclosure::add_zero_exact(origin, Enclosure::mul_zero_exact(scale, nodes[i])));
}

// Adds v * C(7, k) * s^k * u^(7 - k) to four consecutive rows; calls with first 0 and 4 together
// cover all eight.
void accumulate_gauss_rows_block(uint32_t first, Enclosure v, const EnclosureTable& s_powers,
                                 const EnclosureTable& u_powers, EnclosureTable& acc) noexcept {
    base_core::check(first == 0 || first == 4, "Gauss-row block starts at 0 or 4");
    for (uint32_t k = first; k < first + 4; ++k) {
        // The order of these products affects the rounded bounds, so changing it can change the
        // result bits.
        Enclosure term = Enclosure::mul_zero_exact(s_powers[k], u_powers[7 - k]);
        term = Enclosure::mul_zero_exact(term, point(gauss16::BINOMIALS7[k]));
        term = Enclosure::mul_zero_exact(term, v);
        acc[k] = Enclosure::add_zero_exact(acc[k], term);
    }
}

void accumulate_gauss_rows(bool vector, Enclosure v, const EnclosureTable& s_powers,
                           const EnclosureTable& u_powers, EnclosureTable& acc) noexcept {
    if (vector) {
        accumulate_gauss_rows_x86(v, s_powers, u_powers, acc);
        return;
    }
    accumulate_gauss_rows_block(0, v, s_powers, u_powers, acc);
    accumulate_gauss_rows_block(4, v, s_powers, u_powers, acc);
}

// The same quadrature as subcell_scalar, laid out so that each table holds one quantity for all
// eight nodes and can be processed in blocks of four.
std::optional<CellMoments> integrate_subcell_packed(const EnclosureTable& nodes,
                                                    const EnclosureTable& weights,
                                                    const Coefficients& c, Enclosure a, Enclosure y,
                                                    Enclosure d, Enclosure z) noexcept {
    namespace packed = enclosure::packed;
    EnclosureTable t;
    EnclosureTable s;
    EnclosureTable u;
    for (uint32_t i = 0; i < 8; ++i) {
        t[i] = map_node(a, y, nodes, i);
        s[i] = map_node(d, z, nodes, i);
        // 1 - s swaps the bounds, so s = [0.2, 0.3] gives about [0.7, 0.8]. An exactly zero s
        // keeps u exactly one, without widening.
        u[i] = s[i].is_exact_zero()
                   ? ONE
                   : clamp01(Enclosure::ordered_outward(1.0 - s[i].upper, 1.0 - s[i].lower));
    }
    EnclosureTable values;
    values.fill(point(c[7]));
    // Evaluates p at all eight nodes together. Each step is c[k] + t * value, so here the loop
    // runs down to k = 0.
    for (int k = 6; k >= 0; --k) {
        EnclosureTable coefficient;
        coefficient.fill(point(c[k]));
        packed::avx2::horner_step_per_element(t, coefficient, values);
    }
    for (const Enclosure& v : values) {
        if (!v.is_finite()) {
            return std::nullopt;
        }
    }
    // Used as the coefficient array, this turns the per-element Horner step into a plain product.
    const EnclosureTable zero = zeros();
    std::array<EnclosureTable, 8> s_powers;
    std::array<EnclosureTable, 8> u_powers;
    s_powers[0].fill(ONE);
    u_powers[0].fill(ONE);
    for (std::size_t k = 1; k < 8; ++k) {
        // The step works in place, so the previous power is copied first and then multiplied by s.
        s_powers[k] = s_powers[k - 1];
        packed::avx2::horner_step_per_element(s, zero, s_powers[k]);
        u_powers[k] = u_powers[k - 1];
        packed::avx2::horner_step_per_element(u, zero, u_powers[k]);
    }
    // A copy of the weights is overwritten with weight times p(t) for each node.
    EnclosureTable weighted = weights;
    packed::avx2::horner_step_per_element(values, zero, weighted);

    EnclosureTable acc = zeros();
    for (std::size_t i = 0; i < 8; ++i) {
        EnclosureTable node_s;
        EnclosureTable node_u;
        // The power tables are indexed by exponent first, but the row accumulation needs all eight
        // exponents of one node, so they are transposed here.
        for (std::size_t k = 0; k < 8; ++k) {
            node_s[k] = s_powers[k][i];
            node_u[k] = u_powers[k][i];
        }
        accumulate_gauss_rows(true, weighted[i], node_s, node_u, acc);
    }
    return finite_or_none(moment_tree::scale_moments(acc, z));
}

std::optional<CellMoments> integrate_cell(const AffineMomentRule& rule, const Coefficients& c,
                                          Enclosure a, Enclosure b, Enclosure d, Enclosure f,
                                          bool packed) noexcept {
    for (double x : c) {
        if (!std::isfinite(x)) {
            return std::nullopt;
        }
    }
    if (!within_unit(a) || !within_unit(b)) {
        return std::nullopt;
    }
    // The closed form holds only for the full unit cell, so d must be exactly zero and both bounds
    // of f exactly one.
    if (d.is_exact_zero() && f.lower == 1.0 && f.upper == 1.0) {
        return whole_cell(rule, c, a, b, packed);
    }
    // Rejects a cell only when d certainly exceeds f. For example, d = [0.4, 0.5] and f = [0.45,
    // 0.6] pass, and their width of about [-0.05, 0.2] is then clamped to [0, 0.2].
    if (!within_unit(d) || !within_unit(f) || !(d.lower <= f.upper)) {
        return std::nullopt;
    }
    const Enclosure width = Enclosure::sub(f, d);
    // May be negative, since b may lie below a: a = 0.8 and b = 0.3 give about -0.5, and p is then
    // traversed backwards.
    const Enclosure y = Enclosure::clamp_to(Enclosure::sub(b, a), {-1.0, 1.0});
    const Enclosure z = clamp01(width);
    if (packed) {
        return integrate_subcell_packed(rule.nodes, rule.weights, c, a, y, d, z);
    }
    return subcell_scalar(rule, c, a, y, d, z);
}

} // namespace dsp_core::periodic::affine_moments
