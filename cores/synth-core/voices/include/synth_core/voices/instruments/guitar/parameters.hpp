#pragma once

#include <cstdint>

// The guitar's parameter payload, shared by the guitar synth and the guitar string.
namespace synth_core::instruments::guitar {

inline constexpr uint32_t GUITAR_DEFAULT_SEED = 1730458497u;

struct GuitarParameters {
    float decay_seconds = 4.2f;   // 0.05..=20
    float damping = 0.3f;         // 0..=1; the loop coefficient is 0.6 x this
    float brightness = 0.72f;     // 0..=1
    float pluck_position = 0.18f; // 0.02..=0.48
    float attack_ms = 0.6f;       // 0.1..=8
    float release_ms = 110.0f;    // 20..=500
    float body_mix = 0.65f;       // 0..=1
    float body_size = 1.0f;       // 0.7..=1.4; divides the resonance frequencies
    float pan = 0.0f;             // -1..=1
    float gain = 0.75f;           // 0..=4
    uint32_t seed = 0;            // 0 becomes GUITAR_DEFAULT_SEED

    // Non-finite values take their defaults, then every value its range; a seed of 0 the
    // default seed.
    static GuitarParameters sanitize(const GuitarParameters& raw) noexcept;

    bool operator==(const GuitarParameters&) const = default;
};

static_assert(sizeof(GuitarParameters) == 44, "ten floats and a seed");

// A voice's or string's loop seed: ((number + 1) x 0x9E3779B9) XOR seed, wrapping.
constexpr uint32_t string_seed(uint32_t number, uint32_t seed) noexcept {
    return (number + 1u) * 0x9E3779B9u ^ (seed == 0 ? GUITAR_DEFAULT_SEED : seed);
}

} // namespace synth_core::instruments::guitar
