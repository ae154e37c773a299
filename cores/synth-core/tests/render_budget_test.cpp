// The render budget: the due part of the schedule queue becomes the block's command list,
// and what the block committed is settled.
#include "synth_core/engine/engine/source_program/reservation.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/engine/schedule/render/budget.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace render_budget_test {

using namespace synth_core;
using namespace engine_test;
using schedule::PendingEvent;
using schedule::ScheduleQueue;
using schedule::ScheduleReceipt;
namespace budget = schedule::budget;
namespace flags = output::recording::output_status;

namespace {

// A scheduled master gain of `level` due at `due`.
PendingEvent gain_event(uint64_t sequence, uint64_t due, float level = 1.0f, uint16_t group = 1) {
    // The receipt fields keep their defaults; a test that wants a receipt fills them in
    // afterwards.
    PendingEvent e;
    e.sequence = sequence;
    e.due_frame = due;
    e.group_size = group;
    e.command = engine::master_gain_command(level);
    return e;
}

// Holds what one block needs: an engine with a single track, both ends of a 64-event schedule
// queue, both ends of a recording, and stereo buffers of 256 frames. A test pushes through the
// producer, renders, then compares the outcome with what the consumer, the receipts and the
// recording reader show.
struct Block {
    EngineState engine = build([] {
        EngineSetup setup;
        setup.tracks.push_back(track());
        return setup;
    }());
    std::pair<schedule::ScheduleProducer, schedule::ScheduleConsumer> queue =
        ScheduleQueue::with_capacity(64);
    std::pair<output::recording::CommandRecorder, output::recording::RecordingReader> recording =
        std::move(*output::recording::CommandRecorder::create(48000, 0, 256));
    std::vector<float> left = std::vector<float>(256);
    std::vector<float> right = std::vector<float>(256);

    schedule::ScheduleProducer& producer() { return queue.first; }
    schedule::ScheduleConsumer& consumer() { return queue.second; }
    output::recording::CommandRecorder& recorder() { return recording.first; }
    output::recording::RecordingReader& reader() { return recording.second; }
    // `room` limits the commands the block may take. `frames` must not exceed 256, because `first`
    // requires a count within the span. The block starts at the consumer's current frame, so
    // successive calls render successive blocks.
    engine::render::RenderOutcome render(uint64_t room = 256, uint64_t frames = 256) {
        return budget::render_within_budget(engine, std::span<float>(left).first(frames),
                                            std::span<float>(right).first(frames), consumer(), room,
                                            &recorder());
    }
};

// Popping takes the records out, so a second call would return only what was recorded since.
std::vector<uint64_t> recorded_frames(output::recording::RecordingReader& reader) {
    std::vector<uint64_t> frames;
    while (auto recorded = reader.pop()) {
        frames.push_back(recorded->frame);
    }
    return frames;
}

} // namespace

TEST(RenderBudget, EventsApplyAtTheirFramesAndLateOnesAtTheStart) {
    Block block;
    auto& reader = block.reader();
    // The block covers frames 1000 to 1256. The recorder is brought to the same frame, so that
    // both clocks agree when it starts.
    block.consumer().current_frame = 1000;
    block.recorder().finish_block(0, 1000);
    ASSERT_TRUE(block.producer().push(gain_event(1, 900)));  // late
    ASSERT_TRUE(block.producer().push(gain_event(2, 1100))); // inside
    ASSERT_TRUE(block.producer().push(gain_event(3, 1256))); // at the block's end
    ASSERT_TRUE(block.producer().push(gain_event(4, 1257))); // next block
    // The event due at 900 is moved to the block's start, 1100 falls at offset 100, and 1256 at
    // offset 256, which equals the frame count and still belongs to this block. Only 1257 stays
    // behind, so three are committed.
    const auto outcome = block.render();
    EXPECT_TRUE(outcome.complete());
    EXPECT_EQ(outcome.committed_commands, 3u);
    EXPECT_EQ(recorded_frames(reader), (std::vector<uint64_t>{1000, 1100, 1256}));
    const auto& stats = block.producer().stats();
    EXPECT_EQ(stats.late.load(), 1u);
    EXPECT_EQ(stats.committed.load(), 3u);
    EXPECT_EQ(stats.current_frame.load(), 1256u);
    // The event due at 1257 has moved into the consumer's heap, but it still counts as pending.
    EXPECT_EQ(block.producer().pending_count(), 1u);
    EXPECT_EQ(block.consumer().heap.size(), 1u);
    EXPECT_EQ(reader.recording().floor.load(), 1256u);
    EXPECT_EQ(reader.status(), 0u);
}

