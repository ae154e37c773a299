// Two threads: a control thread sends scheduled events and drains the recording while the
// rendering thread receives, collects and records them. Suites named "...CrossThread" also
// run under ThreadSanitizer in CI.
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/engine/schedule/render/budget.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace schedule_cross_thread_test {

using namespace synth_core;

// The control thread pushes events and pops records; the rendering thread receives, collects and
// records. The checks run on the main thread after both have been joined.
TEST(ScheduleCrossThread, EventsSentOnOneThreadAreRecordedOnTheOtherInOrder) {
    // The recording ring holds every event, so no record can be lost however the threads run.
    constexpr uint64_t EVENTS = 16000;
    constexpr uint64_t BLOCK = 64;
    constexpr uint64_t MAX_BLOCKS = 50'000'000; // a bound, far beyond what the run needs
    // The queue is far smaller than the number of events, so pushes are refused whenever rendering
    // falls behind, and that path is exercised as well.
    auto [producer, consumer] = schedule::ScheduleQueue::with_capacity(256);
    auto [recorder, reader] = *output::recording::CommandRecorder::create(48000, 0, 16384);
    std::atomic<bool> rendering_done{false};

    // Filled by the control thread alone and read here only after its join, so it needs no lock.
    std::vector<sync_core::channel::RecordedCommand> drained;
    drained.reserve(EVENTS);
    // Structured bindings are captured by name with an initializer, since not every compiler lets
    // a lambda capture them directly.
    std::thread control([&, &producer = producer, &reader = reader] {
        uint64_t sent = 0;
        while (drained.size() < EVENTS) {
            if (sent < EVENTS) {
                schedule::PendingEvent event;
                event.sequence = sent;
                event.due_frame = sent * 3;
                event.command.tag = static_cast<uint32_t>(sent);
                // A refused push leaves `sent` alone, so the same sequence is tried again on the
                // next turn and no number is skipped.
                sent += producer.push(event) ? 1 : 0;
            }
            // The flag is read before the ring is drained. If it is set, the acquire makes every
            // record visible and this last drain gets them all; read afterwards, records written
            // between the last pop and the store would be missed.
            const bool finished = rendering_done.load(std::memory_order_acquire);
            while (const auto record = reader.pop()) {
                drained.push_back(*record);
            }
            if (finished) {
                break;
            }
            std::this_thread::yield();
        }
    });
    std::thread rendering([&, &consumer = consumer, &recorder = recorder] {
        uint64_t recorded = 0;
        for (uint64_t block = 0; recorded < EVENTS && block < MAX_BLOCKS; ++block) {
            const uint64_t start = consumer.current_frame;
            consumer.receive(0);
            const uint64_t n = schedule::budget::collect_due(consumer, start + BLOCK, BLOCK, 256);
            // `frame` is an offset into the block, so adding `start` gives the absolute frame. An
            // event received after its due frame gets offset 0 and is recorded later than it was
            // due, which is why the check below allows greater frames.
            for (uint64_t i = 0; i < n; ++i) {
                (void)recorder.record_command(start + consumer.block_commands[i].frame,
                                              consumer.block_commands[i].command);
            }
            // Lowering the count is what gives the producer room again, so it comes after the
            // commands have been recorded.
            consumer.shared().pending_count.fetch_sub(n, std::memory_order_acq_rel);
            consumer.committed += n;
            recorded += n;
            consumer.current_frame = start + BLOCK;
            consumer.publish_stats();
            std::this_thread::yield();
        }
        rendering_done.store(true, std::memory_order_release);
    });
    rendering.join();
    control.join();

    EXPECT_EQ(reader.status(), 0u);
    // Has to stop the test on a mismatch, because the loop below indexes up to EVENTS.
    ASSERT_EQ(drained.size(), EVENTS);
    for (uint64_t i = 0; i < EVENTS; ++i) {
        ASSERT_EQ(drained[i].command.tag, i);
        ASSERT_EQ(drained[i].sequence, i);
        ASSERT_GE(drained[i].frame, i * 3); // never before its due frame
        if (i > 0) {
            ASSERT_GE(drained[i].frame, drained[i - 1].frame);
        }
    }
    EXPECT_EQ(producer.pending_count(), 0u);
    EXPECT_EQ(producer.stats().committed.load(), EVENTS);
}

} // namespace schedule_cross_thread_test
