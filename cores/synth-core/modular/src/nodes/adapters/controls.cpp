/*
 * Implements three control modules, each split into a state object holding the law and a node that
 * maps numbered inputs, parameters and outputs onto it: a switch that routes one of several
 * inputs, a step sequencer, and a phase clock locked to a musical transport. A node's render call
 * handles one frame: it passes the current parameters to the law, computes the result and writes
 * the outputs. Changes to a setting therefore act in the frame they arrive, while stage, heading,
 * trigger and timing state carry over between calls. Some outputs are written only under a
 * condition; otherwise they keep whatever the caller's buffer held.
 */
#include "synth_core/modular/nodes/adapters/controls.hpp"

#include "synth_core/modular/nodes/laws/function_generator.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace synth_core::modular::nodes {

namespace {

using base_core::limited;

// A position value rounded half away from zero into 0..=last (0 when not finite).
template <class Value> uint8_t index_of(Value value, uint8_t last) noexcept {
    if (!std::isfinite(value)) {
        return 0;
    }
    const Value rounded = std::round(value);
    // Settles zero and negative values before the cast, since converting a negative floating value
    // to uint8_t is undefined. With last = 7, -0.4 gives 0, 2.5 gives 3 and 9.2 gives 7.
    if (!(rounded > 0)) {
        return 0;
    }
    // The comparison is made in the floating type, so a value such as 300 is capped before it
    // could overflow the byte.
    return rounded >= static_cast<Value>(last) ? last : static_cast<uint8_t>(rounded);
}

float clamped_threshold(double value) noexcept {
    return static_cast<float>(limited(value, 0.5, -16.0, 16.0));
}
float clamped_hysteresis(double value) noexcept {
    return static_cast<float>(limited(value, 0.0, 0.0, 32.0));
}

} // namespace

// ---- Sequential switch ----

