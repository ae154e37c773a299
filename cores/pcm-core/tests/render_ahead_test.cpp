/*
 * Runs the render-ahead worker against a fake source whose samples spell out their own frame
 * number, so each test can tell exactly which frame a read returned. The source renders on the
 * worker's thread while the test reads on its own, and the two meet in a shared control block that
 * outlives the source. A gate in that block can hold the producer at a chosen chunk, which makes
 * late and stuck producers repeatable. Expected values follow from the lead, block frames times
 * ahead blocks, which is in the ring once a start succeeds.
 */
#include "pcm_core/clock/frame_clock.hpp"
#include "pcm_core/render_ahead/consumer/submission.hpp"
#include "pcm_core/render_ahead/shared.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/thread_name.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace render_ahead_test {

using namespace pcm_core::render_ahead;
using namespace std::chrono_literals;
using pcm_core::clock::FrameClock;
using pcm_core::clock::FrameClockError;
using Code = RenderAheadError::Code;

namespace {

// What a test sees of its source, which lives on the render-ahead thread.
struct SourceControl {
    std::atomic<uint64_t> frames{0}; // frames rendered so far
    std::atomic<uint64_t> chunks{0};
    std::atomic<bool> waiting{false}; // blocked at the gate
    std::atomic<bool> destroyed{false};
    // Overwritten by each observation rather than summed, so it holds the latest total.
    std::atomic<uint64_t> observed_underruns{0};
    std::string thread_name; // written on the first chunk, read after the join

    // Chunk number `gate` waits until the gate opens.
    std::optional<uint64_t> gate;
    std::mutex mutex;
    std::condition_variable opened_cv;
    // Guarded by the mutex. It stays true once set, so a source that reaches the gate after the
    // opening passes straight through.
    bool opened = false;

    // The flag changes under the mutex so that a source which has just found it false cannot miss
    // the notification before it goes to sleep.
    void open() {
        {
            std::lock_guard lock(mutex);
            opened = true;
        }
        opened_cv.notify_all();
    }
};

// Renders frame k as (k, -k); can stop at a gate, report too many frames or refuse.
class RampSource final : public ChunkSource {
public:
    explicit RampSource(std::shared_ptr<SourceControl> control) : control_(std::move(control)) {}
    // The control block is shared, so a test can still read this flag after the source is gone.
    ~RampSource() override { control_->destroyed = true; }

    // Added to the true frame count in the returned chunk: with 4-frame blocks, a value of 1
    // reports 5.
    uint64_t overreport = 0;
    bool refuse = false;

    Chunk render_chunk(std::span<float> left, std::span<float> right) noexcept override {
        // The old value is the chunk's number, counted from 0. The counter therefore includes a
        // chunk that has begun but is still held at the gate.
        const uint64_t chunk = control_->chunks.fetch_add(1);
        if (chunk == 0) {
            control_->thread_name = base_core::current_thread_name();
        }
        // An empty gate equals no chunk number, so a source without one never waits.
        if (control_->gate == chunk) {
            // Set before the wait and not cleared afterwards. Once a test sees it, the gated chunk
            // has begun but none of its frames are rendered.
            control_->waiting = true;
            std::unique_lock lock(control_->mutex);
            control_->opened_cv.wait(lock, [&] { return control_->opened; });
        }
        // Only this method changes the frame counter, so the separate load and the later add
        // cannot lose an update. With 4-frame blocks, chunk 2 starts at frame 8.
        const uint64_t start = control_->frames.load();
        for (std::size_t i = 0; i < left.size(); ++i) {
            // A float holds whole numbers exactly up to 2^24, far above the frame counts used
            // here, so the tests can compare samples for equality.
            left[i] = static_cast<float>(start + i);
            right[i] = -static_cast<float>(start + i);
        }
        // Raised only after both buffers are filled, and by the real size, without the overreport.
        control_->frames += left.size();
        return Chunk{left.size() + overreport, refuse};
    }

