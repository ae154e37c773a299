#pragma once

#include "dsp_core/memory/resources.hpp"
#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "synth_core/engine/engine/budget/work.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/engine/playback/sequencer.hpp"
#include "synth_core/engine/replacement/handle.hpp"
#include "synth_core/signal/latency/alignment.hpp"
#include "synth_core/voices/engine/render/outcome.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/mpe/receiver/controls.hpp"

#include "base_core/check.hpp"

#include "sync_core/channel/engine_command.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace fx_core::graph {
class EffectGraphRuntime;
}
// The error of EngineState::probe_track (output/observation/observation_error.hpp).
namespace synth_core::output::observation {
struct ObservationError;
}

// The engine: an engine set-up (tracks with their instruments, note lists and gains, the
// start transport and tempo, the voice limit and the master gain) built into the one record
// that the rendering thread owns and that engine commands change.
namespace synth_core::engine {

namespace effects {
struct EffectsChain;
struct HandoffEnds;
} // namespace effects
struct ReplacementLink;
namespace render {
class EventRecorder;
}

using sync_core::channel::TimedEngineCommand;

using filter_core::smoothing::SmoothedParameter;

inline constexpr uint64_t SUB_BLOCK_FRAMES = 256;
// Every gain glides over this time.
inline constexpr double GAIN_SMOOTHING_MS = 15.0;
inline constexpr float MAX_GAIN = 4.0f;
// The largest magnitude of a beat position.
inline constexpr double MAX_BEAT_POSITION = 9007199254740992.0; // 2^53
inline constexpr double MAX_TEMPO = 1000000.0;

struct TrackSetup {
    instrument::InstrumentSpec instrument;
    std::vector<playback::SequencedNote> notes; // ascending by frame
    uint64_t end_frame = 0;
    float gain = 1.0f;
};

struct EngineOptions;
struct EnginePreparationError;

struct EngineSetup {
    TransportCommand start_transport;
    std::optional<TempoPosition> tempo;
    std::vector<TrackSetup> tracks;
    uint64_t voice_limit = 0; // 0 gives 128
    float master_gain = 1.0f;

    // The checks of limited construction, first failure wins: the start tempo and position,
    // the effect bindings, the MPE inputs, the work budget's modular tracks, the replacement
    // reservation and the modular latencies under it (engine/preparation.hpp).
    std::expected<void, EnginePreparationError> validate(const EngineOptions& options) const;
};

// The loop region [start, end) while the tag is 1.
struct LoopRegion {
    uint32_t tag = 0;
    uint64_t start = 0;
    uint64_t end = 0;

    bool is_set() const noexcept { return tag == 1; }
    bool operator==(const LoopRegion&) const = default;
};

// One old-tail slot: empty, or holding the replacement entry of an outgoing instrument that
// still rings, with its own alignment and gain. Releasing the entry's handle (when the
// tail has ended) sends the group home once no other entry of it still rings.
struct OldTailSlot {
    replacement::EntryHandle entry;

    bool occupied() const noexcept { return !entry.empty(); }
    // The outgoing graph of an occupied slot.
    replacement::TrackGraph& tail() const noexcept {
        replacement::ReplacementEntry* held = entry.entry();
        base_core::check(held != nullptr, "occupied old-tail slot");
        base_core::check(held->plan.continuation == replacement::CommitPlan::REPLACEMENT,
                         "mapping owners never enter old-tail storage");
        return held->graph;
    }
};

struct EngineTrack {
    std::optional<budget::GraphWork> work_model;
    // The note list, its end frame, the play index and the 128 key slots; keys sound while
    // any slot is armed.
    playback::Sequencer sequencer;
    latency::TrackAlignment alignment;
    std::unique_ptr<instrument::Instrument> instrument;
    std::vector<OldTailSlot> old_tails;
    std::unique_ptr<fx_core::graph::EffectGraphRuntime> effects; // the track's insert
    SmoothedParameter gain;
    uint64_t generation = 0;
    std::optional<instrument::Expression> retained_expression;
    uint8_t muted = 0;
    uint8_t sustain = 0;

