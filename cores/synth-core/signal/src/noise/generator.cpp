/*
 * Produces seeded white noise with xoshiro256++, its four state words filled by SplitMix64.
 */
#include "synth_core/signal/noise/generator.hpp"

#include <bit>

namespace synth_core::noise {

std::array<uint64_t, 4> splitmix64_lanes(uint64_t seed) noexcept {
    constexpr uint64_t GAMMA = 0x9E3779B97F4A7C15ull;
    std::array<uint64_t, 4> lanes{};
    for (uint64_t k = 0; k < 4; ++k) {
        // The four starting values differ and the mixing is one-to-one, so at most one lane can be
        // zero and the state never gets stuck at all zeros.
        uint64_t z = seed + (k + 1) * GAMMA;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        lanes[k] = z ^ (z >> 31);
    }
    return lanes;
}

NoiseGenerator NoiseGenerator::create(NoiseShelves shelves, uint64_t seed) noexcept {
    return NoiseGenerator{splitmix64_lanes(seed), shelves};
}

void NoiseGenerator::reseed(uint64_t seed) noexcept {
    lanes = splitmix64_lanes(seed);
    shelves.clear_states();
}

uint64_t NoiseGenerator::next() noexcept {
    auto& s = lanes;
    const uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

float NoiseGenerator::draw_white() noexcept {
    // The top 24 bits fit a float exactly, giving values from -1 up to 1 - 2^-23.
    return static_cast<float>(next() >> 40) * 0x1p-23f - 1.0f;
}

} // namespace synth_core::noise
