/*
 * Turns numeric parameter slots into step settings and plays a step sequence, one frame per render
 * call. A frame either advances an internal phase clock or watches input 0 for rising edges, and
 * both paths move the same index. Index, phase, compensation and the two clock flags carry over
 * between calls, so frames must be rendered in order.
 */
#include "synth_core/modular/nodes/laws/sequencing.hpp"

#include "synth_core/modular/nodes/laws/function_generator.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::modular::nodes {

namespace {

template <class Value>
BasicStepSettings<Value> decode_step_settings(std::span<const Value> values) noexcept {
    base_core::check(values.size() >= 5, "step settings need five values");
    BasicStepSettings<Value> settings;
    settings.active_count = slot_byte(values[0]);
    settings.reset_index = slot_byte(values[1]);
    settings.direction = step_direction_of(values[2]);
    settings.threshold = values[3];
    settings.hysteresis = values[4];
    return settings;
}

} // namespace

// Bytes 1 and 2 select Reverse and PingPong; 0 and any other byte fall back to Forward.
StepDirection step_direction_of(double slot) noexcept {
    const uint8_t byte = slot_byte(slot);
    return byte == 1 ? StepDirection::Reverse
                     : (byte == 2 ? StepDirection::PingPong : StepDirection::Forward);
}

StepSettings step_settings_from_values(std::span<const float> values) noexcept {
    return decode_step_settings(values);
}

StepSettings64 step_settings_from_values_f64(std::span<const double> values) noexcept {
    return decode_step_settings(values);
}

StepSequencerNode::Frame StepSequencerNode::render(std::span<const float> inputs,
                                                   std::span<const float> parameters,
                                                   uint8_t external_clock,
                                                   float sample_rate) noexcept {
    base_core::check(inputs.size() >= 2 && parameters.size() >= 3,
                     "step sequencer needs two inputs and its slots");
    // A length that truncates below 1 would reduce the index modulo 0: it plays one step.
    const uint8_t length = slot_byte(parameters[1]);
    const uint32_t steps = length < 1 ? 1u : (length > MAX_STEPS ? MAX_STEPS : length);
    base_core::check(parameters.size() >= 3 + steps, "step sequencer needs its step values");
    // The length may shrink between frames: index 6 with 4 steps becomes 2, which keeps the read
    // in value_of in range.
    index %= steps;
    const auto value_of = [&] { return parameters[3 + index]; };

    // Written as a negation so that a NaN run input also stops. Index and phase are held, and the
    // gate is low.
    if (!(inputs[1] >= 0.5f)) {
        return {value_of(), 0.0f};
    }
    if (external_clock == 0) {
        const double rate = std::isfinite(parameters[0]) && parameters[0] > 0.0f
                                ? static_cast<double>(parameters[0])
                                : 0.0;
        const double period = sample_rate;
        // Phase grows by the rate each frame and wraps at the sample rate. At rate 2, 48000 Hz and
        // width 0.5, a step lasts 24000 frames, with the gate high for the first 12000.
        const bool gate = rate > 0.0 && phase < static_cast<double>(parameters[2]) * period;
        const Frame frame{value_of(), gate ? 1.0f : 0.0f};
        // Compensated summation: the rounding error of this addition is subtracted from the next
        // step, so long runs do not drift.
        const double step = rate - compensation;
        const double next = phase + step;
        compensation = (next - phase) - step;
        phase = next;
        if (phase >= period) {
            phase -= period;
            index = (index + 1) % steps;
        }
        return frame;
    }
    const bool high = inputs[0] >= 0.5f;
    // The first edge after construction plays the current step without advancing, otherwise step 0
    // would be skipped.
    if (high && !previous_clock) {
        if (started) {
            index = (index + 1) % steps;
        }
        started = true;
    }
    previous_clock = high;
    return {value_of(), high ? 1.0f : 0.0f};
}

} // namespace synth_core::modular::nodes
