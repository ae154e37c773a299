// The render loop: one block of an engine's frames, cut into sub-blocks at every command,
// note start, note release and loop end.
#include "synth_core/engine/engine/render/render_loop.hpp"

#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/replacement/commit.hpp"
#include "synth_core/engine/engine/replacement/staged.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "fx_core/graph/runtime.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synth_core::engine {

using render::HostOffsetError;
using render::RenderOutcome;

namespace render {

// Up to a magnitude of 0.5 the signal passes unchanged; above that, tanh bends it towards 1. The
// two parts meet at 0.5 with the same slope of 1, so there is no kink. A gain of 2 on a sample of
// -0.5 gives -1, which comes out as -(0.5 + 0.5 * tanh(1)), about -0.881.
float soft_clip(float gain, float sample) noexcept {
    const float y = gain * sample;
    // NaN or an infinity becomes silence instead of reaching the output.
    if (!std::isfinite(y)) {
        return 0.0f;
    }
    const float magnitude = std::fabs(y);
    if (magnitude <= 0.5f) {
        return y;
    }
    return std::copysign(0.5f + 0.5f * std::tanh(2.0f * (magnitude - 0.5f)), y);
}

// With 256 frames, the offsets 0, 128, 128, 256 pass: equal offsets keep their order, and an
// offset equal to the block's length is applied after the last frame. An offset of 257 is out of
// range, and 64 after 128 is descending. The first offence is reported with its index.
std::expected<void, HostOffsetError>
check_command_offsets(std::span<const TimedEngineCommand> commands, uint64_t frames) noexcept {
    uint64_t previous = 0;
    for (uint64_t i = 0; i < commands.size(); ++i) {
        const uint64_t offset = commands[i].frame;
        if (offset > frames) {
            return std::unexpected(
                HostOffsetError{HostOffsetError::OffsetOutOfRange{i, offset, frames}});
        }
        if (offset < previous) {
            return std::unexpected(
                HostOffsetError{HostOffsetError::DescendingOffsets{i, previous, offset}});
        }
        previous = offset;
    }
    return {};
}

} // namespace render

namespace {

// The commands of one block, applied in order as the loop reaches their frames.
struct CommandCursor {
    std::span<const TimedEngineCommand> commands;
    render::EventRecorder* recorder = nullptr;
    uint64_t base_frame = 0;
    uint64_t next = 0;

