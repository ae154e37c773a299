/*
 * Renders one block with the scheduled events that fall due in it, alone or merged with a
 * program's own events. A block first receives the queue and clears stale epochs, then moves due
 * groups from the heap into the consumer's block arrays, renders them, checks what the engine
 * reports and settles the result. Events the engine did not reach return to the heap, and the
 * consumer's current frame advances by the frames completed. The block arrays are shared scratch:
 * a collected event leaves them only by being applied, dropped or pushed back, otherwise its
 * pending slot would be lost.
 */
#include "synth_core/engine/schedule/render/budget.hpp"

#include "synth_core/engine/engine/source_program/reservation.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <span>

namespace synth_core::schedule {

uint64_t budget::collect_due(ScheduleConsumer& consumer, uint64_t end, uint64_t frames,
                             uint64_t room) noexcept {
    uint64_t result = 0;
    if (room == 0) {
        return 0;
    }
    room = std::min(room, BLOCK_EVENTS);
    const std::span<const uint64_t> epochs = consumer.epoch_copy;
    while (!consumer.heap.empty()) {
        const PendingEvent& top = *consumer.heap.top();
        // The heap is ordered, so the first event beyond the block ends the collection. An event
        // due exactly at the end is still taken. A stale event at the top also ends it and is left
        // for the epoch sweep.
        if (top.due_frame > end || top.stale_under(epochs)) {
            break;
        }
        // A group of size 0 would never leave the heap: it is taken as a group of one.
        const uint64_t group = std::max<uint16_t>(top.group_size, 1);
        // Groups are taken whole or not at all: with a room of 8 and 6 already taken, a group of 3
        // waits for a later block.
        if (room - result < group) {
            break;
        }
        // Members of a group have consecutive sequence numbers, so the group is complete once its
        // last number has been received. A group of 3 starting at 10 waits until 12 has arrived.
        const uint64_t last_member = base_core::saturating_add(top.sequence, group - 1);
        if (!consumer.last_received.has_value() || *consumer.last_received < last_member) {
            break;
        }
        // Taking the top once per member relies on the heap order keeping a group's members next
        // to each other.
        for (uint64_t member = 0; member < group; ++member) {
            const std::optional<PendingEvent> event = consumer.heap.remove_at(0);
            base_core::check(event.has_value(), "complete received group");
            // Turns the due frame into an offset within the block, with late events at its start.
            // At current frame 1000 with 256 frames, due 1100 gives 100, due 900 gives 0 and due
            // 1256 gives 256.
            const uint64_t offset = std::min(frames, event->due_frame > consumer.current_frame
                                                         ? event->due_frame - consumer.current_frame
                                                         : uint64_t{0});
            consumer.block_commands[result] = TimedEngineCommand{event->command, offset};
            consumer.block_events[result] = *event;
            ++result;
        }
        if (result >= room) {
            break;
        }
    }
    return result;
}

} // namespace synth_core::schedule

