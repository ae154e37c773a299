#pragma once

#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The unison node: up to 16 detuned band-limited oscillators of one waveform, spread across
// the stereo field, each also on an output of its own. Every power of two, power and square
// root is cached against the bits of its argument, so steady controls cost comparisons only.
namespace synth_core::modular::nodes {

inline constexpr std::size_t UNISON_MAX_OSCILLATORS = 16;
inline constexpr std::size_t UNISON_NODE_SLOTS = 11;
inline constexpr std::size_t UNISON_GROUP_SLOTS = 6;

// The node-wide controls, clamped.
struct UnisonGlobals {
    float detune = 15.0f;
    float spread = 0.6f;
    float normalisation = 1.0f;
    float level = 1.0f;
    float pulse_width = 0.5f;
    float phase = 0.0f;
    float phase_spread = 0.0f;
};

// One oscillator's controls (ratio, fine, level, pan, phase, pulse-width offset).
struct UnisonVoiceControls {
    float ratio = 1.0f;
    float fine = 0.0f;
    float level = 1.0f;
    float pan = 0.0f;
    float phase = 0.0f;
    float pulse_width = 0.0f;
};

struct UnisonFrame {
    std::array<float, UNISON_MAX_OSCILLATORS> voices{};
    float left = 0.0f;
    float right = 0.0f;
};

struct UnisonNode {
    std::vector<UnisonVoice> voices; // the oscillator records, n of them
    uint32_t count = 1;
    float ceiling = 0.45f * 48000.0f;
    uint32_t normalisation_bits = 0x7FC00000u; // NaN: no exponent cached yet
    double normalisation_gain = 1.0;
    tuning::TuningCache cache;

    // n oscillators (1..=16) of `waveform` at `sample_rate` from the node's values.
    static UnisonNode create(uint32_t count, uint8_t waveform, float sample_rate,
                             std::span<const float> values);

    // Slots 3, 4, 5, 7, 8, 9, 10 (at least 11 values).
    static UnisonGlobals global_parameters(std::span<const float> values) noexcept;
    // The per-oscillator groups after slot 11; missing groups keep (1, 0, 1, 0, 0, 0).
    static std::array<UnisonVoiceControls, UNISON_MAX_OSCILLATORS>
    voice_parameters(std::span<const float> values) noexcept;

    // One frame: at least 6 inputs and 11 values, exactly n + 2 outputs.
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;
};

// Restart phases of the oscillators from the node's phase, phase span and per-oscillator
// offsets: u + t + s_k x m / 2 reduced to [0, 1), the triangle integrator set to match.
void set_unison_phase(UnisonVoice& voice, float t, float m, float u) noexcept;

} // namespace synth_core::modular::nodes
