#include "synth_core/engine/engine/render/side_by_side.hpp"

#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/render/render_loop.hpp"
#include "synth_core/engine/engine/replacement/staged.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace synth_core::engine::render {

// The most frames of a piece: the caller's thread mixes one while the tracks render the next.
inline constexpr uint64_t SIDE_BY_SIDE_PIECE_FRAMES = 2048;
// How long the caller's thread looks for a pool thread to take up the tracks' run before it
// renders the run itself.
inline constexpr std::chrono::microseconds RUN_TAKE_UP_GRACE{500};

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

SideBySideRenderer::SideBySideRenderer(const EngineState& engine, uint64_t most_frames)
    : muted_(engine.tracks.size(), 0), done_(engine.tracks.size()), most_frames_(most_frames) {
    shadows_.reserve(engine.tracks.size());
    buffers_.resize(engine.tracks.size());
    for (std::size_t t = 0; t < engine.tracks.size(); ++t) {
        shadows_.push_back(engine.tracks[t].sequencer);
        TrackBuffers& buffers = buffers_[t];
        buffers.left.assign(most_frames, 0.0f);
        buffers.right.assign(most_frames, 0.0f);
        buffers.render_left.assign(SUB_BLOCK_FRAMES, 0.0f);
        buffers.render_right.assign(SUB_BLOCK_FRAMES, 0.0f);
        if (engine.tracks[t].effects != nullptr) {
            buffers.effect_left.assign(effects::EFFECT_SCRATCH_FRAMES, 0.0f);
            buffers.effect_right.assign(effects::EFFECT_SCRATCH_FRAMES, 0.0f);
        }
    }
    // A sub-block at least every 256 frames, and one more at each block's start at most.
    schedule_.reserve(most_frames / SUB_BLOCK_FRAMES * 2 + 16);
    pieces_.reserve(schedule_.capacity());
}

// The sub-blocks of the render loop over `frames` frames from `position`, found by stepping
// the copies of the sequencers as the loop steps the tracks' own: a dispatch at each
// sub-block's start, then its length up to the block's end, 256 frames and the next note
// start or key release of any unmuted track.
void SideBySideRenderer::plan(const EngineState& engine, uint64_t frames, uint64_t block) noexcept {
    schedule_.clear();
    uint64_t position = engine.position;
    instrument::MusicalTransport transport = engine.transport;
    const std::size_t count = shadows_.size();
    for (uint64_t block_start = 0; block_start < frames; block_start += block) {
        for (uint64_t p = 0; p < block;) {
            SubBlock sub{position, block_start + p, 0, false, transport};
            for (std::size_t t = 0; t < count; ++t) {
                if (muted_[t] != 0) {
                    continue;
                }
                sub.starts_notes = sub.starts_notes || shadows_[t].starts_note_at(position);
                shadows_[t].pass_due(position);
            }
            uint64_t n = std::min(block - p, SUB_BLOCK_FRAMES);
            const uint64_t from = base_core::saturating_add(position, uint64_t{1});
            for (std::size_t t = 0; t < count; ++t) {
                if (muted_[t] != 0) {
                    continue;
                }
                if (const auto due = shadows_[t].next_due(from)) {
                    n = std::min(n, *due - position);
                }
            }
            sub.frames = std::max<uint64_t>(n, 1);
            schedule_.push_back(sub);
            p += sub.frames;
            position = base_core::saturating_add(position, sub.frames);
            transport.advance(sub.frames);
        }
    }
    // Pieces: a new one at every note start and after SIDE_BY_SIDE_PIECE_FRAMES frames.
    pieces_.clear();
    uint64_t piece_frames = 0;
    for (std::size_t k = 0; k < schedule_.size(); ++k) {
        if (k == 0 || schedule_[k].starts_notes || piece_frames >= SIDE_BY_SIDE_PIECE_FRAMES) {
            pieces_.push_back(Piece{k, k});
            piece_frames = 0;
        }
        pieces_.back().end = k + 1;
        piece_frames += schedule_[k].frames;
    }
}

