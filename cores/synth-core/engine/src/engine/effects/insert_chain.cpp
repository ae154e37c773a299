/*
 * Turns a description of effect buses into runtimes attached to an engine's tracks and master
 * output, and renders a track's sub-block through its insert. Construction runs one way: the
 * document is compiled into a plan with its storage cost summed, that cost is reserved when the
 * engine has a pool, and only then are the runtimes and the stereo scratch built and moved into
 * the engine. Rendering adds into the mix: a track without an insert goes straight there, one with
 * an insert passes through cleared scratch first. The chain owns a single scratch pair, so tracks
 * that use it must be rendered one after another.
 */
#include "synth_core/engine/engine/effects/insert_chain.hpp"

#include "synth_core/engine/engine/tracks/source.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "fx_core/graph/runtime.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::engine::effects {

using dsp_core::memory::StorageLayoutError;
using fx_core::graph::EffectBusKind;
using fx_core::graph::EffectGraphError;
using fx_core::graph::EffectGraphRuntime;

namespace {

// On overflow this returns false with the wrapped value already in total, so a caller has to give
// up the sum.
bool add_checked(uint64_t& total, uint64_t amount) noexcept {
    return !__builtin_add_overflow(total, amount, &total);
}

} // namespace

std::expected<EffectBusPlan, EffectGraphError>
EffectBusPlan::compile(const fx_core::graph::EffectBusesDocument& buses, float sample_rate,
                       uint64_t track_count) {
    // Clamped, not just cast: a track count of 2^32 + 1 would otherwise become 1 and valid track
    // bindings would be judged against it.
    const auto bindable = static_cast<uint32_t>(
        std::min<uint64_t>(track_count, std::numeric_limits<uint32_t>::max()));
    if (auto bound = buses.validate_bindings(bindable); !bound.has_value()) {
        return std::unexpected(bound.error());
    }
    EffectBusPlan plan;
    // The chain's own base cost is charged once, however many buses follow.
    if (!buses.buses.empty()) {
        plan.planned = {CHAIN_BASE_BYTES, CHAIN_BASE_ALLOCATIONS};
        plan.scratch_frames = EFFECT_SCRATCH_FRAMES;
        plan.scratch_bytes_per_channel = EFFECT_SCRATCH_FRAMES * sizeof(float);
    }
    plan.buses.reserve(buses.buses.size());
    const EffectGraphError overflow{EffectGraphError::Layout{StorageLayoutError::CapacityOverflow}};
    for (const fx_core::graph::EffectBus& bus : buses.buses) {
        auto compiled = fx_core::graph::compile::compile_with_storage_plan(bus.graph, sample_rate);
        if (!compiled.has_value()) {
            return std::unexpected(compiled.error());
        }
        // The history limit covers all buses together, so the running sum is tested after each one
        // and compiling stops at the first bus that passes it. Landing exactly on the limit is
        // accepted; a wrapped sum gives the same Limit error.
        if (!add_checked(plan.history_bytes, compiled->history_bytes) ||
            plan.history_bytes > MAX_CHAIN_HISTORY_BYTES) {
            return std::unexpected(EffectGraphError{EffectGraphError::Limit{}});
        }
        // A track bus is charged one allocation and TRACK_INSERT_BYTES beyond its compiled graph;
        // a bus of another kind adds only its graph's total here.
        const bool track = bus.bus.kind == EffectBusKind::Track;
        if (!add_checked(plan.planned.bytes, compiled->total.bytes) ||
            !add_checked(plan.planned.allocations, compiled->total.allocations) ||
            (track && (!add_checked(plan.planned.bytes, TRACK_INSERT_BYTES) ||
                       !add_checked(plan.planned.allocations, 1)))) {
            return std::unexpected(overflow);
        }
        // The compiled graph is moved away here, so its totals have to be read before this point.
        plan.buses.push_back(CompiledEffectBus{bus.bus.kind, bus.bus.track, std::move(*compiled)});
    }
    return plan;
}

// Takes the engine by value: a caller that moves its engine in gets it back only on success, since
// an error return carries no engine.
std::expected<EngineState, EffectGraphError>
EffectsChain::install(EngineState engine, const fx_core::graph::EffectBusesDocument& buses) {
    if (engine.rendering_started != 0 || engine.effects != nullptr) {
        return std::unexpected(
            EffectGraphError::invalid("effects must be installed once during cold construction"));
    }
    auto plan = EffectBusPlan::compile(buses, engine.sample_rate, engine.tracks.size());
    if (!plan.has_value()) {
        return std::unexpected(plan.error());
    }
    // Without buses the engine goes back with effects still null, so a later install would still
    // be accepted.
    if (plan->buses.empty()) {
        return engine;
    }
    dsp_core::memory::Reservation reservation;
    // Reserving comes before building, so a refused budget returns before a runtime exists. An
    // engine with a null pool skips this and keeps an empty reservation.
    if (!engine.pool.is_null()) {
        auto reserved = engine.pool.reserve(plan->planned);
        if (!reserved.has_value()) {
            return std::unexpected(EffectGraphError{EffectGraphError::Resource{reserved.error()}});
        }
        reservation = std::move(*reserved);
    }
    BuiltEffects built = build_effects(std::move(*plan), engine.tracks.size());
    for (std::size_t t = 0; t < engine.tracks.size(); ++t) {
        if (built.track_inserts[t] != nullptr) {
            engine.tracks[t].effects = std::move(built.track_inserts[t]);
        }
    }
    engine.effects = std::move(built.chain);
    engine.effects_reservation = std::move(reservation);
    return engine;
}

