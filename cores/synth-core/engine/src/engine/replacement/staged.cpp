/*
 * Renders the instruments that offer a staged renderer, both those on tracks and those in occupied
 * tail slots, in lockstep one frame at a time. Each source first renders a pending frame; only
 * when all have succeeded are the pending frames committed, in a second walk. If one source fails
 * or the work count saturates, the frame is discarded for all of them and the fault is returned
 * with the number of frames committed so far.
 */
#include "synth_core/engine/engine/replacement/staged.hpp"

#include "synth_core/engine/engine/state/engine_state.hpp"

namespace synth_core::engine {

using instrument::StagedBlockRender;

namespace {

// Calls `visit(renderer, track, tail slot or -1, generation)` for every staged source in
// render order; stops early when it answers false.
template <typename Visit> bool for_each_staged(EngineState& engine, Visit&& visit) noexcept {
    // A track's own instrument comes before its tails, and track 0 with its tails before track 1.
    // This order decides which source's fault is reported, since the walk ends at the first one. A
    // walk that meets no staged source also returns true.
    for (uint64_t t = 0; t < engine.tracks.size(); ++t) {
        EngineTrack& track = engine.tracks[t];
        if (StagedBlockRender* staged = track.instrument->staged_render()) {
            if (!visit(*staged, t, -1, track.generation)) {
                return false;
            }
        }
        for (uint64_t slot = 0; slot < track.old_tails.size(); ++slot) {
            OldTailSlot& tail = track.old_tails[slot];
            if (!tail.occupied()) {
                continue;
            }
            if (StagedBlockRender* staged = tail.tail().instrument->staged_render()) {
                if (!visit(*staged, t, static_cast<int64_t>(slot), tail.tail().generation)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Slot -1 gives TRACK_FAULT with tail_slot 0, while slot 3 gives TAIL_FAULT with tail_slot 3. A
// tail_slot of 0 therefore means something only together with the status.
StagedFault fault_of(uint64_t frame, uint64_t track, int64_t slot, uint64_t generation,
                     const instrument::GraphRenderFailure& failure, uint8_t cause) noexcept {
    StagedFault fault;
    fault.status =
        slot < 0 ? render::RenderOutcome::TRACK_FAULT : render::RenderOutcome::TAIL_FAULT;
    fault.fault.tail_slot = slot < 0 ? 0 : static_cast<uint64_t>(slot);
    fault.fault.failure = failure;
    fault.fault.cause = cause;
    fault.frame = frame;
    fault.track = track;
    fault.source = generation;
    return fault;
}

} // namespace

bool has_staged_sources(EngineState& engine) noexcept {
    // The visitor refuses the first source it meets, so a walk cut short means that there is one.
    return !for_each_staged(engine,
                            [](StagedBlockRender&, uint64_t, int64_t, uint64_t) { return false; });
}

StagedRender staged_render_tracks_and_tails(EngineState& engine, uint64_t frames,
                                            instrument::GraphWorkCounters& work) noexcept {
    for_each_staged(engine, [&](StagedBlockRender& staged, uint64_t, int64_t, uint64_t) {
        // Each source gets its own copy, so nothing begin_block does to it reaches the engine's
        // transport or the next source.
        instrument::MusicalTransport copy = engine.transport;
        (void)staged.begin_block(copy, frames);
        return true;
    });
    const auto discard_all = [&] {
        // This also reaches sources after the failing one, which have rendered nothing for this
        // frame, so a discard must be harmless without a pending frame.
        for_each_staged(engine, [](StagedBlockRender& staged, uint64_t, int64_t, uint64_t) {
            staged.discard_pending_frame();
            return true;
        });
    };
    for (uint64_t frame = 0; frame < frames; ++frame) {
        std::optional<StagedFault> fault;
        for_each_staged(engine, [&](StagedBlockRender& staged, uint64_t track, int64_t slot,
                                    uint64_t generation) {
            const instrument::PendingFrameOutcome outcome = staged.render_pending_frame();
            // The failing source's work is not added, but the work of sources that came before it
            // in this frame stays in the total.
            if (outcome.failure.has_value()) {
                fault = fault_of(frame, track, slot, generation, *outcome.failure,
                                 outcome.failure->error_kind);
                return false;
            }
            work.add_saturating(outcome.work);
            // A saturated total no longer tells the real amount of work, so it ends the render
            // like a fault, with an empty failure record.
            if (work.saturated) {
                fault = fault_of(frame, track, slot, generation, {},
                                 render::render_error::WORK_OVERFLOW);
                return false;
            }
            return true;
        });
        if (fault.has_value()) {
            discard_all();
            // A fault in frame 5 returns 5: frames 0 to 4 are committed and frame 5 is not.
            return StagedRender{frame, fault};
        }
        for_each_staged(engine, [](StagedBlockRender& staged, uint64_t, int64_t, uint64_t) {
            staged.commit_pending_frame();
            return true;
        });
    }
    return StagedRender{frames, std::nullopt};
}

} // namespace synth_core::engine
