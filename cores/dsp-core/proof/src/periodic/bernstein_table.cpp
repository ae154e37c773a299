/*
 * Expands one degree-7 Bernstein basis polynomial about an unknown point t of the cell [a, b], as
 * enclosed coefficients of the offset x. The basis is the binomial times i factors (t + x) and 7 -
 * i factors (1 - t - x), multiplied in one at a time by truncated_product. Seven linear factors
 * reach degree 7, so eight coefficients hold the whole product.
 */
#include "dsp_core/proof/periodic/bernstein_table.hpp"

#include "dsp_core/proof/gauss16/gauss16.hpp"

#include <cmath>

namespace dsp_core::periodic {

namespace {

using enclosure::round_down;
using enclosure::round_up;

Polynomial8 zero_polynomial() noexcept {
    Polynomial8 p;
    p.fill({0.0, 0.0});
    return p;
}

} // namespace

Polynomial8 truncated_product(const Polynomial8& a, const Polynomial8& b) noexcept {
    Polynomial8 out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        Enclosure sum{0.0, 0.0};
        for (std::size_t j = 0; j <= i; ++j) {
            sum = Enclosure::add_zero_exact(sum, Enclosure::mul_zero_exact(a[j], b[i - j]));
        }
        out[i] = sum;
    }
    return out;
}

std::optional<Polynomial8> bernstein7_basis_table(uint64_t i, double a, double b) noexcept {
    if (i >= 8 || !std::isfinite(a) || !std::isfinite(b) || b > 1.0 || a < 0.0) {
        return std::nullopt;
    }
    Polynomial8 t_factor = zero_polynomial();
    t_factor[0] = {a, b};
    t_factor[1] = {1.0, 1.0};
    Polynomial8 s_factor = zero_polynomial();
    const double one_minus_a = 1.0 - a;
    const double one_minus_b = 1.0 - b;
    // For a = 0.25 and b = 0.5 the constant term is [0.5, 0.75] rounded outward; ends in the wrong
    // order give the whole line instead.
    s_factor[0] = one_minus_a < one_minus_b
                      ? Enclosure::whole()
                      : Enclosure{round_down(one_minus_b), round_up(one_minus_a)};
    s_factor[1] = {-1.0, -1.0};
    Polynomial8 acc = zero_polynomial();
    acc[0] = Enclosure::point(gauss16::BINOMIALS7[i]);
    for (uint64_t k = 0; k < 7; ++k) {
        acc = truncated_product(acc, k < i ? t_factor : s_factor);
    }
    return acc;
}

} // namespace dsp_core::periodic
