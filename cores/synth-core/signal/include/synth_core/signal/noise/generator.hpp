#pragma once

#include "synth_core/signal/noise/shelves/shelves.hpp"

#include <array>
#include <cstdint>

namespace synth_core::noise {

// Seeded white noise (xoshiro256++ lanes filled by splitmix64) with its shaping cascade.
struct NoiseGenerator {
    std::array<uint64_t, 4> lanes{};
    NoiseShelves shelves;

    // A generator whose lanes come from the seed; the cascade is taken as it is.
    static NoiseGenerator create(NoiseShelves shelves, uint64_t seed) noexcept;

    // New lanes from the seed, and every section state of the cascade zeroed.
    void reseed(uint64_t seed) noexcept;

    // One xoshiro256++ step: the next 64-bit result.
    uint64_t next() noexcept;
    // One white sample: f32(result >> 40) x 2^-23 - 1, in [-1, 1 - 2^-23], exact in binary32.
    float draw_white() noexcept;
};

// The first four outputs of splitmix64 started at the seed.
std::array<uint64_t, 4> splitmix64_lanes(uint64_t seed) noexcept;

} // namespace synth_core::noise
