#pragma once

#include "synth_core/modular/sync/laws/filter.hpp"
#include "synth_core/modular/sync/laws/phase_law.hpp"

#include <array>

// The multi-wave oscillator: one synchronised follower rendered as sine, saw, pulse and
// triangle at once, each through the synchronised oscillator's output filter (the cubic
// filter for the filtered law, the triangle filter for the plain one), beside the naive
// waveforms at the sample start.
namespace synth_core::sync {

struct MultiWaveInputs {
    double pulse_width = 0.5;
    double read_phase = 0.0; // cycles
    SyncControls controls;
};

struct MultiWaveValues {
    SyncStep step;
    std::array<double, 4> shaped{}; // sine, saw, pulse, triangle
    std::array<double, 4> naive{};
};

struct MultiWaveOscillator {
    SyncPhaseState phase;
    std::array<SyncWaveState, 4> waves; // sine, saw, pulse, triangle; one filter law for all

    // `filtered` picks the cubic filter, else the plain (triangle) one.
    static MultiWaveOscillator create(bool filtered, const SyncPhaseState& phase) noexcept;

    // One sample: steps the phase law, then every waveform renders this sample's motion.
    static MultiWaveValues render_block(MultiWaveOscillator& state, const MultiWaveInputs& inputs,
                                        const SyncDrive& drive) noexcept;

    // Checkpoint copy from a twin of the same filter law; another law ends the program with
    // "checkpoint construction law".
    void copy_state_from(const MultiWaveOscillator& other) noexcept;

    bool operator==(const MultiWaveOscillator&) const = default;
};

} // namespace synth_core::sync