namespace {

// Leaves the current stage, heading and trigger state alone, which lets refresh run it every frame
// without disturbing the sequence.
template <class Settings>
void apply_switch_settings(SequentialSwitch& s, const Settings& settings) {
    s.threshold = clamped_threshold(static_cast<double>(settings.threshold));
    s.hysteresis = clamped_hysteresis(static_cast<double>(settings.hysteresis));
    const uint8_t count = settings.active_count;
    // At least one stage stays active, so active_stages - 1 below cannot go negative. A count of 4
    // with a reset index of 9 gives reset stage 3.
    s.active_stages = count < 1 ? 1 : std::min(count, SequentialSwitch::MAX_STAGES);
    s.reset_stage = std::min<uint8_t>(settings.reset_index, s.active_stages - 1);
    s.direction_setting = settings.direction;
}

template <class Settings> void restart_switch(SequentialSwitch& s, const Settings& settings) {
    // Settings go first because the active count, direction and current stage below are copied
    // from the values they have just limited.
    apply_switch_settings(s, settings);
    s.active = s.active_stages;
    s.direction = s.direction_setting;
    s.current = s.reset_stage;
    s.heading = 1;
    s.clock = {};
    s.reset = {};
}

// Advances the switch by one frame for both float and double signals. A reset edge outranks
// everything and works even with the gate off; then a low gate holds the stage, a connected
// position picks the stage directly, and only without one does a clock edge move it.
template <class Value>
SwitchStep switch_update(SequentialSwitch& s, Value clock_value, Value reset_value, Value position,
                         bool gate) noexcept {
    // Taken before the modulo, so a stage forced to move by a smaller active count is reported as
    // changed. Stage 5 with 4 active stages becomes stage 1.
    const uint8_t entry = s.current;
    s.active = std::max<uint8_t>(s.active_stages, 1);
    s.current = static_cast<uint8_t>(s.current % s.active);
    s.direction = s.direction_setting;
    const uint8_t last = s.active - 1;

    // Both detectors run before the branches, so an edge that arrives while the gate is off is
    // used up then and does not fire later when the gate opens.
    const auto clock_edge =
        s.clock.update(clock_value, s.clock_connected, s.threshold, s.hysteresis).rising;
    const auto reset_edge =
        s.reset.update(reset_value, s.reset_connected, s.threshold, s.hysteresis).rising;

    SwitchStep step;
    if (reset_edge) {
        s.current = std::min(last, s.reset_stage);
        s.heading = 1;
        step.gate = gate;
    } else if (!gate) {
        step.gate = false;
    } else {
        step.gate = true;
        if (s.position_connected) {
            s.current = index_of(position, last);
        } else if (clock_edge) {
            switch (s.direction) {
            case StepDirection::Forward:
                if (s.current >= last) {
                    s.current = 0;
                    step.wrapped = true;
                } else {
                    ++s.current;
                }
                break;
            case StepDirection::Reverse:
                if (s.current == 0) {
                    s.current = last;
                    step.wrapped = true;
                } else {
                    --s.current;
                }
                break;
            case StepDirection::PingPong:
                // A single stage has no neighbour to move to; without this exit the decrement
                // below would take stage 0 to 255.
                if (s.active == 1) {
                    break;
                }
                // The ends are tested before the heading, so a stage placed at either end by
                // position or reset turns inward whatever the heading was. Four stages run 0, 1,
                // 2, 3, 2, 1, 0, 1, and a turn is not reported as a wrap.
                if (s.current >= last) {
                    s.heading = 0;
                    --s.current;
                } else if (s.current == 0) {
                    s.heading = 1;
                    ++s.current;
                } else if (s.heading == 1) {
                    ++s.current;
                } else {
                    --s.current;
                }
                break;
            }
        }
    }
    step.stage = s.current;
    step.changed = s.current != entry;
    return step;
}

// The switch's outputs from a step: outputs 1..=3, and when the gate is on, the routed signal
// and the stage's one-hot output.
template <class Value, class Parameter>
void write_switch_outputs(const SwitchStep& step, std::span<const Value> inputs,
                          std::span<const Parameter> parameters, std::span<Value> outputs) {
    base_core::check(outputs.size() >= 4, "sequential switch outputs");
    outputs[1] = static_cast<Value>(step.stage);
    outputs[2] = step.changed ? Value(1) : Value(0);
    outputs[3] = step.wrapped ? Value(1) : Value(0);
    // With the gate off, output 0 and the one-hot outputs are not touched, so the caller decides
    // what they hold.
    if (!step.gate) {
        return;
    }
    const std::size_t stage = step.stage;
    // The port counts needed depend on the stage, so they are checked here for the selected stage
    // and not in advance.
    base_core::check(inputs.size() > 4 + stage && parameters.size() > 8 + stage &&
                         outputs.size() > 4 + stage,
                     "sequential switch channel beyond its ports");
    // Input times stage gain times common level, plus offset. Stage 2 reads input 6 and parameter
    // 10: an input of 0.5 with gain 2, level 0.8 and offset 0.1 gives 0.9.
    outputs[0] = inputs[4 + stage] * static_cast<Value>(parameters[8 + stage]) *
                     static_cast<Value>(parameters[6]) +
                 static_cast<Value>(parameters[7]);
    outputs[4 + stage] = Value(1);
}

} // namespace

// The connection flags are set only here; restart and refresh keep them.
SequentialSwitch SequentialSwitch::create(const StepSettings& settings, bool clock_connected,
                                          bool reset_connected, bool position_connected) noexcept {
    SequentialSwitch s;
    s.restart(settings);
    s.clock_connected = clock_connected;
    s.reset_connected = reset_connected;
    s.position_connected = position_connected;
    return s;
}

void SequentialSwitch::restart(const StepSettings& settings) noexcept {
    restart_switch(*this, settings);
}

void SequentialSwitch::restart(const StepSettings64& settings) noexcept {
    restart_switch(*this, settings);
}

void SequentialSwitch::refresh(const StepSettings& settings) noexcept {
    apply_switch_settings(*this, settings);
}

void SequentialSwitch::refresh(const StepSettings64& settings) noexcept {
    apply_switch_settings(*this, settings);
}

