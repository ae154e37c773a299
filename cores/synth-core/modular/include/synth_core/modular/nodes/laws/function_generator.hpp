#pragma once

#include "synth_core/modular/envelope/mseg/mseg_engine.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"

#include <cstdint>
#include <span>
#include <variant>

// The function generator node: a multi-segment envelope engine in binary32 or binary64, and
// its fixed settings decoded from its first eight parameter slots (initial value, time scale,
// loop mode, loop start and end, hold point, release start and retrigger; slots 8 and 9 are
// the output gain and offset). Segment i's time, value and curvature follow in slots
// 10 + 3i .. 12 + 3i.
namespace synth_core::modular::nodes {

using FunctionLoopMode = envelope::MsegLoopMode;
template <class Value> using BasicFunctionGeneratorSettings = envelope::MsegSettings<Value>;

using FunctionGeneratorSettings = BasicFunctionGeneratorSettings<float>;
using FunctionGeneratorSettings64 = BasicFunctionGeneratorSettings<double>;

// The node around the engine. Inputs: 0 gate, 1 trigger, 2 reset, 3 freeze (each high at
// 0.5), 4 added to the time scale. Outputs: 0 value x gain + offset, 1 value, 2 progress,
// 3 segment number plus one while active, 4 active, 5 segment ended, 6 looped, 7 finished,
// 8 stalled.
struct FunctionGeneratorNode {
    static constexpr std::size_t INPUTS = 5;
    static constexpr std::size_t OUTPUTS = 9;

    uint32_t segment_count = 0;
    std::variant<envelope::MsegEngine<float>, envelope::MsegEngine<double>> engine;

    // The binary64 form from the node's authored values (either column).
    static FunctionGeneratorNode create(uint32_t segment_count, float sample_rate, bool gated,
                                        std::span<const patch::ParameterValue> parameters);
    // The binary32 form from the node's binary32 control values.
    static FunctionGeneratorNode create_binary32(uint32_t segment_count, float sample_rate,
                                                 bool gated, std::span<const float> parameters);

    // Decodes the fixed slots (the time-scale input added) and every segment into the
    // engine, which recomputes only what changed. At least 3 x count + 10 values.
    void apply_parameters(std::span<const float> parameters, float time_scale_input) noexcept;
    void apply_parameters_f64(std::span<const double> parameters, double time_scale_input) noexcept;
    // One frame: at least 5 inputs and 9 outputs. `render` runs the binary32 form,
    // `render_binary64` the binary64 one.
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<float> outputs) noexcept;
    void render_binary64(std::span<const double> inputs, std::span<const double> parameters,
                         std::span<double> outputs) noexcept;

    // The note start: settings and segments again from the control values (the binary64 engine
    // from `values64`, which it must have: "compiled native function values"), then the engine
    // starts with its gate taken as high.
    void start_note(std::span<const float> values, std::span<const double> values64) noexcept;
    // Settings and segments again, the engine idle at its initial value.
    void reset(std::span<const float> values, std::span<const double> values64) noexcept;

    // The fixed slots of at least 8 binary32 values, the time-scale input added to slot 1.
    // Bytes truncate toward zero and clamp to 0..=255; a slot that is not a number gives 0.
    static FunctionGeneratorSettings read_parameters(std::span<const float> parameters,
                                                     float time_scale_input) noexcept;
    // The same from authored values in either precision, in binary64.
    static FunctionGeneratorSettings64
    read_parameters_binary64(std::span<const patch::ParameterValue> parameters,
                             double time_scale_input) noexcept;
    // The same from binary64 control values.
    static FunctionGeneratorSettings64 read_parameters_f64(std::span<const double> parameters,
                                                           double time_scale_input) noexcept;

    // Checkpoint copy from a twin node of the same form and segment count.
    void copy_state_from(const FunctionGeneratorNode& other) noexcept;
};

// A slot's whole part toward zero, clamped to 0..=255; not a number gives 0.
uint8_t slot_byte(double value) noexcept;

} // namespace synth_core::modular::nodes
