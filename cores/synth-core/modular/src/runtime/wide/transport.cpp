/*
 * Maintains the binary64 history ring behind timed inputs. The ring is created only when plan,
 * program and metadata agree on its sizes. During an epoch the gate and the tapped node signals
 * are written relative to the ring's current position, and timed evaluation reads them back
 * through a view. Nothing here moves the position, so the caller has to advance the ring once the
 * epoch's reads and writes are done.
 */
#include "synth_core/modular/runtime/wide/transport.hpp"

#include "synth_core/modular/runtime/wide/binary64_carrier.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <bit>
#include <optional>

namespace synth_core::modular::runtime {

namespace {

const storage::NodeHistory& wide_node_history(const storage::TransportMetadata& metadata,
                                              std::size_t node) noexcept {
    base_core::check(node < metadata.nodes.size(), "wide node history entry");
    return metadata.nodes[node];
}

} // namespace

// The offset is relative to the current position: position 3 with offset 8 writes index 11, which
// must lie inside the array.
void WideHistory::record(uint64_t offset, double value) noexcept {
    const uint64_t index = position + offset;
    base_core::check(index < values.size(), "wide ring write beyond its length");
    values[index] = value;
}

// Input evaluation sees only frequency and gate here, unlike the binary32 path, which also passes
// pitch and velocity.
nodes::WideVoiceValues wide_voice_values(const nodes::WideRuntimeInputs& runtime) noexcept {
    return {runtime.frequency, runtime.gate};
}

WideHistory WideTransport::create_ring(const storage::TransportMetadata& metadata,
                                       uint64_t program_length, uint64_t plan_length,
                                       uint64_t plan_section) {
    base_core::check(plan_length == program_length, "planned wide ring length");
    base_core::check(plan_section == metadata.section, "planned wide ring section");
    // The mask below relies on this: a section of 8 gives mask 7, and anding with 7 wraps an index
    // into 0 to 7. The test also rejects 0, whose mask would wrap round to all ones.
    base_core::check(std::has_single_bit(plan_section), "wide ring section of a power of two");
    WideHistory ring;
    // Entries not yet recorded read as 0.0.
    ring.values.assign(plan_length, 0.0);
    ring.mask = plan_section - 1;
    return ring;
}

void WideTransport::record_gate(WideHistory& ring, const storage::TransportMetadata& metadata,
                                double gate) noexcept {
    if (metadata.gate_slot) {
        ring.record(metadata.gate_offset, gate);
    }
}

void WideTransport::record_taps(WideHistory& ring, const storage::TransportMetadata& metadata,
                                std::size_t node, std::span<const double> signals) noexcept {
    // A node without taps writes nothing. Each tap takes the signal's value at the time of the
    // call, so this belongs after the node's output has been written.
    for (const storage::HistoryTap& tap : wide_node_history(metadata, node).taps) {
        base_core::check(tap.source < signals.size(), "wide tap beyond the signal vector");
        ring.record(tap.offset, signals[tap.source]);
    }
}

void WideTransport::evaluate_timed(const WideHistory& ring,
                                   const storage::TransportMetadata& metadata, std::size_t node,
                                   std::span<const nodes::CompiledInput> inputs,
                                   std::span<const double> signals,
                                   const nodes::WideRuntimeInputs& runtime, bool precise,
                                   std::span<double> out) noexcept {
    const std::optional<uint64_t> gate_entry =
        metadata.gate_slot ? std::optional<uint64_t>(metadata.gate_offset) : std::nullopt;
    // Held in a named local because its address is passed on and has to stay valid throughout the
    // call.
    const nodes::HistoryView<double> view = ring.view();
    nodes::NodeInputs::evaluate_wide_timed(inputs, signals, wide_voice_values(runtime), precise,
                                           wide_node_history(metadata, node).rows, gate_entry,
                                           &view, out);
}

} // namespace synth_core::modular::runtime
