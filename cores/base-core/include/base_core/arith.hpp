#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

// Small arithmetic helpers with fixed overflow and rounding rules.
namespace base_core {

inline uint32_t saturating_add(uint32_t a, uint32_t b) noexcept {
    uint32_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint32_t>::max() : sum;
}

inline uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

inline uint64_t saturating_mul(uint64_t a, uint64_t b) noexcept {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// The value when it is finite, otherwise the fallback: how run-time parameters replace
// NaN and infinities before they are clamped.
template <typename T> T finite_or(T value, T fallback) noexcept {
    return std::isfinite(value) ? value : fallback;
}

// The value clamped into [low, high] by comparisons only: a NaN value passes through.
template <typename T> constexpr T within(T value, T low, T high) noexcept {
    return value < low ? low : (value > high ? high : value);
}

// The value clamped into [low, high] when it is finite, otherwise the fallback.
template <typename T> T limited(T value, T fallback, T low, T high) noexcept {
    return std::isfinite(value) ? within(value, low, high) : fallback;
}

// Whether two floating-point values have the same bits (NaNs and signed zeros told apart).
template <std::floating_point T>
    requires(sizeof(T) == 4 || sizeof(T) == 8)
constexpr bool same_bits(T a, T b) noexcept {
    if constexpr (sizeof(T) == 4) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    } else {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    }
}

// Rounds half away from zero, then converts to the target range: values beyond it
// become its nearest end, and NaN becomes 0.
int64_t round_to_i64(double value) noexcept;
uint64_t round_to_u64(double value) noexcept;
uint32_t round_to_u32(double value) noexcept;
int32_t round_to_i32(double value) noexcept;

} // namespace base_core