SwitchStep SequentialSwitch::update_triggers(float clock_value, float reset_value, float position,
                                             bool gate) noexcept {
    return switch_update(*this, clock_value, reset_value, position, gate);
}

// Works on the same state as the float version, but rounds the position and feeds the detectors in
// double. Threshold and hysteresis remain float values in both.
SwitchStep SequentialSwitch::update_triggers_binary64(double clock_value, double reset_value,
                                                      double position, bool gate) noexcept {
    return switch_update(*this, clock_value, reset_value, position, gate);
}

void SequentialSwitchNode::render(std::span<const float> inputs, std::span<const float> parameters,
                                  std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 4 && parameters.size() >= 8,
                     "sequential switch needs four inputs and eight slots");
    law.refresh(step_settings_from_values(parameters));
    // Inputs are ordered clock, reset, gate, position, while the law takes the gate last, hence
    // the swapped indices 3 and 2.
    const SwitchStep step = law.update_triggers(inputs[0], inputs[1], inputs[3], inputs[2] >= 0.5f);
    write_switch_outputs(step, inputs, parameters, outputs);
}

// Shared with the wide value family.
void write_wide_switch_outputs(const SwitchStep& step, std::span<const double> inputs,
                               std::span<const double> parameters, std::span<double> outputs) {
    write_switch_outputs(step, inputs, parameters, outputs);
}
void write_wide_switch_outputs(const SwitchStep& step, std::span<const double> inputs,
                               std::span<const float> parameters, std::span<double> outputs) {
    write_switch_outputs(step, inputs, parameters, outputs);
}

// ---- Control sequencer ----

ControlSequencer ControlSequencer::create(float sample_rate,
                                          const ControlSequencerSettings& settings,
                                          std::size_t step_count) noexcept {
    ControlSequencer s;
    // Length of a step with multiplier 1, in units of which each frame adds the rate. At 48000 Hz
    // and rate 4 a step lasts 12000 frames, a quarter of a second.
    s.base_length = limited(static_cast<double>(sample_rate), 48000.0, 8000.0, 1536000.0);
    s.step_length = s.base_length;
    s.set_settings(settings);
    const std::size_t a =
        s.settings.length == 0 ? 1 : std::min<std::size_t>(s.settings.length, STEPS);
    const std::size_t n = step_count == 0 ? 1 : std::min(step_count, STEPS);
    // The smaller of the configured length and the number of step records counts, and it is at
    // least 1: length 4 with 3 records gives 3 active steps. No step is entered yet; that is left
    // to start, restart or jump.
    s.word.active = static_cast<uint8_t>(std::max<std::size_t>(std::min(a, n), 1));
    s.word.direction = s.settings.direction;
    s.word.current = std::min<uint8_t>(s.settings.initial_step, s.word.active - 1);
    return s;
}

// Limits just the three continuous settings. Length and initial step are copied raw and bounded
// where they are used, because their upper bound depends on the step records.
void ControlSequencer::set_settings(const ControlSequencerSettings& raw) noexcept {
    settings = raw;
    settings.rate = limited(raw.rate, 4.0f, 0.0f, 1000.0f);
    settings.threshold = clamped_threshold(raw.threshold);
    settings.hysteresis = clamped_hysteresis(raw.hysteresis);
}

namespace {

// A step's mode and clamped length multiplier (mode 0 and 1 beyond the records).
struct StepEntry {
    uint8_t mode = 0;
    double multiplier = 1.0;
};

StepEntry entry_of(std::span<const ControlStep> steps, uint8_t index) noexcept {
    if (index >= steps.size()) {
        return {};
    }
    const ControlStep& step = steps[index];
    // The lower limit of 0.125 keeps the step length above zero, which the progress division
    // relies on. A duration of 0 therefore gives an eighth of the base length, and a non-finite
    // one gives the full base length.
    const double m = std::isfinite(step.duration) ? static_cast<double>(step.duration) : 1.0;
    return {step.mode, std::clamp(m, 0.125, 128.0)};
}

} // namespace

