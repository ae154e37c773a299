#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace dsp_core::periodic {

using enclosure::Enclosure;

// Polynomials in a local variable s, index = power of s, truncated to degree 8.
using Polynomial8 = std::array<Enclosure, 9>;

// The coefficients of B_i(t + s) = C(7, i) (t + s)^i (1 - t - s)^(7 - i) in powers of s, for
// every t in [a, b]: coefficient k encloses B_i^(k)(t) / k!, coefficient 8 is exactly
// [0, 0]. None when i >= 8, a or b is not finite, a < 0 or b > 1.
std::optional<Polynomial8> bernstein7_basis_table(uint64_t i, double a, double b) noexcept;

// The product of two polynomials truncated to degree 8 (zero-exact).
Polynomial8 truncated_product(const Polynomial8& a, const Polynomial8& b) noexcept;

} // namespace dsp_core::periodic
