#pragma once

#include "synth_core/modular/nodes/laws/sample_hold_bank.hpp"
#include "synth_core/modular/nodes/laws/sequencing.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace synth_core::instrument {
struct MusicalTransport;
}

// The control nodes' engines: the sequential switch's stage update, the control sequencer's
// step engine and the musical clock's phase, with the per-frame renders of the three nodes.
// Triggers are Schmitt triggers at threshold +- half the hysteresis width; an input that is not
// connected or not finite holds its trigger low without an edge. Nothing here allocates.
namespace synth_core::modular::nodes {

// The result of one switch update.
struct SwitchStep {
    bool gate = false;    // output enabled
    bool changed = false; // the stage differs from the stage at entry
    bool wrapped = false;
    uint8_t stage = 0;

    bool operator==(const SwitchStep&) const = default;
};

struct SequentialSwitch {
    static constexpr uint8_t MAX_STAGES = 16;

    uint8_t heading = 1; // 1 up, 0 down (ping-pong)
    StepDirection direction = StepDirection::Forward;
    uint8_t current = 0;
    uint8_t active = 1;
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    uint8_t active_stages = 1;
    uint8_t reset_stage = 0;
    StepDirection direction_setting = StepDirection::Forward;
    SchmittTrigger clock;
    SchmittTrigger reset;
    bool clock_connected = false;    // input 0
    bool reset_connected = false;    // input 1
    bool position_connected = false; // input 3

    // Threshold within +-16 (0.5 when not finite), hysteresis 0..=32 (0), active stages
    // 1..=16 (0 counts as 1), the reset stage at most active - 1; starts at the reset stage.
    static SequentialSwitch create(const StepSettings& settings, bool clock_connected,
                                   bool reset_connected, bool position_connected) noexcept;
    // The same clamps, applied to the running state (the node re-reads them every frame).
    void refresh(const StepSettings& settings) noexcept;
    void refresh(const StepSettings64& settings) noexcept;
    // The settings again, then at the reset stage heading up in the set direction, with the
    // clock and reset triggers cleared (the connections stay).
    void restart(const StepSettings& settings) noexcept;
    void restart(const StepSettings64& settings) noexcept;

    // One frame: the clock (input 0), reset (input 1) and position (input 3) values, read only
    // where connected, and the gate (input 2 at 0.5 or above).
    SwitchStep update_triggers(float clock_value, float reset_value, float position,
                               bool gate) noexcept;
    SwitchStep update_triggers_binary64(double clock_value, double reset_value, double position,
                                        bool gate) noexcept;

    bool operator==(const SequentialSwitch&) const = default;
};

// Slots 0 active stages, 1 reset stage, 2 direction, 3 threshold, 4 hysteresis, 5 restart,
// 6 output gain, 7 output offset, 8 + i channel i's gain. Inputs 0 clock, 1 reset, 2 gate,
// 3 position, 4 + i channel i. Outputs 0 routed signal, 1 stage, 2 stage changed, 3 wrapped,
// 4 + i channel i active.
struct SequentialSwitchNode {
    SequentialSwitch law;

    // `connected(i)` tells whether input i has a connection.
    template <class Connected>
    static SequentialSwitchNode create(std::span<const float> parameters, Connected connected) {
        return {SequentialSwitch::create(step_settings_from_values(parameters), connected(0),
                                         connected(1), connected(3))};
    }
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<float> outputs) noexcept;

    bool operator==(const SequentialSwitchNode&) const = default;
};

// The switch's outputs on a binary64 lane (outputs 1..=3; the routed signal and the stage's
// one-hot output while the gate is on).
void write_wide_switch_outputs(const SwitchStep& step, std::span<const double> inputs,
                               std::span<const double> parameters, std::span<double> outputs);
void write_wide_switch_outputs(const SwitchStep& step, std::span<const double> inputs,
                               std::span<const float> parameters, std::span<double> outputs);

// One step's record.
struct ControlStep {
    std::array<float, 3> rows{};
    float duration = 1.0f; // multiplier of the base length, latched on entry
    float gate_fraction = 0.5f;
    uint8_t mode = 0; // 0 normal, 1 skip, 2 stop

    bool operator==(const ControlStep&) const = default;
};

// One frame's inputs; each value but the run flag and the rate offset comes with its
// connection flag.
struct ControlSequencerInputs {
    static constexpr std::size_t STEPS = 32;

    float clock = 0.0f;
    bool clock_connected = false;
    float reset = 0.0f;
    bool reset_connected = false;
    bool run = true;
    float select = 0.0f;
    bool select_connected = false;
    float rate_offset = 0.0f; // Hz
    float start = 0.0f;
    bool start_connected = false;
    float stop = 0.0f;
    bool stop_connected = false;
    std::array<float, STEPS> steps{};
    std::array<bool, STEPS> steps_connected{};
};

struct ControlSequencerOutputs {
    std::array<float, 3> rows{};
    double progress = 0.0;
    uint8_t step = 0;
    bool gate = false;
    bool step_changed = false;
    bool wrapped = false;
    bool finished = false;
    bool idle = false;
};

enum class RunState : uint8_t { Running = 0, Paused = 1, AtStop = 2, Finished = 3, Stalled = 4 };

struct ControlSequencer {
    static constexpr std::size_t STEPS = 32;