// Goes to exactly the given step and does not pass over skip steps, unlike enter_step. Landing on
// a step of mode 1 leaves the sequencer there without running, since update_steps runs only mode
// 0.
void ControlSequencer::jump(std::span<const ControlStep> steps, uint8_t index) noexcept {
    word.current = index;
    const StepEntry entry = entry_of(steps, index);
    mode = entry.mode;
    step_length = entry.multiplier * base_length;
    position = 0.0;
    compensation = 0.0;
    started = true;
    step_changed = true;
    // A jump keeps a halted sequencer halted. A stop step has cleared gate_run, so jumping from it
    // to a normal step ends in Paused and needs a start edge to run.
    if (gate_run) {
        gate_run = mode != 2;
        run_state = mode == 2 ? RunState::AtStop : RunState::Running;
    } else {
        run_state = mode == 2 ? RunState::AtStop : RunState::Paused;
    }
}

// Leaves the position word alone, so the last step stays on the outputs. The finished flag is a
// pulse cleared once reported, while run_state remembers the end until a reset, start, stop or
// jump.
void ControlSequencer::finish() noexcept {
    run_state = RunState::Finished;
    gate_run = false;
    finished = true;
}

void ControlSequencer::restart(std::span<const ControlStep> steps) noexcept {
    word.current = std::min<uint8_t>(settings.initial_step, word.active - 1);
    word.heading = 1;
    step_changed = false;
    wrapped = false;
    finished = false;
    // A null saved word means there is no earlier step to go back to if every step tried is a
    // skip. Wraps made during the search are not marked.
    enter_step(steps, true, false, nullptr);
}

// First entry into the sequence, called by update_steps when it is running but no step has been
// entered yet.
void ControlSequencer::start(std::span<const ControlStep> steps) noexcept {
    word.current = std::min<uint8_t>(settings.initial_step, word.active - 1);
    word.heading = 1;
    step_changed = false;
    finished = false;
    enter_step(steps, true, false, nullptr);
}

// Moves one step in the current direction. Returns false, with the position unchanged, when the
// end is reached and looping is off. Only Forward and Reverse report a wrap; a PingPong turn does
// not.
bool ControlSequencer::move_over(bool wrap_marker) noexcept {
    const uint8_t last = word.active - 1;
    const bool loop = settings.loop;
    switch (word.direction) {
    case StepDirection::Forward:
        if (word.current >= last) {
            if (!loop) {
                return false;
            }
            word.current = 0;
            wrapped = wrapped || wrap_marker;
        } else {
            ++word.current;
        }
        return true;
    case StepDirection::Reverse:
        if (word.current == 0) {
            if (!loop) {
                return false;
            }
            word.current = last;
            wrapped = wrapped || wrap_marker;
        } else {
            --word.current;
        }
        return true;
    case StepDirection::PingPong:
        if (word.heading == 1) {
            if (word.current >= last) {
                if (!loop) {
                    return false;
                }
                word.heading = 0;
                // With a single active step only the heading flips. With three steps the order is
                // 0, 1, 2, 1, 0, 1.
                if (last > 0) {
                    --word.current;
                }
            } else {
                ++word.current;
            }
        } else {
            if (word.current == 0) {
                if (!loop) {
                    return false;
                }
                word.heading = 1;
                if (last > 0) {
                    ++word.current;
                }
            } else {
                --word.current;
            }
        }
        return true;
    }
    return true;
}

