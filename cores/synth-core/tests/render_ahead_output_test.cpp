// An output that renders ahead on its own thread: the callback copies exactly what the live
// renderer would have produced.
#include "synth_core/engine/output/prepared_output.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "output_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace render_ahead_output_test {

using namespace synth_core;
using namespace output_test;
using namespace std::chrono_literals;
using output::PreparedOutput;
using pcm_core::render_ahead::RenderAheadConfig;
using pcm_core::render_ahead::RenderAheadMode;
namespace flags = output::recording::output_status;

namespace {

// The product of the two numbers is how far the producer may lead: 256 by 4 gives 1024 frames, 64
// by 2 gives 128.
RenderAheadConfig ahead(uint64_t block_frames, uint64_t ahead_blocks) {
    return RenderAheadConfig{RenderAheadMode::On, block_frames, ahead_blocks};
}

// Waits until the producer has rendered `frames` beyond what the callback has read.
void wait_for_lead(pcm_core::render_ahead::RenderAheadWorker& worker, uint64_t frames) {
    // There is no deadline, so `frames` must not exceed the lead that the worker's settings allow,
    // and the worker must be running.
    while (worker.stats().producer_frame < worker.stats().consumer_frame + frames) {
        std::this_thread::yield();
    }
}

} // namespace

TEST(RenderAheadOutput, RefusedSettingsLeaveNothingRunningAndDisconnectTheClock) {
    struct Case {
        RenderAheadConfig config;
        const char* text;
    };
    // The block size and the block count each go just past their limits while the other stays
    // valid, so every case has one cause. The last case has valid sizes and is refused for its
    // mode alone.
    const std::vector<Case> cases{
        {ahead(0, 4), "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks"},
        {ahead(4097, 4), "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks"},
        {ahead(256, 1), "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks"},
        {ahead(256, 17), "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks"},
        {{RenderAheadMode::VoiceWorkers, 256, 4},
         "render-ahead voice workers require offline-parallel"},
    };
    for (const Case& c : cases) {
        Rig rig = make_rig(tone_engine(1));
        // The clock has to be attached before the renderer is moved away. A refused start does not
        // give the renderer back, and the observer sees this as a disconnected publisher; hence
        // the new rig for each case.
        auto observer = rig.renderer->attach_frame_clock(48000, {1s, 1s});
        auto started = PreparedOutput::start_render_ahead(std::move(rig.renderer), c.config);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().message(), c.text);
        EXPECT_EQ(observer->snapshot().error().message(), "frame clock publisher is disconnected");
    }
    // Off keeps the renderer live.
    Rig rig = make_rig(tone_engine(1));
    // Zero sizes are accepted here, since the limits apply only when rendering ahead is on.
    auto live = PreparedOutput::start_render_ahead(std::move(rig.renderer),
                                                   RenderAheadConfig{RenderAheadMode::Off, 0, 0});
    ASSERT_TRUE(live.has_value());
    EXPECT_NE(live->live(), nullptr);
    EXPECT_EQ(live->ahead(), nullptr);
}

TEST(RenderAheadOutput, TheCallbackGetsExactlyTheLiveRenderersAudio) {
    // Two engines built alike, one rendered directly and one by the producer thread. The status
    // and the clock observer are taken from the second renderer before it is handed over.
    Rig live_rig = make_rig(tone_engine(4));
    Rig ahead_rig = make_rig(tone_engine(4));
    const output::TransportStatus status = ahead_rig.renderer->transport_status();
    auto observer = ahead_rig.renderer->attach_frame_clock(48000, {1s, 1s});
    auto started = PreparedOutput::start_render_ahead(std::move(ahead_rig.renderer), ahead(256, 4));
    ASSERT_TRUE(started.has_value());
    PreparedOutput output = std::move(*started);
    ASSERT_NE(output.ahead(), nullptr);

    std::vector<float> live_left(480), live_right(480), left(480), right(480);
    for (int callback = 0; callback < 10; ++callback) {
        // The live engine renders 480 frames at a time and the producer 256, so the exact
        // comparison also requires that the sound does not depend on how the frames are split into
        // blocks.
        live_rig.renderer->render_block(live_left, live_right);
        wait_for_lead(*output.ahead(), 480);
        output.render(left, right);
        ASSERT_EQ(left, live_left) << callback;
        ASSERT_EQ(right, live_right) << callback;
    }
    // Guards against two silent outputs passing as equal.
    EXPECT_NE(left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(output.ahead()->stats().underrun_frames, 0u);
    EXPECT_GE(status.position_frames(), 4800u); // the engine plays ahead of the callback
    EXPECT_TRUE(status.is_playing());
    auto anchor = observer->snapshot();
    ASSERT_TRUE(anchor.has_value());
    // The anchor follows the callback and not the producer: the tenth callback begins at frame 9 *
    // 480 = 4320.
    EXPECT_EQ(anchor->anchor_frame, 4320u);
    EXPECT_EQ(anchor->anchor_block_frames, 480u);

    output.ahead()->shutdown();
    EXPECT_EQ(output.ahead()->stats().worker_state, pcm_core::render_ahead::worker_state::STOPPED);
}

TEST(RenderAheadOutput, UnderrunsReachTheRecordingAsTheIncompleteFlag) {
    Rig rig = make_rig(tone_engine(2));
    auto reader = rig.renderer->attach_command_recording(48000, 64);
    ASSERT_TRUE(reader.has_value());
    auto started = PreparedOutput::start_render_ahead(std::move(rig.renderer), ahead(64, 2));
    ASSERT_TRUE(started.has_value());
    std::vector<float> left(1000), right(1000);
    started->render(left, right); // far more than the 128 frames ready
    // The start must have filled the whole lead before returning: 64 * 2 = 128 frames are ready,
    // so 1000 - 128 = 872 are missing.
    EXPECT_EQ(started->ahead()->stats().underrun_frames, 872u);
    // The recording is told of the underrun some time after the callback that suffered it, so the
    // flag has to be waited for.
    while ((reader->status() & flags::INCOMPLETE) == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(reader->status() & flags::INCOMPLETE, flags::INCOMPLETE);
}

TEST(RenderAheadOutput, CallbacksAllocateNothing) {
    Rig rig = make_rig(tone_engine(4));
    auto observer = rig.renderer->attach_frame_clock(48000, {1s, 1s});
    auto started = PreparedOutput::start_render_ahead(std::move(rig.renderer), ahead(256, 4));
    ASSERT_TRUE(started.has_value());
    std::vector<float> left(480), right(480);
    // The first callback stays outside the count, as it may still do one-time work.
    started->render(left, right);
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 50; ++i) {
        // The host time is set before each callback and a frame clock is attached, so the cost of
        // publishing the clock is counted too. The loop does not wait for a lead, so callbacks
        // that run short must not allocate either.
        started->set_host_time(output::Clock::now());
        started->render(left, right);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace render_ahead_output_test