// One track's sub-blocks of the piece into its own buffers. The notes of the first one,
// when it starts notes, have been started already through the budget.
void SideBySideRenderer::render_track_piece(EngineState& engine, std::size_t track_index,
                                            const Piece& piece) noexcept {
    EngineTrack& track = engine.tracks[track_index];
    TrackBuffers& buffers = buffers_[track_index];
    for (std::size_t k = piece.first; k < piece.end; ++k) {
        const SubBlock& sub = schedule_[k];
        if (track.muted == 0 && !(k == piece.first && sub.starts_notes)) {
            // Key releases only: the budget lets them through untouched.
            auto wrapper = budget::BudgetedInstrument::pass_through(*track.instrument);
            track.sequencer.dispatch_due(sub.position, wrapper);
        }
        give_track_transport(*track.instrument, sub.transport);
        const std::span<float> out_left(buffers.left.data() + sub.offset, sub.frames);
        const std::span<float> out_right(buffers.right.data() + sub.offset, sub.frames);
        std::fill(out_left.begin(), out_left.end(), 0.0f);
        std::fill(out_right.begin(), out_right.end(), 0.0f);
        effects::render_track_with_scratch(track, buffers.effect_left, buffers.effect_right,
                                           buffers.render_left, buffers.render_right, out_left,
                                           out_right);
    }
}

// Every track's sub-blocks of pieces [first, end), each track on a core of its own where there
// are cores, at its own pace; after each piece a track counts it done.
void SideBySideRenderer::render_tracks(EngineState& engine, std::size_t first,
                                       std::size_t end) noexcept {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, engine.tracks.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& tracks) {
            for (std::size_t t = tracks.begin(); t != tracks.end(); ++t) {
                for (std::size_t j = first; j < end; ++j) {
                    render_track_piece(engine, t, pieces_[j]);
                    done_[t].store(j + 1, std::memory_order_release);
                    done_[t].notify_all();
                }
            }
        },
        tbb::simple_partitioner());
}

// Until every track has done the first `count` pieces.
void SideBySideRenderer::wait_for_tracks(std::size_t count) const noexcept {
    for (const std::atomic<std::size_t>& done : done_) {
        for (std::size_t seen = done.load(std::memory_order_acquire); seen < count;
             seen = done.load(std::memory_order_acquire)) {
            done.wait(seen, std::memory_order_acquire);
        }
    }
}

// Whether every track has done the first `count` pieces.
bool SideBySideRenderer::tracks_done(std::size_t count) const noexcept {
    return std::all_of(done_.begin(), done_.end(), [count](const std::atomic<std::size_t>& done) {
        return done.load(std::memory_order_acquire) >= count;
    });
}