    // Applies (and records) every command due at or before `frame`.
    void apply_through(EngineState& engine, uint64_t frame) noexcept {
        while (next < commands.size() && commands[next].frame <= frame) {
            const TimedEngineCommand& timed = commands[next];
            engine.apply_command(timed.command);
            if (recorder != nullptr) {
                // Recorded with the frame the loop stands at. That is the command's own frame,
                // since sub-blocks never run past the next command.
                recorder->record_event(base_frame, TimedEngineCommand{timed.command, frame});
            }
            ++next;
        }
    }
    std::optional<uint64_t> next_frame() const noexcept {
        return next < commands.size() ? std::optional(commands[next].frame) : std::nullopt;
    }
};

// The state byte of the effects handoff and of the replacement commit: a 1 means the caller
// already polled in this block (the loop only resets it); otherwise the loop polls. Polling a
// handoff or commit that is not present does nothing.
bool poll_now(uint8_t& state) noexcept {
    if (state == 1) {
        state = 0;
        return false;
    }
    return true;
}

// The caller must have seen that there is a recorder; it is not checked here.
void record_marker(const CommandCursor& commands, uint64_t take, uint64_t payload) noexcept {
    commands.recorder->record_event(
        commands.base_frame,
        render::TakeMarkerRecord{render::TakeMarkerRecord::APPLIED, take, payload});
}

// The effects handoff and the replacement commit at the start of a block; the recorded form
// marks what took effect.
void take_structural_changes(EngineState& engine, uint64_t frames,
                             const CommandCursor& commands) noexcept {
    if (poll_now(engine.effects_handoff.state)) {
        // The handoff is taken with or without a recorder, which only decides whether a marker is
        // written.
        const auto installed = effects::consume_effects(engine);
        if (installed.has_value() && commands.recorder != nullptr) {
            record_marker(commands, installed->request_identity, installed->generation);
        }
    }
    if (!poll_now(engine.replacement.state)) {
        return;
    }
    const auto commit = commit_replacement(engine, nullptr, frames);
    if (!commit.has_value() || commands.recorder == nullptr) {
        return;
    }
    const std::array<uint64_t, 3> summary = commit->summary();
    // The effects marker comes before the commit's own marker and carries the same take,
    // summary[1]. One end marker for each replaced track follows them.
    if (commit->effects_applied) {
        record_marker(commands, summary[1], commit->effects_generation);
    }
    commands.recorder->record_event(commands.base_frame,
                                    render::TakeMarkerRecord{summary[0], summary[1], summary[2]});
    for (uint64_t i = 0; i < commit->track_count; ++i) {
        commands.recorder->record_event(
            commands.base_frame,
            render::EndMarkerRecord{commit->tracks[i].track, commit->tracks[i].generation});
    }
}

uint32_t saturate_u32(uint64_t value) noexcept {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Starts and releases the notes due at the position on every unmuted track, through the
// voice and work budgets.
void dispatch_sequencers(EngineState& engine, uint64_t position) noexcept {
    // The voice count is carried from track to track, so that a later track sees the voices which
    // earlier ones have just started. With 20 voices in all and 5 on this track, the others hold
    // 15; if the track then has 7, the next one starts from a total of 22.
    uint64_t total = total_active_voices(engine.tracks);
    budget::NoteCounters sums;
    const EngineTrackView view(engine.tracks);
    for (uint64_t index = 0; index < engine.tracks.size(); ++index) {
        EngineTrack& track = engine.tracks[index];
        // No notes start or end here on a muted track, but its sounding voices still count in the
        // total.
        if (track.muted != 0) {
            continue;
        }
        const auto state =
            budget::NoteWorkState::for_track(view, engine.tracks.size(), index, engine.work_budget);
        const uint64_t own = track.instrument->active_voice_count();
        // The min keeps the subtraction from wrapping below zero if a track reports more voices
        // than the total.
        const uint64_t other = total - std::min(total, own);
        budget::BudgetedInstrument wrapper(state, *track.instrument, other, engine.voice_limit);
        track.sequencer.dispatch_due(position, wrapper);
        total = base_core::saturating_add(other, track.instrument->active_voice_count());
        sums.dropped_notes =
            base_core::saturating_add(sums.dropped_notes, wrapper.counters().dropped_notes);
        sums.work_rejections =
            base_core::saturating_add(sums.work_rejections, wrapper.counters().work_rejections);
    }
    engine.dropped_notes = base_core::saturating_add(engine.dropped_notes, sums.dropped_notes);
    engine.work_rejections =
        base_core::saturating_add(engine.work_rejections, sums.work_rejections);
}

// The sub-block's length: up to the block's end and 256 frames, cut at the next command and,
// while playing, at the loop end and every unmuted track's next note start or release.
uint64_t sub_block_length(const EngineState& engine, uint64_t frames, uint64_t p,
                          const CommandCursor& commands) noexcept {
    uint64_t n = std::min(frames - p, SUB_BLOCK_FRAMES);
    if (const auto command = commands.next_frame()) {
        // Commands due at p have been applied already, so the next one lies beyond p and the
        // difference is at least 1.
        n = std::min(n, *command - p);
    }
    if (engine.playing != 0) {
        const uint64_t position = engine.position;
        if (engine.loop.is_set() && engine.loop.end > position) {
            n = std::min(n, engine.loop.end - position);
        }
        // Notes due at the position itself have just been dispatched, so the search starts one
        // frame later. At position 100 with a note at 150, a command 200 frames ahead and 1000
        // frames left, the length is 50.
        const uint64_t from = base_core::saturating_add(position, uint64_t{1});
        for (const EngineTrack& track : engine.tracks) {
            if (track.muted != 0) {
                continue;
            }
            if (const auto due = track.sequencer.next_due(from)) {
                n = std::min(n, *due - position);
            }
        }
    }
    // At least one frame, so that the render loop moves on even where a cut falls on the position
    // itself, as it can once the position has saturated.
    return std::max<uint64_t>(n, 1);
}

void give_transport(instrument::Instrument& instrument,
                    const instrument::MusicalTransport& transport, bool staged_strategy) noexcept {
    // Under the staged strategy, an instrument without a staged render still has to get its
    // transport here.
    if (staged_strategy && instrument.staged_render() != nullptr) {
        return; // its copy came with the staged pre-render
    }
    instrument::MusicalTransport copy = transport;
    instrument.set_transport(copy);
}

void render_tracks(EngineState& engine, bool staged_strategy, std::span<float> mix_left,
                   std::span<float> mix_right) noexcept {
    const uint64_t n = mix_left.size();
    // The tracks render through the engine's shared buffers, which must be able to hold the whole
    // sub-block.
    base_core::check(n <= engine.render_left.size() && n <= engine.render_right.size(),
                     "track render buffers hold the sub-block");
    for (EngineTrack& track : engine.tracks) {
        give_transport(*track.instrument, engine.transport, staged_strategy);
        // Old tails are still sounding instruments of their own, so they need the transport as the
        // track's current one does.
        for (OldTailSlot& slot : track.old_tails) {
            if (slot.occupied()) {
                give_transport(*slot.tail().instrument, engine.transport, staged_strategy);
            }
        }
        if (staged_strategy) {
            effects::render_staged_track(track, engine.effects.get(), engine.render_left,
                                         engine.render_right, mix_left, mix_right);
        } else {
            effects::render_track(track, engine.effects.get(), engine.render_left,
                                  engine.render_right, mix_left, mix_right);
        }
    }
}

void master_gain_and_clip(EngineState& engine, std::span<float> left,
                          std::span<float> right) noexcept {
    // The gain steps once a frame and both channels use the same value, which keeps the stereo
    // balance steady during a ramp. Only the current value is written back, so the next sub-block
    // carries on from there.
    SmoothedParameter gain = engine.master_gain;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto g = static_cast<float>(gain.next());
        left[i] = render::soft_clip(g, left[i]);
        right[i] = render::soft_clip(g, right[i]);
    }
    engine.master_gain.current = gain.current;
}

void advance_position(EngineState& engine, uint64_t n) noexcept {
    if (engine.playing == 0) {
        return;
    }
    const uint64_t old = engine.position;
    engine.position = base_core::saturating_add(old, n);
    // Wraps only when this step reaches the loop end from before it: with a loop of 1000 to 2000,
    // moving 100 frames from 1900 gives 2000 and so 1000. A position already at or past the end
    // plays on without looping. Sub-blocks are cut at the loop end, so no frames are lost in the
    // jump.
    if (engine.loop.is_set() && old < engine.loop.end && engine.loop.end <= engine.position) {
        engine.position = engine.loop.start;
        for (EngineTrack& track : engine.tracks) {
            auto wrapper = budget::BudgetedInstrument::pass_through(*track.instrument);
            // Keys held across the loop end are released before the sequencer jumps back. Muted
            // tracks take part too, so that every sequencer stands at the loop start.
            track.sequencer.release_armed(wrapper);
            track.sequencer.seek(engine.loop.start);
        }
    }
}

// The tracks' mix of one sub-block through the master effects from `cut` on (all of them at
// 0), gain and clip; then the transport and the position move on by its length.
void finish_sub_block(EngineState& engine, std::span<float> mix_left, std::span<float> mix_right,
                      std::size_t cut = 0) noexcept {
    if (engine.effects != nullptr && engine.effects->master != nullptr) {
        fx_core::graph::EffectGraphRuntime& master = *engine.effects->master;
        // With a cut above 0, the caller must already have run the nodes before it on this same
        // mix.
        const auto processed = cut == 0
                                   ? master.process_block(mix_left, mix_right)
                                   : master.process_chain_part(mix_left, mix_right, cut,
                                                               master.processing_order().size());
        base_core::check(processed.has_value(), "equal engine master effect channels");
    }
    master_gain_and_clip(engine, mix_left, mix_right);
    // The transport is advanced whether or not the engine is playing, while the position moves
    // only when it is.
    engine.transport.advance(mix_left.size());
    advance_position(engine, mix_left.size());
}

void publish_block(EngineState& engine) noexcept {
    TelemetryBlock& telemetry = *engine.telemetry;
    publish(telemetry.frames_played, engine.position);
    publish(telemetry.playing, engine.playing);
    publish(telemetry.blocks_rendered, engine.blocks_rendered);
    publish(telemetry.active_voices, saturate_u32(total_active_voices(engine.tracks)));
    publish(telemetry.dropped_notes, engine.dropped_notes);
    publish(telemetry.beat_position, engine.transport.current_beat());
    publish(telemetry.tempo, engine.transport.tempo);
    publish(telemetry.running_flag, engine.transport.flag);
    // The totals are worked out afresh only under a budget; otherwise they keep what was last
    // stored.
    if (engine.work_budget.has_value()) {
        telemetry.work_totals.store(budget::current_work(EngineTrackView(engine.tracks)));
    }
    publish(telemetry.work_rejections, engine.work_rejections);
}

// Each round applies the commands due, starts and releases notes, picks a length, renders the
// tracks and finishes the mix. The order matters: a command may start, stop or seek, which decides
// the notes to dispatch, and the length counts on the notes at the position being dealt with.
RenderOutcome run_block(EngineState& engine, std::span<float> left, std::span<float> right,
                        CommandCursor commands) noexcept {
    const uint64_t frames = std::min(left.size(), right.size());
    engine.rendering_started = 1;
    take_structural_changes(engine, frames, commands);
    // Asked after the structural changes, because these may have replaced the tracks or their
    // effects.
    const bool staged_strategy = has_staged_sources(engine);

    RenderOutcome outcome;
    std::optional<StagedFault> fault;
    uint64_t p = 0;
    while (p < frames) {
        commands.apply_through(engine, p);
        if (engine.playing != 0) {
            dispatch_sequencers(engine, engine.position);
        }
        uint64_t n = sub_block_length(engine, frames, p, commands);
        if (staged_strategy) {
            const StagedRender staged = staged_render_tracks_and_tails(engine, n, outcome.work);
            if (staged.fault.has_value()) {
                fault = staged.fault;
                // The staged render counts from the sub-block's start; adding p makes it a frame
                // of the block, so frame 10 of a sub-block at 512 becomes 522.
                fault->frame += p;
            }
            // The staged render may complete fewer frames than asked. Those are still mixed below,
            // so the position and transport end up exactly behind the last finished frame.
            n = staged.completed;
            if (n == 0) {
                break;
            }
        }
        const std::span<float> mix_left = left.subspan(p, n);
        const std::span<float> mix_right = right.subspan(p, n);
        // Each sub-block is mixed from silence, so whatever the caller's buffers held does not
        // matter.
        std::fill(mix_left.begin(), mix_left.end(), 0.0f);
        std::fill(mix_right.begin(), mix_right.end(), 0.0f);
        render_tracks(engine, staged_strategy, mix_left, mix_right);
        finish_sub_block(engine, mix_left, mix_right);
        p += n;
        if (fault.has_value()) {
            break;
        }
    }

    // Commands at an offset equal to the block's length take effect here. After a fault the
    // remaining commands stay unapplied, and the committed count tells the caller where they
    // begin.
    if (!fault.has_value()) {
        commands.apply_through(engine, frames);
    }
    engine.blocks_rendered = base_core::saturating_add(engine.blocks_rendered, uint64_t{1});
    publish_block(engine);
    if (fault.has_value()) {
        engine.telemetry->fault_counter.fetch_add(1, std::memory_order_relaxed);
        outcome.status = fault->status;
        outcome.fault = fault->fault;
        outcome.fault_frame = fault->frame;
        outcome.fault_track = fault->track;
        outcome.fault_source = fault->source;
    } else {
        outcome.status = RenderOutcome::COMPLETE;
    }
    // After a fault this is less than the block's length, and the output beyond it has not been
    // written.
    outcome.completed_frames = p;
    outcome.committed_commands = commands.next;
    engine.last_outcome = outcome;
    return outcome;
}

} // namespace