namespace synth_core::schedule::budget {

namespace {

using engine::render::RenderOutcome;

// Receives the queue and drops stale epochs: the start of every block.
void receive_block(ScheduleConsumer& consumer) noexcept {
    // Receiving comes first because it refreshes the epoch copy that the sweep and the collection
    // compare against.
    consumer.receive(consumer.queue_generation());
    if (consumer.epoch_count() != 0) {
        consumer.sweep_stale_epochs();
    }
}

RenderOutcome render(engine::EngineState& engine, std::span<float> left, std::span<float> right,
                     std::span<const TimedEngineCommand> commands,
                     output::recording::CommandRecorder* recorder, uint64_t start) noexcept {
    auto outcome = engine.render_block(left, right, commands, recorder, start);
    base_core::check(outcome.has_value(), "scheduler emits ordered in-range host offsets");
    return *outcome;
}

// The render loop's report against what it was given: nothing beyond the list or the block,
// a complete block took everything, and a partial one never split a frame's commands.
void check_commit(std::span<const TimedEngineCommand> commands, uint64_t frames,
                  const RenderOutcome& outcome) noexcept {
    const uint64_t committed = outcome.committed_commands;
    const uint64_t count = commands.size();
    base_core::check(committed <= count && outcome.completed_frames <= frames,
                     "assertion failed: committed <= count && outcome.completed_host_frames <= "
                     "frames");
    if (outcome.complete()) {
        base_core::check(committed == count && outcome.completed_frames == frames,
                         "a complete block commits its whole command list");
    }
    // Commands on one frame are applied together. For frames 10, 10, 20 a commit of 2 passes,
    // while a commit of 1 would leave half of frame 10 behind.
    if (committed > 0 && committed < count) {
        base_core::check(commands[committed - 1].frame != commands[committed].frame,
                         "an engine command boundary cannot partially commit");
    }
}

// Steps after the render for the first `n` scheduled events of the block arrays, of which the
// first `committed` were applied: receipts settled as applied, late ones counted, the rest
// back into the heap, the consumer moved to the end of what was rendered.
void settle(ScheduleConsumer& consumer, uint64_t start, uint64_t frames, uint64_t n,
            uint64_t committed, uint64_t completed) noexcept {
    // Repeats the boundary check on the scheduled events alone, by due frame, because in a
    // coordinated block check_commit only sees the merged list.
    if (committed > 0 && committed < n) {
        base_core::check(consumer.block_events[committed - 1].due_frame !=
                             consumer.block_events[committed].due_frame,
                         "an external same-frame input boundary cannot partially commit");
    }
    ScheduleShared& shared = consumer.shared();
    for (uint64_t i = 0; i < committed; ++i) {
        const PendingEvent& event = consumer.block_events[i];
        if (event.has_receipt()) {
            base_core::check(event.receipt_index < shared.receipts.size(),
                             "receipt index within the receipts");
            // The receipt records the frame where the event took effect: at start 1000, an event
            // due at 900 is reported as applied at 1000, one due at 1100 at 1100.
            const uint64_t offset =
                std::min(frames, event.due_frame > start ? event.due_frame - start : uint64_t{0});
            receipts::settle(shared.receipts[event.receipt_index], event.receipt_ticket,
                             base_core::saturating_add(start, offset), ScheduleReceipt::APPLIED);
        }
        if (event.due_frame < start) {
            consumer.late = base_core::saturating_add(consumer.late, uint64_t{1});
        }
    }
    // Only applied events give up their pending slots. Those pushed back below still hold theirs,
    // so the count needs no correction for them and the heap has room.
    shared.pending_count.fetch_sub(committed, std::memory_order_acq_rel);
    for (uint64_t i = committed; i < n; ++i) {
        consumer.heap.push(consumer.block_events[i]);
    }
    consumer.committed = base_core::saturating_add(consumer.committed, committed);
    // Advances by the frames completed, not the frames asked for, so after a partial block the
    // next one starts where rendering stopped and the returned events come due again.
    consumer.current_frame = base_core::saturating_add(start, completed);
    consumer.publish_stats();
}

} // namespace

RenderOutcome render_within_budget(engine::EngineState& engine, std::span<float> left,
                                   std::span<float> right, ScheduleConsumer& consumer,
                                   uint64_t room,
                                   output::recording::CommandRecorder* recorder) noexcept {
    const uint64_t start = consumer.current_frame;
    const uint64_t frames = std::min(left.size(), right.size());
    receive_block(consumer);
    // The end saturates, so a start near the largest frame number cannot wrap around and make
    // every event look too late for the block.
    const uint64_t n =
        collect_due(consumer, base_core::saturating_add(start, frames), frames, room);
    const std::span<const TimedEngineCommand> commands =
        std::span<const TimedEngineCommand>(consumer.block_commands).first(n);
    const RenderOutcome outcome = render(engine, left, right, commands, recorder, start);
    check_commit(commands, frames, outcome);
    settle(consumer, start, frames, n, outcome.committed_commands, outcome.completed_frames);
    if (recorder != nullptr) {
        recorder->finish_block(start, outcome.completed_frames);
    }
    return outcome;
}

CoordinatedBlock render_coordinated(engine::EngineState& engine, std::span<float> left,
                                    std::span<float> right, ScheduleConsumer& consumer,
                                    uint64_t room, output::recording::CommandRecorder* recorder,
                                    const source_program::ReservedTracks& reserved,
                                    std::span<const rhythm_core::timeline::CursorEvent> program,
                                    std::span<TimedEngineCommand> merged) noexcept {
    const uint64_t start = consumer.current_frame;
    const uint64_t frames = std::min(left.size(), right.size());
    receive_block(consumer);
    const uint64_t p = program.size();
    // Program events are not split to fit. Returning before anything is collected leaves the heap
    // intact, and it also keeps room - p below from wrapping. With a room of 64 and 10 program
    // events, up to 54 places remain for scheduled ones.
    if (p > room) {
        return CoordinatedBlock{CoordinatedBlock::Refusal::Room, {}, 0};
    }
    const uint64_t n =
        collect_due(consumer, base_core::saturating_add(start, frames), frames, room - p);

    // The refusal is decided before the engine is called, so a refused block renders nothing and
    // leaves the current frame where it was.
    bool refused = false;
    for (uint64_t i = 0; i < n && !refused; ++i) {
        refused = reserved.refuses(consumer.block_commands[i].command);
    }
    if (refused) {
        // Group by group: a group naming a reserved track is dropped whole, the others wait.
        for (uint64_t i = 0; i < n;) {
            const uint64_t group =
                std::max<uint64_t>(consumer.block_events[i].group_size, uint64_t{1});
            // Holds because collect_due only hands over whole groups, and it keeps the two member
            // loops below inside the n collected events.
            base_core::check(i + group <= n, "selected input group is complete");
            bool hit = false;
            for (uint64_t k = i; k < i + group; ++k) {
                hit = hit || reserved.refuses(consumer.block_commands[k].command);
            }
            for (uint64_t k = i; k < i + group; ++k) {
                if (hit) {
                    // A drop releases the pending slot and settles the receipt, while a push back
                    // keeps both open for a later block.
                    consumer.drop(consumer.block_events[k]);
                } else {
                    consumer.heap.push(consumer.block_events[k]);
                }
            }
            i += group;
        }
        // No settle runs on this path, so the new drop count has to be published here.
        consumer.publish_stats();
        return CoordinatedBlock{CoordinatedBlock::Refusal::ReservedTrack, {}, 0};
    }

    base_core::check(n + p <= merged.size(), "merged block list within its slots");
    uint64_t s = 0;
    uint64_t e = 0;
    // Merges two lists already ordered by frame; on equal frames the scheduled event goes first.
    // Scheduled 0 and 64 with a program event at 64 gives scheduled 0, scheduled 64, program 64.
    // Testing e == p first keeps program[e] from being read past its end.
    for (uint64_t k = 0; k < n + p; ++k) {
        const bool scheduled =
            e == p || (s < n && consumer.block_commands[s].frame <= program[e].offset);
        if (scheduled) {
            merged[k] = consumer.block_commands[s++];
            consumer.program_event[k] = 0;
        } else {
            merged[k] = TimedEngineCommand{program[e].command, program[e].offset};
            ++e;
            consumer.program_event[k] = 1;
        }
    }
    const std::span<const TimedEngineCommand> commands =
        std::span<const TimedEngineCommand>(merged).first(n + p);
    const RenderOutcome outcome = render(engine, left, right, commands, recorder, start);
    check_commit(commands, frames, outcome);
    uint64_t program_committed = 0;
    // The engine commits a prefix of the merged list, so the marks in it tell the sources apart.
    // Marks 0, 1, 0, 1 with 3 committed give 1 program event and 2 scheduled ones. The merge keeps
    // each source's order, so those 2 are the first 2 in the block arrays, as settle expects.
    for (uint64_t k = 0; k < outcome.committed_commands; ++k) {
        program_committed += consumer.program_event[k];
    }
    settle(consumer, start, frames, n, outcome.committed_commands - program_committed,
           outcome.completed_frames);
    if (recorder != nullptr) {
        recorder->finish_block(start, outcome.completed_frames);
    }
    return CoordinatedBlock{CoordinatedBlock::Refusal::None, outcome, program_committed};
}

} // namespace synth_core::schedule::budget
