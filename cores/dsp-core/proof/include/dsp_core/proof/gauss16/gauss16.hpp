#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>

// Rigorous enclosures of the 16-point Gauss-Legendre rule mapped onto [a, b] within [0, 1],
// and of the degree-7 Bernstein basis over a range of its parameter.
namespace dsp_core::gauss16 {

using enclosure::Enclosure;

struct NodeWeight {
    Enclosure node;
    Enclosure weight;

    bool operator==(const NodeWeight&) const = default;
};

using Bernstein7 = std::array<Enclosure, 8>;

inline constexpr std::array<double, 8> BINOMIALS7{1, 7, 21, 35, 35, 21, 7, 1};

// The index-th node and weight on [a, b]; none unless index <= 15 and 0 <= a < b <= 1.
std::optional<NodeWeight> node_on_interval(uint32_t index, double a, double b) noexcept;

// B_k(t) = C(7, k) t^k (1 - t)^(7 - k), k = 0..7, enclosed for every t in [a, b]; none unless
// a and b are finite with a >= 0 and b <= 1 (callers pass a <= b).
std::optional<Bernstein7> bernstein7_basis(double a, double b) noexcept;

// One basis value from the powers of t and of 1 - t.
Enclosure bernstein7_term(const std::array<double, 8>& binomials,
                          const std::array<Enclosure, 8>& t_powers,
                          const std::array<Enclosure, 8>& s_powers, uint32_t k) noexcept;

} // namespace dsp_core::gauss16
