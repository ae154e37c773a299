/*
 * Runs a multi-segment envelope engine from a flat list of parameter slots. The engine is held in
 * a variant, in double when made by `create` and in float when made by `create_binary32`, and the
 * render call has to match that width. Each render decodes the slots, rewrites the engine's
 * settings and segments, packs the inputs into flags, advances one step and spreads the result
 * over nine outputs. `start_note` and `reset` look at the variant themselves and load the slots
 * before they change the engine's state.
 */
#include "synth_core/modular/nodes/laws/function_generator.hpp"

#include "synth_core/modular/patch/parameters/parameter_storage.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::modular::nodes {

namespace {

constexpr std::size_t FIXED_SLOTS = 8;

// `slot` is a callable taking an index, which lets float, double and `ParameterValue` spans share
// one layout. The time scale input is added to the slot's value, so an input of 0 leaves the slot
// as it is.
template <class Value, class Slot>
BasicFunctionGeneratorSettings<Value> decode(Slot slot, Value time_scale_input) noexcept {
    BasicFunctionGeneratorSettings<Value> settings;
    settings.initial_value = slot(0);
    settings.time_scale = slot(1) + time_scale_input;
    const uint8_t loop = slot_byte(slot(2));
    // The slot is truncated first, so 1.9 gives `WhileGate`; 2 and above give `Always`.
    settings.loop_mode = loop == 0   ? FunctionLoopMode::Off
                         : loop == 1 ? FunctionLoopMode::WhileGate
                                     : FunctionLoopMode::Always;
    settings.loop_start = slot_byte(slot(3));
    settings.loop_end = slot_byte(slot(4));
    const uint8_t hold = slot_byte(slot(5));
    settings.hold_enabled = hold != 0;
    // Slot 5 is one-based with 0 for no hold: 3 holds segment 2. At 0 the subtraction wraps to
    // 255, with `hold_enabled` false beside it.
    settings.hold_segment = static_cast<uint8_t>(hold - 1u);
    settings.release_start = slot_byte(slot(6));
    settings.restart_from_initial = slot(7) >= 0.5;
    return settings;
}

// Slots 0 to 7 are the settings read by `decode`, 8 and 9 the output gain and offset, and each
// segment takes three slots from 10 on. Segment 2 therefore starts at slot 16, and four segments
// need 22 slots.
constexpr std::size_t SEGMENT_SLOTS = 10;

std::size_t parameters_for(uint32_t segments) noexcept {
    return SEGMENT_SLOTS + 3 * static_cast<std::size_t>(segments);
}

template <class Value, class Output>
void write_outputs(const envelope::MsegStep& step, Value gain, Value offset,
                   std::span<Output> outputs) noexcept {
    const auto flag = [](bool on) { return on ? Output{1} : Output{0}; };
    // The mapping is computed in double for both widths and rounded once, when it is stored.
    outputs[0] =
        static_cast<Output>(step.value * static_cast<double>(gain) + static_cast<double>(offset));
    outputs[1] = static_cast<Output>(step.value);
    outputs[2] = static_cast<Output>(step.progress);
    // One-based, so that 0 can mean no active segment while the first segment reads as 1.
    outputs[3] = step.active ? static_cast<Output>(step.segment_index + 1) : Output{0};
    outputs[4] = flag(step.active);
    outputs[5] = flag(step.segment_ended);
    outputs[6] = flag(step.looped);
    outputs[7] = flag(step.finished);
    outputs[8] = flag(step.stalled);
}

// Reads the first four inputs only; the fifth is the time scale input and reaches the engine
// through the settings. A NaN input counts as low.
template <class Input> uint32_t gate_flags(std::span<const Input> inputs) noexcept {
    const auto high = [](Input v) { return v >= Input{0.5}; };
    uint32_t flags = 0;
    flags |= high(inputs[0]) ? envelope::MsegFlags::GATE : 0u;
    flags |= high(inputs[1]) ? envelope::MsegFlags::TRIGGER : 0u;
    flags |= high(inputs[2]) ? envelope::MsegFlags::RESET : 0u;
    flags |= high(inputs[3]) ? envelope::MsegFlags::FREEZE : 0u;
    return flags;
}

} // namespace

FunctionGeneratorNode
FunctionGeneratorNode::create(uint32_t segment_count, float sample_rate, bool gated,
                              std::span<const patch::ParameterValue> parameters) {
    // No time scale input exists at creation, so 0 is added; `render_binary64` reapplies the
    // settings with the real input before it advances the engine.
    const FunctionGeneratorSettings64 settings = read_parameters_binary64(parameters, 0.0);
    FunctionGeneratorNode node;
    node.segment_count = segment_count;
    node.engine = envelope::MsegEngine<double>::create(
        sample_rate, gated, patch::SegmentTable::read_binary64(segment_count, parameters),
        settings);
    return node;
}

