#pragma once

#include <cmath>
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

// Rounds half away from zero, then converts to the target range: values beyond it
// become its nearest end, and NaN becomes 0.
int64_t round_to_i64(double value) noexcept;
uint64_t round_to_u64(double value) noexcept;
uint32_t round_to_u32(double value) noexcept;
int32_t round_to_i32(double value) noexcept;

} // namespace base_core
