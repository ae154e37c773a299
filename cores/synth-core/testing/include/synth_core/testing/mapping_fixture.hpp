#pragma once

#include "synth_core/modular/host/mapping/mapping_install.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// A mapping continuation record for a running modular instrument, prepared as the engine
// would: the re-mapped program (same shape as the running one), one overlay per target and
// voice built from the new program's rows, and, when the instrument holds a credit, claims
// from its pool of exactly the new size times the banks.
namespace synth_core::testing {

// A sine oscillator at the voice frequency -> vca (gain 0, control bias 1) -> output, on an
// equal-tempered key table, with macro 1 (slot 0, value 1) routed to the vca's gain at
// `depth`. Node indices: oscillator 0, vca 1, output 2.
modular::storage::ModularProgram sine_vca_program(float depth);

// Node `node` of `program` gets modulation routes to `slots` whose offsets are always 0 (scale
// 0 on the oscillator's output), so that the node's voices carry an overlay.
void add_silent_modulation(modular::storage::ModularProgram& program, std::size_t node,
                           std::vector<uint32_t> slots);

struct MappingFixture {
    // `next` must have the running program's storage shape; `targets` are node indices.
    static std::unique_ptr<modular::host::MappingInstall>
    prepare(const modular::host::ModularInstrument& instrument,
            modular::storage::ModularProgram next, std::vector<uint64_t> targets,
            bool staged = false);
};

} // namespace synth_core::testing
