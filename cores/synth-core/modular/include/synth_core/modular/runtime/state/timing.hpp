#pragma once

#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// A voice's binary32 node inputs per sub-step and the history ring that serves delayed
// connections and the delayed gate. The program's transport metadata says where each
// recorded value lives in the ring and how late each connection reads; the voice writes the
// gate at the start of a sub-step, a node's tapped signals after it was published or
// evaluated, and moves the ring on at the end. Nothing here allocates once the ring exists.
namespace synth_core::modular::storage {
struct TransportMetadata;
}

namespace synth_core::modular::runtime {

using storage::TransportMetadata;

// The binary32 values of the runtime inputs that node input defaults read.
nodes::VoiceValues voice_values(const nodes::RuntimeInputs& runtime) noexcept;

struct VoiceTiming {
    // The ring of a voice; the plan's shape must be the program's.
    static nodes::GateHistory create_ring(const TransportMetadata& metadata, uint64_t plan_total,
                                          uint64_t plan_section);

    // Start of a sub-step: the gate into its section when the ring records it.
    static void record_gate(nodes::GateHistory& ring, const TransportMetadata& metadata,
                            float gate) noexcept;
    // After node `node` was published or evaluated: its tapped signals into the ring.
    static void record_taps(nodes::GateHistory& ring, const TransportMetadata& metadata,
                            std::size_t node, std::span<const float> signals) noexcept;

    // Node `node`'s inputs with current or delayed reads.
    static void evaluate_timed(const nodes::GateHistory& ring, const TransportMetadata& metadata,
                               std::size_t node, std::span<const nodes::CompiledInput> inputs,
                               std::span<const float> signals, const nodes::RuntimeInputs& runtime,
                               std::span<float> out) noexcept;
    // The same without the ring: every read is current and the gate is the gate now.
    static void evaluate_untimed(std::span<const nodes::CompiledInput> inputs,
                                 std::span<const float> signals,
                                 const nodes::RuntimeInputs& runtime,
                                 std::span<float> out) noexcept;
};

} // namespace synth_core::modular::runtime