// Whether a thread has begun the tracks' current run, looked for a little while. The thread
// pool promises no thread for a task run from here (its threads may all be busy elsewhere or
// asleep): a run nobody takes up would leave this thread waiting for its pieces for ever.
bool SideBySideRenderer::run_taken_up() const noexcept {
    const auto until = std::chrono::steady_clock::now() + RUN_TAKE_UP_GRACE;
    while (!run_taken_.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The tracks' buffers of the piece added in track order, sub-block by sub-block, each through
// the master effects before `cut`. Touches the front of the master chain, not the tracks.
void SideBySideRenderer::mix_piece(EngineState& engine, const Piece& piece, std::span<float> left,
                                   std::span<float> right, std::size_t cut) noexcept {
    for (std::size_t k = piece.first; k < piece.end; ++k) {
        const SubBlock& sub = schedule_[k];
        const std::span<float> mix_left = left.subspan(sub.offset, sub.frames);
        const std::span<float> mix_right = right.subspan(sub.offset, sub.frames);
        std::fill(mix_left.begin(), mix_left.end(), 0.0f);
        std::fill(mix_right.begin(), mix_right.end(), 0.0f);
        // The sub-block lies within the mix (its subspans) and within every track's buffers
        // (the schedule's): the sums index them unchecked.
        float* const to_left = mix_left.data();
        float* const to_right = mix_right.data();
        // Four frames at a time, each lane a frame's sum.
        for (const TrackBuffers& buffers : buffers_) {
            const float* track_left = buffers.left.data() + sub.offset;
            const float* track_right = buffers.right.data() + sub.offset;
            std::size_t i = 0;
            for (; i + 4 <= sub.frames; i += 4) {
                using base_core::lane_math::load4;
                using base_core::lane_math::store4;
                store4(to_left + i, load4(to_left + i) + load4(track_left + i));
                store4(to_right + i, load4(to_right + i) + load4(track_right + i));
            }
            for (; i < sub.frames; ++i) {
                to_left[i] += track_left[i];
                to_right[i] += track_right[i];
            }
        }
        run_master_part(engine, mix_left, mix_right, 0, cut);
    }
}

// The piece's mix through the master chain's nodes [first, end), sub-block by sub-block.
void SideBySideRenderer::run_piece_part(EngineState& engine, const Piece& piece,
                                        std::span<float> left, std::span<float> right,
                                        std::size_t first, std::size_t end) noexcept {
    for (std::size_t k = piece.first; k < piece.end; ++k) {
        const SubBlock& sub = schedule_[k];
        run_master_part(engine, left.subspan(sub.offset, sub.frames),
                        right.subspan(sub.offset, sub.frames), first, end);
    }
}

// The piece's mix from the master chain's `cut` on, gain and clip, sub-block by sub-block.
void SideBySideRenderer::finish_piece(EngineState& engine, const Piece& piece,
                                      std::span<float> left, std::span<float> right,
                                      std::size_t cut) noexcept {
    for (std::size_t k = piece.first; k < piece.end; ++k) {
        const SubBlock& sub = schedule_[k];
        base_core::check(engine.position == sub.position,
                         "a side-by-side sub-block is mixed where the engine stands");
        finish_mixed_sub_block_from(engine, left.subspan(sub.offset, sub.frames),
                                    right.subspan(sub.offset, sub.frames), cut);
    }
}

void SideBySideRenderer::render(EngineState& engine, std::span<float> left, std::span<float> right,
                                uint64_t block, std::size_t chain_threads) noexcept {
    const uint64_t frames = std::min(left.size(), right.size());
    base_core::check(block != 0 && frames % block == 0 && frames <= most_frames_,
                     "a side-by-side render takes whole blocks within its buffers");
    base_core::check(tracks_render_independently(engine),
                     "a side-by-side render's tracks render independently");
    base_core::check(muted_.size() == engine.tracks.size(),
                     "a side-by-side render keeps its engine's tracks");
    for (std::size_t t = 0; t < engine.tracks.size(); ++t) {
        muted_[t] = engine.tracks[t].muted;
    }
    plan(engine, frames, block);
    for (std::atomic<std::size_t>& done : done_) {
        done.store(0, std::memory_order_relaxed);
    }
    // Stages, each on a piece of its own: the tracks render ahead while this thread adds up
    // piece j and runs it through the front of the master chain, and each further part of
    // the chain, on a thread of its own, takes the pieces in order as the part before it
    // hands them on (the last part with gain and clip), as far behind as its work keeps it.
    // Each stage keeps the pieces' order, so every node of the chain sees the sub-blocks it
    // would see on one thread. A piece that starts notes starts them first, here, with every
    // track done up to it; the tracks run on from there, each at its own pace, through the
    // pieces that start none, and this thread takes each piece once every track has done
    // it. The tracks run ahead only where the arena has a thread for each of them besides
    // this one: otherwise they go a piece at a time, this thread lending a hand while it
    // waits.
    const auto threads = std::min<std::size_t>(
        static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    const bool thread_to_spare = threads >= engine.tracks.size() + 1;
    const fx_core::graph::ChainCuts cuts = chain_threads > 0
                                               ? master_chain_cuts(engine, chain_threads + 1)
                                               : fx_core::graph::ChainCuts{};
    const std::size_t later = cuts.count; // the stages after this thread's
    const std::size_t front_end = later == 0 ? 0 : cuts.at[0];
    const std::size_t count = pieces_.size();
    tbb::task_group tracks;
    // handed[0]: the pieces this thread has mixed; handed[s]: the pieces stage s has done.
    std::array<std::atomic<std::size_t>, fx_core::graph::ChainCuts::MOST_PARTS> handed{};
    // Stage s (from 1) over every piece, each once the stage before has handed it on.
    const auto run_stage = [&](std::size_t s) {
        for (std::size_t p = 0; p < count; ++p) {
            for (std::size_t seen = handed[s - 1].load(std::memory_order_acquire); seen <= p;
                 seen = handed[s - 1].load(std::memory_order_acquire)) {
                handed[s - 1].wait(seen, std::memory_order_acquire);
            }
            if (s == later) {
                finish_piece(engine, pieces_[p], left, right, cuts.at[s - 1]);
            } else {
                run_piece_part(engine, pieces_[p], left, right, cuts.at[s - 1], cuts.at[s]);
            }
            handed[s].store(p + 1, std::memory_order_release);
            handed[s].notify_all();
        }
    };
    // A stage whose thread cannot start runs here once this thread has mixed every piece.
    std::array<std::thread, fx_core::graph::ChainCuts::MOST_PARTS - 1> stages;
    for (std::size_t s = 1; s <= later; ++s) {
        try {
            stages[s - 1] = std::thread(run_stage, s);
        } catch (const std::system_error&) {
        }
    }
    // Starts the tracks on the pieces from `first` up to the next one that starts notes (or
    // on `first` alone); returns the end of that run.
    const auto start_tracks = [&](std::size_t first) {
        if (schedule_[pieces_[first].first].starts_notes) {
            dispatch_due_notes(engine, schedule_[pieces_[first].first].position);
        }
        std::size_t end = first + 1;
        while (thread_to_spare && end < count && !schedule_[pieces_[end].first].starts_notes) {
            ++end;
        }
        run_taken_.store(false, std::memory_order_relaxed);
        tracks.run([this, &engine, first, end] {
            run_taken_.store(true, std::memory_order_release);
            render_tracks(engine, first, end);
        });
        return end;
    };
    std::size_t run_end = start_tracks(0);
    for (std::size_t j = 0; j < count; ++j) {
        // Tracks that are through their run go on with the next one at once, while this
        // thread is still mixing the pieces behind them.
        if (thread_to_spare && j + 1 < run_end && run_end < count && tracks_done(run_end)) {
            tracks.wait();
            run_end = start_tracks(run_end);
        }
        if (j + 1 == run_end) {
            tracks.wait();
            if (run_end < count) {
                run_end = start_tracks(run_end);
            }
        } else if (run_taken_up()) {
            wait_for_tracks(j + 1);
        } else {
            tracks.wait(); // renders the run here, if no other thread has begun it meanwhile
        }
        mix_piece(engine, pieces_[j], left, right, front_end);
        if (later == 0) {
            finish_piece(engine, pieces_[j], left, right, 0);
        } else {
            handed[0].store(j + 1, std::memory_order_release);
            handed[0].notify_all();
        }
    }
    for (std::size_t s = 1; s <= later; ++s) {
        if (stages[s - 1].joinable()) {
            stages[s - 1].join();
        } else {
            run_stage(s);
        }
    }
    finish_offline_blocks(engine, frames / block);
}

} // namespace synth_core::engine::render