// Settles on the first step that is not a skip, starting with the current one and moving in the
// playing direction, then loads its mode and length. A saved word, passed by advance, is put back
// if the search fails, so the outputs stay on the step that was playing.
void ControlSequencer::enter_step(std::span<const ControlStep> steps, bool reset_position,
                                  bool wrap_marker, const PositionWord* saved) noexcept {
    // Bounds the search when looping would go round forever. Twice the active count covers a full
    // PingPong trip there and back: 4 steps need 6 moves and get 8.
    const uint32_t limit = 2u * word.active;
    uint32_t moves = 0;
    while (word.current < steps.size() && steps[word.current].mode == 1) {
        if (moves >= limit) {
            // Every step tried is a skip step.
            started = true;
            run_state = RunState::Stalled;
            mode = 1;
            gate_run = false;
            if (saved != nullptr) {
                word = *saved;
            }
            return;
        }
        if (!move_over(wrap_marker)) {
            started = true;
            finish();
            if (saved != nullptr) {
                word = *saved;
            } else {
                mode = 1;
            }
            return;
        }
        ++moves;
    }
    const StepEntry entry = entry_of(steps, word.current);
    mode = entry.mode;
    step_length = entry.multiplier * base_length;
    // Free-running advances keep the overshoot so that timing does not drift. At rate 7 and length
    // 48000 the step ends after 6858 frames at 48006, and the next one begins at 6.
    if (reset_position) {
        position = 0.0;
        compensation = 0.0;
    }
    started = true;
    step_changed = true;
    gate_run = mode != 2;
    run_state = mode == 2 ? RunState::AtStop : RunState::Running;
}

// Leaves the current step for the next playable one. With looping off, the end is tested before
// anything moves, so finishing keeps the last step current.
void ControlSequencer::advance(std::span<const ControlStep> steps, bool reset_position) noexcept {
    const uint8_t last = word.active - 1;
    if (!settings.loop) {
        const bool up = word.direction == StepDirection::Forward ||
                        (word.direction == StepDirection::PingPong && word.heading == 1);
        const bool at_end = up ? word.current >= last : word.current == 0;
        if (at_end) {
            finish();
            return;
        }
    }
    // Kept in case only skip steps remain. With modes 0, 0, 1 and no loop, advancing from step 1
    // tries step 2, finds no way on, finishes and returns to step 1.
    const PositionWord saved = word;
    // Re-enters the only step without a move, because move_over would flip the heading each time.
    if (word.direction == StepDirection::PingPong && word.active == 1) {
        enter_step(steps, reset_position, true, &saved);
        return;
    }
    // The result can be ignored: it is false only at an end with looping off, and that case has
    // already returned above.
    move_over(true);
    enter_step(steps, reset_position, true, &saved);
}

