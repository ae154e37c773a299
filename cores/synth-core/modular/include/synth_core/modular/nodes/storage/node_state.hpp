#pragma once

#include "synth_core/modular/nodes/adapters/controls.hpp"
#include "synth_core/modular/nodes/adapters/multi_wave/multi_wave_oscillator_node.hpp"
#include "synth_core/modular/nodes/adapters/noise_node.hpp"
#include "synth_core/modular/nodes/adapters/spectral.hpp"
#include "synth_core/modular/nodes/adapters/sync/sync_oscillator_node.hpp"
#include "synth_core/modular/nodes/adapters/unison.hpp"
#include "synth_core/modular/nodes/adapters/wide_values.hpp"
#include "synth_core/modular/nodes/additive/partials.hpp"
#include "synth_core/modular/nodes/comb/comb_node.hpp"
#include "synth_core/modular/nodes/filters/filter_nodes.hpp"
#include "synth_core/modular/nodes/laws/envelope_nodes.hpp"
#include "synth_core/modular/nodes/laws/function_generator.hpp"
#include "synth_core/modular/nodes/laws/lfo.hpp"
#include "synth_core/modular/nodes/laws/oscillator.hpp"
#include "synth_core/modular/nodes/laws/sample_hold_bank.hpp"
#include "synth_core/modular/nodes/laws/sequencing.hpp"
#include "synth_core/modular/nodes/laws/slew.hpp"
#include "synth_core/modular/nodes/laws/trigger_delay.hpp"
#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/modular/nodes/laws/utility.hpp"
#include "synth_core/modular/nodes/laws/wavefolder.hpp"
#include "synth_core/modular/nodes/sample/sample_nodes.hpp"
#include "synth_core/modular/nodes/sources/source.hpp"
#include "synth_core/modular/nodes/storage/node_storage_row.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// Each node's running state in each voice, a tagged union over the compiled kinds, built once
// when the voice is built.
namespace synth_core::modular::nodes {

// What node-state construction takes besides the node's own values (resource tables and
// layouts join it with the kinds that read them).
struct NodeConstructionInputs {
    // The program's sample list, and the node's prepared grain window when it has one.
    std::span<const SampleEntry> samples;
    const phase_reconstruction::PlanHandle<sample::GrainWindow>* grain_window = nullptr;
    // Wavetable and spectral sources: the program's banks, the instrument's prepared
    // resources and the node's wavetable template item (absent when it has none).
    std::span<const WavetableBankHandle> wavetables{};
    std::span<const SpectrumBankHandle> spectra{};
    const PreparedResources* resources = nullptr;
    const TemplateItem* template_item = nullptr;
    std::optional<CombLayout> comb_layout{}; // a comb node's prepared layout
};

// White noise: a 32-bit xorshift word started from the node's odd seed.
struct WhiteNoiseState {
    uint32_t seed = 1;
    uint32_t state = 1;

    bool operator==(const WhiteNoiseState&) const = default;
};

// One sample-and-hold cell: input 0 is taken when input 1 rises to 0.5 or above.
struct SampleHoldState {
    float held = 0.0f;
    bool trigger_high = false; // input 1 was at least 0.5 at the previous frame

    // One frame: at least 2 inputs and 1 output.
    void render(std::span<const float> inputs, std::span<float> outputs) noexcept;

    bool operator==(const SampleHoldState&) const = default;
};

// A binary32 unit delay's value, held between graph frames by the voice's render.
struct UnitDelayState {
    float held = 0.0f;

    bool operator==(const UnitDelayState&) const = default;
};

struct NodeState {
    CompiledNodeKind kind = CompiledNodeKind::UnitDelay;
    // The binary32 unit delay holds its value; the voice's render publishes and captures it.
    std::variant<UnitDelayState, OscillatorNode, WhiteNoiseState, MomentWavetableState, UtilityNode,
                 WavefolderNode, SlewNode, SampleHoldState, LfoNode, SampleHoldBankNode,
                 EnvelopeNode, std::unique_ptr<ContourEnvelopeNode>, TriggerDelayNode,
                 StepSequencerNode, std::unique_ptr<FunctionGeneratorNode>, FilterNode,
                 std::unique_ptr<StateVariableFilterNode>, LadderFilterNode, PreciseLadderNode,
                 std::unique_ptr<PreciseStateVariableFilterNode>, std::unique_ptr<FilterBankNode>,
                 std::unique_ptr<SamplePlayerNode>, std::unique_ptr<GranularNode>, FmOperatorNode,
                 std::unique_ptr<FmOperatorNode>, WavetableNode, std::unique_ptr<UnisonNode>,
                 AdditiveNode, std::unique_ptr<SpectralMorphNode>, std::unique_ptr<ShapedNoise>,
                 std::unique_ptr<SyncOscillatorNode>, std::unique_ptr<MultiWaveOscillatorNode>,
                 std::unique_ptr<CombNode>, MusicalClockNode, SequentialSwitchNode,
                 std::unique_ptr<ControlSequencerNode>, WideValueNode>
        payload;

    // The state of the descriptor's kind from the node's binary32 working values and its
    // authored values; a kind whose state cannot be built here ends the program.
    // A note starting on the voice: the kind's note-start treatment, where its restart slot
    // (or an unconnected gate) asks for it. `values` are the node's binary32 control values.
    // Kinds whose treatment lives with their own laws elsewhere keep their state here.
    void start_note(const CompiledNode& node, std::span<const float> values,
                    std::span<const double> values64 = {}) noexcept;
    // The voice silenced: the same treatments, unconditionally (`values64`: the node's
    // binary64 control values, empty when it has none, as for the note start).
    void reset(std::span<const float> values, std::span<const double> values64 = {}) noexcept;

    static NodeState build_for_kind(const CompiledNode& node, float sample_rate,
                                    std::span<const float> values,
                                    std::span<const patch::ParameterValue> authored, uint32_t seed,
                                    const NodeConstructionInputs& inputs,
                                    const CompiledKindDescriptor& descriptor);
};

// ((voice + 1) x 0x9E3779B9) ^ (identity x 0x85EBCA6B) | 1, in wrapping 32-bit arithmetic.
uint32_t node_seed(uint32_t voice_index, uint32_t stochastic_identity) noexcept;

} // namespace synth_core::modular::nodes
