#pragma once

#include "synth_core/synth/modular/patch/parameter_key.hpp"

#include <cstdint>
#include <span>

// The function generator's fixed settings, decoded from its first eight parameter slots:
// initial value, time scale, loop mode, loop start and end, hold point, release start and
// retrigger. Segment i's time, value and curvature follow in slots 10 + 3i .. 12 + 3i.
namespace synth_core::modular::nodes {

enum class FunctionLoopMode : uint8_t { Off = 0, WhileGate = 1, Always = 2 };

template <class Value> struct BasicFunctionGeneratorSettings {
    Value initial_value = 0;
    Value time_scale = 1; // slot 1 plus the time-scale input
    FunctionLoopMode loop_mode = FunctionLoopMode::Off;
    uint8_t loop_start = 0;
    uint8_t loop_end = 0;
    bool hold_enabled = false;
    uint8_t hold_segment = 255; // zero-based; wraps to 255 when the hold is off
    uint8_t release_start = 0;
    bool restart_from_initial = false;

    bool operator==(const BasicFunctionGeneratorSettings&) const = default;
};

using FunctionGeneratorSettings = BasicFunctionGeneratorSettings<float>;
using FunctionGeneratorSettings64 = BasicFunctionGeneratorSettings<double>;

struct FunctionGeneratorNode {
    // The fixed slots of at least 8 binary32 values, the time-scale input added to slot 1.
    // Bytes truncate toward zero and clamp to 0..=255; a slot that is not a number gives 0.
    static FunctionGeneratorSettings read_parameters(std::span<const float> parameters,
                                                     float time_scale_input) noexcept;
    // The same from authored values in either precision, in binary64.
    static FunctionGeneratorSettings64
    read_parameters_binary64(std::span<const patch::ParameterValue> parameters,
                             double time_scale_input) noexcept;
};

// A slot's whole part toward zero, clamped to 0..=255; not a number gives 0.
uint8_t slot_byte(double value) noexcept;

} // namespace synth_core::modular::nodes
