#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace synth_core::scene {

// The little-endian bytes of an unsigned integer.
template <typename T> std::array<uint8_t, sizeof(T)> little_endian(T value) noexcept {
    std::array<uint8_t, sizeof(T)> bytes{};
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

} // namespace synth_core::scene