TEST(RenderBudget, GroupsWaitForRoomAndForTheirLastMember) {
    Block block;
    // Event 1 alone carries the group's size of 4; events 2 to 4 keep a size of 1. None of them
    // may go ahead of the group: although frame 10 lies in the first block, nothing is committed
    // until the fourth has arrived.
    ASSERT_TRUE(block.producer().push(gain_event(1, 10, 1.0f, 4)));
    for (uint64_t s = 2; s <= 3; ++s) {
        ASSERT_TRUE(block.producer().push(gain_event(s, 10)));
    }
    // Three of four members have arrived.
    EXPECT_EQ(block.render().committed_commands, 0u);
    ASSERT_TRUE(block.producer().push(gain_event(4, 10)));
    // Room 3 is too small for the group.
    EXPECT_EQ(block.render(3).committed_commands, 0u);
    // The group stays in the heap whole; no part of it is used to fill the three places.
    EXPECT_EQ(block.consumer().heap.size(), 4u);
    // A group of size 0 is delivered as one; the group of four goes whole.
    PendingEvent zero = gain_event(5, 10);
    zero.group_size = 0;
    ASSERT_TRUE(block.producer().push(zero));
    // Room 5 is exactly enough: four for the group and one for the event of size 0. All are due at
    // frame 10 and this is the third block, so all five are late. Lateness is counted on delivery,
    // so the group's wait through the second block adds nothing.
    const auto outcome = block.render(5);
    EXPECT_EQ(outcome.committed_commands, 5u);
    EXPECT_EQ(block.producer().pending_count(), 0u);
    EXPECT_EQ(block.producer().stats().late.load(), 5u);
}

TEST(RenderBudget, APartialBlockReturnsLaterEventsAndSettlesCommittedReceipts) {
    Block block;
    auto staged = std::make_unique<synth_core::testing::StagedInstrument>();
    // The track takes ownership of the instrument, so a raw pointer is kept to change the failure
    // point later. It is valid as long as the track holds that instrument.
    auto* stage = staged.get();
    stage->fail_at_frame = 100;
    block.engine.tracks[0].instrument = std::move(staged);
    block.consumer().current_frame = 512;
    block.recorder().finish_block(0, 512);

    // Counted from the block's start at 512, the offsets are 8, 100, 100, 150, 150 and 188. The
    // failure at offset 100 therefore lands exactly on two events and leaves three behind it.
    const uint64_t frames[] = {520, 612, 612, 662, 662, 700};
    std::vector<uint16_t> receipts;
    for (uint64_t i = 0; i < std::size(frames); ++i) {
        PendingEvent e = gain_event(i + 1, frames[i]);
        // The receipt comes before the push, since the event itself carries the index and ticket
        // by which it is settled.
        const auto index = block.producer().issue_receipt(i + 1, 0, 0, schedule::NO_EPOCH_INDEX);
        ASSERT_TRUE(index.has_value());
        e.receipt_present = 1;
        e.receipt_ticket = i + 1;
        e.receipt_index = *index;
        receipts.push_back(*index);
        ASSERT_TRUE(block.producer().push(e));
    }
    const auto outcome = block.render();
    EXPECT_EQ(outcome.status, engine::render::RenderOutcome::TRACK_FAULT);
    EXPECT_EQ(outcome.completed_frames, 100u);
    // The events up to frame 612 (offset 100) were applied; the same-frame pair at 662 and the
    // event at 700 went back to the heap together.
    EXPECT_EQ(outcome.committed_commands, 3u);
    for (uint64_t i = 0; i < std::size(frames); ++i) {
        const ScheduleReceipt& receipt = block.producer().receipt(receipts[i]);
        if (i < 3) {
            EXPECT_EQ(receipt.state.load(), ScheduleReceipt::APPLIED) << i;
            EXPECT_EQ(receipt.applied_frame.load(), frames[i]) << i;
        } else {
            EXPECT_TRUE(receipt.open()) << i;
        }
    }
    EXPECT_EQ(block.consumer().heap.size(), 3u);
    EXPECT_EQ(block.producer().pending_count(), 3u);
    // 512 plus the 100 completed frames. If the clock ran on to 768, the events returned to the
    // heap would be late in the next block.
    EXPECT_EQ(block.consumer().current_frame, 612u);
    EXPECT_EQ(block.recorder().floor(), 612u);

    // The next block starts where the last one stopped.
    stage->fail_at_frame.reset();
    // This block runs from 612 to 868 and finds the returned events at offsets 50, 50 and 88.
    const auto next = block.render();
    EXPECT_TRUE(next.complete());
    EXPECT_EQ(next.committed_commands, 3u);
    EXPECT_EQ(block.producer().receipt(receipts[3]).applied_frame.load(), 662u);
    EXPECT_EQ(block.consumer().current_frame, 868u);
    EXPECT_EQ(block.recorder().shared().status.load() & flags::TIME_BACKWARDS, 0u);
}

