/*
 * Prepares an engine that has not yet rendered for having its tracks replaced later, and gives out
 * the handles used for that. The engine is taken by value and checked first; then each track gets
 * a new alignment and empty tail slots, and last a shared block and a mailbox are attached to it.
 * An error return drops the engine that was passed in. Replacement state 2 stands for an engine
 * that has not been through this setup, and the handles are withheld while it holds.
 */
#include "synth_core/engine/engine/replacement/setup.hpp"

#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include <atomic>
#include <cmath>

namespace synth_core::engine {

using replacement::ReplacementError;

namespace {

// Engine streams are told apart by a process-wide counter, so no two engines of one
// process share an identity, even at one address.
uint64_t next_engine_stream() noexcept {
    // The counter starts at 0 and the sum adds one, so the first stream is 1 and the next 2.
    // Relaxed order is enough because the number only has to be unique; no other data is published
    // through it.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

std::expected<EngineState, ReplacementError>
enable_track_replacement(EngineState engine, uint64_t tail_capacity, float latency_reservation) {
    // The finite test is needed for NaN, which would pass both range comparisons because each of
    // them is false for it.
    if (tail_capacity == 0 || tail_capacity > replacement::MAX_OLD_TAIL_SLOTS ||
        !std::isfinite(latency_reservation) || latency_reservation < 0.0f ||
        latency_reservation > replacement::MAX_LATENCY_RESERVATION) {
        return std::unexpected(ReplacementError{ReplacementError::InvalidReservation{}});
    }
    // A use count above one means someone else already holds the telemetry block, whose plan
    // latency is rewritten below.
    if (engine.rendering_started != 0 || !engine_is_quiet(engine) ||
        engine.replacement.state != 2 || engine.telemetry.use_count() != 1) {
        return std::unexpected(ReplacementError{ReplacementError::TooLate{}});
    }
    // Each latency is held against the ceiling before any track is changed. A latency of 64 under
    // a reservation of 32 is refused, and the error carries both numbers.
    for (const EngineTrack& track : engine.tracks) {
        const float latency = track.instrument->latency();
        if (latency > latency_reservation) {
            return std::unexpected(
                ReplacementError{ReplacementError::LatencyCeiling{latency, latency_reservation}});
        }
    }
    // The tracks the installed MPE inputs feed, both zones of each.
    std::vector<uint8_t> mpe_tracks(engine.tracks.size(), 0);
    for (const mpe::MpeInputState& input : engine.mpe_inputs) {
        if (input.present()) {
            for (const uint8_t track :
                 {input.receiver->config().lower_track, input.receiver->config().upper_track}) {
                if (track < mpe_tracks.size()) {
                    mpe_tracks[track] = 1;
                }
            }
        }
    }

    // The plan follows from the reservation, not from the latencies of the present instruments, so
    // it need not move when an instrument of another latency under the ceiling comes in.
    const float plan_latency = latency_reservation + replacement::ALIGNMENT_HEADROOM;
    for (EngineTrack& track : engine.tracks) {
        auto alignment = latency::TrackAlignment::new_admitted(track.instrument->latency(),
                                                               plan_latency, engine.pool);
        if (!alignment.has_value()) {
            return std::unexpected(ReplacementError{
                ReplacementError::Admission{instrument::AdmissionError::from(alignment.error())}});
        }
        track.alignment = std::move(*alignment);
        track.old_tails.clear();
        track.old_tails.resize(tail_capacity);
    }
    publish(engine.telemetry->plan_latency, plan_latency);

    auto shared = std::make_shared<replacement::ReplacementShared>();
    shared->mpe_tracks = std::move(mpe_tracks);
    shared->tail_capacity = tail_capacity;
    shared->latency_ceiling = latency_reservation;
    shared->plan_latency = plan_latency;
    shared->pool = engine.pool;
    shared->sample_rate = engine.sample_rate;
    shared->stream = next_engine_stream();

    auto link = std::make_unique<ReplacementLink>();
    link->shared = std::move(shared);
    auto [owner, consumer] =
        replacement::ReplacementMailbox::with_capacity(replacement::REPLACEMENT_MAILBOX_SLOTS);
    link->owner = std::move(owner);
    link->consumer = std::move(consumer);
    // The state leaves 2 only after the link is complete, because replacement_handles reads both.
    engine.replacement.link = std::move(link);
    engine.replacement.state = 0;
    return engine;
}

std::optional<ReplacementHandles> replacement_handles(const EngineState& engine) {
    const ReplacementLink* link = engine.replacement.link.get();
    if (engine.replacement.state == 2 || link == nullptr) {
        return std::nullopt;
    }
    return ReplacementHandles{link->shared, link->owner.share(), engine.telemetry};
}

} // namespace synth_core::engine