// The offsets are checked before anything else, so a refused call leaves the engine as it was.
// Only the frames that both channels have are rendered; the rest of a longer channel is left
// untouched.
std::expected<RenderOutcome, HostOffsetError>
EngineState::render_block(std::span<float> left, std::span<float> right,
                          std::span<const TimedEngineCommand> commands,
                          render::EventRecorder* recorder, uint64_t base_frame) noexcept {
    const uint64_t frames = std::min(left.size(), right.size());
    if (auto checked = render::check_command_offsets(commands, frames); !checked.has_value()) {
        return std::unexpected(checked.error());
    }
    return run_block(*this, left.first(frames), right.first(frames),
                     CommandCursor{commands, recorder, base_frame, 0});
}

// Renders without commands or a recorder. Whatever was not completed, after a fault or beyond the
// shorter channel, is filled with silence. The outcome is not returned but can be read from
// last_outcome.
void EngineState::render_offline_block(std::span<float> left, std::span<float> right) noexcept {
    const uint64_t frames = std::min(left.size(), right.size());
    const RenderOutcome outcome =
        run_block(*this, left.first(frames), right.first(frames), CommandCursor{});
    std::fill(left.begin() + static_cast<std::ptrdiff_t>(outcome.completed_frames), left.end(),
              0.0f);
    std::fill(right.begin() + static_cast<std::ptrdiff_t>(outcome.completed_frames), right.end(),
              0.0f);
}

