#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <span>

// Truncated products of enclosure coefficient lists and the projection of a 24-coefficient
// series onto a panel's moment basis, with the exact-zero rule: zero terms are skipped, a sum
// with [0, 0] is the other operand.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

inline constexpr std::size_t BASIS_ROWS = 8;
inline constexpr std::size_t BASIS_COLUMNS = 24;

// Row r, column j: the integral over the panel of B_r(s) u(s)^j ds.
using MomentBasisTable = std::array<std::array<Enclosure, BASIS_COLUMNS>, BASIS_ROWS>;
using Series24 = std::array<Enclosure, 24>;

namespace convolution {

// out[n] = sum of a[i] x b[k] over i + k = n, for n < 25 (or 24), added in order of i.
std::array<Enclosure, 25> product25(std::span<const Enclosure> a,
                                    std::span<const Enclosure> b) noexcept;
Series24 product24(std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept;
// product24 through the packed multiply-accumulate when `vector` is set; the same bits.
Series24 accumulate24(bool vector, std::span<const Enclosure> a,
                      std::span<const Enclosure> b) noexcept;
// out[r] = sum over i < 24 of v[i] x table[r][i], in order of i.
std::array<Enclosure, BASIS_ROWS> project(bool vector, const Series24& v,
                                          const MomentBasisTable& table) noexcept;

} // namespace convolution

} // namespace synth_core::phase_reconstruction
