#pragma once

#include "synth_core/modular/storage/program.hpp"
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

    // A cable from output `output` of node `from` into input `input` of node `to` (indices in
    // node order), on the program's input terms and the compiled rows alike.
    ProgramFixture& connect(std::size_t from, uint32_t output, std::size_t to, uint32_t input,
                            float gain = 1.0f, float offset = 0.0f);
    // Input `input` of node `to` reads a voice value when no cable feeds it.
    ProgramFixture& default_source(std::size_t to, uint32_t input,
                                   modular::nodes::DefaultSource source);
    // Lays the signal vector out (each node's outputs after the previous node's), sizes the
    // input scratch, evaluates the nodes in node order with the unit delays in their own
    // list, and plays node `output` (an `Output` node). Call after every node and cable.
    ProgramFixture& finish(std::size_t output);
};

} // namespace synth_core::testing