    EngineTrack();
    EngineTrack(EngineTrack&&) noexcept;
    EngineTrack& operator=(EngineTrack&&) noexcept;
    ~EngineTrack();

    bool keys_sounding() const noexcept { return sequencer.armed_count() != 0; }
};

// The effects handoff and the replacement commit, each with its state byte: 2 not present,
// 0 poll in every block, 1 skip the next poll; and, once enabled, their ends.
struct EffectsHandoff {
    uint8_t state = 2;
    std::unique_ptr<effects::HandoffEnds> ends;
};
struct ReplacementState {
    uint8_t state = 2;
    std::unique_ptr<ReplacementLink> link;
};

struct EngineState {
    // The optional pool the engine's storage was admitted to, and the reservations of the
    // effects chain and of the MPE inputs.
    dsp_core::memory::ResourcePool pool;
    dsp_core::memory::Reservation effects_reservation;
    dsp_core::memory::Reservation mpe_reservation;

    render::RenderOutcome last_outcome;
    EffectsHandoff effects_handoff;
    ReplacementState replacement;
    // The buffers each track's instrument renders into, SUB_BLOCK_FRAMES each.
    std::vector<float> render_left;
    std::vector<float> render_right;
    instrument::MusicalTransport transport;
    std::optional<budget::WorkBudget> work_budget;
    std::unique_ptr<effects::EffectsChain> effects;
    SmoothedParameter master_gain;
    uint64_t program_end_frame = 0;
    uint64_t voice_limit = 128;
    uint64_t blocks_rendered = 0;
    std::shared_ptr<TelemetryBlock> telemetry;
    // One slot per MPE input index up to the highest configured one (none without inputs);
    // their storage is the MPE reservation.
    std::vector<mpe::MpeInputState> mpe_inputs;
    std::vector<EngineTrack> tracks;
    LoopRegion loop;
    uint64_t position = 0; // the sequencer position in frames
    uint8_t playing = 0;
    float sample_rate = 48000.0f;
    uint32_t dropped_notes = 0;
    uint32_t work_rejections = 0;
    uint8_t rendering_started = 0;

    EngineState();
    EngineState(EngineState&&) noexcept;
    EngineState& operator=(EngineState&&) noexcept;
    ~EngineState();

    // Applies one command. Never fails, blocks or allocates: a command for a missing track
    // or with an unusable value is dropped; tags 9, 13 and above 20 do nothing; 10 and 11 reach the
    // MPE inputs.
    void apply_command(const EngineCommand& command) noexcept;
    // Start, stop, seek and the loop region.
    void apply_transport(const TransportCommand& transport) noexcept;

    // Releases the track's armed keys (ascending) through the pass-through budget wrapper.
    void release_armed_keys(EngineTrack& track) noexcept;

    // One live block of min(left, right) frames: the commands (offsets within the block,
    // ascending, at most the frame count) apply at their frames, the sequencers play, every
    // track renders through its alignment and effects, the master effects, gain and clip
    // shape the mix. With a recorder every applied command is recorded. Malformed offsets
    // are refused before anything changes. Allocates, frees and locks nothing.
    std::expected<render::RenderOutcome, render::HostOffsetError>
    render_block(std::span<float> left, std::span<float> right,
                 std::span<const TimedEngineCommand> commands,
                 render::EventRecorder* recorder = nullptr, uint64_t base_frame = 0) noexcept;
    // The offline form: no commands, the outcome kept as the last outcome, and both buffers
    // zero beyond the rendered frames.
    void render_offline_block(std::span<float> left, std::span<float> right) noexcept;

    // Reads the probe points of the request's track: TrackUnavailable for a track beyond the
    // tracks, GenerationChanged (with the track's generation) when the request expects
    // another one, Probe when the instrument refuses.
    std::expected<instrument::ProbeResult, output::observation::ObservationError>
    probe_track(const instrument::ProbeRequest& request) noexcept;
};

} // namespace synth_core::engine
