/*
 * Carries complete effect graphs from the application to a running engine through a mailbox. A
 * session compiles, reserves and builds a batch away from the engine, using only the shared facts
 * copied when the handoff was enabled. The engine takes a batch, checks that it belongs here and
 * can continue the running graphs, lets the new graphs inherit state, and swaps them in. The
 * displaced graphs and their reservation travel home in the same batch, and the shared generation
 * tells control batches which graphs are current.
 */
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"

#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"

#include "fx_core/graph/buses.hpp"
#include "fx_core/graph/runtime.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::engine::effects {

using fx_core::graph::EffectGraphError;
using fx_core::graph::EffectGraphRuntime;

EffectsBatch::EffectsBatch() = default;
EffectsBatch::EffectsBatch(EffectsBatch&&) noexcept = default;
EffectsBatch& EffectsBatch::operator=(EffectsBatch&&) noexcept = default;
EffectsBatch::~EffectsBatch() = default;

// Tells the sessions, which may outlive the engine, that submissions are over. The release store
// pairs with the acquire load in graph submission.
HandoffEnds::~HandoffEnds() {
    if (shared != nullptr) {
        shared->closed.store(1, std::memory_order_release);
    }
}

std::expected<EngineState, EffectGraphError> enable_handoff(EngineState engine, uint64_t slots) {
    // State 2 is the handoff's off state, and enabling sets it to 0, so a second call is refused
    // as well. The engine is taken by value, so on an error the one passed in is not given back.
    if (engine.rendering_started != 0 || engine.effects_handoff.state != 2) {
        return std::unexpected(
            EffectGraphError::invalid("effect handoff must be enabled before rendering"));
    }
    auto ends = std::make_unique<HandoffEnds>();
    ends->shared = std::make_shared<EffectsSessionShared>();
    // Copies what a session needs to compile and build, so that submission never has to read the
    // engine while it renders.
    ends->shared->track_count = engine.tracks.size();
    ends->shared->pool = engine.pool;
    ends->shared->sample_rate = engine.sample_rate;
    auto [owner, consumer] =
        sync_core::channel::owned::OwnedMailbox<EffectsBatch>::with_capacity(slots);
    ends->owner = std::move(owner);
    ends->consumer = std::move(consumer);
    engine.effects_handoff.ends = std::move(ends);
    engine.effects_handoff.state = 0;
    return engine;
}

std::optional<EffectsSession> EffectsSession::of(const EngineState& engine) {
    const HandoffEnds* ends = engine.effects_handoff.ends.get();
    if (engine.effects_handoff.state == 2 || ends == nullptr) {
        return std::nullopt;
    }
    // Shares the sending end, so several sessions can exist for one engine.
    return EffectsSession{ends->shared, ends->owner.share()};
}

std::expected<std::unique_ptr<EffectsBatch>, EffectGraphError>
EffectsSession::submit_graph(uint64_t request_identity,
                             const fx_core::graph::EffectBusesDocument& buses) const {
    if (shared->closed.load(std::memory_order_acquire) != 0) {
        return std::unexpected(EffectGraphError::invalid("audio effects session has closed"));
    }
    // An early refusal; the engine tests this again when it takes the batch, as the generation can
    // move in between.
    if (current_generation() == std::numeric_limits<uint64_t>::max()) {
        return std::unexpected(EffectGraphError::invalid("effect generation identities exhausted"));
    }
    auto plan = EffectBusPlan::compile(buses, shared->sample_rate, shared->track_count);
    if (!plan.has_value()) {
        return std::unexpected(plan.error());
    }
    // The reservation stays empty when there is no pool. With one, the planned memory is reserved
    // before anything is built, so a refusal costs only the plan.
    dsp_core::memory::Reservation reservation;
    if (!shared->pool.is_null()) {
        auto reserved = shared->pool.reserve(plan->planned);
        if (!reserved.has_value()) {
            return std::unexpected(EffectGraphError{EffectGraphError::Resource{reserved.error()}});
        }
        reservation = std::move(*reserved);
    }
    BuiltEffects built = build_effects(std::move(*plan), shared->track_count);
    auto batch = std::make_unique<EffectsBatch>();
    batch->request_identity = request_identity;
    // The shared pointer marks which engine the batch was built for; the consumer compares it and
    // refuses others.
    batch->shared = shared;
    batch->track_inserts = std::move(built.track_inserts);
    batch->chain = std::move(built.chain);
    batch->reservation = std::move(reservation);
    return batch;
}

