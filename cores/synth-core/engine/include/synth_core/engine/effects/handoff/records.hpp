#pragma once

#include "dsp_core/memory/resources.hpp"

#include "sync_core/channel/owned/mailbox.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace fx_core::graph {
class EffectGraphRuntime;
}

// The records of the effects handoff: the state the engine and the application's session
// share, and the batch that carries a complete effect set to the audio thread and the
// displaced effects home.
namespace synth_core::engine::effects {

struct EffectsChain;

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

} // namespace synth_core::engine::effects
