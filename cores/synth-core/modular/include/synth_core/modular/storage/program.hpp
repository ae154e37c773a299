#pragma once

#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/nodes/compiled/compiled_node.hpp"
#include "synth_core/modular/nodes/compiled/sample_entry.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/proven/wavetable/bank/wavetable_bank.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"
#include "synth_core/voices/modular/patch/voice_settings.hpp"

#include "dsp_core/memory/shared.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The compiled modular program as planning, parameter building and resources read it. The
// compiler that fills it belongs to the host; later readers add their fields here.
namespace synth_core::modular::nodes {
class SpectrumBank;
}
namespace synth_core::modular::patch {
struct PatchDocument;
}

namespace synth_core::modular::storage {

inline constexpr std::size_t MAX_PROGRAM_NODES = 128;
inline constexpr std::size_t PROGRAM_SNAPSHOT_BYTES = 152;
inline constexpr std::size_t KEY_TABLE_SIZE = 128;

// The timing plan of a program whose wide inputs read delayed sources.
struct WideTimingPlan {
    uint64_t entries = 0; // K: timing entries of a voice
    uint16_t slots = 0;   // S: the gain-delay length of the output stage
    bool operator==(const WideTimingPlan&) const = default;
};

// One recorded signal: its index in the signal vector and the start of its ring section.
struct HistoryTap {
    uint64_t source = 0;
    uint64_t offset = 0;

    bool operator==(const HistoryTap&) const = default;
};

// A node's delays (one row per input) and the signals recorded after it runs.
struct NodeHistory {
    std::vector<nodes::DelayRow> rows;
    std::vector<HistoryTap> taps;

    bool operator==(const NodeHistory&) const = default;
};

// The compiled transport metadata of a program whose connections read delayed values.
struct TransportMetadata {
    bool gate_slot = false;         // the ring records the gate
    uint64_t gate_offset = 0;       // the gate's section
    std::vector<NodeHistory> nodes; // one per program node
    uint64_t section = 0;           // a power of two
    uint64_t total = 0;

    bool operator==(const TransportMetadata&) const = default;
};

// One input of a node as the program keeps it: its cables as terms over the voice's signal
// vector, and the default source it reads when no cable feeds it.
struct ProgramInput {
    std::vector<nodes::CompiledTerm> terms;
    uint8_t default_kind = 0;     // `nodes::DefaultSource`
    uint8_t default_argument = 0; // the copied input, of a lower index

    bool operator==(const ProgramInput&) const = default;
};

// A node's inputs, owning their terms, with the views the input sums read. A copy points its
// views at its own terms; a move keeps the terms where they are.
class ProgramInputs {
public:
    ProgramInputs() = default;
    explicit ProgramInputs(std::vector<ProgramInput> inputs);
    ProgramInputs(const ProgramInputs& other);
    ProgramInputs& operator=(const ProgramInputs& other);
    ProgramInputs(ProgramInputs&&) noexcept = default;
    ProgramInputs& operator=(ProgramInputs&&) noexcept = default;

    std::span<const ProgramInput> inputs() const noexcept { return inputs_; }
    std::span<const nodes::CompiledInput> views() const noexcept { return views_; }
    std::size_t size() const noexcept { return inputs_.size(); }

    bool operator==(const ProgramInputs& other) const noexcept { return inputs_ == other.inputs_; }

private:
    void point_views();

    std::vector<ProgramInput> inputs_;
    std::vector<nodes::CompiledInput> views_;
};

struct ProgramNode {
    uint32_t id = 0;
    nodes::CompiledNode compiled;
    ProgramInputs inputs; // one per compiled input
    // The authored parameter column, in the precision of `compiled.parameter_precision`.
    std::vector<patch::ParameterValue> values;
    uint64_t stored_parameter_count = 0;
    uint64_t wide_count = 0; // H: the node's wide signal count
    bool operator==(const ProgramNode&) const = default;
};

// How the compiled program plays its voices: tag 0 glide off, 1 linear glide (semitones per
// second), 2 exponential glide (ms), 3 polyphonic; the monophonic configuration as a word.
struct CompiledVoiceMode {
    uint32_t tag = 3;
    float rise = 0.0f;
    float fall = 0.0f;
    uint32_t configuration = 0;
    bool operator==(const CompiledVoiceMode&) const = default;
};

// One wavetable template the program's wavetable nodes read, validated by the compiler.
struct ProgramTemplate {
    dsp_core::memory::Shared<wavetable::reconstruction::WavetableTemplate> wavetable;

