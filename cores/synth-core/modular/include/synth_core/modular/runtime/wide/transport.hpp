#pragma once

#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// The wide history ring of a carrier with wide timing: the binary64 counterpart of the voice's
// history ring. The program's transport metadata says where the gate and each tapped signal
// live in the ring and how late each connection reads; a wide epoch records the gate at its
// start, a node's taps after the node was published or evaluated, and moves the ring on at
// its end. Nothing here allocates once the ring exists.
namespace synth_core::modular::storage {
struct TransportMetadata;
}

namespace synth_core::modular::runtime {

struct WideHistory;

// The binary64 values of the runtime inputs that node input defaults read.
nodes::WideVoiceValues wide_voice_values(const nodes::WideRuntimeInputs& runtime) noexcept;

struct WideTransport {
    // The ring of a carrier: the plan's length must be the program's ring length and its
    // section the metadata's (a power of two).
    static WideHistory create_ring(const storage::TransportMetadata& metadata,
                                   uint64_t program_length, uint64_t plan_length,
                                   uint64_t plan_section);

    // Start of an epoch: the gate into its section when the ring records it.
    static void record_gate(WideHistory& ring, const storage::TransportMetadata& metadata,
                            double gate) noexcept;
    // After node `node` was published or evaluated: its tapped signals into the ring.
    static void record_taps(WideHistory& ring, const storage::TransportMetadata& metadata,
                            std::size_t node, std::span<const double> signals) noexcept;

    // Node `node`'s inputs with current or delayed reads.
    static void evaluate_timed(const WideHistory& ring, const storage::TransportMetadata& metadata,
                               std::size_t node, std::span<const nodes::CompiledInput> inputs,
                               std::span<const double> signals,
                               const nodes::WideRuntimeInputs& runtime, bool precise,
                               std::span<double> out) noexcept;
};

} // namespace synth_core::modular::runtime
