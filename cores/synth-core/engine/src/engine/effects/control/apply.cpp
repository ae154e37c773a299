/*
 * Builds a batch of effect parameter changes and applies it to a running engine as a whole or not
 * at all. Creation checks the count and duplicates and takes the memory reservation, which needs
 * no engine. Preflight then compares the batch with the live engine: session, graph generation,
 * the full set of running graphs, and every value. Applying repeats the preflight and writes only
 * after it passes, so the writes themselves are not expected to fail.
 */
#include "synth_core/engine/effects/control/batch.hpp"

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"

#include "fx_core/graph/runtime.hpp"

#include "base_core/check.hpp"

#include <bitset>
#include <cmath>

namespace synth_core::engine::effects {

using fx_core::graph::EffectGraphRuntime;

namespace {

bool targets_track(uint8_t target) noexcept {
    return target == CONTROL_TARGET_TRACK;
}

// The same address: the same graph (a track's insert or the master), node and parameter.
bool same_address(const ControlUpdate& a, const ControlUpdate& b) noexcept {
    // The track number counts only for track targets: two master updates with the same node and
    // key are duplicates even if their track fields differ.
    const bool a_track = targets_track(a.target);
    return a_track == targets_track(b.target) && (!a_track || a.track == b.track) &&
           a.node == b.node && a.key == b.key;
}

const EffectGraphRuntime* runtime_of(const EngineState& engine, uint8_t target,
                                     uint8_t track) noexcept {
    // A track index past the engine's tracks gives null like a track without inserts, so callers
    // need one test for both.
    if (targets_track(target)) {
        return track < engine.tracks.size() ? engine.tracks[track].effects.get() : nullptr;
    }
    return engine.effects != nullptr ? engine.effects->master.get() : nullptr;
}

EffectGraphRuntime* runtime_of(EngineState& engine, uint8_t target, uint8_t track) noexcept {
    // The cast is sound because the engine passed in is itself mutable; it keeps a single lookup
    // for both forms.
    return const_cast<EffectGraphRuntime*>(
        runtime_of(static_cast<const EngineState&>(engine), target, track));
}

const EffectsSessionShared* engine_session(const EngineState& engine) noexcept {
    // State 2 means that the handoff was not enabled, and such an engine has no session to match.
    if (engine.effects_handoff.state == 2 || engine.effects_handoff.ends == nullptr) {
        return nullptr;
    }
    return engine.effects_handoff.ends->shared.get();
}

} // namespace

std::expected<EffectControlBatch, EffectControlError>
EffectControlBatch::create(std::shared_ptr<const EffectsSessionShared> shared,
                           std::vector<ControlBusLayout> buses, std::vector<ControlUpdate> updates,
                           uint64_t source_generation, std::array<uint64_t, 2> identity) {
    if (updates.empty() || updates.size() > MAX_CONTROL_UPDATES) {
        return std::unexpected(EffectControlError{EffectControlError::UpdateCount{}});
    }
    // Compares every pair, so the count limit above also bounds this loop. Without duplicates the
    // order of the updates can't decide which value a parameter ends with.
    for (std::size_t i = 0; i < updates.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (same_address(updates[i], updates[j])) {
                return std::unexpected(EffectControlError{EffectControlError::Duplicate{}});
            }
        }
    }
    // A null pool leaves the set without a reservation; otherwise the room is reserved before the
    // set is created, so a refusal leaves nothing to undo.
    std::optional<dsp_core::memory::Reservation> backing;
    if (shared != nullptr && !shared->pool.is_null()) {
        auto reserved =
            shared->pool.reserve(dsp_core::memory::Shared<EffectControlSet>::block_size());
        if (!reserved.has_value()) {
            return std::unexpected(EffectControlError{reserved.error()});
        }
        backing = std::move(*reserved);
    }
    auto set = dsp_core::memory::Shared<EffectControlSet>::create(
        std::move(backing), EffectControlSet{std::move(buses), std::move(updates)});
    return EffectControlBatch{std::move(shared), std::move(set), source_generation, 0, identity};
}

std::optional<EffectControlError>
EffectControlBatch::preflight(const EngineState& engine) const noexcept {
    // Tested first, so a batch that was applied reports this even if the engine's graphs have
    // changed since.
    if (committed != 0) {
        return EffectControlError{EffectControlError::AlreadyCommitted{}};
    }
    // Sessions are compared by pointer: an engine with identical graphs but another session is
    // still foreign.
    const EffectsSessionShared* session = engine_session(engine);
    if (session == nullptr || session != shared.get()) {
        return EffectControlError{EffectControlError::ForeignEngine{}};
    }
    // A graph replacement raises this generation, so a batch made against generation 4 is stale
    // once 5 is installed.
    const uint64_t current = session->generation.load(std::memory_order_relaxed);
    if (source_generation != current) {
        return EffectControlError{EffectControlError::StaleGeneration{source_generation, current}};
    }
    // Counts the running graphs, master included, so that a batch which describes only some of
    // them is refused.
    uint64_t running = engine.effects != nullptr && engine.effects->master != nullptr ? 1 : 0;
    for (const EngineTrack& track : engine.tracks) {
        running += track.effects != nullptr ? 1 : 0;
    }
    const EffectControlSet& controls = *set;
    if (running != controls.buses.size()) {
        return EffectControlError{EffectControlError::Topology{}};
    }
    // Every running graph once: a layout naming one graph twice leaves another out.
    std::bitset<257> seen;
    for (const ControlBusLayout& bus : controls.buses) {
        const EffectGraphRuntime* runtime = runtime_of(engine, bus.target, bus.track);
        // Track numbers are bytes and fill 0 to 255, so the master takes 256, the last of the 257
        // bits. If tracks 3 and 5 run and the layouts name 3 twice, the count matches but the
        // second 3 is already seen.
        const std::size_t address = targets_track(bus.target) ? bus.track : 256;
        if (runtime == nullptr || seen.test(address) ||
            !runtime->matches_control_layout(bus.layout)) {
            return EffectControlError{EffectControlError::Topology{}};
        }
        seen.set(address);
    }
    for (const ControlUpdate& update : controls.updates) {
        // Finiteness is tested before the lookup, so a NaN aimed at a missing graph is reported as
        // a bad value.
        if (!std::isfinite(update.value)) {
            return EffectControlError{EffectControlError::Value{}};
        }
        const EffectGraphRuntime* runtime = runtime_of(engine, update.target, update.track);
        // Whatever the parameter check refuses, though it also sees the value, is reported as an
        // address error.
        if (runtime == nullptr ||
            !runtime->check_parameter(update.node, update.key, update.value).has_value()) {
            return EffectControlError{EffectControlError::Address{}};
        }
    }
    return std::nullopt;
}

// Checks the whole batch before the first write, so a refusal leaves every parameter as it was.
// The session generation is not raised here, so other batches made for the same generation stay
// current.
std::optional<EffectControlError> EffectControlBatch::apply(EngineState& engine) noexcept {
    if (auto refused = preflight(engine)) {
        return refused;
    }
    for (const ControlUpdate& update : set->updates) {
        EffectGraphRuntime* runtime = runtime_of(engine, update.target, update.track);
        base_core::check(runtime != nullptr, "preflighted effect bus");
        base_core::check(runtime->set_parameter_now(update.node, update.key, update.value),
                         "preflighted authoritative effect control");
    }
    // Marks the batch as used; a second apply is refused as already committed.
    committed = 1;
    return std::nullopt;
}

} // namespace synth_core::engine::effects
