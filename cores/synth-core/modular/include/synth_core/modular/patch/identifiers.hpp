#pragma once

#include <compare>
#include <cstdint>
#include <string>

// The identifiers of a patch: distinct types over u32, so that a node identifier cannot
// stand where a sample, wavetable or spectrum identifier is meant.
namespace synth_core::modular::patch {

struct NodeId {
    uint32_t value = 0;
    // "NodeId(7)"
    std::string debug_text() const;
    auto operator<=>(const NodeId&) const = default;
};

struct SampleId {
    uint32_t value = 0;
    std::string debug_text() const;
    auto operator<=>(const SampleId&) const = default;
};

struct WavetableId {
    uint32_t value = 0;
    std::string debug_text() const;
    auto operator<=>(const WavetableId&) const = default;
};

struct SpectrumId {
    uint32_t value = 0;
    std::string debug_text() const;
    auto operator<=>(const SpectrumId&) const = default;
};

} // namespace synth_core::modular::patch