// One frame of the sequencer. Outputs are taken after the triggers have acted but before time
// moves on, so a step reached by the internal rate shows up in the next call.
ControlSequencerOutputs ControlSequencer::update_steps(std::span<const ControlStep> steps,
                                                       const ControlSequencerInputs& in) noexcept {
    // 1. Active count, current step and direction.
    const std::size_t a = settings.length == 0 ? 1 : std::min<std::size_t>(settings.length, STEPS);
    const std::size_t s = steps.empty() ? 1 : std::min(steps.size(), STEPS);
    word.active = static_cast<uint8_t>(std::max<std::size_t>(std::min(a, s), 1));
    const uint8_t last = word.active - 1;
    const uint8_t before = word.current;
    word.current = static_cast<uint8_t>(word.current % word.active);
    word.direction = settings.direction;

    // 2. A step taken away under a started sequencer: move to where it now stands.
    if (word.current != before && started) {
        jump(steps, word.current);
    }

    // 3. Triggers.
    const float t = settings.threshold;
    const float w = settings.hysteresis;
    const bool clock_edge = clock.update(in.clock, in.clock_connected, t, w).rising;
    const bool reset_edge = reset.update(in.reset, in.reset_connected, t, w).rising;
    const bool start_edge = start_trigger.update(in.start, in.start_connected, t, w).rising;
    const bool stop_edge = stop.update(in.stop, in.stop_connected, t, w).rising;
    int step_edge = -1;
    // Triggers beyond the active count are still updated, so their levels are up to date if the
    // step becomes active later. When several rise in one frame, the highest active index wins.
    for (std::size_t i = 0; i < STEPS; ++i) {
        const bool rising =
            step_triggers[i].update(in.steps[i], in.steps_connected[i], t, w).rising;
        if (rising && i < word.active) {
            step_edge = static_cast<int>(i);
        }
    }

    // 4. Act, first match wins.
    const auto do_reset = [&] { restart(steps); };
    if (reset_edge) {
        do_reset();
    } else if (stop_edge) {
        // The current step and position are kept, so a later start edge resumes in the middle of
        // the step.
        gate_run = false;
        step_changed = false;
        run_state = RunState::Paused;
    } else if (step_edge >= 0) {
        jump(steps, std::min<uint8_t>(last, static_cast<uint8_t>(step_edge)));
    } else if (in.select_connected) {
        const uint8_t index = index_of(in.select, last);
        // Without this test a steady select value would restart its step on every frame and the
        // position would stay near 0.
        if (index != word.current || !started) {
            jump(steps, index);
        }
        if (start_edge && run_state != RunState::AtStop) {
            gate_run = true;
            run_state = RunState::Running;
        }
    } else if (start_edge) {
        // Start resumes a running or paused sequencer in place, moves on from a stop step to the
        // next one, and begins again from the initial step after a finish or stall.
        switch (run_state) {
        case RunState::Running:
        case RunState::Paused:
            gate_run = true;
            run_state = RunState::Running;
            break;
        case RunState::AtStop:
            gate_run = true;
            advance(steps, true);
            break;
        case RunState::Finished:
        case RunState::Stalled:
            do_reset();
            break;
        }
    } else if (in.run && gate_run) {
        // With a clock connected, the first edge enters the initial step and later edges advance;
        // without one, entry is immediate and the timing code below advances.
        if (started) {
            if (clock_edge && in.clock_connected) {
                advance(steps, true);
            }
        } else if (!in.clock_connected || clock_edge) {
            start(steps);
        }
    }

    // 5. Outputs.
    ControlSequencerOutputs out;
    double fraction = 0.5;
    if (word.current < steps.size()) {
        const ControlStep& step = steps[word.current];
        for (std::size_t r = 0; r < 3; ++r) {
            out.rows[r] = limited(step.rows[r], 0.0f, -1.0e6f, 1.0e6f);
        }
        fraction = limited(static_cast<double>(step.gate_fraction), 0.5, 0.0, 1.0);
    }
    out.step = word.current;
    out.step_changed = step_changed;
    out.wrapped = wrapped;
    out.finished = finished;
    // Cleared as soon as they are copied, which makes each flag last one frame. The free-running
    // advance below may set them again for the next call.
    step_changed = false;
    wrapped = false;
    finished = false;

    const bool running = in.run && started && gate_run && mode == 0;
    if (running && !in.clock_connected) {
        const double offset =
            std::isfinite(in.rate_offset) ? static_cast<double>(in.rate_offset) : 0.0;
        // The offset can slow the sequencer to a standstill but cannot run it backwards.
        const double rate = std::clamp(offset + static_cast<double>(settings.rate), 0.0, 1000.0);
        // The gate is open for the first part of the step: with length 48000, fraction 0.5 and
        // rate 4 it is high for 6000 frames. At rate 0 it is low, even though the position is
        // held.
        out.gate = rate > 0.0 && fraction * step_length > position;
        out.progress = position / step_length;
        out.idle = false;
        // Compensated (Kahan) summation: the rounding error of each addition is carried into the
        // next, so long steps at fractional rates keep their length. Compiler options that let
        // floating-point sums be reordered would cancel it.
        const double y = rate - compensation;
        const double next = position + y;
        compensation = (next - position) - y;
        position = next;
        if (position >= step_length) {
            // One subtraction is enough, because a frame adds about 1000 at most and the shortest
            // step is 8000 * 0.125 = 1000 long.
            position -= step_length;
            // While select is connected it alone chooses the step, so the same step simply
            // repeats.
            if (!in.select_connected) {
                advance(steps, false);
            }
        }
    } else if (running) {
        // Under an external clock the gate follows the clock's high state, and the step's gate
        // fraction plays no part.
        out.gate = clock.high;
        out.progress = 0.0;
        out.idle = false;
    } else {
        out.gate = false;
        out.idle = !gate_run;
        out.progress = in.clock_connected ? 0.0 : position / step_length;
    }
    return out;
}

