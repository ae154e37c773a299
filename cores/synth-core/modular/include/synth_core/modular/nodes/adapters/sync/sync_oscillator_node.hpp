#pragma once

#include "synth_core/modular/nodes/compiled/compiled_node.hpp"
#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/modular/sync/laws/filter.hpp"
#include "synth_core/modular/sync/laws/phase_law.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The synchronised oscillator nodes' side of the sync law: their inputs and control values
// become the law's per-sample controls and drive. The sync oscillator plays one waveform of
// the follower with slots 0-2 tuning the leader; the multi-wave oscillator (its own adapter)
// plays all four with slots 0-2 tuning the follower.
namespace synth_core::modular::nodes {

// What both synchronised nodes keep beside their phases: the two tuning caches and the
// trigger, restart and note-start marks.
struct SyncNodeControls {
    tuning::TuningCache main_cache;   // slots 0-2 over inputs 0..2
    tuning::TuningCache second_cache; // slots 7-9 over inputs 0, 4, 5
    bool external_sync = false;       // input 8 has a connection
    bool trigger_high = false;
    bool restart_high = false;
    bool note_started = false;

    // One frame's law inputs. `restart` is set when the restart gate rose this frame (the
    // caller restarts its phases before stepping).
    struct Frame {
        double main_frequency = 0.0;   // Hz, from slots 0-2
        double second_frequency = 0.0; // Hz, from slots 7-9
        double pulse_width = 0.5;
        double read_phase = 0.0; // cycles
        sync::SyncControls controls;
        sync::SyncSource source = sync::SyncSource::None;
        double event_time = 0.0;
        bool restart = false;
    };

    static SyncNodeControls create(std::span<const std::vector<InputConnection>> inputs) noexcept;
    // At least 12 inputs and 15 values.
    Frame read(std::span<const float> inputs, std::span<const float> values) noexcept;

    bool operator==(const SyncNodeControls&) const = default;
};

struct SyncOscillatorNode {
    sync::SyncPhaseState phase;
    sync::SyncWaveState wave;
    SyncNodeControls controls;

    // At least 11 values and 9 input-connection lists.
    static SyncOscillatorNode create(float sample_rate, patch::Waveform waveform,
                                     patch::SyncFilter filter, std::span<const float> values,
                                     std::span<const std::vector<InputConnection>> inputs) noexcept;
    // Both clocks back to their note-start phases (slot 5 leader, slot 10 follower), running
    // forwards, the filter history cleared.
    void restart(std::span<const float> values) noexcept;
    // The voice's note start or reset: restart, and keep sync off for the next frame.
    void start_note(std::span<const float> values) noexcept;
    // One frame: at least 12 inputs, 15 values and 9 outputs.
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;

    bool operator==(const SyncOscillatorNode&) const = default;
};

// The law's report as the nodes' seven trailing outputs: leader phase, follower phase (or the
// phase an event at the frame start set), leader wrapped and where, sync event and where,
// follower direction.
void write_sync_report(const sync::SyncStep& step, std::span<float> outputs) noexcept;

} // namespace synth_core::modular::nodes
