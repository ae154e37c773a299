#pragma once

#include "synth_core/modular/patch/identifiers.hpp"
#include "synth_core/modular/patch/parameter_id.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

// The address of one parameter of one node, and a parameter value in either precision.
namespace synth_core::modular::storage {
struct ModularProgram;
}

namespace synth_core::modular::patch {

// Where a key's parameter lives in a program: its node's index and the slot in the node's
// catalog.
struct ParameterLocation {
    bool found = false;
    uint64_t node = 0;
    uint64_t slot = 0;
    bool operator==(const ParameterLocation&) const = default;
};

struct ParameterKey {
    NodeId node;
    ParameterId parameter;

    // The packed address: the node in bits 0..31, the key's tag in bits 32..39 and its
    // index in bits 40..47.
    uint64_t pack() const noexcept;
    // The key of a packed address; none when the tag byte names no key or bits 48..63 are set.
    static std::optional<ParameterKey> unpack(uint64_t address) noexcept;
    // The node by binary search over the program's nodes (sorted by id), then the key's slot
    // in that node's catalog; not found otherwise.
    static ParameterLocation locate(const storage::ModularProgram& program,
                                    uint64_t address) noexcept;

    // "ParameterKey { node: NodeId(7), parameter: PartialRatio(4) }"
    std::string debug_text() const;
    bool operator==(const ParameterKey&) const = default;
};

enum class ParameterPrecision : uint8_t { Binary32 = 0, Binary64 = 1 };

// One authored segment of a function generator, widened to binary64.
struct SegmentValues {
    double time = 0.0;  // ms
    double value = 0.0; // target
    double curve = 0.0; // curvature

    bool operator==(const SegmentValues&) const = default;
};

// A parameter value; the alternative's index is its precision tag.
struct ParameterValue {
    std::variant<float, double> value{0.0f};

    static ParameterValue binary32(float v) noexcept { return {v}; }
    static ParameterValue binary64(double v) noexcept { return {v}; }
    ParameterPrecision precision() const noexcept {
        return static_cast<ParameterPrecision>(value.index());
    }
    double as_binary64() const noexcept {
        return std::visit([](auto v) { return static_cast<double>(v); }, value);
    }
    // Segment `index` of a function generator's values: slots 10 + 3i (time), 11 + 3i (value)
    // and 12 + 3i (curvature). A slot past the end ends the program.
    static SegmentValues segment(std::span<const ParameterValue> storage,
                                 std::size_t index) noexcept;
    // Slot 5 of a column (a node's start phase); fewer than six values end the program.
    static ParameterValue phase_slot(std::span<const ParameterValue> column) noexcept;
    bool operator==(const ParameterValue&) const = default;
};

} // namespace synth_core::modular::patch
