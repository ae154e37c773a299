#pragma once

#include "synth_core/synth/modular/nodes/adapters/controls.hpp"
#include "synth_core/synth/modular/nodes/adapters/wide_values.hpp"
#include "synth_core/synth/modular/nodes/comb/comb_node.hpp"
#include "synth_core/synth/modular/nodes/laws/envelope_nodes.hpp"
#include "synth_core/synth/modular/nodes/laws/lfo.hpp"
#include "synth_core/synth/modular/nodes/laws/oscillator.hpp"
#include "synth_core/synth/modular/nodes/laws/sample_hold_bank.hpp"
#include "synth_core/synth/modular/nodes/laws/sequencing.hpp"
#include "synth_core/synth/modular/nodes/laws/slew.hpp"
#include "synth_core/synth/modular/nodes/laws/trigger_delay.hpp"
#include "synth_core/synth/modular/nodes/laws/tuning.hpp"
#include "synth_core/synth/modular/nodes/laws/utility.hpp"
#include "synth_core/synth/modular/nodes/laws/wavefolder.hpp"
#include "synth_core/synth/modular/nodes/storage/compiled_node.hpp"
#include "synth_core/synth/phase_reconstruction/errors.hpp"
#include "synth_core/synth/phase_reconstruction/source/phase_source.hpp"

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
    std::optional<CombLayout> comb_layout; // a comb node's prepared layout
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

// One frame of a checked (moment) source: its value and the work it did.
struct MomentFrame {
    double value = 0.0;
    phase_reconstruction::PhaseMixtureWork work;
};

// The moment-state wavetable's source as the checked path drives it. A frame is rendered on
// copies of the source's state; the state is replaced only when the frame succeeds.
class MomentFrameSource {
public:
    virtual ~MomentFrameSource() = default;
    virtual float source_rate() const noexcept = 0;
    virtual double bank_rate() const noexcept = 0;
    // Why the bank could not be prepared, when it is unavailable.
    virtual std::optional<phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept = 0;
    virtual std::expected<MomentFrame, phase_reconstruction::ReconstructionError>
    render_frame(const phase_reconstruction::SourceControls& controls) noexcept = 0;
};

// A wavetable under the moment20 law.
struct MomentWavetableState {
    tuning::TuningCache cache;
    std::unique_ptr<MomentFrameSource> source;
};

struct NodeState {
    CompiledNodeKind kind = CompiledNodeKind::UnitDelay;
    // Kinds without state beyond their tag (the unit delay) hold the monostate.
    std::variant<std::monostate, OscillatorNode, WhiteNoiseState, MomentWavetableState, UtilityNode,
                 WavefolderNode, SlewNode, SampleHoldState, LfoNode, SampleHoldBankNode,
                 EnvelopeNode, std::unique_ptr<ContourEnvelopeNode>, TriggerDelayNode,
                 StepSequencerNode, std::unique_ptr<CombNode>, MusicalClockNode,
                 SequentialSwitchNode, std::unique_ptr<ControlSequencerNode>, WideValueNode>
        payload;

    // The state of the descriptor's kind from the node's binary32 working values and its
    // authored values; a kind whose state cannot be built here ends the program.
    // A note starting on the voice: the kind's note-start treatment, where its restart slot
    // (or an unconnected gate) asks for it. `values` are the node's binary32 control values.
    // Kinds whose treatment lives with their own laws elsewhere keep their state here.
    void start_note(const CompiledNode& node, std::span<const float> values) noexcept;
    // The voice silenced: the same treatments, unconditionally.
    void reset(std::span<const float> values) noexcept;

    static NodeState build_for_kind(const CompiledNode& node, float sample_rate,
                                    std::span<const float> values,
                                    std::span<const patch::ParameterValue> authored, uint32_t seed,
                                    const NodeConstructionInputs& inputs,
                                    const CompiledKindDescriptor& descriptor);
};

// ((voice + 1) x 0x9E3779B9) ^ (identity x 0x85EBCA6B) | 1, in wrapping 32-bit arithmetic.
uint32_t node_seed(uint32_t voice_index, uint32_t stochastic_identity) noexcept;

} // namespace synth_core::modular::nodes
