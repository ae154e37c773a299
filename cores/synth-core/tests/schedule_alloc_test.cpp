// Scheduling, program installation, cursor walks and recording allocate and free nothing
// once built.
#include "synth_core/engine/engine/playback/source_program.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/engine/schedule/render/budget.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include "engine_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

namespace schedule_alloc_test {

using namespace synth_core;
using namespace engine_test;
using base_core::testing::CountAllocations;

TEST(ScheduleAudioPath, ReceiveCollectInstallWalkCommitAndRecordAllocateNothing) {
    // Room for 1024 events. Each block sends 256 and takes them off the pending count again, so a
    // push has room in every block.
    auto [producer, consumer] = schedule::ScheduleQueue::with_capacity(1024);
    producer.set_epoch_count(4);
    auto [recorder, reader] = *output::recording::CommandRecorder::create(48000, 0, 4096);
    auto enabled = output::recording::enable_performance_recording(&recorder, 48000, {10, 100, 64});
    ASSERT_TRUE(enabled.has_value());
    auto& [take, session] = *enabled;

    EngineSetup setup;
    setup.tracks.push_back(track({{0, 100, 0.0f, 0.8f, 60}}));
    setup.tracks.push_back(track());
    EngineState engine = build(std::move(setup));
    // One program for each of the eight blocks, all built before counting starts because filling
    // their vectors allocates.
    std::vector<playback::SourceProgram> programs(8);
    for (auto& program : programs) {
        program.tracks.push_back({0, {{10, 5, 0.0f, 0.5f, 61}, {20, 5, 0.0f, 0.5f, 62}}, 30});
        program.tracks.push_back({1, {{15, 5, 0.0f, 0.5f, 63}}, 20});
        program.seek_requested = true;
        program.play_request = playback::SourceProgram::START;
    }

    source_program::SourceProgramRuntime runtime;
    runtime.installed = std::make_unique<source_program::TimelineProgram>();
    auto& program = *runtime.installed;
    program.timeline.identity = 5;
    program.timeline.length = 256;
    program.timeline.looping = 1;
    // 64 events at frames 0, 4, ... 252, all inside the timeline's length of 256, so one block of
    // 256 frames walks a whole pass.
    for (uint64_t i = 0; i < 64; ++i) {
        program.timeline.first_pass.push_back({sync_core::channel::EngineCommand{}, i * 4});
    }
    program.timeline.repeat = program.timeline.first_pass;
    program.limits.maximum_block_frames = 256;
    program.limits.timeline_identity = 5;
    std::atomic<uint32_t> word{0};

    uint64_t sequence = 0;
    // Counting starts here. Whatever needs heap memory has to be built above this line, and the
    // checks inside the loop are counted as well.
    CountAllocations counter;
    for (uint64_t block = 0; block < 8; ++block) {
        const uint64_t start = block * 256;
        for (uint64_t i = 0; i < 256; ++i) {
            schedule::PendingEvent event;
            event.sequence = sequence++;
            event.due_frame = start + i;
            // Every third event is tied to an epoch, so the epoch checks in receive and sweep are
            // exercised too. The index i % 4 stays within the four epochs set up above.
            if (i % 3 == 0) {
                event.flags = schedule::PendingEvent::EPOCH_BOUND;
                event.epoch_index = static_cast<uint8_t>(i % 4);
            }
            ASSERT_TRUE(producer.push(event));
        }
        consumer.current_frame = start;
        consumer.receive(0);
        consumer.sweep_stale_epochs();
        const uint64_t due = schedule::budget::collect_due(consumer, start + 256, 256, 256);
        EXPECT_EQ(due, 256u);
        for (uint64_t i = 0; i < due; ++i) {
            recorder.record_event(start, consumer.block_commands[i]);
        }
        // Collecting does not lower the pending count, so the test does it in place of a commit.
        // Without it four blocks of 256 would fill the 1024 places and the push in the fifth block
        // would fail.
        consumer.shared().pending_count.fetch_sub(due);
        consumer.publish_stats();
        (void)playback::install_source_program(engine, programs[block], &runtime, &word);
        ASSERT_TRUE(runtime.stage_block(256, 0).has_value());
        // Committing the staged events moves the cursor on, so the next block starts from the
        // wrapped position and not from the same events.
        ASSERT_TRUE(runtime.commit_cursor(256, runtime.staged_events().size()));
        recorder.record_command(start + 256, engine::master_gain_command(0.5f));
        recorder.record_event(
            start + 256, engine::render::TakeMarkerRecord{engine::render::TakeMarkerRecord::APPLIED,
                                                          take->identity, block});
        recorder.record_event(start + 256, engine::render::EndMarkerRecord{});
        recorder.clear_marker_flag();
    }
    // The counts are read before the expectations, so nothing those do can add to them.
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    // 256 events and one gain command a block make 2056 records, which fit the ring of 4096. The
    // marker records are not part of this count.
    EXPECT_EQ(reader.recording().records_written.load(), 8u * 257u);
    EXPECT_EQ(session.ring().markers_written.load(), 8u);
    EXPECT_EQ(runtime.status->passes.load(), 8u); // each block reaches the pass end and wraps
}

} // namespace schedule_alloc_test
