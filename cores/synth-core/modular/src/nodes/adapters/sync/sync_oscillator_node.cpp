/*
 * Adapts flat input and control-value slots to a two-phase sync oscillator and writes its audio
 * and event report to the outputs. For one sample, SyncNodeControls::read turns the slots into a
 * Frame, a requested restart is applied, SyncPhaseLaw::step advances the phases, and
 * SyncOscillator::render_frame produces the sound from that step. That order matters, because the
 * step must start from restarted phases and the wave state consumes the step's result. Trigger
 * latches, frequency caches and the note flag persist between samples in the controls.
 */
#include "synth_core/modular/nodes/adapters/sync/sync_oscillator_node.hpp"

#include "base_core/check.hpp"

#include "base_core/numbers.hpp"
#include <array>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

using base_core::TWO_PI;

// Edge detection of a trigger input: a non-finite value clears the latch; a value of 0.5 or
// more with the latch clear sets it and fires.
bool rising(bool& latch, float value) noexcept {
    if (!std::isfinite(value) || value < 0.5f) {
        latch = false;
        return false;
    }
    const bool fired = !latch;
    latch = true;
    return fired;
}

// Truncates the control to a mode from 0 to 3, so 2.7 gives 2. NaN and out-of-range values are
// handled first, because converting them directly to uint8_t would be undefined.
uint8_t sync_mode_of(float value) noexcept {
    if (std::isnan(value) || value < 1.0f) {
        return 0;
    }
    return value >= 3.0f ? 3 : static_cast<uint8_t>(value);
}

} // namespace

SyncNodeControls
SyncNodeControls::create(std::span<const std::vector<InputConnection>> inputs) noexcept {
    base_core::check(inputs.size() >= 9, "sync node needs its input connections");
    SyncNodeControls controls;
    // Whether input 8 has a connection is settled here once; read then picks the sync source from
    // this flag, not from the signal's value.
    controls.external_sync = !inputs[8].empty();
    return controls;
}

// Decodes one sample's controls and also advances the edge latches, so it must run exactly once
// per sample; a second call would miss an edge that the first one consumed.
SyncNodeControls::Frame SyncNodeControls::read(std::span<const float> inputs,
                                               std::span<const float> values) noexcept {
    base_core::check(inputs.size() >= 12 && values.size() >= 15,
                     "sync node needs twelve inputs and fifteen values");
    Frame frame;
    bool trigger = false;
    if (external_sync) {
        trigger = rising(trigger_high, inputs[8]);
    } else {
        // Keeps the latch clear while the input is unconnected.
        trigger_high = false;
    }
    uint8_t mode = 0;
    // The mode stays 0 on a restart sample and on the first sample after start_note. If both
    // coincide, the restart branch wins and note_started survives, so the following sample also
    // uses mode 0 unless another restart fires.
    if (rising(restart_high, inputs[11])) {
        frame.restart = true;
    } else if (note_started) {
        note_started = false;
    } else {
        mode = sync_mode_of(values[11]);
    }

    frame.main_frequency = tuning::resolve_frequency(main_cache, inputs.first(3), values.first(3));
    // Both oscillators share inputs[0], but the second has its own modulation inputs, values and
    // cache, so the two frequencies don't evict each other's cached result.
    const std::array<float, 3> second_inputs{inputs[0], inputs[4], inputs[5]};
    frame.second_frequency =
        tuning::resolve_frequency(second_cache, second_inputs, values.subspan(7, 3));

    const auto wide = [](float value) { return static_cast<double>(value); };
    frame.pulse_width = wide(inputs[3]) + wide(values[4]);
    // Dividing by TWO_PI converts radians to turns: a product of pi becomes 0.5.
    frame.read_phase = wide(values[14]) * wide(inputs[10]) / TWO_PI;
    frame.controls = {wide(inputs[6]) + wide(values[12]), wide(inputs[7]) + wide(values[13]), mode};
    if (external_sync) {
        frame.source = trigger ? sync::SyncSource::ExternalEvent : sync::SyncSource::None;
        frame.event_time = wide(inputs[9]);
    } else {
        frame.source = sync::SyncSource::LeaderWrap;
    }
    return frame;
}

void write_sync_report(const sync::SyncStep& step, std::span<float> outputs) noexcept {
    base_core::check(outputs.size() >= 7, "sync report outputs");
    // When the event falls at the very start of the sample, the follower's fraction is reported as
    // it stands after the action, not before it.
    const bool event_at_start = step.split && step.split_time == 0.0;
    outputs[0] = static_cast<float>(step.leader_start_fraction);
    outputs[1] = static_cast<float>(event_at_start ? step.fraction_after_action
                                                   : step.follower_start_fraction);
    outputs[2] = step.leader_wrapped ? 1.0f : 0.0f;
    // A time of 0 also stands for no event, so readers must look at the flag in the preceding
    // output first.
    outputs[3] = step.leader_wrapped ? static_cast<float>(step.leader_wrap_time) : 0.0f;
    outputs[4] = step.split ? 1.0f : 0.0f;
    outputs[5] = step.split ? static_cast<float>(step.split_time) : 0.0f;
    outputs[6] = static_cast<float>(step.direction_after);
}

SyncOscillatorNode
SyncOscillatorNode::create(float sample_rate, patch::Waveform waveform, patch::SyncFilter filter,
                           std::span<const float> values,
                           std::span<const std::vector<InputConnection>> inputs) noexcept {
    base_core::check(values.size() >= 11, "sync oscillator needs eleven values");
    SyncOscillatorNode node;
    node.phase = sync::SyncPhaseState::create(sample_rate, values[5], values[10]);
    node.wave = sync::SyncWaveState::create(filter == patch::SyncFilter::Cubic
                                                ? sync::SyncFilterKind::Cubic
                                                : sync::SyncFilterKind::Triangle,
                                            waveform);
    node.controls = SyncNodeControls::create(inputs);
    return node;
}

// Resets phases and wave state but leaves the controls alone, so a trigger that is still held high
// does not fire again.
void SyncOscillatorNode::restart(std::span<const float> values) noexcept {
    base_core::check(values.size() >= 11, "sync oscillator needs eleven values");
    phase.restart(values[5], values[10]);
    wave.reset();
}

void SyncOscillatorNode::start_note(std::span<const float> values) noexcept {
    restart(values);
    controls.note_started = true;
}

void SyncOscillatorNode::render(std::span<const float> inputs, std::span<const float> values,
                                std::span<float> outputs) noexcept {
    base_core::check(outputs.size() >= 9, "sync oscillator needs nine outputs");
    const SyncNodeControls::Frame frame = controls.read(inputs, values);
    if (frame.restart) {
        restart(values);
    }
    const sync::SyncStep step = sync::SyncPhaseLaw::step(
        phase, frame.controls,
        {frame.source, frame.event_time, frame.main_frequency, frame.second_frequency});
    const sync::SyncRenderOutput output = sync::SyncOscillator::render_frame(
        wave, {frame.pulse_width, frame.read_phase}, step.frame());
    // Only the filtered signal is scaled by values[3]; the naive one goes out at its raw level,
    // and the seven report values follow from output 2.
    outputs[0] = static_cast<float>(static_cast<double>(values[3]) * output.filtered);
    outputs[1] = static_cast<float>(output.naive);
    write_sync_report(step, outputs.subspan(2));
}

} // namespace synth_core::modular::nodes
