#pragma once

#include "synth_core/synth/modular/patch/identifiers.hpp"
#include "synth_core/synth/modular/patch/parameter_id.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// The address of one parameter of one node, and a parameter value in either precision.
namespace synth_core::modular::patch {

struct ParameterKey {
    NodeId node;
    ParameterId parameter;

    // The packed address: the node in bits 0..31, the key's tag in bits 32..39 and its
    // index in bits 40..47.
    uint64_t pack() const noexcept;
    // The key of a packed address; none when the tag byte names no key or bits 48..63 are set.
    static std::optional<ParameterKey> unpack(uint64_t address) noexcept;

    // "ParameterKey { node: NodeId(7), parameter: PartialRatio(4) }"
    std::string debug_text() const;
    bool operator==(const ParameterKey&) const = default;
};

enum class ParameterPrecision : uint8_t { Binary32 = 0, Binary64 = 1 };

// A parameter value; the alternative's index is its precision tag.
struct ParameterValue {
    std::variant<float, double> value{0.0f};

    static ParameterValue binary32(float v) noexcept { return {v}; }
    static ParameterValue binary64(double v) noexcept { return {v}; }
    ParameterPrecision precision() const noexcept {
        return static_cast<ParameterPrecision>(value.index());
    }
    bool operator==(const ParameterValue&) const = default;
};

} // namespace synth_core::modular::patch
