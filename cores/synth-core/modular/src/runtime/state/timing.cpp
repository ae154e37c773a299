/*
 * Moves one voice's binary32 values into and out of its gate history ring. The recording functions
 * write the gate and a node's tapped signals at offsets taken from the transport metadata, and
 * timed evaluation reads the ring back through a view, guided by the same node's history rows.
 * Untimed evaluation needs only the signal vector and the runtime values. None of these functions
 * keeps state of its own: the ring is passed in on each call.
 */
#include "synth_core/modular/runtime/state/timing.hpp"

#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <optional>

namespace synth_core::modular::runtime {

namespace {

const storage::NodeHistory& node_history(const TransportMetadata& metadata,
                                         std::size_t node) noexcept {
    base_core::check(node < metadata.nodes.size(), "node history entry");
    return metadata.nodes[node];
}

} // namespace

nodes::VoiceValues voice_values(const nodes::RuntimeInputs& runtime) noexcept {
    return {runtime.frequency, runtime.pitch, runtime.gate, runtime.velocity};
}

// Both plan sizes are uint64_t, so swapping them would still compile; the order is total, then
// section, for the metadata pair and the plan pair alike.
nodes::GateHistory VoiceTiming::create_ring(const TransportMetadata& metadata, uint64_t plan_total,
                                            uint64_t plan_section) {
    return nodes::GateHistory::create(metadata.total, metadata.section, plan_total, plan_section);
}

void VoiceTiming::record_gate(nodes::GateHistory& ring, const TransportMetadata& metadata,
                              float gate) noexcept {
    if (metadata.gate_slot) {
        ring.record(metadata.gate_offset, gate);
    }
}

void VoiceTiming::record_taps(nodes::GateHistory& ring, const TransportMetadata& metadata,
                              std::size_t node, std::span<const float> signals) noexcept {
    // Copies what signals holds at the moment of the call, so the node's outputs have to be in
    // place first.
    for (const storage::HistoryTap& tap : node_history(metadata, node).taps) {
        base_core::check(tap.source < signals.size(), "history tap beyond the signal vector");
        ring.record(tap.offset, signals[tap.source]);
    }
}

void VoiceTiming::evaluate_timed(const nodes::GateHistory& ring, const TransportMetadata& metadata,
                                 std::size_t node, std::span<const nodes::CompiledInput> inputs,
                                 std::span<const float> signals,
                                 const nodes::RuntimeInputs& runtime,
                                 std::span<float> out) noexcept {
    // An optional keeps "no gate slot" distinct from a gate stored at offset 0.
    const std::optional<uint64_t> gate_entry =
        metadata.gate_slot ? std::optional<uint64_t>(metadata.gate_offset) : std::nullopt;
    nodes::NodeInputs::evaluate_binary32_timed(inputs, signals, voice_values(runtime),
                                               node_history(metadata, node).rows, gate_entry,
                                               ring.view(), out);
}

void VoiceTiming::evaluate_untimed(std::span<const nodes::CompiledInput> inputs,
                                   std::span<const float> signals,
                                   const nodes::RuntimeInputs& runtime,
                                   std::span<float> out) noexcept {
    nodes::NodeInputs::evaluate_binary32(inputs, signals, voice_values(runtime), out);
}

} // namespace synth_core::modular::runtime