    void observe(const RenderAheadStats& stats) noexcept override {
        control_->observed_underruns = stats.underrun_frames;
    }

private:
    std::shared_ptr<SourceControl> control_;
};

RenderAheadConfig config(uint64_t block_frames, uint64_t ahead_blocks) {
    return RenderAheadConfig{RenderAheadMode::On, block_frames, ahead_blocks};
}

// Starts a worker that is expected to come up. A failed start is recorded and gives null, so
// callers check the pointer before they use it.
std::unique_ptr<RenderAheadWorker>
start(const std::shared_ptr<SourceControl>& control, uint64_t block_frames, uint64_t ahead_blocks,
      std::optional<pcm_core::clock::FrameClockPublisher> publisher = std::nullopt) {
    auto worker =
        start_render_ahead(std::make_unique<RampSource>(control),
                           config(block_frames, ahead_blocks), std::move(publisher), std::nullopt);
    EXPECT_TRUE(worker.has_value());
    return worker.has_value() ? std::move(*worker) : nullptr;
}

// Spins without a deadline, so it suits only conditions that the worker is bound to reach.
template <typename Condition> void wait_until(Condition condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

} // namespace

TEST(RenderAheadConfig, LimitsAndModesAreCheckedInOrder) {
    const std::string limits =
        "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks";
    struct Case {
        RenderAheadConfig config;
        std::optional<std::string> error;
    };
    // The limits are inclusive at both ends and are checked before the mode, so voice workers with
    // 0 block frames get the limits error. With the mode off the numbers are not checked at all.
    const std::vector<Case> cases{
        {config(0, 4), limits},
        {config(4097, 4), limits},
        {config(256, 1), limits},
        {config(256, 17), limits},
        {config(1, 2), std::nullopt},
        {config(4096, 16), std::nullopt},
        {{RenderAheadMode::VoiceWorkers, 256, 4},
         "render-ahead voice workers require offline-parallel"},
        {{RenderAheadMode::VoiceWorkers, 0, 4}, limits},
        {{RenderAheadMode::Off, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto checked = c.config.validate();
        EXPECT_EQ(checked.has_value(), !c.error.has_value());
        if (!checked.has_value() && c.error.has_value()) {
            EXPECT_EQ(checked.error().message(), *c.error);
        }
    }
}

TEST(RenderAheadShared, TheRingHoldsTheLeadRoundedUpToAPowerOfTwo) {
    // A lead of 9 frames is rounded up to 16, while 65536 and 2 are powers of two already and stay
    // as they are.
    EXPECT_EQ(RenderAheadShared(3 * 3).ring.capacity, 16u);
    EXPECT_EQ(RenderAheadShared(4096 * 16).ring.capacity, 65536u);
    EXPECT_EQ(RenderAheadShared(1 * 2).ring.capacity, 2u);
}

TEST(RenderAheadWorker, StartRefusesBadLimitsAndDisconnectsTheFrameClock) {
    auto clock = FrameClock::create(48000, {1s, 1s});
    ASSERT_TRUE(clock.has_value());
    auto& [publisher, observer] = *clock;
    auto control = std::make_shared<SourceControl>();
    auto worker = start_render_ahead(std::make_unique<RampSource>(control), config(0, 4),
                                     std::move(publisher), std::nullopt);
    ASSERT_FALSE(worker.has_value());
    EXPECT_EQ(worker.error().message(),
              "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks");
    // The publisher was moved into the refused start and is gone with it, which the observer sees
    // as a disconnect.
    EXPECT_EQ(observer.snapshot().error().code, FrameClockError::Code::Disconnected);
    EXPECT_TRUE(control->destroyed);
    // The limits are checked before the source is asked for any audio.
    EXPECT_EQ(control->chunks, 0u);
}

TEST(RenderAheadWorker, ServesExactFramesThenSilenceAndCountsTheShortfall) {
    auto control = std::make_shared<SourceControl>();
    auto worker = start(control, 4, 2);
    ASSERT_NE(worker, nullptr);
    // The lead of 8 frames is in the ring; nothing more can be rendered before this read ends.
    std::vector<float> left(12, 7.0f);
    std::vector<float> right(12, 7.0f);
    worker->read(left, right);
    for (std::size_t i = 0; i < 12; ++i) {
        const float expected = i < 8 ? static_cast<float>(i) : 0.0f;
        EXPECT_EQ(left[i], expected) << i;
        EXPECT_EQ(right[i], -expected) << i;
    }
    const RenderAheadStats stats = worker->stats();
    // The read asks for 12 frames and the ring has 8, so 4 are missing. They count as one underrun
    // block because they fell in one read, and the consumer clock still moves by all 12.
    EXPECT_EQ(stats.underrun_frames, 4u);
    EXPECT_EQ(stats.underrun_blocks, 1u);
    EXPECT_EQ(stats.consumer_frame, 12u);
    EXPECT_EQ(stats.worker_state, worker_state::PREPARED);
    worker->shutdown();
    EXPECT_EQ(worker->stats().worker_state, worker_state::STOPPED);
    EXPECT_TRUE(control->destroyed);
    // The source saw the underrun before or after a later chunk, or when the worker ended.
    EXPECT_EQ(control->observed_underruns, 4u);
    // The name has 15 characters, the longest that Linux keeps for a thread.
    EXPECT_EQ(control->thread_name, "audio-render-ah");
}

TEST(RenderAheadWorker, ALateProducerNeverWritesFramesTheConsumerHasPassed) {
    auto control = std::make_shared<SourceControl>();
    control->gate = 2; // frames 8..11
    auto worker = start(control, 4, 2);
    ASSERT_NE(worker, nullptr);
    std::vector<float> left(8);
    std::vector<float> right(8);
    worker->read(left, right); // frames 0..7
    EXPECT_EQ(left[7], 7.0f);
    // From here chunk 2 is held at the gate, so the next read is sure to find nothing of frames
    // 8..11.
    wait_until([&] { return control->waiting.load(); });

    std::vector<float> short_left(6, 1.0f);
    std::vector<float> short_right(6, 1.0f);
    worker->read(short_left, short_right); // frames 8..13: nothing is ready
    EXPECT_EQ(short_left, std::vector<float>(6, 0.0f));
    control->open();
    // Frames 8..13 are passed: chunk 8..11 is dropped whole, 12 and 13 of the next one.
    wait_until([&] { return worker->stats().producer_frame == 22; });
    worker->read(left, right); // frames 14..21
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(left[i], static_cast<float>(14 + i)) << i;
    }
    const RenderAheadStats stats = worker->stats();
    // Four late frames come from chunk 8..11 and two from the start of chunk 12..15.
    EXPECT_EQ(stats.late_frames, 6u);
    EXPECT_EQ(stats.underrun_frames, 6u);
    EXPECT_EQ(stats.underrun_blocks, 1u);
    EXPECT_EQ(stats.consumer_frame, 22u);
}

TEST(RenderAheadWorker, UnequalBuffersServeTheShorterAndMoveTheClockByIt) {
    auto clock = FrameClock::create(48000, {1s, 1s});
    ASSERT_TRUE(clock.has_value());
    auto& [publisher, observer] = *clock;
    auto control = std::make_shared<SourceControl>();
    // The lead is 256 * 4 = 1024 frames. Both reads together take 960, so neither depends on how
    // fast the producer refills the ring.
    auto worker = start(control, 256, 4, std::move(publisher));
    ASSERT_NE(worker, nullptr);
    std::vector<float> left(512, 3.0f);
    std::vector<float> right(480, 3.0f);
    worker->read(left, right);
    EXPECT_EQ(left[479], 479.0f);
    EXPECT_EQ(right[479], -479.0f);
    // The longer buffer's tail is silenced rather than left at 3. It is not counted as an
    // underrun, since only 480 frames were served and all were ready.
    for (std::size_t i = 480; i < 512; ++i) {
        EXPECT_EQ(left[i], 0.0f) << i;
    }
    EXPECT_EQ(worker->stats().consumer_frame, 480u);
    EXPECT_EQ(worker->stats().underrun_frames, 0u);
    auto anchor = observer.snapshot();
    ASSERT_TRUE(anchor.has_value());
    // An anchor names the first frame of its read and the number of frames served, so this read
    // gives 0 and 480 and the next one starts at 480.
    EXPECT_EQ(anchor->anchor_frame, 0u);
    EXPECT_EQ(anchor->anchor_block_frames, 480u);
    EXPECT_FALSE(anchor->host_time_present);

    const auto host = pcm_core::clock::Clock::now() + 20ms;
    // The pending time is attached to the read that follows; the read before it had none.
    worker->set_pending_host_time(host);
    worker->read(left, right);
    anchor = observer.snapshot();
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(anchor->anchor_frame, 480u);
    EXPECT_TRUE(anchor->host_time_present);
    EXPECT_EQ(left[0], 480.0f);
    // Destroying the worker also drops its frame clock publisher.
    worker.reset();
    EXPECT_EQ(observer.snapshot().error().code, FrameClockError::Code::Disconnected);
}

TEST(RenderAheadWorker, AFirstChunkThatNeverEndsTimesOutAndTheThreadStopsByItself) {
    auto control = std::make_shared<SourceControl>();
    // Chunk 0 stops at the gate, so the lead is never filled and the start has to give up after
    // the 50 ms passed below.
    control->gate = 0;
    auto worker = start_render_ahead(std::make_unique<RampSource>(control), config(4, 2),
                                     std::nullopt, std::nullopt, 50ms);
    ASSERT_FALSE(worker.has_value());
    EXPECT_EQ(worker.error().code, Code::ReadyTimeout);
    EXPECT_EQ(worker.error().message(),
              "render-ahead worker did not prepare its initial audio within five seconds");
    // The start has returned while its thread is still held in the source. Opening the gate lets
    // that thread finish the chunk, see the stop and destroy the source.
    control->open();
    wait_until([&] { return control->destroyed.load(); });
    EXPECT_EQ(control->chunks, 1u); // the stop flag was seen after the first chunk
}

TEST(RenderAheadWorker, LoopErrorsBeforeTheLeadFailTheStartWithTheirText) {
    struct Case {
        uint64_t overreport;
        bool refuse;
        std::string text;
    };
    // Both faults show on the first chunk of 4 frames, before the lead of 8 is complete, so the
    // start itself returns the error.
    const std::vector<Case> cases{
        {1, false, "render-ahead source reported 5 completed frames for 4 requested frames"},
        {0, true, "render-ahead source refused the remaining audio"},
    };
    for (const Case& c : cases) {
        auto control = std::make_shared<SourceControl>();
        auto source = std::make_unique<RampSource>(control);
        source->overreport = c.overreport;
        source->refuse = c.refuse;
        auto worker =
            start_render_ahead(std::move(source), config(4, 2), std::nullopt, std::nullopt);
        ASSERT_FALSE(worker.has_value());
        EXPECT_EQ(worker.error().message(), c.text);
        // Checked without waiting: unlike after a timeout, the source is already gone when a start
        // that failed this way returns.
        EXPECT_TRUE(control->destroyed);
    }
}

TEST(RenderAheadWorker, ShutdownWhileTheProducerWaitsForRoomReturnsPromptly) {
    auto control = std::make_shared<SourceControl>();
    auto worker = start(control, 4, 2);
    ASSERT_NE(worker, nullptr);
    // A busy consumer lock: the read is silent but the consumer clock moves on, so the
    // producer renders another chunk and finds the ring full.
    worker->shared()->ring.consumer_lock.store(1);
    std::vector<float> left(4);
    std::vector<float> right(4);
    worker->read(left, right);
    EXPECT_EQ(worker->stats().underrun_frames, 4u);
    // That is the lead of 8 frames plus the one chunk of 4 that the moved consumer clock asked
    // for.
    wait_until([&] { return control->frames.load() == 12; });
    // Frames 0..7 are all still there, which leaves the new chunk without room.
    EXPECT_EQ(worker->shared()->ring.held(), 8u);
    const LoopResult result = worker->stop_and_join();
    // Being stopped while waiting for room is a normal end of the loop, not an error.
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(worker->stats().worker_state, worker_state::STOPPED);
    // The count includes the chunk of frames 8..11, although the ring was full when it was
    // rendered.
    EXPECT_EQ(worker->stats().producer_frame, 12u);
}

TEST(RenderAheadWorker, ReadsAllocateNothing) {
    auto clock = FrameClock::create(48000, {1s, 1s});
    ASSERT_TRUE(clock.has_value());
    auto control = std::make_shared<SourceControl>();
    auto worker = start(control, 64, 4, std::move(clock->first));
    ASSERT_NE(worker, nullptr);
    // Each read asks for 300 frames against a lead of 64 * 4 = 256, so running short is covered as
    // well.
    std::vector<float> left(300);
    std::vector<float> right(300);
    // Created after the worker and the buffers, so their own allocations are not counted.
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 20; ++i) {
        worker->set_pending_host_time(pcm_core::clock::Clock::now());
        worker->read(left, right);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// A producer and a consumer on their own threads: every served frame is either its own
// rendered value or silence, and the consumer clock moves by exactly what was asked.
TEST(RenderAheadCrossThread, EveryServedFrameIsExactOrSilent) {
    auto control = std::make_shared<SourceControl>();
    auto worker = start(control, 32, 4);
    ASSERT_NE(worker, nullptr);
    std::vector<float> left(100);
    std::vector<float> right(100);
    uint64_t frame = 0;
    uint64_t silent = 0;
    for (int read = 0; read < 2000; ++read) {
        // Gives every size from 1 to 100 once in each 100 reads, in mixed order, because 37 and
        // 100 share no factor. Read 3 gives 1 + 111 % 100 = 12.
        const std::size_t n = 1 + static_cast<std::size_t>(read * 37 % 100);
        worker->read(std::span<float>(left).first(n), std::span<float>(right).first(n));
        for (std::size_t i = 0; i < n; ++i) {
            const auto expected = static_cast<float>(frame + i);
            // Frame 0 is rendered as 0 and cannot be told from silence, so it is compared like a
            // served frame.
            if (left[i] == 0.0f && frame + i != 0) {
                ++silent;
            } else {
                ASSERT_EQ(left[i], expected);
                ASSERT_EQ(right[i], -expected);
            }
        }
        // Moves on after silent reads too, so a frame served at the wrong place would fail the
        // comparison.
        frame += n;
        if (read % 16 == 0) {
            // A short pause now and then gives the producer time to catch up, so that reads do not
            // just run through silence.
            std::this_thread::sleep_for(100us);
        }
    }
    const RenderAheadStats stats = worker->stats();
    EXPECT_EQ(stats.consumer_frame, frame);
    // Silent frames counted from the samples must match the worker's own count exactly.
    EXPECT_EQ(stats.underrun_frames, silent);
    worker->shutdown();
    EXPECT_EQ(worker->stats().worker_state, worker_state::STOPPED);
}

} // namespace render_ahead_test
