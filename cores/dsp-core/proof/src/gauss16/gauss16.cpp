/*
 * Maps sixteen tabulated nodes and weights from [0, 1] onto a subinterval, and encloses the eight
 * degree-7 Bernstein polynomials over a range of t. The basis is built from two power tables, one
 * for t and one for 1 - t, which must be filled before the terms are formed. Results known to lie
 * in [0, 1] are clipped back after outward rounding, and unusable input or a non-finite result
 * gives nullopt.
 */
#include "dsp_core/proof/gauss16/gauss16.hpp"

#include "dsp_core/proof/gauss16/gauss16_tables.hpp"

#include <cmath>

namespace dsp_core::gauss16 {

namespace {

using enclosure::round_down;
using enclosure::round_up;

double at_least_zero(double x) noexcept {
    // The comparison is false for NaN, which is therefore returned unchanged and can still be
    // caught by the later is_finite tests.
    return 0.0 > x ? 0.0 : x;
}
double at_most_one(double x) noexcept {
    return 1.0 < x ? 1.0 : x;
}

Enclosure clip_below(Enclosure x) noexcept {
    return {at_least_zero(x.lower), at_least_zero(x.upper)};
}

Enclosure clip_unit(Enclosure x) noexcept {
    return {at_most_one(at_least_zero(x.lower)), at_most_one(at_least_zero(x.upper))};
}

} // namespace

std::optional<NodeWeight> node_on_interval(uint32_t index, double a, double b) noexcept {
    if (index > 15 || !std::isfinite(a) || !std::isfinite(b) || !(a < b) || b > 1.0 || a < 0.0) {
        return std::nullopt;
    }
    const double width = b - a;
    // b - a is itself rounded, so it is widened both ways to contain the true width.
    const Enclosure w = clip_unit({round_down(width), round_up(width)});
    const Enclosure offset = Enclosure::mul(w, NODES[index]);
    // The node is a + (b - a) * NODES[index]: a = 0.25, b = 0.75 and a table node of 0.5 give 0.5.
    // The true point lies in [a, b], so clamping removes only rounding excess.
    const Enclosure node = Enclosure::clamp_to(Enclosure::add(offset, {a, a}), {a, b});
    const Enclosure weight = clip_unit(Enclosure::mul(WEIGHTS[index], w));
    if (!node.is_finite() || !weight.is_finite()) {
        return std::nullopt;
    }
    return NodeWeight{node, weight};
}

Enclosure bernstein7_term(const std::array<double, 8>& binomials,
                          const std::array<Enclosure, 8>& t_powers,
                          const std::array<Enclosure, 8>& s_powers, uint32_t k) noexcept {
    const Enclosure& t = t_powers[k];
    const Enclosure& s = s_powers[7 - k];
    // A zero factor returns exact zero at once, because outward rounding of the product would
    // widen it.
    if (t.upper == 0.0 || s.upper == 0.0) {
        return {0.0, 0.0};
    }
    const Enclosure product = clip_below(Enclosure::mul(t, s));
    if (product.upper == 0.0) {
        return {0.0, 0.0};
    }
    return clip_unit(Enclosure::mul({binomials[k], binomials[k]}, product));
}

std::optional<Bernstein7> bernstein7_basis(double a, double b) noexcept {
    if (!std::isfinite(a) || !std::isfinite(b) || a < 0.0 || b > 1.0) {
        return std::nullopt;
    }
    const double one_minus_b = 1.0 - b;
    const double one_minus_a = 1.0 - a;
    // 1 - t falls as t grows, so the bounds swap: a = 0.25, b = 0.5 gives about [0.5, 0.75]. If a
    // > b, the full range [0, 1] is used instead.
    const Enclosure s = one_minus_a < one_minus_b
                            ? clip_unit(Enclosure::whole())
                            : clip_unit({round_down(one_minus_b), round_up(one_minus_a)});
    std::array<Enclosure, 8> t_powers;
    std::array<Enclosure, 8> s_powers;
    t_powers[0] = {1.0, 1.0};
    s_powers[0] = {1.0, 1.0};
    // Entry i is entry i - 1 times the base, so the order matters. Once a power is exactly zero,
    // all higher ones stay exactly zero.
    for (std::size_t i = 1; i < 8; ++i) {
        t_powers[i] = b == 0.0 || t_powers[i - 1].upper == 0.0
                          ? Enclosure{0.0, 0.0}
                          : clip_below(Enclosure::mul(t_powers[i - 1], {a, b}));
        s_powers[i] = s.upper == 0.0 || s_powers[i - 1].upper == 0.0
                          ? Enclosure{0.0, 0.0}
                          : clip_below(Enclosure::mul(s_powers[i - 1], s));
    }
    Bernstein7 basis;
    for (uint32_t k = 0; k < 8; ++k) {
        basis[k] = bernstein7_term(BINOMIALS7, t_powers, s_powers, k);
        if (!basis[k].is_finite()) {
            return std::nullopt;
        }
    }
    return basis;
}

} // namespace dsp_core::gauss16