namespace render {

// Does not look at whether the engine is playing, as the render loop does before its own dispatch.
// The budgets count voices across all tracks, so no track may be rendering meanwhile.
void dispatch_due_notes(EngineState& engine, uint64_t position) noexcept {
    dispatch_sequencers(engine, position);
}

// Passes false for the staged strategy, so the instrument gets the transport in every case.
void give_track_transport(instrument::Instrument& instrument,
                          const instrument::MusicalTransport& transport) noexcept {
    give_transport(instrument, transport, false);
}

fx_core::graph::ChainCuts master_chain_cuts(const EngineState& engine,
                                            std::size_t most_parts) noexcept {
    // Without master effects there is nothing to cut, and the side-by-side renderer then runs no
    // further stages.
    if (engine.effects == nullptr || engine.effects->master == nullptr) {
        return {};
    }
    // The front part also adds up the tracks, the back part also runs gain and clip.
    return engine.effects->master->balanced_chain_cuts(most_parts, 1.0, 1.0);
}

void run_master_part(EngineState& engine, std::span<float> mix_left, std::span<float> mix_right,
                     std::size_t first, std::size_t end) noexcept {
    // An empty range returns before the effects are touched, so a call with 0 and 0 is fine on an
    // engine without master effects. Any other range needs a master chain.
    if (first == end) {
        return;
    }
    const auto processed =
        engine.effects->master->process_chain_part(mix_left, mix_right, first, end);
    base_core::check(processed.has_value(), "equal engine master effect channels");
}

// Must be called once for each sub-block and in order, since it moves the gain, the transport and
// the position on. A cut of 0 means that no node has run yet and sends the mix through the whole
// chain.
void finish_mixed_sub_block_from(EngineState& engine, std::span<float> mix_left,
                                 std::span<float> mix_right, std::size_t cut) noexcept {
    finish_sub_block(engine, mix_left, mix_right, cut);
}

// Finishing sub-blocks does not count blocks, so a side-by-side render adds them here in one go:
// 4096 frames in blocks of 512 add 8. It belongs after the last sub-block, because it publishes
// the position reached.
void finish_offline_blocks(EngineState& engine, uint64_t blocks) noexcept {
    engine.rendering_started = 1;
    engine.blocks_rendered = base_core::saturating_add(engine.blocks_rendered, blocks);
    publish_block(engine);
}

} // namespace render

} // namespace synth_core::engine
