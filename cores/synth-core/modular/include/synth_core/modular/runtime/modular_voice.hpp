#pragma once

#include "synth_core/modular/nodes/checkpoint/checkpoint_copy.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/modular/nodes/laws/slew.hpp"
#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/modular/performance/performance_signals.hpp"
#include "synth_core/modular/runtime/glide/voice_glide.hpp"
#include "synth_core/modular/runtime/output/graph_return.hpp"
#include "synth_core/modular/runtime/wide/binary64_carrier.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"
#include "synth_core/voices/envelope/adsr.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include "dsp_core/memory/shared.hpp"
#include "filter_core/smoothing/smoothed_parameter.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// A modular voice's own controls as construction sets them from the compiled program and the
// rates: its sample and transport rates, the voice envelope, the monophonic glide, the pitch
// offset and its smoother, and the per-output-frame level, sensitivity and fade steps.
namespace synth_core::modular::storage {
struct ModularProgram;
struct VoiceStoragePlan;
struct ParameterMatrix;
} // namespace synth_core::modular::storage

namespace synth_core::modular::nodes {
struct PreparedResources;
}

namespace synth_core::modular::runtime {

struct VoiceSetup {
    float output_rate = 48000.0f;    // as given
    float voice_rate = 48000.0f;     // finite, at least 8000
    double transport_rate = 48000.0; // the bounded output rate times the quality factor
    float graph_rate = 48000.0f;
    envelope::AdsrEnvelope envelope;
    std::optional<VoiceGlide> glide;
    double pitch_offset = 0.0; // semitones
    bool pitch_offset_active = false;
    filter_core::smoothing::SmoothedParameter pitch_offset_smoother;
    float frame_smoothing = 1.0f; // the level and sensitivity smoothers' 10 ms step
    float fade_coefficient = 1.0f;
    bool has_musical_clock = false;

    // `graph_rate` is the prepared resources' internal rate; a voice with a wide carrier has no
    // glide of its own. Settings out of range take their defaults; nothing fails.
    static VoiceSetup create(const storage::ModularProgram& program, float sample_rate,
                             float graph_rate, bool wide_carrier) noexcept;
};

// A per-output-frame one-pole smoother: current += (target - current) x coefficient.
struct FrameSmoother {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;

    float next() noexcept { return current += (target - current) * coefficient; }
};

// What the bank hands every voice it builds besides the program, the resources and the plan:
// the instrument's parameter rows, one per node, that node storage starts from (without them,
// each node's authored column).
struct VoiceBuildContext {
    const storage::ParameterMatrix* parameters = nullptr;
};

// What each node of one voice is built from besides its planned row.
struct NodeBuildContext {
    const storage::ModularProgram& program;
    uint64_t voice_index = 0;
    float graph_rate = 48000.0f;
    const VoiceBuildContext& build;
    const nodes::PreparedResources& resources;
    const storage::VoiceStoragePlan& plan;
};

struct NodeStates {
    // One storage per program node, in node order, through `NodeStorage::build_node`, each with
    // its odd seed from the voice index and the node's stochastic identity. More than 128 nodes
    // or a node without its planned row ("compiled node storage row") ends the program.
    static std::vector<nodes::NodeStorage>
    build(std::size_t count, std::span<const std::optional<nodes::NodeStorageRow>> rows,
          const NodeBuildContext& context);
};

// One output frame of a voice rendered on its own: `contributed` is true when the voice was
// active and (`left`, `right`) is its frame; false (and both 0.0) when it was inactive.
struct StagedVoiceFrame {
    bool contributed = false;
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const StagedVoiceFrame&) const = default;
};

// A staged frame, or the failure of a node or wide epoch: outcome NODE with the failing node's
// identity and render error, and always the sub-step index (no voice slot: the caller adds it).
using StagedFrameOutcome = std::expected<StagedVoiceFrame, instrument::GraphRenderFailure>;

