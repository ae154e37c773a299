#pragma once

#include "synth_core/synth/modular/storage/program.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <vector>

// A compiled modular program made of node fixtures, for tests and benchmarks: node ids 1..n
// in order, each node's authored values and its catalog's parameter count.
namespace synth_core::testing {

struct ProgramFixture {
    modular::storage::ModularProgram program;

    // Precise controls when any node needs them; the remaining fields at their defaults.
    static ProgramFixture of(const std::vector<NodeFixture>& nodes);
    ProgramFixture& add(const NodeFixture& node);
};

} // namespace synth_core::testing