ControlSequencerSettings
ControlSequencerNode::read_parameters(std::span<const float> values) noexcept {
    base_core::check(values.size() >= 8, "control sequencer needs eight parameter values");
    ControlSequencerSettings settings;
    settings.rate = values[0];
    settings.length = slot_byte(values[1]);
    settings.initial_step = slot_byte(values[2]);
    settings.direction = step_direction_of(values[3]);
    settings.threshold = values[4];
    settings.hysteresis = values[5];
    settings.loop = values[7] >= 0.5f;
    return settings;
}

std::size_t ControlSequencerNode::read_steps(std::span<const float> parameters) noexcept {
    // The size test prevents unsigned underflow, and the division drops an incomplete last record:
    // 30 values hold 2 steps of 6 after the first 14.
    const std::size_t in_slots = parameters.size() >= 14 ? (parameters.size() - 14) / 6 : 0;
    const std::size_t count = std::min<std::size_t>(in_slots, configured_steps);
    for (std::size_t s = 0; s < count; ++s) {
        const std::size_t base = 14 + 6 * s;
        ControlStep& step = steps[s];
        step.rows = {parameters[base], parameters[base + 1], parameters[base + 2]};
        step.duration = parameters[base + 3];
        step.gate_fraction = parameters[base + 4];
        const uint8_t mode = slot_byte(parameters[base + 5]);
        // Modes other than 1 (skip) and 2 (stop) play as normal steps.
        step.mode = mode == 1 || mode == 2 ? mode : 0;
    }
    return count;
}

void ControlSequencerNode::configure(float sample_rate, uint8_t step_count,
                                     std::span<const float> parameters) noexcept {
    // Must be set before read_steps, which uses it as the upper limit on the records it reads.
    configured_steps = std::clamp<uint8_t>(step_count, 1, ControlSequencer::STEPS);
    const std::size_t count = read_steps(parameters);
    sequencer = ControlSequencer::create(sample_rate, read_parameters(parameters), count);
}

void ControlSequencerNode::restart(std::span<const float> parameters) noexcept {
    base_core::check(parameters.size() >= 14, "control sequencer needs fourteen slots");
    // Rebuilds the whole sequencer, trigger state included. The sample rate is recovered from
    // base_length, which create derived from it.
    configure(static_cast<float>(sequencer.base_length), configured_steps, parameters);
}

void ControlSequencerNode::render(std::span<const float> inputs, std::span<const float> parameters,
                                  std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 7, "control sequencer needs seven inputs");
    base_core::check(outputs.size() >= 10, "control sequencer needs ten outputs");
    base_core::check(parameters.size() >= 14, "control sequencer needs fourteen slots");
    sequencer.set_settings(read_parameters(parameters));
    const std::size_t count = read_steps(parameters);

    const auto is_connected = [&](std::size_t i) { return i < connected.size() && connected[i]; };
    ControlSequencerInputs in;
    in.clock = inputs[0];
    in.clock_connected = is_connected(0);
    in.reset = inputs[1];
    in.reset_connected = is_connected(1);
    in.run = inputs[2] >= 0.5f;
    in.select = inputs[3];
    in.select_connected = is_connected(3);
    in.rate_offset = inputs[4];
    in.start = inputs[5];
    in.start_connected = is_connected(5);
    in.stop = inputs[6];
    in.stop_connected = is_connected(6);
    for (std::size_t s = 0; s < ControlSequencer::STEPS && 7 + s < inputs.size(); ++s) {
        in.steps[s] = inputs[7 + s];
        in.steps_connected[s] = is_connected(7 + s);
    }

    // Passes just the records read in this frame, so stale entries further along the array cannot
    // play.
    const ControlSequencerOutputs out =
        sequencer.update_steps(std::span<const ControlStep>(steps).first(count), in);
    for (std::size_t r = 0; r < 3; ++r) {
        // Offset plus scale times row: a row of 0.25 with scale 2 and offset 0.5 gives 1.0.
        outputs[r] = parameters[11 + r] + parameters[8 + r] * out.rows[r];
    }
    outputs[3] = static_cast<float>(out.step);
    outputs[4] = out.gate ? 1.0f : 0.0f;
    outputs[5] = out.step_changed ? 1.0f : 0.0f;
    outputs[6] = out.wrapped ? 1.0f : 0.0f;
    outputs[7] = out.idle ? 1.0f : 0.0f;
    outputs[8] = static_cast<float>(out.progress);
    outputs[9] = out.finished ? 1.0f : 0.0f;
    // The one-hot step output is raised only while run is high and the port exists; the other step
    // outputs are not written.
    if (in.run && 10u + out.step < outputs.size()) {
        outputs[10 + out.step] = 1.0f;
    }
}

