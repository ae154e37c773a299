/*
 * Connects a sync-capable oscillator with four wave outputs to the node's numbered values and
 * ports. For each render call the controls turn inputs and values into a frame, the oscillator
 * renders from it, and the scaled waves and a sync report are written out. Phase and wave state
 * persist between calls until a restart.
 */
#include "synth_core/modular/nodes/adapters/multi_wave/multi_wave_oscillator_node.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::nodes {

MultiWaveOscillatorNode
MultiWaveOscillatorNode::create(float sample_rate, patch::SyncFilter filter,
                                std::span<const float> values,
                                std::span<const std::vector<InputConnection>> inputs) noexcept {
    base_core::check(values.size() >= 11, "multi-wave oscillator needs eleven values");
    MultiWaveOscillatorNode node;
    node.oscillator = sync::MultiWaveOscillator::create(
        filter == patch::SyncFilter::Cubic,
        sync::SyncPhaseState::create(sample_rate, values[10], values[5]));
    node.controls = SyncNodeControls::create(inputs);
    return node;
}

void MultiWaveOscillatorNode::restart(std::span<const float> values) noexcept {
    base_core::check(values.size() >= 11, "multi-wave oscillator needs eleven values");
    oscillator.phase.restart(values[10], values[5]);
    // The waves hold state of their own, so resetting the phase alone would let the old note carry
    // over.
    for (sync::SyncWaveState& wave : oscillator.waves) {
        wave.reset();
    }
}

void MultiWaveOscillatorNode::start_note(std::span<const float> values) noexcept {
    restart(values);
    // Leaves a mark for the controls in addition to the restart already done here.
    controls.note_started = true;
}

void MultiWaveOscillatorNode::render(std::span<const float> inputs, std::span<const float> values,
                                     std::span<float> outputs) noexcept {
    base_core::check(outputs.size() >= 11, "multi-wave oscillator needs eleven outputs");
    const SyncNodeControls::Frame frame = controls.read(inputs, values);
    // Must come before rendering so that this frame already starts from the restarted phase.
    if (frame.restart) {
        restart(values);
    }
    const sync::MultiWaveValues result = sync::MultiWaveOscillator::render_block(
        oscillator, {frame.pulse_width, frame.read_phase, frame.controls},
        {frame.source, frame.event_time, frame.second_frequency, frame.main_frequency});
    const double level = values[3];
    for (std::size_t i = 0; i < 4; ++i) {
        outputs[i] = static_cast<float>(level * result.shaped[i]);
    }
    // The report fills the outputs from 4 on and is not scaled by the level.
    write_sync_report(result.step, outputs.subspan(4));
}

} // namespace synth_core::modular::nodes
