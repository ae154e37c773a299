/*
 * Renders several whole blocks by running the tracks in parallel, each into its own buffers, and
 * then summing those buffers in order. Copies of the tracks' sequencers are stepped first to lay
 * out a schedule of sub-blocks. The schedule is cut into segments at sub-blocks that start notes,
 * because those notes are dispatched for the whole engine before the tracks part ways. After each
 * segment the calling thread mixes and finishes its sub-blocks one by one, which brings the engine
 * to the position where the next segment must start.
 */
#include "synth_core/synth/engine/render/side_by_side.hpp"

#include "synth_core/synth/engine/budget/budgeted_instrument.hpp"
#include "synth_core/synth/engine/effects/handoff/replacement.hpp"
#include "synth_core/synth/engine/effects/insert_chain.hpp"
#include "synth_core/synth/engine/render/render_loop.hpp"
#include "synth_core/synth/engine/replacement/staged.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>

namespace synth_core::engine::render {

// render checks this on entry, so a caller has to ask first and render another way when the answer
// is false. A set loop rules it out because plan only ever counts the position forwards and would
// not follow a jump back.
bool tracks_render_independently(EngineState& engine) noexcept {
    if (engine.playing == 0 || engine.loop.is_set() || engine.work_budget.has_value() ||
        engine.effects_handoff.ends != nullptr || engine.replacement.link != nullptr) {
        return false;
    }
    for (const EngineTrack& track : engine.tracks) {
        if (std::any_of(track.old_tails.begin(), track.old_tails.end(),
                        [](const OldTailSlot& slot) { return slot.occupied(); })) {
            return false;
        }
    }
    return !has_staged_sources(engine);
}

// The sequencers are copied once, here, and later only plan moves the copies. They match the
// tracks' own sequencers only while the engine advances through this renderer and nothing else.
// Each track's output buffers hold most_frames samples, which is the upper limit for one render
// call.
SideBySideRenderer::SideBySideRenderer(const EngineState& engine, uint64_t most_frames)
    : muted_(engine.tracks.size(), 0), most_frames_(most_frames) {
    shadows_.reserve(engine.tracks.size());
    buffers_.resize(engine.tracks.size());
    for (std::size_t t = 0; t < engine.tracks.size(); ++t) {
        shadows_.push_back(engine.tracks[t].sequencer);
        TrackBuffers& buffers = buffers_[t];
        buffers.left.assign(most_frames, 0.0f);
        buffers.right.assign(most_frames, 0.0f);
        buffers.render_left.assign(SUB_BLOCK_FRAMES, 0.0f);
        buffers.render_right.assign(SUB_BLOCK_FRAMES, 0.0f);
        // Only tracks with effects get effect scratch; for the others the two vectors stay empty
        // and are passed on that way.
        if (engine.tracks[t].effects != nullptr) {
            buffers.effect_left.assign(effects::EFFECT_SCRATCH_FRAMES, 0.0f);
            buffers.effect_right.assign(effects::EFFECT_SCRATCH_FRAMES, 0.0f);
        }
    }
    // A sub-block at least every 256 frames, and one more at each block's start at most.
    schedule_.reserve(most_frames / SUB_BLOCK_FRAMES * 2 + 16);
}

// The sub-blocks of the render loop over `frames` frames from `position`, found by stepping
// the copies of the sequencers as the loop steps the tracks' own: a dispatch at each
// sub-block's start, then its length up to the block's end, 256 frames and the next note
// start or key release of any unmuted track.
void SideBySideRenderer::plan(uint64_t position, uint64_t frames, uint64_t block) noexcept {
    schedule_.clear();
    const std::size_t count = shadows_.size();
    for (uint64_t block_start = 0; block_start < frames; block_start += block) {
        for (uint64_t p = 0; p < block;) {
            SubBlock sub{position, block_start + p, 0, false};
            for (std::size_t t = 0; t < count; ++t) {
                if (muted_[t] != 0) {
                    continue;
                }
                // The question comes before pass_due, which steps the copy past what is due here.
                // Once one track has answered yes the others are not asked, but pass_due still
                // runs for each unmuted track, so no copy falls behind.
                sub.starts_notes = sub.starts_notes || shadows_[t].starts_note_at(position);
                shadows_[t].pass_due(position);
            }
            // With a block of 512 and a single note due 100 frames on, n goes from 256 down to
            // 100. The remaining 412 frames then give sub-blocks of 256 and 156.
            uint64_t n = std::min(block - p, SUB_BLOCK_FRAMES);
            // Searching from the next frame leaves out events at the position itself, which were
            // just passed, so the distance to the next one is normally at least 1.
            const uint64_t from = base_core::saturating_add(position, uint64_t{1});
            for (std::size_t t = 0; t < count; ++t) {
                if (muted_[t] != 0) {
                    continue;
                }
                if (const auto due = shadows_[t].next_due(from)) {
                    n = std::min(n, *due - position);
                }
            }
            // At the top of the 64-bit range the position saturates and the distance can be 0; a
            // minimum of one frame keeps the loop moving.
            sub.frames = std::max<uint64_t>(n, 1);
            schedule_.push_back(sub);
            p += sub.frames;
            position = base_core::saturating_add(position, sub.frames);
        }
    }
}

// One track's sub-blocks [first, end) into its own buffers. The notes of the first one,
// when it starts notes, have been started already through the budget.
void SideBySideRenderer::render_track_segment(EngineState& engine, std::size_t track_index,
                                              std::size_t first, std::size_t end) noexcept {
    EngineTrack& track = engine.tracks[track_index];
    TrackBuffers& buffers = buffers_[track_index];
    // Every track walks its own copy of the transport from the segment's start, so parallel tracks
    // neither share nor advance the engine's.
    instrument::MusicalTransport transport = engine.transport;
    for (std::size_t k = first; k < end; ++k) {
        const SubBlock& sub = schedule_[k];
        // Later sub-blocks of a segment never start notes, since render cuts the schedule there. A
        // muted track skips the dispatch, as its copy did in plan, but still renders.
        if (track.muted == 0 && !(k == first && sub.starts_notes)) {
            // Key releases only: the budget lets them through untouched.
            auto wrapper = budget::BudgetedInstrument::pass_through(*track.instrument);
            track.sequencer.dispatch_due(sub.position, wrapper);
        }
        give_track_transport(*track.instrument, transport);
        const std::span<float> out_left(buffers.left.data() + sub.offset, sub.frames);
        const std::span<float> out_right(buffers.right.data() + sub.offset, sub.frames);
        // The buffers are reused by each render call, so old samples at these offsets are cleared
        // first.
        std::fill(out_left.begin(), out_left.end(), 0.0f);
        std::fill(out_right.begin(), out_right.end(), 0.0f);
        effects::render_track_with_scratch(track, buffers.effect_left, buffers.effect_right,
                                           buffers.render_left, buffers.render_right, out_left,
                                           out_right);
        transport.advance(sub.frames);
    }
}

void SideBySideRenderer::render_segment(EngineState& engine, std::size_t first,
                                        std::size_t end) noexcept {
    // For a second or later segment this holds only because the sub-blocks before it have been
    // mixed and finished, so segments cannot be rendered ahead of the mixing.
    base_core::check(engine.position == schedule_[first].position,
                     "a side-by-side segment starts where the engine stands");
    if (schedule_[first].starts_notes) {
        dispatch_due_notes(engine);
    }
    // A grain of 1 with the simple partitioner gives each task exactly one track. The call returns
    // when all tracks are done, so the mixing that follows reads complete buffers.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, engine.tracks.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& tracks) {
            for (std::size_t t = tracks.begin(); t != tracks.end(); ++t) {
                render_track_segment(engine, t, first, end);
            }
        },
        tbb::simple_partitioner());
}

