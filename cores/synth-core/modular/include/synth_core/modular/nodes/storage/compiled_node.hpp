#pragma once

#include "synth_core/modular/nodes/controls/smoothers.hpp"
#include "synth_core/modular/nodes/modulation/modulation_plan.hpp"
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"

#include "dsp_core/memory/resources.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

// A compiled program's node row and the storage each voice plans for it. The compiled kind
// folds a node's document kind and its numeric laws into one of 37 kinds that the node state
// and the dispatch switch on; the storage row counts every list the node's storage will own,
// byte for byte and allocation for allocation, before anything is built.
namespace synth_core::modular::nodes {

enum class CompiledNodeKind : uint8_t {
    Oscillator = 0,
    SyncOscillator = 1,
    MultiWaveOscillator = 2,
    Wavefolder = 3,
    CombResonator = 4,
    FmOperator = 5,
    NativeFmOperator = 6,
    Additive = 7,
    Wavetable = 8,
    Lfo = 9,
    Envelope = 10,
    Filter = 11,
    StateVariableFilter = 12,
    LadderFilter = 13,
    NativeWideLadderFilter = 14,
    NativeWideStateVariableFilter = 15,
    FilterBank = 16,
    Noise = 17,
    ShapedNoise = 18,
    SampleHold = 19,
    SampleHoldBank = 20,
    Slew = 21,
    StepSequencer = 22,
    MusicalClock = 23,
    SequentialSwitch = 24,
    ControlSequencer = 25,
    TriggerDelay = 26,
    UnitDelay = 27,
    WideValue = 28,
    Utility = 29,
    ContourEnvelope = 30,
    FunctionGenerator = 31,
    NativeFunctionGenerator = 32,
    SpectralMorph = 33,
    SamplePlayer = 34,
    Granular = 35,
    Unison = 36,
};

inline constexpr std::size_t COMPILED_NODE_KIND_COUNT = 37;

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

// A counted array's bytes, count x size, or none when they would reach 2^63 (no array of
// that size is addressable).
std::optional<uint64_t> counted_vector_bytes(uint64_t count, uint64_t size) noexcept;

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

// What node-state construction reads of a row.
struct CompiledKindDescriptor {
    CompiledNodeKind kind = CompiledNodeKind::Oscillator;
    uint8_t variant = 0;
    uint8_t law = 0;
    uint32_t kind_word = 0;
    std::array<uint64_t, 10> layout{}; // the kind's layout words, in order

    bool operator==(const CompiledKindDescriptor&) const = default;
};

struct ModulationBlockPlan {
    uint8_t form = 2; // 2 none, 1 binary64, 0 binary32
    uint64_t targets = 0;
    uint64_t binary64_bytes = 0;
    bool wide_expressions = false;
    uint64_t expressions = 0;
    uint64_t expression_bytes = 0;
    uint64_t binary32_count = 0;
    uint64_t binary32_bytes = 0;
    uint64_t second_targets = 0;
    uint64_t second_bytes = 0;
    dsp_core::memory::StorageSize size;

    bool operator==(const ModulationBlockPlan&) const = default;
};

struct NodeStorageRow {
    patch::NumericPrecision parameter_law = patch::NumericPrecision::LegacyF32;
    uint64_t parameter_count = 0;
    uint64_t binary64_value_bytes = 0; // allocated only under the binary64 law
    SmootherPrecision smoother_precision = SmootherPrecision::Binary32;
    uint64_t smoother_count = 0;
    uint64_t smoother_bytes = 0;
    uint64_t binary32_count = 0;
    uint64_t binary32_bytes = 0;
    uint64_t extra_words = 0;
    uint64_t extra_word_bytes = 0;
    ModulationBlockPlan modulation;
    CompiledKindDescriptor descriptor;
    patch::NodeKind node_kind;
    dsp_core::memory::StorageSize kind_state;
    dsp_core::memory::StorageSize total;
    patch::NumericsLaw fm_numerics = patch::NumericsLaw::Original;
    patch::NumericPrecision signal_law = patch::NumericPrecision::LegacyF32;
    patch::NumericPrecision binary64_parameter_law = patch::NumericPrecision::LegacyF32;
    patch::PhaseSourceLaw source_law = patch::PhaseSourceLaw::LegacyPoint; // phase-source mode

    bool has_binary64_values() const noexcept {
        return parameter_law == patch::NumericPrecision::Binary64;
    }
    // The number of control values the node's authored values must fill.
    uint64_t control_count() const noexcept {
        return has_binary64_values() ? parameter_count : binary32_count;
    }

    // Everything one voice's storage of the node will own. Pure; allocates nothing.
    static std::expected<NodeStorageRow, dsp_core::memory::StorageLayoutError>
    plan(const CompiledNode& node, float internal_rate, bool precise_control) noexcept;

    bool operator==(const NodeStorageRow&) const = default;
};

} // namespace synth_core::modular::nodes
