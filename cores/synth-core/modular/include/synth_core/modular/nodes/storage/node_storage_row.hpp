#pragma once

#include "synth_core/modular/nodes/compiled/compiled_node.hpp"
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

// The storage each voice plans for a compiled program's node row. The compiled kind folds a
// node's document kind and its numeric laws into one of 37 kinds that the node state and the
// dispatch switch on; the storage row counts every list the node's storage will own, byte for
// byte and allocation for allocation, before anything is built.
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

// A counted array's bytes, count x size, or none when they would reach 2^63 (no array of
// that size is addressable).
std::optional<uint64_t> counted_vector_bytes(uint64_t count, uint64_t size) noexcept;

// What node-state construction reads of a row.
struct CompiledKindDescriptor {
    CompiledNodeKind kind = CompiledNodeKind::Oscillator;
    uint8_t variant = 0;
    uint8_t law = 0;
    uint32_t kind_word = 0;
    std::array<uint64_t, 10> layout{}; // the kind's layout words, in order

    bool operator==(const CompiledKindDescriptor&) const = default;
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