// ---- Musical clock ----

namespace {

// Fraction counted upwards, so -0.25 gives 0.75. A tiny negative input can round to exactly 1.0,
// which phase_at catches at its end.
double frac(double x) noexcept {
    const double r = std::fmod(x, 1.0);
    return r < 0.0 ? r + 1.0 : r;
}

} // namespace

double MusicalClock::phase_at(const instrument::MusicalTransport& transport, float ratio_value,
                              float offset_value) noexcept {
    const float r = limited(ratio_value, 1.0f, 1.0f / 64.0f, 64.0f);
    const double q = transport.beat_position;
    const double rr = static_cast<double>(r);
    // The anchor phase is recomputed only when the beat position or ratio changes. Comparing bits
    // makes an unchanged NaN count as equal, which an ordinary comparison would not.
    if (!(valid && std::bit_cast<uint64_t>(quarter) == std::bit_cast<uint64_t>(q) &&
          std::bit_cast<uint32_t>(ratio) == std::bit_cast<uint32_t>(r))) {
        const double p = q * rr;
        // The fused multiply-add recovers the rounding error of the product, so the fraction stays
        // accurate at large beat positions. Beat 10.25 at ratio 2 gives 20.5 and anchor 0.5.
        const double e = std::fma(q, rr, -p);
        anchor = frac(frac(p) + e);
        valid = true;
        quarter = q;
        ratio = r;
    }
    const double o = static_cast<double>(limited(offset_value, 0.0f, 0.0f, 1.0f));
    const double frames = static_cast<double>(transport.frames_since_anchor);
    // Cycles since the anchor: 12000 frames at tempo 120 and 48000 Hz are half a beat, or 0.5
    // cycles at ratio 1. It is reduced to its fraction before the sum to keep precision.
    const double c = rr * (frames * transport.tempo) / (60.0 * transport.sample_rate);
    double phase = frac(o + (anchor + frac(c)));
    if (phase >= 1.0) {
        phase = 0.0;
    }
    return phase;
}

void MusicalClockNode::render(const instrument::MusicalTransport* transport,
                              std::span<const float> parameters,
                              std::span<float> outputs) noexcept {
    base_core::check(parameters.size() >= 3 && outputs.size() >= 6,
                     "musical clock needs three slots and six outputs");
    static constexpr instrument::MusicalTransport STOPPED{0, 0.0, 120.0, 48000.0, 0};
    const instrument::MusicalTransport& t = transport != nullptr ? *transport : STOPPED;
    phase = clock.phase_at(t, parameters[0], parameters[1]);
    const bool running = t.flag == 1;
    const double duty = limited(static_cast<double>(parameters[2]), 0.5, 0.0, 1.0);
    outputs[0] = static_cast<float>(phase);
    // The strict comparison means duty 0 never opens the gate and duty 1 holds it open while
    // running, as phase stays below 1.
    outputs[1] = running && duty > phase ? 1.0f : 0.0f;
    // Outputs 2 and 3 are left unwritten when quadrature is off.
    if (quadrature) {
        const double angle = 2.0 * std::numbers::pi * phase;
        outputs[2] = static_cast<float>(std::sin(angle));
        outputs[3] = static_cast<float>(std::cos(angle));
    }
    outputs[4] = static_cast<float>(t.tempo / 60.0);
    outputs[5] = running ? 1.0f : 0.0f;
}

} // namespace synth_core::modular::nodes
