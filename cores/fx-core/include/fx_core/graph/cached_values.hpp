#pragma once

#include "base_core/check.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

// Effect states cache the parameter values they last applied as binary32 and apply new ones
// only when the bits differ, so that coefficients are not computed again every frame.
namespace fx_core::graph {

// The first N values converted to binary32; fewer than N values is a broken invariant.
template <size_t N> std::array<float, N> first_as_f32(std::span<const double> values) noexcept {
    base_core::check(values.size() >= N, "an effect state receives every value of its kind");
    std::array<float, N> converted{};
    for (size_t i = 0; i < N; ++i) {
        converted[i] = static_cast<float>(values[i]);
    }
    return converted;
}

// Bit-for-bit equality: a NaN equals the same NaN, and 0 differs from -0.
template <size_t N>
bool same_bits(const std::array<float, N>& a, const std::array<float, N>& b) noexcept {
    return std::memcmp(a.data(), b.data(), sizeof(float) * N) == 0;
}

} // namespace fx_core::graph