// One voice of a modular instrument: everything that changes while one note sounds. Built once
// by the voice bank, reused after `reset`; nothing in it grows while it renders.
struct ModularVoice {
    bool note_serial_valid = true; // false once the note counter wrapped
    uint64_t note_serial = 0;
    std::unique_ptr<GraphReturn> graph_return;
    instrument::MusicalTransport transport;
    envelope::AdsrEnvelope envelope;
    std::optional<nodes::GateHistory> history; // a timed plan
    std::vector<nodes::NodeStorage> nodes;     // one per program node, in node order
    std::vector<float> signals;
    std::vector<float> input_scratch;
    performance::PerformanceSignals performance;
    dsp_core::memory::Shared<storage::ModularProgram> program;
    dsp_core::memory::Shared<std::monostate> resources; // the prepared resources' owner
    std::unique_ptr<WideCarrier> wide_carrier;
    uint32_t pitch_cache_key = ~uint32_t{0}; // bits of the cached pitch (f32)
    float pitch_cache_frequency = 0.0f;
    std::unique_ptr<VoiceGlide> glide;                 // a monophonic voice without a wide carrier
    uint64_t frequency_cache_reference = ~uint64_t{0}; // bits of an f64
    uint64_t frequency_cache_semitones = ~uint64_t{0}; // bits of an f64
    float frequency_cache_value = 0.0f;
    filter_core::smoothing::SmoothedParameter pitch_offset_smoother;
    double pitch_offset = 0.0; // semitones
    double key_frequency = 440.0;
    double bend = 0.0; // semitones
    envelope::AdsrSettings envelope_settings;
    float velocity_sensitivity_setting = 0.0f;
    float level_setting = 0.0f;
    float output_rate = 48000.0f;
    float graph_rate = 48000.0f;
    FrameSmoother level;
    FrameSmoother velocity_sensitivity;
    float pitch = 69.0f; // key plus bend
    float velocity = 0.0f;
    float fade_gain = 1.0f;
    float fade_coefficient = 1.0f;
    bool has_musical_clock = false;
    bool sounded = false;
    bool pitch_offset_active = false;
    bool gate = false;
    bool fading = false;

    // A voice of `program` (a reference the caller took) at `sample_rate`: `voice_index` is 0
    // for a monophonic bank, else the pool slot. Every failure is a broken invariant.
    static ModularVoice create(dsp_core::memory::Shared<storage::ModularProgram> program,
                               float sample_rate, uint64_t voice_index,
                               const VoiceBuildContext& context,
                               const nodes::PreparedResources& resources,
                               const storage::VoiceStoragePlan& plan);

    // The `count` voices of a pool, voice i with its own handle on the program and index i.
    static std::vector<ModularVoice>
    build_all(std::size_t count, const dsp_core::memory::Shared<storage::ModularProgram>& program,
              float sample_rate, const VoiceBuildContext& context,
              const nodes::PreparedResources& resources, const storage::VoiceStoragePlan& plan);

    // Sounding: the envelope is not idle, or the return still has tail frames.
    bool is_active() const noexcept;

    // Adds min(left, right) frames of the voice into both buffers.
    void render_dispatch(std::span<float> left, std::span<float> right) noexcept;
    // The same render, adding what each graph frame did into `counted`: graph samples, node
    // and cable evaluations, parameter slots walked and kind steps. A separate instance of
    // the render loop; the ordinary render counts nothing.
    void render_counted(std::span<float> left, std::span<float> right,
                        engine::budget::GraphWork& counted) noexcept;

    // One output frame, exactly as one frame of `render_dispatch` would add it, but returned
    // instead of added and with checked sources allowed: binary32 nodes render through the
    // checked node dispatch, and a failing node or wide epoch is returned with the sub-step it
    // failed on instead of ending the program. An inactive voice returns contributed false and
    // changes nothing. A failed frame leaves the voice part-way through the frame (earlier
    // sub-steps and nodes advanced, envelope, level and graph return not); the caller restores
    // it from a checkpoint copy. The dispatch adds its work into `counters`. Never allocates.
    StagedFrameOutcome render_staged_frame(instrument::GraphWorkCounters& counters) noexcept;

    // A fresh, retriggered or stolen start of `key` (bend in cents, velocity 0..1, the note's
    // expression snapshot); a key the program does not map leaves the voice untouched.
    void start_note(uint8_t key, float bend, float velocity,
                    const std::optional<std::array<float, 4>>& snapshot) noexcept;
    // Idle for reuse.
    void reset() noexcept;

    // The monophonic start: `flags` bit 0 legato, bit 8 overlap, bit 16 keep velocity.
    void start_mono_note(uint8_t key, float bend, float velocity,
                         const std::optional<std::array<float, 4>>& snapshot,
                         uint32_t flags) noexcept;
    // A new glide setting for the precise pitch's glide and the mono glide, where present.
    void set_glide(const storage::CompiledVoiceMode& setting) noexcept;
    // The precise pitch's new frequency (Hz) and bend (semitones).
    void set_pitch_hz(uint8_t key, double frequency, double bend, bool glide_request) noexcept;

    // Checkpoint copy from a twin voice: refused, nothing changed, unless both share the
    // program block and the prepared resources and run at the same output and graph rates;
    // then every node's storage, the signal lists, wide carrier, history, glide and the
    // voice's own running fields. A shape mismatch after that ends the program.
    nodes::CheckpointCopy copy_node_states_from(const ModularVoice& source) noexcept;
};

} // namespace synth_core::modular::runtime
