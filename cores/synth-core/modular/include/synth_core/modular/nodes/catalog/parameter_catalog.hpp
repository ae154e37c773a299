#pragma once

#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/parameter_id.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Every node kind's parameter catalog: the ordered slots in which a node's values, smoothers
// and controls are kept everywhere, each with its key, range, default, smoothing, unit and
// scale. The catalogs are constant data; nothing here allocates.
namespace synth_core::modular::nodes {

// Only hertz changes how a value is resolved (its maximum is capped by the sample rate).
enum class ParameterUnit : uint8_t {
    Hz = 0,
    Ms = 1,
    Semitones = 2,
    Cents = 3,
    Plain = 4,
    Cycles = 5,
    Index = 6,
    Choice = 7,
    Decibels = 8,
    DecibelsPerOctave = 9,
    Q = 10,
    PerSecond = 11,
};

// Stepped values are rounded to whole numbers; the positive continuous scale marks
// parameters with a lower bound above zero and is otherwise continuous.
enum class ParameterScale : uint8_t { Continuous = 0, PositiveContinuous = 1, Stepped = 2 };

struct ParameterDescriptor {
    std::string_view label;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float default_value = 0.0f;
    float smoothing_ms = 0.0f; // 0: the value takes its target at once
    patch::ParameterId key;
    ParameterUnit unit = ParameterUnit::Plain;
    ParameterScale scale = ParameterScale::Continuous;

    bool operator==(const ParameterDescriptor&) const = default;
};

// The kind's slots in order; empty for a kind without parameters or a count outside its range.
std::span<const ParameterDescriptor> parameter_catalog(const patch::NodeKind& kind) noexcept;

// The slot of `key` in the kind's catalog (keys compared by `ParameterId::eq`), or none.
std::optional<std::size_t> parameter_index(const patch::NodeKind& kind,
                                           patch::ParameterId key) noexcept;

} // namespace synth_core::modular::nodes
