#pragma once

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"
#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "synth_core/engine/replacement/error.hpp"
#include "synth_core/engine/replacement/source_publication.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/signal/latency/alignment.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "sync_core/channel/owned/mailbox.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace synth_core::engine::effects {
struct EffectControlBatch;
struct EffectsBatch;
} // namespace synth_core::engine::effects

// The records of a live track replacement: prepared on the application's thread, posted
// through the replacement mailbox, checked and applied by the audio thread at a block
// boundary, and handed back through the mailbox's slots, carrying every status and every
// outgoing instrument home to be freed there.
namespace synth_core::replacement {

inline constexpr uint64_t MAX_GROUP_ENTRIES = 64;
inline constexpr uint64_t MAX_OLD_TAIL_SLOTS = 64;
inline constexpr uint64_t REPLACEMENT_MAILBOX_SLOTS = 64;
inline constexpr float MAX_LATENCY_RESERVATION = 65536.0f;
// Every replacement alignment delays by at least this much beyond the reservation.
inline constexpr float ALIGNMENT_HEADROOM = 32.0f;

// The part of a track that an instrument replacement exchanges: the instrument, its work
// model, its latency alignment and a gain smoother; on the way out also the generation the
// track had.
struct TrackGraph {
    std::unique_ptr<instrument::Instrument> instrument;
    std::optional<engine::budget::GraphWork> work_model;
    latency::TrackAlignment alignment;
    filter_core::smoothing::SmoothedParameter gain;
    uint64_t generation = 0;

    TrackGraph();
    TrackGraph(TrackGraph&&) noexcept;
    TrackGraph& operator=(TrackGraph&&) noexcept;
    ~TrackGraph();
};

// What the commit's preflight decided for an entry.
struct CommitPlan {
    static constexpr uint64_t REPLACEMENT = 0;
    static constexpr uint64_t CONTINUATION = 1;
    static constexpr uint64_t NONE = 2;

    uint64_t continuation = NONE;
    uint64_t next_generation = 0;
    uint64_t tail_slot = 0; // for a replacement

    bool operator==(const CommitPlan&) const = default;
};

// Whether an entry applies to its track whatever its generation, or only while the track is
// still at the expected generation.
enum class GenerationBound : uint8_t { AnyGeneration = 0, ExpectedGeneration = 1 };

struct ReplacementEntry {
    static constexpr uint64_t NEW_WITHOUT_WORK_MODEL = 0;
    static constexpr uint64_t NEW_WITH_WORK_MODEL = 1;
    static constexpr uint64_t MAPPING_CONTINUATION = 2;

    GenerationBound generation_bound = GenerationBound::AnyGeneration;
    uint64_t expected_generation = 0;
    uint64_t kind = NEW_WITHOUT_WORK_MODEL;
    // Kind 2: what the instrument's mapping preflight and install take, and the compiled
    // program whose work model must equal the track's.
    instrument::MappingContinuationRequest mapping_request;
    instrument::MappingInstallData mapping_install;
    std::optional<dsp_core::memory::Shared<modular::storage::ModularProgram>> program;
    // Kinds 0 and 1: the incoming graph; after the commit the outgoing one.
    TrackGraph graph;
    CommitPlan plan;
    // The refusal, or none once committed. Prepared entries read "no reserved old-tail slot
    // is available" until a commit writes its own status.
    std::optional<ReplacementError> refusal = ReplacementError{ReplacementError::NoTailSlot{}};
    uint64_t committed_generation = 0;
    uint64_t request_identity = 0;
    uint64_t engine_stream = 0;
    uint64_t track = 0;

    // The status code: the refusal's code, or 20 once committed.
    uint32_t status() const noexcept {
        return refusal.has_value() ? refusal->code() : REPLACEMENT_COMMITTED;
    }
};

// The structural recording part of a group: its kind, whether it was applied and its
// identity.
struct RecordingPart {
    // A recording part of this kind must ride with effect controls of the same identity.
    static constexpr uint64_t EFFECT_CONTROLS = 5;

    uint64_t kind = 0;
    uint8_t applied = 0;
    std::array<uint64_t, 2> identity{};

    bool operator==(const RecordingPart&) const = default;
};

// One change of instruments, applied whole or not at all, with what rides on it.
struct ReplacementGroup {
    std::vector<ReplacementEntry> entry_list; // at most 64
    source_program::SourcePublication source;
    std::unique_ptr<engine::effects::EffectControlBatch> controls;
    std::optional<RecordingPart> recording;
    std::unique_ptr<engine::effects::EffectsBatch> effects;

    ReplacementGroup();
    ReplacementGroup(ReplacementGroup&&) noexcept;
    ReplacementGroup& operator=(ReplacementGroup&&) noexcept;
    ~ReplacementGroup();

    // The mailbox slots a mapped lease of the group claims: one per entry, or one for a
    // group without entries that carries a source part (none otherwise).
    uint64_t slots_needed() const noexcept;
    std::span<ReplacementEntry> entries() noexcept { return entry_list; }
    std::span<const ReplacementEntry> entries() const noexcept { return entry_list; }
};

using ReplacementMailbox = sync_core::channel::owned::OwnedMailbox<ReplacementGroup>;
using ReplacementOwner = sync_core::channel::owned::MailboxOwner<ReplacementGroup>;
using ReplacementConsumer = sync_core::channel::owned::MailboxConsumer<ReplacementGroup>;
using ReplacementPost = sync_core::channel::owned::MailboxPost<ReplacementGroup>;
// An old tail's hold on its entry; releasing the group's last one sends the group home.
using EntryHandle = sync_core::channel::owned::MappedEntry<ReplacementGroup>;

// What preparation needs of a replacement-enabled engine; read-only once made.
struct ReplacementShared {
    std::vector<uint8_t> mpe_tracks; // per track: 1 when an MPE input feeds it
    uint64_t tail_capacity = 0;      // old-tail slots per track, and the largest group
    float latency_ceiling = 0.0f;    // the reservation, in frames
    float plan_latency = 0.0f;       // the ceiling + 32
    dsp_core::memory::ResourcePool pool;
    float sample_rate = 48000.0f;
    uint64_t stream = 0; // the engine stream identity

    uint64_t track_count() const noexcept { return mpe_tracks.size(); }
};

// Posts a group; a group that displaces an older pending one marks the older one's entries
// "a newer pending replacement superseded this request" and its source publication (when
// it has one) superseded, and gives it back. After the engine has gone the posted group
// comes back refused.
ReplacementPost post_replacement(ReplacementOwner& owner, std::unique_ptr<ReplacementGroup> group);

} // namespace synth_core::replacement
