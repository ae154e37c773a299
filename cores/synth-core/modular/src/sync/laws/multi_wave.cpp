/*
 * Runs four waveforms from one shared phase, so that each block steps the phase once and renders
 * every waveform from the same frame.
 */
#include "synth_core/modular/sync/laws/multi_wave.hpp"

namespace synth_core::sync {

namespace {

// The order fixes the indices of waves, shaped and naive: 0 is sine, 1 saw, 2 pulse and 3
// triangle.
constexpr std::array<Waveform, 4> WAVEFORMS{Waveform::Sine, Waveform::Saw, Waveform::Pulse,
                                            Waveform::Triangle};

} // namespace

MultiWaveOscillator MultiWaveOscillator::create(bool filtered,
                                                const SyncPhaseState& phase) noexcept {
    MultiWaveOscillator oscillator;
    oscillator.phase = phase;
    const SyncFilterKind kind = filtered ? SyncFilterKind::Cubic : SyncFilterKind::Triangle;
    for (std::size_t i = 0; i < WAVEFORMS.size(); ++i) {
        oscillator.waves[i] = SyncWaveState::create(kind, WAVEFORMS[i]);
    }
    return oscillator;
}

MultiWaveValues MultiWaveOscillator::render_block(MultiWaveOscillator& state,
                                                  const MultiWaveInputs& inputs,
                                                  const SyncDrive& drive) noexcept {
    MultiWaveValues values;
    // The step happens before the loop and only once; stepping per waveform would give each one a
    // different frame.
    values.step = SyncPhaseLaw::step(state.phase, inputs.controls, drive);
    const SyncPhaseFrame frame = values.step.frame();
    const SyncFrameControls controls{inputs.pulse_width, inputs.read_phase};
    for (std::size_t i = 0; i < state.waves.size(); ++i) {
        const SyncRenderOutput output =
            SyncOscillator::render_frame(state.waves[i], controls, frame);
        values.shaped[i] = output.filtered;
        values.naive[i] = output.naive;
    }
    return values;
}

void MultiWaveOscillator::copy_state_from(const MultiWaveOscillator& other) noexcept {
    // Each wave checks that both sides use the same kind of filter, so both oscillators must have
    // been created with the same filtered flag.
    for (std::size_t i = 0; i < waves.size(); ++i) {
        waves[i].copy_state_from(other.waves[i]);
    }
    phase = other.phase;
}

} // namespace synth_core::sync
