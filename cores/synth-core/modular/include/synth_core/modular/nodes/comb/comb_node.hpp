#pragma once

#include "synth_core/modular/nodes/laws/comb.hpp"
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The comb resonator node: a tuned feedback delay line with a one-pole damping filter in its
// loop, excited by its input. Its history ring is sized once from the node's comb layout and
// never resized; a clear empties it logically. Every intermediate value that is not finite
// becomes 0, so nothing non-finite reaches the history. Nothing per frame allocates.
namespace synth_core::modular::nodes {

// Slots: 0 fundamental ratio, 1 transpose (semitones), 2 fine tune (cents), 3 signed loop
// feedback (feedback mode) or decay target (ms, decay modes), 4 damping, 5 excitation gain,
// 6 output gain, 7 mix, 8 clear on note. Inputs: 0 excitation, 1 base frequency (Hz), 2 pitch
// offset (semitones), 3 frequency offset (Hz), 4 feedback offset, 5 damping offset, 6 decay
// target offset (ms), 7 mix offset, 8 clear trigger. Outputs (10): 0 output, 1 resonator,
// 2 scaled excitation, 3 loop value written, 4 damped loop value, 5 feedback term, 6 feedback
// coefficient, 7 delay length (samples), 8 clear trigger state, 9 resonator frequency (Hz).
struct CombNode {
    static constexpr std::size_t OUTPUTS = 10;

    // The prepared layout's values the node keeps.
    struct Layout {
        double sample_rate = 48000.0;
        uint64_t capacity = 0; // samples
        uint64_t bytes = 0;
        double minimum_frequency = 20.0;

        bool operator==(const Layout&) const = default;
    };

    float cached_semitones = 0.0f;
    float cached_factor = 1.0f; // 2^(semitones / 12)
    Layout layout;
    std::vector<double> history;
    uint64_t write = 0;
    uint64_t filled = 0;  // samples written since the last clear, at most the capacity
    CombSettings clamped; // with the clamped mix
    double memory = 0.0;  // the damping filter's
    CombCoefficients coefficients;
    patch::CombMode mode = patch::CombMode::Feedback;
    bool clear_high = false;

    // Default settings clamped for the layout, their coefficients, a zeroed history of the
    // layout's capacity.
    static CombNode create(const CombLayout& layout, patch::CombMode mode);

    // At least 8 inputs and 8 slots read.
    void update_parameters(std::span<const float> inputs,
                           std::span<const float> parameters) noexcept;
    // At least 9 inputs, 8 slots and exactly 10 outputs.
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<float> outputs) noexcept;
    // Empties the history logically (write position, fill count and damping memory to 0).
    void clear() noexcept;
    // The twin voice's state into this one; the histories must have one length.
    void copy_checkpoint_from(const CombNode& other) noexcept;

    bool operator==(const CombNode&) const = default;
};

} // namespace synth_core::modular::nodes