namespace {

// A runtime that owns track 1.
source_program::SourceProgramRuntime reserving_runtime() {
    source_program::SourceProgramRuntime runtime;
    runtime.reserved[1] = 1;
    return runtime;
}

} // namespace

TEST(RenderBudget, ProgramEventsMergeAfterScheduledOnesOfTheSameFrame) {
    Block block;
    auto& reader = block.reader();
    const auto runtime = reserving_runtime();
    const source_program::ReservedTracks reserved(runtime);
    // The four gains differ, so the recorded values alone show the merge order. The block starts
    // at frame 0, where offsets and absolute frames are the same number.
    ASSERT_TRUE(block.producer().push(gain_event(1, 10, 0.5f)));
    ASSERT_TRUE(block.producer().push(gain_event(2, 30, 0.25f)));
    const std::vector<rhythm_core::timeline::CursorEvent> program{
        {engine::master_gain_command(2.0f), 10}, {engine::master_gain_command(3.0f), 20}};
    std::vector<sync_core::channel::TimedEngineCommand> merged(256);

    // More program events than room: this block alone is refused, nothing collected.
    auto refused =
        budget::render_coordinated(block.engine, block.left, block.right, block.consumer(), 1,
                                   &block.recorder(), reserved, program, merged);
    // Room 1 cannot hold the two program events. The refusal leaves the clock at 0 and both
    // scheduled events pending, so the same block can be tried again with more room.
    EXPECT_EQ(refused.refusal, budget::CoordinatedBlock::Refusal::Room);
    EXPECT_EQ(block.consumer().current_frame, 0u);
    EXPECT_EQ(block.producer().pending_count(), 2u);

    auto done = budget::render_coordinated(block.engine, block.left, block.right, block.consumer(),
                                           256, &block.recorder(), reserved, program, merged);
    EXPECT_EQ(done.refusal, budget::CoordinatedBlock::Refusal::None);
    EXPECT_EQ(done.outcome.committed_commands, 4u);
    EXPECT_EQ(done.program_events, 2u);
    std::vector<float> gains;
    while (auto recorded = reader.pop()) {
        gains.push_back(engine::decode<engine::MasterGainCommand>(recorded->command).gain);
    }
    // Both sources have an event at frame 10, and the scheduled 0.5 goes before the program's 2.0.
    // Then follow 3.0 at frame 20 and 0.25 at frame 30.
    EXPECT_EQ(gains, (std::vector<float>{0.5f, 2.0f, 3.0f, 0.25f}));
    EXPECT_EQ(block.producer().pending_count(), 0u);
    // The queue's statistics count its own two events, not the four commands of the outcome.
    EXPECT_EQ(block.producer().stats().committed.load(), 2u);
}

TEST(RenderBudget, AGroupNamingAReservedTrackIsDroppedAndTheOthersWait) {
    Block block;
    const auto runtime = reserving_runtime();
    const source_program::ReservedTracks reserved(runtime);
    // The gain names no track, but it leads a group of two whose second member mutes the reserved
    // track 1, so both share one fate.
    PendingEvent first = gain_event(1, 5, 1.0f, 2);
    PendingEvent mute;
    mute.sequence = 2;
    mute.due_frame = 5;
    mute.command = engine::track_mute_command(true, 1);
    const auto receipt = block.producer().issue_receipt(9, 0, 0, schedule::NO_EPOCH_INDEX);
    mute.receipt_present = 1;
    mute.receipt_ticket = 9;
    mute.receipt_index = *receipt;
    for (const PendingEvent& e : {first, mute, gain_event(3, 6), gain_event(4, 7)}) {
        ASSERT_TRUE(block.producer().push(e));
    }
    std::vector<sync_core::channel::TimedEngineCommand> merged(256);
    const auto result =
        budget::render_coordinated(block.engine, block.left, block.right, block.consumer(), 256,
                                   &block.recorder(), reserved, {}, merged);
    EXPECT_EQ(result.refusal, budget::CoordinatedBlock::Refusal::ReservedTrack);
    // The refused block renders nothing and leaves the clock at 0. Both members of the group count
    // as dropped, while events 3 and 4 stay in the heap for the next attempt.
    EXPECT_EQ(block.engine.blocks_rendered, 0u);
    EXPECT_EQ(block.producer().receipt(*receipt).state.load(), ScheduleReceipt::DROPPED);
    EXPECT_EQ(block.producer().stats().dropped.load(), 2u);
    EXPECT_EQ(block.producer().pending_count(), 2u);
    EXPECT_EQ(block.consumer().heap.size(), 2u);
    EXPECT_EQ(block.consumer().current_frame, 0u);
}

} // namespace render_budget_test
