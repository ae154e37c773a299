#pragma once

#include "synth_core/modular/nodes/controls/smoothers.hpp"
#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/nodes/storage/node_state.hpp"
#include "synth_core/modular/nodes/storage/node_storage_row.hpp"

#include <memory>
#include <span>

// One node's storage in one voice: its controls, its running state and, when modulation
// routes target it, its modulation overlay. Built once against the node's planned storage
// row, holding exactly the lists the row counts; nothing in it grows while the voice renders.
namespace synth_core::modular::nodes {

struct NodeStorage {
    SmootherStorage controls;
    NodeState state;
    std::unique_ptr<EffectiveOverlay> overlay; // none while no route targets the node

    // Checks that `row` was planned for exactly this node, then builds the parts; every
    // mismatch ends the program with its text and both values.
    static NodeStorage build_node(const CompiledNode& node, float sample_rate, uint32_t seed,
                                  std::span<const patch::ParameterValue> authored,
                                  const NodeConstructionInputs& inputs, const NodeStorageRow& row);

    // The bytes and allocations of the lists the controls own (the kind state's own blocks
    // come with their kinds).
    dsp_core::memory::StorageSize controls_footprint() const noexcept;
};

} // namespace synth_core::modular::nodes