namespace {

EffectGraphRuntime* master_of(EffectsChain* chain) noexcept {
    return chain != nullptr ? chain->master.get() : nullptr;
}

// Both present: the replacement must continue the running graph.
bool continues(const EffectGraphRuntime* replacement, const EffectGraphRuntime* running) noexcept {
    return replacement == nullptr || running == nullptr ||
           replacement->is_compatible_with(*running);
}

} // namespace

// Gives the reason for a refusal, or nothing when the batch may be applied. It changes nothing, so
// a refused batch leaves the running graphs alone.
std::optional<uint8_t> check_effects_batch(const EngineState& engine,
                                           const EffectsBatch& batch) noexcept {
    const HandoffEnds* ends = engine.effects_handoff.ends.get();
    if (engine.effects_handoff.state == 2 || ends == nullptr || batch.shared != ends->shared) {
        return EffectsBatch::FOREIGN_ENGINE;
    }
    // Refusing at the maximum here is what keeps the increment at consumption from wrapping to 0.
    if (ends->shared->generation.load(std::memory_order_relaxed) ==
        std::numeric_limits<uint64_t>::max()) {
        return EffectsBatch::GENERATIONS_EXHAUSTED;
    }
    // A graph that exists on only one side passes, so a batch may add or remove a master or an
    // insert; only a graph that replaces a running one must be compatible with it.
    if (!continues(master_of(batch.chain.get()), master_of(engine.effects.get()))) {
        return EffectsBatch::INCOMPATIBLE;
    }
    const std::size_t tracks = std::min(batch.track_inserts.size(), engine.tracks.size());
    for (std::size_t t = 0; t < tracks; ++t) {
        if (!continues(batch.track_inserts[t].get(), engine.tracks[t].effects.get())) {
            return EffectsBatch::INCOMPATIBLE;
        }
    }
    return std::nullopt;
}

// Expects a batch that passed the check, since inheriting state relies on compatible graphs.
void apply_effects_batch(EngineState& engine, EffectsBatch& batch, uint64_t generation) noexcept {
    EffectGraphRuntime* master = master_of(batch.chain.get());
    EffectGraphRuntime* running_master = master_of(engine.effects.get());
    if (master != nullptr && running_master != nullptr) {
        // State is inherited before the swap below, while both pointers still name their old
        // roles.
        master->inherit_state(*running_master);
    }
    const std::size_t tracks = std::min(batch.track_inserts.size(), engine.tracks.size());
    for (std::size_t t = 0; t < tracks; ++t) {
        auto& running = engine.tracks[t].effects;
        if (batch.track_inserts[t] != nullptr && running != nullptr) {
            batch.track_inserts[t]->inherit_state(*running);
        }
        // Swapped even when one side is null, so a missing replacement removes the running insert.
        // The old graph goes into the batch instead of being destroyed here.
        std::swap(batch.track_inserts[t], running);
    }
    std::swap(batch.chain, engine.effects);
    // The reservation moves with the graphs it pays for, so the old memory stays accounted for
    // until the returned batch is released.
    std::swap(batch.reservation, engine.effects_reservation);
    batch.outcome = {EffectsBatch::APPLIED, 0, generation};
    // Stored last, after the graphs it describes are in place; from here on, control batches made
    // for the previous generation are refused as stale.
    engine.effects_handoff.ends->shared->generation.store(generation, std::memory_order_relaxed);
}

// Takes at most one batch per call. An empty result means that the handoff is off, that none was
// waiting, or that one was refused; only the batch's outcome tells the refusal apart.
std::optional<EffectsInstall> consume_effects(EngineState& engine) noexcept {
    HandoffEnds* ends = engine.effects_handoff.ends.get();
    if (engine.effects_handoff.state == 2 || ends == nullptr) {
        return std::nullopt;
    }
    // The lease sends the batch home when it goes, applied or not.
    auto lease = ends->consumer.take_lease();
    if (!lease.has_value()) {
        return std::nullopt;
    }
    EffectsBatch& batch = *lease->batch();
    if (const auto reason = check_effects_batch(engine, batch)) {
        // The reason is written into the batch before the lease goes, so the sender finds it when
        // the batch returns; generation 0 goes with it because none was installed.
        batch.outcome = {EffectsBatch::NOT_APPLIED, *reason, 0};
        return std::nullopt;
    }
    // The next number can't overflow, as the check has just refused the maximum. It is passed on
    // for the outcome, the shared value and the returned install, so all three agree.
    const uint64_t generation = ends->shared->generation.load(std::memory_order_relaxed) + 1;
    apply_effects_batch(engine, batch, generation);
    return EffectsInstall{batch.request_identity, generation};
}

} // namespace synth_core::engine::effects
