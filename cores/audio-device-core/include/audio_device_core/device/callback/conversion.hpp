#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// The device's sample for a rendered value, for each of the ten sample formats. Everything is
// worked out in single precision; a value that is not finite counts as 0, and every value is
// clamped before it becomes an integer (so no conversion is ever out of range).
namespace audio_device_core::device::callback {

namespace detail {

inline float finite_or_zero(float value) noexcept {
    return std::isfinite(value) ? value : 0.0f;
}

inline int8_t to_i8(float value) noexcept {
    return static_cast<int8_t>(std::clamp(finite_or_zero(value) * 128.0f, -128.0f, 127.0f));
}

inline int16_t to_i16(float value) noexcept {
    return static_cast<int16_t>(std::clamp(finite_or_zero(value) * 32768.0f, -32768.0f, 32767.0f));
}

inline int32_t to_i32(float value) noexcept {
    const float scaled = finite_or_zero(value) * 2147483648.0f;
    if (scaled > 2147483520.0f) { // the largest float below 2^31
        return std::numeric_limits<int32_t>::max();
    }
    if (scaled < -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(scaled);
}

inline int64_t to_i64(float value) noexcept {
    const float scaled = finite_or_zero(value) * 9223372036854775808.0f;
    if (scaled > 9223371487098961920.0f) { // the largest float below 2^63
        return std::numeric_limits<int64_t>::max();
    }
    if (scaled < -9223372036854775808.0f) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(scaled);
}

inline float to_f32(float value) noexcept {
    return std::clamp(finite_or_zero(value), -1.0f, 1.0f);
}

} // namespace detail

template <typename Sample> Sample convert_sample(float value) noexcept {
    if constexpr (std::is_same_v<Sample, int8_t>) {
        return detail::to_i8(value);
    } else if constexpr (std::is_same_v<Sample, int16_t>) {
        return detail::to_i16(value);
    } else if constexpr (std::is_same_v<Sample, int32_t>) {
        return detail::to_i32(value);
    } else if constexpr (std::is_same_v<Sample, int64_t>) {
        return detail::to_i64(value);
    } else if constexpr (std::is_same_v<Sample, uint8_t>) {
        return static_cast<uint8_t>(detail::to_i8(value) + 128);
    } else if constexpr (std::is_same_v<Sample, uint16_t>) {
        return static_cast<uint16_t>(static_cast<uint16_t>(detail::to_i16(value)) ^ 0x8000u);
    } else if constexpr (std::is_same_v<Sample, uint32_t>) {
        return static_cast<uint32_t>(detail::to_i32(value)) + 2147483648u;
    } else if constexpr (std::is_same_v<Sample, uint64_t>) {
        return static_cast<uint64_t>(detail::to_i64(value)) ^ (uint64_t{1} << 63);
    } else if constexpr (std::is_same_v<Sample, float>) {
        return detail::to_f32(value);
    } else {
        static_assert(std::is_same_v<Sample, double>, "one of the ten device sample types");
        return static_cast<double>(detail::to_f32(value));
    }
}

// The value of silence: 0, or the middle of an unsigned range.
template <typename Sample> constexpr Sample silence_sample() noexcept {
    if constexpr (std::is_unsigned_v<Sample>) {
        return static_cast<Sample>(Sample{1} << (sizeof(Sample) * 8 - 1));
    } else {
        return Sample{0};
    }
}

} // namespace audio_device_core::device::callback
