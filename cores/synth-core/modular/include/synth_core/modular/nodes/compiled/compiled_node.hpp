#pragma once

#include "synth_core/modular/nodes/modulation/modulation_plan.hpp"
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"

#include <cstdint>
#include <vector>

// A compiled program's row of one node: its document kind, the numeric laws the compiler fixed
// for it, its connections and what the storage plan and the node's overlay read besides.
namespace synth_core::modular::nodes {

// A node's numeric laws as the compiler fixed them.
struct NodeLaws {
    patch::NumericPrecision signal_law = patch::NumericPrecision::LegacyF32; // graph signals
    patch::NumericPrecision parameter_law = patch::NumericPrecision::LegacyF32;
    patch::NumericsLaw fm_numerics = patch::NumericsLaw::Original;
    patch::PhaseSourceLaw source_law = patch::PhaseSourceLaw::LegacyPoint;
    patch::LawAccuracy lfo_phase_law = patch::LawAccuracy::LegacyF32;
    patch::LawAccuracy envelope_law = patch::LawAccuracy::LegacyF32;
    patch::NumericsLaw filter_numerics = patch::NumericsLaw::Original;
    patch::NumericsLaw function_numerics = patch::NumericsLaw::Original;
    uint8_t oscillator_law_code = 0; // 0..=3

    bool operator==(const NodeLaws&) const = default;
};

// The oscillator's phase law code: 0 for a legacy_f32 phase law; otherwise 1 with a
// legacy_f32 tuning law, 2 with a binary64 one, and 3 when the oscillator precision is
// binary64 as well.
uint8_t oscillator_law_code(patch::LawAccuracy phase_law, patch::NumericPrecision tuning_law,
                            patch::NumericsLaw precision) noexcept;

// One summed input of a node: the source node's output, scaled and offset.
struct InputConnection {
    uint32_t source_node = 0;
    uint32_t source_output = 0;
    float scale = 1.0f;
    float offset = 0.0f;

    bool operator==(const InputConnection&) const = default;
};

// The program's row of one node.
struct CompiledNode {
    patch::NodeKind kind;
    NodeLaws laws;
    uint32_t input_count = 0;
    uint32_t output_offset = 0; // first slot of the node's outputs in the signal buffer
    uint32_t output_count = 1;
    uint8_t external_clock = 0; // the node's external-clock flag byte
    bool quadrature = false;
    patch::SyncFilter sync_filter = patch::SyncFilter::Triangle;
    uint32_t stochastic_identity = 0;
    std::vector<std::vector<InputConnection>> inputs; // one connection list per input
    // What the storage plan reads besides the kind and laws.
    patch::ParameterPrecision parameter_precision = patch::ParameterPrecision::Binary32;
    bool asset_resolved = false; // wavetable, spectrum or sample bound
    uint32_t asset_index = 0;
    uint64_t direct_targets = 0; // modulation targets
    std::vector<uint64_t> target_groups;
    uint64_t expressions = 0;
    bool wide_expressions = false;
    // The routes' targets and expressions the node's overlay applies (its counts are the
    // ones above).
    ModulationPlan modulation;

    bool operator==(const CompiledNode&) const = default;
};

} // namespace synth_core::modular::nodes
