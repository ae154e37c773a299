#pragma once

#include <cstdint>
#include <span>

// The sequencing nodes' shared step settings, the step sequencer (pitch offsets on an
// internal or external clock) and the control sequencer's decoded settings.
namespace synth_core::modular::nodes {

enum class StepDirection : uint8_t { Forward = 0, Reverse = 1, PingPong = 2 };

// From (active count, reset index, direction, threshold, hysteresis): the count and index
// truncated toward zero to 0..=255 (not a number gives 0); direction 1 reverse, 2 ping-pong,
// anything else forward; threshold and hysteresis as they are (their users clamp them).
template <class Value> struct BasicStepSettings {
    Value threshold = 0;
    Value hysteresis = 0;
    uint8_t active_count = 0;
    uint8_t reset_index = 0;
    StepDirection direction = StepDirection::Forward;

    bool operator==(const BasicStepSettings&) const = default;
};

using StepSettings = BasicStepSettings<float>;
using StepSettings64 = BasicStepSettings<double>;

// At least five values.
StepSettings step_settings_from_values(std::span<const float> values) noexcept;
StepSettings64 step_settings_from_values_f64(std::span<const double> values) noexcept;

// A direction slot: 1 reverse, 2 ping-pong, anything else (not a number too) forward.
StepDirection step_direction_of(double slot) noexcept;

// Slots: 0 rate (steps per second), 1 length, 2 duty, 3..=34 the steps' pitch offsets. Inputs:
// 0 external clock, 1 run. Outputs: 0 the current step's value, 1 gate.
struct StepSequencerNode {
    static constexpr std::size_t MAX_STEPS = 32;

    uint32_t index = 0;
    double phase = 0.0; // internal clock, in rate units up to the sample rate
    double compensation = 0.0;
    bool previous_clock = false;
    bool started = false; // an external clock's first edge plays the current step

    struct Frame {
        float value = 0.0f;
        float gate = 0.0f;
    };

    // One frame (at least 2 inputs and 3 + length values); `external_clock` is the node's
    // clock-mode flag byte. A length below 1 (or not a number) plays one step, one above 32
    // the 32 steps there are.
    Frame render(std::span<const float> inputs, std::span<const float> parameters,
                 uint8_t external_clock, float sample_rate) noexcept;

    bool operator==(const StepSequencerNode&) const = default;
};

struct ControlSequencerSettings {
    float rate = 4.0f;
    uint8_t length = 0;
    uint8_t initial_step = 0;
    StepDirection direction = StepDirection::Forward;
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    bool loop = false;

    bool operator==(const ControlSequencerSettings&) const = default;
};

} // namespace synth_core::modular::nodes