    uint64_t mip_count() const noexcept { return wavetable->mips.size(); }
    bool operator==(const ProgramTemplate& other) const noexcept {
        return wavetable.same_block(other.wavetable);
    }
};

// Where a program's key frequencies come from: the key frequency table its tuning filled
// (a scale or explicit frequencies), or equal-tempered pitch from the reference.
enum class PitchMode : uint8_t { KeyTable = 0, EqualTempered = 1 };

struct ModularProgram {
    std::vector<ProgramNode> nodes;         // sorted by id
    std::vector<uint32_t> evaluation_order; // node indices, unit delays excluded
    std::vector<uint32_t> unit_delays;      // node indices of the unit delays, in order
    uint32_t output_node = 0;               // index of the `Output` node
    patch::VoiceMode voice_mode;
    uint8_t quality = 0; // internal-rate factor 1, 2 or 4 for 0, 1, 2
    bool precise_control = false;
    bool precise_sums = false;
    bool wide_carrier = false;
    uint64_t carrier_signals = 0; // A: the signal vector's length
    uint64_t carrier_inputs = 0;  // B: the input scratch length
    bool matrix_binary64 = false;
    bool mapping_binary64 = false;
    std::vector<laws::Macro> macros;
    std::optional<WideTimingPlan> timing;
    std::optional<TransportMetadata> transport; // when binary32 inputs read delayed values
    uint64_t template_count = 0;                // X: wavetable templates
    std::vector<nodes::SampleEntry> samples;    // sample players and granular nodes, by index
    std::vector<std::optional<ProgramTemplate>> templates; // X slots; an empty one is absent
    uint8_t pitch_offset = 0;
    double reference_hz = 440.0;               // the program's own reference frequency
    std::optional<double> reference_frequency; // the patch's own, when it sets one
    float transpose = 0.0f;                    // semitones
    float fine_tune = 0.0f;                    // cents
    CompiledVoiceMode compiled_voice_mode;
    patch::VoiceSettings voice; // envelope, velocity sensitivity and level, as authored
    patch::LawAccuracy envelope_law = patch::LawAccuracy::LegacyF32; // accurate: binary64
    PitchMode pitch_mode = PitchMode::EqualTempered;
    std::array<double, KEY_TABLE_SIZE> key_frequencies{}; // 0: an unmapped key
    std::array<uint8_t, PROGRAM_SNAPSHOT_BYTES> snapshot{};
    std::optional<patch::ControlMemory> control_memory; // the patch's global control memory
    std::optional<uint32_t> latency_count;         // the delay setting's count, when it has one
    std::optional<engine::budget::GraphWork> work; // the work model of one voice
    // The banks wavetable and spectral morph nodes read, by their index (each checked when
    // it was made).
    std::vector<std::shared_ptr<const wavetable::WavetableBank>> wavetables;
    std::vector<std::shared_ptr<const nodes::SpectrumBank>> spectra;
    // When the program was compiled for a pool: the claim of each prepared sample, wavetable
    // bank and spectrum on it (templates carry theirs in their blocks). Each claim lives with
    // its asset and goes back once the asset is gone.
    std::vector<std::shared_ptr<const dsp_core::memory::Reservation>> asset_admissions;
    // The document the program was compiled from.
    std::shared_ptr<const patch::PatchDocument> document;

    // Some node's phase-source mode is not 0 (reconstructed), or is 2 (staged).
    bool has_phase_source() const noexcept;
    bool has_staged_node() const noexcept;
    // 1, 2 or 4.
    uint32_t quality_factor() const noexcept;
    // Frames between an event and its sound at the instrument rate: the base latency of the
    // quality (0, 19 or 24.5 frames) plus the latency count x 0.03125 / the quality factor.
    float latency() const noexcept;

    bool operator==(const ModularProgram&) const = default;
};

} // namespace synth_core::modular::storage