FunctionGeneratorNode FunctionGeneratorNode::create_binary32(uint32_t segment_count,
                                                             float sample_rate, bool gated,
                                                             std::span<const float> parameters) {
    const FunctionGeneratorSettings settings = read_parameters(parameters, 0.0f);
    FunctionGeneratorNode node;
    node.segment_count = segment_count;
    node.engine = envelope::MsegEngine<float>::create(
        sample_rate, gated, patch::SegmentTable::read_binary32(segment_count, parameters),
        settings);
    return node;
}

void FunctionGeneratorNode::apply_parameters(std::span<const float> parameters,
                                             float time_scale_input) noexcept {
    // The required size covers slots 8 and 9 too, so `render` can read gain and offset after this
    // call without a check of its own.
    base_core::check(parameters.size() >= parameters_for(segment_count),
                     "function generator parameter values");
    // The engine must hold the float alternative here. With the double one, `std::get` would
    // throw, and an exception leaving a `noexcept` method ends the program.
    auto& mseg = std::get<envelope::MsegEngine<float>>(engine);
    mseg.apply_settings(read_parameters(parameters, time_scale_input));
    for (uint32_t i = 0; i < segment_count; ++i) {
        const std::size_t first = SEGMENT_SLOTS + 3 * static_cast<std::size_t>(i);
        mseg.set_segment(i, parameters[first], parameters[first + 1], parameters[first + 2]);
    }
}

void FunctionGeneratorNode::apply_parameters_f64(std::span<const double> parameters,
                                                 double time_scale_input) noexcept {
    base_core::check(parameters.size() >= parameters_for(segment_count),
                     "function generator parameter values");
    auto& mseg = std::get<envelope::MsegEngine<double>>(engine);
    mseg.apply_settings(read_parameters_f64(parameters, time_scale_input));
    for (uint32_t i = 0; i < segment_count; ++i) {
        const std::size_t first = SEGMENT_SLOTS + 3 * static_cast<std::size_t>(i);
        mseg.set_segment(i, parameters[first], parameters[first + 1], parameters[first + 2]);
    }
}

void FunctionGeneratorNode::render(std::span<const float> inputs, std::span<const float> parameters,
                                   std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= INPUTS && outputs.size() >= OUTPUTS,
                     "function generator needs five inputs and nine outputs");
    // Slots go in before the engine steps, so this sample already runs on the current settings,
    // segments and time scale input.
    apply_parameters(parameters, inputs[4]);
    const envelope::MsegStep step =
        std::get<envelope::MsegEngine<float>>(engine).advance(gate_flags(inputs));
    write_outputs(step, parameters[8], parameters[9], outputs);
}

void FunctionGeneratorNode::render_binary64(std::span<const double> inputs,
                                            std::span<const double> parameters,
                                            std::span<double> outputs) noexcept {
    base_core::check(inputs.size() >= INPUTS && outputs.size() >= OUTPUTS,
                     "function generator needs five inputs and nine outputs");
    apply_parameters_f64(parameters, inputs[4]);
    const envelope::MsegStep step =
        std::get<envelope::MsegEngine<double>>(engine).advance(gate_flags(inputs));
    write_outputs(step, parameters[8], parameters[9], outputs);
}

// The engine's width decides which span is read; a double engine needs `values64` filled and
// ignores `values`. The time scale input is not available here and counts as 0 until the next
// render supplies it.
void FunctionGeneratorNode::start_note(std::span<const float> values,
                                       std::span<const double> values64) noexcept {
    if (auto* wide = std::get_if<envelope::MsegEngine<double>>(&engine)) {
        base_core::check(!values64.empty(), "compiled native function values");
        apply_parameters_f64(values64, 0.0);
        wide->start_gated();
        return;
    }
    apply_parameters(values, 0.0f);
    std::get<envelope::MsegEngine<float>>(engine).start_gated();
}

void FunctionGeneratorNode::reset(std::span<const float> values,
                                  std::span<const double> values64) noexcept {
    if (auto* wide = std::get_if<envelope::MsegEngine<double>>(&engine)) {
        base_core::check(!values64.empty(), "compiled native function values");
        apply_parameters_f64(values64, 0.0);
        wide->idle();
        return;
    }
    apply_parameters(values, 0.0f);
    std::get<envelope::MsegEngine<float>>(engine).idle();
}

uint8_t slot_byte(double value) noexcept {
    // Both limits are tested before the cast because converting a double outside the byte's range
    // is undefined. 3.7 gives 3, 300 gives 255 and -2 gives 0.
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

FunctionGeneratorSettings64
FunctionGeneratorNode::read_parameters_f64(std::span<const double> parameters,
                                           double time_scale_input) noexcept {
    base_core::check(parameters.size() >= FIXED_SLOTS,
                     "function generator needs its eight fixed parameter values");
    return decode<double>([&](std::size_t slot) { return parameters[slot]; }, time_scale_input);
}

} // namespace synth_core::modular::nodes