// Makes one heap runtime per compiled bus. The chain stays null when there are no buses, and
// tracks without a bus keep a null entry. Each track bus must name a track below track_count,
// which install ensures by compiling against the same count.
BuiltEffects build_effects(EffectBusPlan plan, uint64_t track_count) {
    BuiltEffects built;
    built.track_inserts.resize(track_count);
    if (plan.buses.empty()) {
        return built;
    }
    built.chain = std::make_unique<EffectsChain>();
    for (CompiledEffectBus& bus : plan.buses) {
        auto runtime =
            std::make_unique<EffectGraphRuntime>(EffectGraphRuntime::create(std::move(bus.plan)));
        if (bus.kind == EffectBusKind::Track) {
            built.track_inserts[bus.track] = std::move(runtime);
        } else {
            // Any kind other than Track lands in the single master slot.
            built.chain->master = std::move(runtime);
        }
    }
    // Sized once here so that rendering can borrow the buffers without allocating.
    built.chain->scratch_left.assign(EFFECT_SCRATCH_FRAMES, 0.0f);
    built.chain->scratch_right.assign(EFFECT_SCRATCH_FRAMES, 0.0f);
    built.chain->history_bytes = plan.history_bytes;
    return built;
}

namespace {

// The track's own audio and then its old tails, added into the destination.
void produce_track(EngineTrack& track, bool staged, std::span<float> render_left,
                   std::span<float> render_right, std::span<float> destination_left,
                   std::span<float> destination_right) noexcept {
    // The left destination's length sets the frame count; the render buffers may be longer and are
    // cut to it.
    const std::size_t n = destination_left.size();
    base_core::check(render_left.size() >= n && render_right.size() >= n,
                     "track render buffers hold the sub-block");
    const auto render_one = staged ? &render::render_staged_source : &render::render_source;
    render_one(*track.instrument, track.alignment, track.gain, render_left.first(n),
               render_right.first(n), destination_left, destination_right);
    render_old_tails(track, staged, render_left.first(n), render_right.first(n), destination_left,
                     destination_right);
}

void render_track_with(bool staged, EngineTrack& track, std::span<float> effect_left,
                       std::span<float> effect_right, std::span<float> render_left,
                       std::span<float> render_right, std::span<float> mix_left,
                       std::span<float> mix_right) noexcept {
    // This return comes before the scratch checks, so a track without an insert may be given empty
    // scratch spans.
    if (track.effects == nullptr) {
        produce_track(track, staged, render_left, render_right, mix_left, mix_right);
        return;
    }
    const std::size_t n = mix_left.size();
    base_core::check(n <= effect_left.size() && n <= effect_right.size() && mix_right.size() >= n,
                     "effect scratch holds the sub-block");
    const std::span<float> scratch_left = effect_left.first(n);
    const std::span<float> scratch_right = effect_right.first(n);
    // produce_track adds into its destination, so without clearing, the previous track's or
    // block's audio would sound again.
    std::fill(scratch_left.begin(), scratch_left.end(), 0.0f);
    std::fill(scratch_right.begin(), scratch_right.end(), 0.0f);
    produce_track(track, staged, render_left, render_right, scratch_left, scratch_right);
    // The insert works in place on this track alone. Running it on the mix instead would also
    // process the tracks already added there.
    const auto processed = track.effects->process_block(scratch_left, scratch_right);
    base_core::check(processed.has_value(), "equal preallocated effect channels");
    for (std::size_t i = 0; i < n; ++i) {
        mix_left[i] += scratch_left[i];
        mix_right[i] += scratch_right[i];
    }
}

void render_track_in_chain(bool staged, EngineTrack& track, EffectsChain* chain,
                           std::span<float> render_left, std::span<float> render_right,
                           std::span<float> mix_left, std::span<float> mix_right) noexcept {
    // A null chain is acceptable only for a track without an insert; the scratch spans below are
    // then empty and go unused.
    base_core::check(track.effects == nullptr || chain != nullptr,
                     "track effect construction reserves stereo scratch");
    const std::span<float> effect_left =
        chain != nullptr ? std::span<float>(chain->scratch_left) : std::span<float>();
    const std::span<float> effect_right =
        chain != nullptr ? std::span<float>(chain->scratch_right) : std::span<float>();
    render_track_with(staged, track, effect_left, effect_right, render_left, render_right, mix_left,
                      mix_right);
}

} // namespace

void render_track(EngineTrack& track, EffectsChain* chain, std::span<float> render_left,
                  std::span<float> render_right, std::span<float> mix_left,
                  std::span<float> mix_right) noexcept {
    render_track_in_chain(false, track, chain, render_left, render_right, mix_left, mix_right);
}

// The caller supplies the scratch instead of the chain, so calls that bring separate buffers do
// not compete for the chain's single pair.
void render_track_with_scratch(EngineTrack& track, std::span<float> effect_left,
                               std::span<float> effect_right, std::span<float> render_left,
                               std::span<float> render_right, std::span<float> mix_left,
                               std::span<float> mix_right) noexcept {
    render_track_with(false, track, effect_left, effect_right, render_left, render_right, mix_left,
                      mix_right);
}

// Same path as render_track, but the source and its old tails are both rendered in their staged
// form.
void render_staged_track(EngineTrack& track, EffectsChain* chain, std::span<float> render_left,
                         std::span<float> render_right, std::span<float> mix_left,
                         std::span<float> mix_right) noexcept {
    render_track_in_chain(true, track, chain, render_left, render_right, mix_left, mix_right);
}

} // namespace synth_core::engine::effects
