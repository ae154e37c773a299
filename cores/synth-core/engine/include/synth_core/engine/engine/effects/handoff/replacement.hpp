#pragma once

#include "dsp_core/memory/resources.hpp"

#include "fx_core/graph/error.hpp"
#include "sync_core/channel/owned/mailbox.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace fx_core::graph {
class EffectGraphRuntime;
struct EffectBusesDocument;
} // namespace fx_core::graph

// Changing a running engine's effects without stopping its audio: the application builds a
// complete effect set on its own thread and posts it; at the start of a render call the
// audio thread takes at most one, checks that every graph it replaces can hand over its
// sounding state, and swaps it in. The displaced effects travel home in the same batch.
namespace synth_core::engine {
struct EngineState;
}

namespace synth_core::engine::effects {

struct EffectsChain;

inline constexpr uint64_t EFFECTS_MAILBOX_SLOTS = 8;

// Shared by the engine and the application's session.
struct EffectsSessionShared {
    uint64_t track_count = 0;
    dsp_core::memory::ResourcePool pool; // the engine's, when it has one
    // The generation of the running effects: written by the audio thread when a batch
    // applies.
    std::atomic<uint64_t> generation{0};
    float sample_rate = 48000.0f;
    // Set when the engine goes: submissions are refused from then on.
    std::atomic<uint8_t> closed{0};
};

struct EffectsBatch {
    static constexpr uint8_t APPLIED = 0;
    static constexpr uint8_t NOT_APPLIED = 1;
    // Why a batch was not applied.
    static constexpr uint8_t FOREIGN_ENGINE = 0; // no handoff, or built for another engine
    static constexpr uint8_t NOT_TAKEN = 1;
    static constexpr uint8_t GENERATIONS_EXHAUSTED = 2;
    static constexpr uint8_t INCOMPATIBLE = 3; // a graph cannot continue the one it replaces

    struct Outcome {
        uint8_t status = NOT_APPLIED;
        uint8_t reason = NOT_TAKEN;
        uint64_t generation = 0; // the new generation, once applied

        bool operator==(const Outcome&) const = default;
    };

    Outcome outcome;
    uint64_t request_identity = 0;
    std::shared_ptr<const EffectsSessionShared> shared;
    // One entry per track; after an apply the displaced inserts.
    std::vector<std::unique_ptr<fx_core::graph::EffectGraphRuntime>> track_inserts;
    std::unique_ptr<EffectsChain> chain; // after an apply the displaced chain
    dsp_core::memory::Reservation reservation;

    EffectsBatch();
    EffectsBatch(EffectsBatch&&) noexcept;
    EffectsBatch& operator=(EffectsBatch&&) noexcept;
    ~EffectsBatch();
};

using EffectsOwner = sync_core::channel::owned::MailboxOwner<EffectsBatch>;
using EffectsPost = sync_core::channel::owned::MailboxPost<EffectsBatch>;

// The engine's side of the handoff.
struct HandoffEnds {
    std::shared_ptr<EffectsSessionShared> shared;
    EffectsOwner owner;
    sync_core::channel::owned::MailboxConsumer<EffectsBatch> consumer;

    HandoffEnds() = default;
    HandoffEnds(const HandoffEnds&) = delete;
    HandoffEnds& operator=(const HandoffEnds&) = delete;
    // Marks the session closed.
    ~HandoffEnds();
};

// The application's side.
struct EffectsSession {
    std::shared_ptr<const EffectsSessionShared> shared;
    EffectsOwner mailbox;

    // New references to the engine's handoff; none while it is disabled.
    static std::optional<EffectsSession> of(const EngineState& engine);

    // Compiles the bus set for the engine, admits its storage to the engine's pool and builds
    // every runtime. Refused once the engine has gone ("audio effects session has closed")
    // or its generations are exhausted.
    std::expected<std::unique_ptr<EffectsBatch>, fx_core::graph::EffectGraphError>
    submit_graph(uint64_t request_identity, const fx_core::graph::EffectBusesDocument& buses) const;
    // Never waits: a batch still pending comes back displaced; after the engine has gone the
    // posted batch comes back refused.
    EffectsPost post(std::unique_ptr<EffectsBatch> batch) noexcept {
        return mailbox.post(std::move(batch));
    }
    uint64_t current_generation() const noexcept {
        return shared->generation.load(std::memory_order_relaxed);
    }
};

// Enables the handoff on an engine that has never rendered, with a mailbox of `slots`
// slots (0 gives 8, at most 64). Refused after a render or a second time; the engine is
// then dropped.
std::expected<EngineState, fx_core::graph::EffectGraphError>
enable_handoff(EngineState engine, uint64_t slots = EFFECTS_MAILBOX_SLOTS);

// What an applied batch reports: its request identity and the new generation.
struct EffectsInstall {
    uint64_t request_identity = 0;
    uint64_t generation = 0;

    bool operator==(const EffectsInstall&) const = default;
};

// Takes at most one pending batch, checks it and applies it; the batch goes home through
// the mailbox either way. Audio thread; allocates and frees nothing.
std::optional<EffectsInstall> consume_effects(EngineState& engine) noexcept;

// The checks of a batch against the running engine: the reason it cannot apply, or none.
std::optional<uint8_t> check_effects_batch(const EngineState& engine,
                                           const EffectsBatch& batch) noexcept;
// Swaps a checked batch in at `generation`; each replacing graph first takes over the
// state of the graph it replaces. The batch then holds the displaced effects.
void apply_effects_batch(EngineState& engine, EffectsBatch& batch, uint64_t generation) noexcept;

} // namespace synth_core::engine::effects
