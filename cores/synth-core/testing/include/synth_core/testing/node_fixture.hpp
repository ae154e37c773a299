#pragma once

#include "synth_core/modular/nodes/storage/node_storage.hpp"

#include <cstddef>
#include <vector>

// One modular node ready to build in tests and benchmarks: a compiled row of a kind and its
// laws, authored values (the catalog's defaults unless set) and the storage plan's inputs.
namespace synth_core::testing {

struct NodeFixture {
    modular::nodes::CompiledNode node;
    std::vector<modular::patch::ParameterValue> values;
    float sample_rate = 48000.0f;
    bool precise_control = false;
    uint32_t seed = 1;
    modular::nodes::NodeConstructionInputs construction;

    // The catalog defaults as binary32 values, or binary64 ones when `binary64_column` (which
    // also sets the binary64 parameter law and precise controls, as the plan requires).
    static NodeFixture of(modular::patch::NodeKind kind, modular::nodes::NodeLaws laws = {},
                          bool binary64_column = false);
    // An oscillator of a waveform under a phase-law code (codes 2 and 3 with binary64
    // tuning; code 3 also with binary64 parameters and values).
    static NodeFixture oscillator(modular::patch::Waveform waveform, uint8_t law_code);

    // Sets slot's authored value in the column's precision.
    NodeFixture& set(std::size_t slot, double value);

    // The planned row (a refused plan ends the test program).
    modular::nodes::NodeStorageRow row() const;
    modular::nodes::NodeStorage build() const;
    // The same with the program's resources (samples, grain windows).
    modular::nodes::NodeStorage build(const modular::nodes::NodeConstructionInputs& inputs) const;
};

} // namespace synth_core::testing