    // Where the sequencer stands: restored when a move finishes or stalls it.
    struct PositionWord {
        uint8_t heading = 1;
        StepDirection direction = StepDirection::Forward;
        uint8_t current = 0;
        uint8_t active = 1;

        bool operator==(const PositionWord&) const = default;
    };

    double base_length = 48000.0; // the sample rate
    double step_length = 48000.0;
    double position = 0.0;
    double compensation = 0.0;
    // Clamped settings: rate 0..=1000 (4 when not finite), threshold +-16 (0.5), hysteresis
    // 0..=32 (0).
    ControlSequencerSettings settings;
    RunState run_state = RunState::Running;
    uint8_t mode = 0;
    SchmittTrigger clock;
    SchmittTrigger reset;
    SchmittTrigger start_trigger;
    SchmittTrigger stop;
    std::array<SchmittTrigger, STEPS> step_triggers{};
    PositionWord word;
    bool started = false;
    bool gate_run = true;
    bool step_changed = false;
    bool wrapped = false;
    bool finished = false;

    // At `sample_rate` (48000 when not finite, then 8000..=1536000): heading up, the reset
    // step, not started, running.
    static ControlSequencer create(float sample_rate, const ControlSequencerSettings& settings,
                                   std::size_t step_count) noexcept;
    void set_settings(const ControlSequencerSettings& settings) noexcept;

    ControlSequencerOutputs update_steps(std::span<const ControlStep> steps,
                                         const ControlSequencerInputs& inputs) noexcept;
    void advance(std::span<const ControlStep> steps, bool reset_position) noexcept;
    void start(std::span<const ControlStep> steps) noexcept;
    void enter_step(std::span<const ControlStep> steps, bool reset_position, bool wrap_marker,
                    const PositionWord* saved) noexcept;

    bool operator==(const ControlSequencer&) const = default;

private:
    void jump(std::span<const ControlStep> steps, uint8_t index) noexcept;
    void restart(std::span<const ControlStep> steps) noexcept;
    void finish() noexcept;
    // One move by direction during a passage over skip steps; false when once traversal
    // reached its end.
    bool move_over(bool wrap_marker) noexcept;
};

// Slots 0 rate, 1 active steps, 2 reset step, 3 direction, 4 threshold, 5 hysteresis,
// 6 restart, 7 loop mode, 8..=10 row gains, 11..=13 row offsets, then per step s 14 + 6s..19 + 6s
// its three values, duration multiplier, gate fraction and mode. Inputs 0 clock, 1 reset, 2 run,
// 3 step select, 4 rate offset, 5 start, 6 stop, 7 + s jump to step s. Outputs 0..=2 rows,
// 3 step, 4 gate, 5 step changed, 6 wrapped, 7 idle, 8 progress, 9 finished, 10 + s step s
// active.
struct ControlSequencerNode {
    static constexpr std::size_t INPUTS = 7 + ControlSequencer::STEPS;

    ControlSequencer sequencer;
    std::array<ControlStep, ControlSequencer::STEPS> steps{};
    uint8_t configured_steps = 1;
    std::array<bool, INPUTS> connected{};

    // Slots 0 rate, 1 length, 2 initial step, 3 direction, 4 threshold, 5 hysteresis, 7 loop
    // mode (at least 8 values): rate, threshold and hysteresis as they are, length and step
    // truncated to 0..=255, loop at 0.5 or above.
    static ControlSequencerSettings read_parameters(std::span<const float> values) noexcept;

    template <class Connected>
    static ControlSequencerNode create(float sample_rate, uint8_t step_count,
                                       std::span<const float> parameters, Connected connected) {
        ControlSequencerNode node;
        for (std::size_t i = 0; i < INPUTS; ++i) {
            node.connected[i] = connected(i);
        }
        node.configure(sample_rate, step_count, parameters);
        return node;
    }
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<float> outputs) noexcept;
    // Settings and steps read again at the node's rate: at the reset step, heading up, step
    // timers, triggers and glide cleared, the start pending. The connections stay.
    void restart(std::span<const float> parameters) noexcept;

    bool operator==(const ControlSequencerNode&) const = default;

private:
    void configure(float sample_rate, uint8_t step_count,
                   std::span<const float> parameters) noexcept;
    std::size_t read_steps(std::span<const float> parameters) noexcept;
};

// The clock's anchor cache.
struct MusicalClock {
    bool valid = false;
    double quarter = 0.0;
    double anchor = 0.0;
    float ratio = 0.0f;

    // The phase (0 <= phase < 1) at the transport's moment for `ratio` cycles a quarter note
    // (1 when not finite, then 1/64..=64) and `offset` (0 when not finite, then 0..=1).
    double phase_at(const instrument::MusicalTransport& transport, float ratio,
                    float offset) noexcept;

    bool operator==(const MusicalClock&) const = default;
};

// Slots 0 cycles a quarter note, 1 phase offset, 2 duty. Outputs 0 phase, 1 gate, 2 and 3
// sin and cos of a turn of the phase (quadrature nodes only), 4 beats a second, 5 running.
struct MusicalClockNode {
    MusicalClock clock;
    double phase = 0.0;
    bool quadrature = false;

    // A missing transport reads as stopped at its start.
    void render(const instrument::MusicalTransport* transport, std::span<const float> parameters,
                std::span<float> outputs) noexcept;

    bool operator==(const MusicalClockNode&) const = default;
};

} // namespace synth_core::modular::nodes
