/*
 * Decodes the eight fixed parameter slots of a function generator into its settings, in single or
 * double precision. Both readers check the slot count and then share one template, so the two
 * precisions follow the same rules.
 */
#include "synth_core/synth/modular/nodes/laws/function_generator.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::modular::nodes {

namespace {

constexpr std::size_t FIXED_SLOTS = 8;

template <class Value, class Slot>
BasicFunctionGeneratorSettings<Value> decode(Slot slot, Value time_scale_input) noexcept {
    BasicFunctionGeneratorSettings<Value> settings;
    settings.initial_value = slot(0);
    settings.time_scale = slot(1) + time_scale_input;
    const uint8_t loop = slot_byte(slot(2));
    settings.loop_mode = loop == 0   ? FunctionLoopMode::Off
                         : loop == 1 ? FunctionLoopMode::WhileGate
                                     : FunctionLoopMode::Always;
    settings.loop_start = slot_byte(slot(3));
    settings.loop_end = slot_byte(slot(4));
    // The slot counts segments from one and uses 0 for no hold: 3 holds segment 2. For 0 the
    // subtraction wraps to 255, so hold_segment means something only when hold_enabled is set.
    const uint8_t hold = slot_byte(slot(5));
    settings.hold_enabled = hold != 0;
    settings.hold_segment = static_cast<uint8_t>(hold - 1u);
    settings.release_start = slot_byte(slot(6));
    settings.restart_from_initial = slot(7) >= 0.5;
    return settings;
}

} // namespace

// The range is settled before the cast, since converting an out-of-range or NaN double to a byte
// is undefined. 2.9 gives 2, 300 gives 255, and anything below 1 gives 0.
uint8_t slot_byte(double value) noexcept {
    if (!(value >= 1.0)) { // below 1, or not a number
        return 0;
    }
    if (value >= 255.0) {
        return 255;
    }
    return static_cast<uint8_t>(std::trunc(value));
}

FunctionGeneratorSettings FunctionGeneratorNode::read_parameters(std::span<const float> parameters,
                                                                 float time_scale_input) noexcept {
    base_core::check(parameters.size() >= FIXED_SLOTS,
                     "function generator needs its eight fixed parameter values");
    return decode<float>([&](std::size_t slot) { return parameters[slot]; }, time_scale_input);
}

FunctionGeneratorSettings64
FunctionGeneratorNode::read_parameters_binary64(std::span<const patch::ParameterValue> parameters,
                                                double time_scale_input) noexcept {
    base_core::check(parameters.size() >= FIXED_SLOTS,
                     "function generator needs its eight fixed parameter values");
    return decode<double>([&](std::size_t slot) { return parameters[slot].as_binary64(); },
                          time_scale_input);
}

} // namespace synth_core::modular::nodes
