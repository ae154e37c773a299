// The output's channels between the application's thread and the rendering thread; these
// suites also run under ThreadSanitizer.
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/prepared_output.hpp"

#include "output_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace output_cross_thread_test {

using namespace synth_core;
using namespace output_test;
using output::PreparedOutput;
using pcm_core::render_ahead::RenderAheadConfig;
using pcm_core::render_ahead::RenderAheadMode;

// The test thread plays the device callback and a second thread the application, so the command
// ring, the program channel, the transport status and the recording are used from both sides at
// once.
TEST(OutputRendererCrossThread, TheApplicationSendsWhileTheCallbackRenders) {
    Rig rig = make_rig(tone_engine(2), 256);
    const output::TransportStatus status = rig.renderer->transport_status();
    auto reader = rig.renderer->attach_command_recording(48000, 4096);
    ASSERT_TRUE(reader.has_value());
    std::atomic<bool> done{false};
    std::atomic<bool> rendering{false};
    std::atomic<uint64_t> rounds_while_rendering{0};
    // Plain integers are enough: the application thread alone writes them until the join, and the
    // test reads them after it.
    uint64_t sent = 0;
    uint64_t seen_position = 0;
    std::thread application([&] {
        uint64_t round = 0;
        while (!done.load()) {
            // A full ring refuses the push, so the count takes in accepted commands alone.
            if (rig.commands.push(engine::track_gain_command(0.5f, round % 2))) {
                ++sent;
            }
            if (round % 16 == 0) {
                SourceProgram program;
                program.tracks.push_back(
                    {static_cast<uint8_t>(round % 2),
                     {{round, 100, 0.0f, 0.5f, 60}, {round + 200, 100, 0.0f, 0.5f, 64}},
                     round + 300});
                program.play_request = SourceProgram::START;
                rig.commands.push_program(std::move(program));
            }
            // Waiting for the first rendered block makes the counted rounds ones that overlap with
            // rendering.
            if (rendering.load()) {
                seen_position = std::max(seen_position, status.position_frames());
                (void)status.is_playing();
                rounds_while_rendering.fetch_add(1);
            }
            // The recording holds a bounded number of commands, so it is emptied in each round.
            while (reader->pop().has_value()) {
            }
            ++round;
            std::this_thread::yield();
        }
    });
    std::vector<float> left(128), right(128);
    // Three thousand blocks could pass before the other thread gets to run, so the loop also waits
    // for 200 overlapping rounds.
    for (int block = 0; block < 3000 || rounds_while_rendering.load() < 200; ++block) {
        rig.renderer->render_block(left, right);
        rendering.store(true);
    }
    done = true;
    application.join();
    // Whatever was still in the ring is taken by the next blocks.
    for (int block = 0; block < 8; ++block) {
        rig.renderer->render_block(left, right);
    }
    // The eight extra blocks are enough for a ring of 256: even at 64 commands a block it would be
    // empty after four.
    EXPECT_EQ(reader->recording().commands_seen.load(), sent);
    EXPECT_GT(seen_position, 0u);
    EXPECT_EQ(reader->status() & output::recording::output_status::INCOMPLETE, 0u);
}

TEST(RenderAheadOutputCrossThread, TheProducerRendersWhileTheCallbackReads) {
    // Two equal engines: one is rendered directly in the loop and gives the expected samples, the
    // other is handed to the render-ahead producer.
    Rig live_rig = make_rig(tone_engine(3));
    Rig rig = make_rig(tone_engine(3));
    auto started = PreparedOutput::start_render_ahead(
        std::move(rig.renderer), RenderAheadConfig{RenderAheadMode::On, 64, 4});
    ASSERT_TRUE(started.has_value());
    std::vector<float> expected_left(100), expected_right(100), left(100), right(100);
    uint64_t silent = 0;
    for (int callback = 0; callback < 400; ++callback) {
        live_rig.renderer->render_block(expected_left, expected_right);
        started->render(left, right);
        // Comparing at the same index also checks alignment: after an underrun the stream must go
        // on at the live position, not replay the late frames.
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i] != expected_left[i]) {
                ASSERT_EQ(left[i], 0.0f); // an underrun frame is silence, never another frame
                ASSERT_EQ(right[i], 0.0f);
                ++silent;
            }
        }
    }
    // An underrun frame whose expected sample is itself zero is not counted here, hence at most
    // and not equal.
    EXPECT_LE(silent, started->ahead()->stats().underrun_frames);
    started->ahead()->shutdown();
}

} // namespace output_cross_thread_test
