#pragma once

#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/wide/binary64_carrier.hpp"

#include <memory>
#include <vector>

// A voice whose graph runs through a wide carrier, assembled for tests and benchmarks from a
// program: the program handle, the nodes, performance signals at the graph rate marked as
// carried by the wide path, a pitch offset at rest and inactive, and the carrier.
namespace synth_core::testing {

// The given nodes and carrier.
modular::runtime::ModularVoice assembled_wide_voice(
    const modular::storage::ModularProgram& program, std::vector<modular::nodes::NodeStorage> nodes,
    std::unique_ptr<modular::runtime::WideCarrier> carrier, float graph_rate = 48000.0f);

// Nodes built from the program's rows and values, and the carrier of a polyphonic plan of the
// program at 48 kHz (a refused plan ends the program).
modular::runtime::ModularVoice planned_wide_voice(const modular::storage::ModularProgram& program);

} // namespace synth_core::testing
