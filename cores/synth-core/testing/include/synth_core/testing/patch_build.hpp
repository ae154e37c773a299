#pragma once

#include "synth_core/modular/patch/patch_document.hpp"

#include <cstdint>
#include <utility>

// The two pieces a test patch is written from: a node with its parameters, and a cable from
// one node's output port to another's input port.
namespace synth_core::testing::patch_build {

inline modular::patch::PatchNode node(uint32_t id, modular::patch::NodeKind kind,
                                      modular::patch::Binary32Parameters values = {}) {
    modular::patch::PatchNode n;
    n.id = modular::patch::NodeId{id};
    n.kind = kind;
    n.parameters = std::move(values);
    return n;
}

inline modular::patch::Cable cable(uint32_t from, uint8_t from_port, uint32_t to, uint8_t to_port) {
    return {{modular::patch::NodeId{from}, from_port}, {modular::patch::NodeId{to}, to_port}};
}

} // namespace synth_core::testing::patch_build
