#pragma once

#include "synth_core/signal/noise/generator.hpp"

#include <cstdint>
#include <span>

// The shaped noise nodes (colored and physical): seeded white noise through the spectral
// shaping cascade, reseeded from the node's seed on each rising trigger.
namespace synth_core::modular::nodes {

// The shaping values of one frame: slope + input 1, and the three frequencies each moved by
// its input's semitones (clamped to +-192; a NaN offset gives NaN), powers in binary32.
struct NoiseShaping {
    float slope = 0.0f;
    float range_start = 0.0f;
    float range_end = 0.0f;
    float unity_frequency = 0.0f;

    // At least 5 parameters and 5 inputs.
    static NoiseShaping from(std::span<const float> parameters,
                             std::span<const float> inputs) noexcept;
    noise::NoiseShelfParameters shelf() const noexcept;
};

struct ShapedNoise {
    noise::NoiseGenerator generator;
    uint32_t seed = 1;         // the node seed
    bool trigger_high = false; // input 0 was at least 0.5 at the previous frame
};

struct NoiseNode {
    // `physical` picks the physical spectrum law, else the colored one; at least 6
    // parameters (slot 5 the note-start seed).
    static ShapedNoise create(float sample_rate, uint8_t sections, uint32_t seed,
                              std::span<const float> parameters, bool physical) noexcept;
    // One frame: at least 6 inputs, 8 parameters and 3 outputs (shaped and scaled, shaped,
    // white).
    static void render(ShapedNoise& state, std::span<const float> inputs,
                       std::span<const float> parameters, std::span<float> outputs) noexcept;
    // The generator's seed word: the node seed in the high half, the note-start seed
    // saturated to u32 (NaN and negatives 0) in the low half.
    static uint64_t seed_word(uint32_t seed, float note_start_seed) noexcept;
};

} // namespace synth_core::modular::nodes
