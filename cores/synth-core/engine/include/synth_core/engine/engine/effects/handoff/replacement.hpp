#pragma once

#include "synth_core/engine/effects/handoff/records.hpp"

#include "fx_core/graph/error.hpp"
#include "sync_core/channel/owned/mailbox.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace fx_core::graph {
struct EffectBusesDocument;
}

// Changing a running engine's effects without stopping its audio: the application builds a
// complete effect set on its own thread and posts it; at the start of a render call the
// audio thread takes at most one, checks that every graph it replaces can hand over its
// sounding state, and swaps it in. The displaced effects travel home in the same batch.
namespace synth_core::engine {
struct EngineState;
}

namespace synth_core::engine::effects {

inline constexpr uint64_t EFFECTS_MAILBOX_SLOTS = 8;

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