void SideBySideRenderer::render(EngineState& engine, std::span<float> left, std::span<float> right,
                                uint64_t block) noexcept {
    const uint64_t frames = std::min(left.size(), right.size());
    base_core::check(block != 0 && frames % block == 0 && frames <= most_frames_,
                     "a side-by-side render takes whole blocks within its buffers");
    base_core::check(tracks_render_independently(engine),
                     "a side-by-side render's tracks render independently");
    base_core::check(muted_.size() == engine.tracks.size(),
                     "a side-by-side render keeps its engine's tracks");
    // The mute flags are taken once, before planning, so that the whole schedule rests on one set
    // of them.
    for (std::size_t t = 0; t < engine.tracks.size(); ++t) {
        muted_[t] = engine.tracks[t].muted;
    }
    plan(engine.position, frames, block);
    // Sub-blocks flagged no, no, yes, no give the segments [0, 2) and [2, 4). The very first one
    // opens a segment whether or not it starts notes.
    for (std::size_t first = 0; first < schedule_.size();) {
        std::size_t end = first + 1;
        while (end < schedule_.size() && !schedule_[end].starts_notes) {
            ++end;
        }
        render_segment(engine, first, end);
        for (std::size_t k = first; k < end; ++k) {
            const SubBlock& sub = schedule_[k];
            const std::span<float> mix_left = left.subspan(sub.offset, sub.frames);
            const std::span<float> mix_right = right.subspan(sub.offset, sub.frames);
            std::fill(mix_left.begin(), mix_left.end(), 0.0f);
            std::fill(mix_right.begin(), mix_right.end(), 0.0f);
            // Summing in track order on one thread makes the floating-point result independent of
            // which track finished first.
            for (const TrackBuffers& buffers : buffers_) {
                const float* track_left = buffers.left.data() + sub.offset;
                const float* track_right = buffers.right.data() + sub.offset;
                for (std::size_t i = 0; i < sub.frames; ++i) {
                    mix_left[i] += track_left[i];
                    mix_right[i] += track_right[i];
                }
            }
            finish_mixed_sub_block(engine, mix_left, mix_right);
        }
        first = end;
    }
    // 1024 frames in blocks of 512 count as 2 finished blocks here.
    finish_offline_blocks(engine, frames / block);
}

} // namespace synth_core::engine::render
