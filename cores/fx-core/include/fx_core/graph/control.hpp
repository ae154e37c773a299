#pragma once

#include "fx_core/graph/document.hpp"
#include "fx_core/graph/runtime.hpp"

#include <cstdint>
#include <vector>

// What a live control request is made against: the structure of one graph without its
// parameter values. A request made for one layout is applied only to a running graph that
// still has it.
namespace fx_core::graph {

struct ControlLayoutConnection {
    uint32_t source_id = 0;
    uint64_t gain_bits = 0; // the connection gain's binary64 bit pattern

    bool operator==(const ControlLayoutConnection&) const = default;
};

struct ControlLayoutNode {
    uint32_t id = 0;
    NodeKindData kind; // kind, mode, echo capacity bits, phaser stages
    std::vector<ControlLayoutConnection> connections;

    bool operator==(const ControlLayoutNode&) const = default;
};

struct EffectControlLayout {
    uint32_t schema_version = 0;
    uint32_t output_id = 0;
    std::vector<ControlLayoutNode> nodes; // document order

    // Made off the audio thread.
    static EffectControlLayout of(const EffectGraphDocument& document);

    bool operator==(const EffectControlLayout&) const = default;
};

} // namespace fx_core::graph
