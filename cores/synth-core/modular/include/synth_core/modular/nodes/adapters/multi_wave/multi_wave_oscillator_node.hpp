#pragma once

#include "synth_core/modular/nodes/adapters/sync/sync_oscillator_node.hpp"
#include "synth_core/modular/sync/laws/multi_wave.hpp"

#include <span>
#include <vector>

// The multi-wave oscillator node: the follower (tuned by slots 0-2) as sine, saw, pulse and
// triangle at once, synchronised to a sync clock tuned by slots 7-9.
namespace synth_core::modular::nodes {

struct MultiWaveOscillatorNode {
    sync::MultiWaveOscillator oscillator;
    SyncNodeControls controls;

    // At least 11 values and 9 input-connection lists; the cubic filter is the filtered law.
    static MultiWaveOscillatorNode
    create(float sample_rate, patch::SyncFilter filter, std::span<const float> values,
           std::span<const std::vector<InputConnection>> inputs) noexcept;
    // The sync clock back to slot 10's phase, the follower to slot 5's, running forwards, the
    // filter histories cleared.
    void restart(std::span<const float> values) noexcept;
    // The voice's note start or reset: restart, and keep sync off for the next frame.
    void start_note(std::span<const float> values) noexcept;
    // One frame: at least 12 inputs, 15 values and 11 outputs.
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;

    bool operator==(const MultiWaveOscillatorNode&) const = default;
};

} // namespace synth_core::modular::nodes
