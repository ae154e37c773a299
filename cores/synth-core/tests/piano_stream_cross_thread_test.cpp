// A streamed piano's worker on its own thread: the tail of a note arrives while the test
// reads it as a voice would, and dropping the handle ends the thread before it returns.
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"
#include "synth_core/testing/audio_fixture.hpp"

#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"

#include "piano_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace piano_stream_cross_thread_test {

using namespace piano_test;
using namespace synth_core::instruments::piano_streaming;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

TEST(PianoStreamCrossThread, TheWorkerDeliversEveryFrameAndEndsWithItsHandle) {
    base_core::testing::TemporaryFolder folder;
    AudioFixture fixture{AudioFixtureFormat::Flac16, 8000, 2, {}};
    for (int i = 0; i < 20000; ++i) {
        // The ramp does not repeat within its 20000 frames, so a frame that is lost, doubled or
        // out of order gives a wrong value in the final comparison.
        const float value = static_cast<float>(i % 20000 - 10000) / 32767.0f;
        fixture.interleaved.push_back(value);
        fixture.interleaved.push_back(-value);
    }
    const PianoAsset asset = synth_core::testing::write_fixture_asset(folder / "a.flac", fixture);
    StreamedPianoConfig config = small_config();
    config.tail_ring_frames_per_voice = 1024; // the voice must keep reading while it streams
    const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)}, std::nullopt, config);
    // A weak pointer does not keep the runtime alive, so it can tell after the block whether the
    // last owner has let go.
    std::weak_ptr<PianoStreamRuntime> watched;
    std::vector<float> left, right;
    {
        auto handle = start_piano_streaming(bank, 2);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        watched = handle->runtime();
        // The endpoint and the cursor are declared after the handle, so they are destroyed before
        // it at the end of the block. The handle's own destruction comes last and has to end the
        // worker.
        PianoStreamEndpoint endpoint = handle->endpoint(1);
        PianoStreamCursor cursor;
        // A voice takes frame 0 straight from the prefix. next_frame then supplies the frames from
        // 1 on, first out of the prefix and later out of the ring.
        left.push_back(asset.prefix->left[0]);
        right.push_back(asset.prefix->right[0]);
        ASSERT_TRUE(endpoint.begin_stream(cursor, 0));
        bool named = false;
        // The deadline turns a worker that stalls into a failed check instead of a test that
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cursor.finished && std::chrono::steady_clock::now() < deadline) {
            // A false result means either that the stream has ended or that nothing has arrived
            // yet, and cursor.finished tells the two apart. The frame is left in the cursor's
            // cache, and take_cache marks it as used before the next one is asked for.
            if (endpoint.next_frame(cursor, *asset.prefix)) {
                left.push_back(cursor.cache_left);
                right.push_back(cursor.cache_right);
                cursor.take_cache();
            } else if (!named) {
                // The worker's thread is looked up only when a read comes up empty, and no more
                // once it has been found. The name has 15 characters, the most that Linux keeps of
                // a thread name.
                named = base_core::testing::threads_named("audio-core-pian") != 0;
            } else {
                std::this_thread::yield();
            }
        }
        EXPECT_TRUE(cursor.finished);
        EXPECT_TRUE(named);
        endpoint.stop_voice(cursor);
    }
    // The handle joined the worker, which let go of the runtime.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(bank->counters->open_streams.load(), 0u);
    // Packets were read on the worker's thread and on no other. Underruns are not checked, since a
    // reader that polls this quickly may well find the ring empty.
    EXPECT_GT(bank->counters->worker_packet_reads.load(), 0u);
    EXPECT_EQ(bank->counters->foreign_packet_reads.load(), 0u);
    EXPECT_EQ(bank->counters->stream_failures.load(), 0u);
    ASSERT_EQ(left.size(), 20000u);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float value = synth_core::testing::stored_sample(AudioFixtureFormat::Flac16,
                                                               fixture.interleaved[2 * i]);
        ASSERT_EQ(left[i], value) << i;
        ASSERT_EQ(right[i], -value) << i;
    }
}

TEST(PianoStreamCrossThread, AnIdleWorkerStopsPromptly) {
    const auto bank = streamed_bank({memory_asset(8000)}, {layer(0, 60, 0, 127)});
    // Starting and stopping twenty times lets the stop meet the new thread at different points of
    // its start-up.
    for (int round = 0; round < 20; ++round) {
        auto handle = start_piano_streaming(bank, 1);
        ASSERT_TRUE(handle.has_value());
        std::weak_ptr<PianoStreamRuntime> watched = handle->runtime();
        // Assigning an error destroys the handle held in the expected, which is how it is dropped
        // here. The runtime has to be released by the time the assignment returns.
        handle = std::unexpected(synth_core::engine::OfflineRenderError::invalid_input("gone"));
        EXPECT_TRUE(watched.expired());
    }
}

// A render that waits for its tails reads every frame through a ring far shorter than the
// stream, running the worker's passes itself (no worker thread) instead of skipping, and
// never underruns.
TEST(PianoStreamCrossThread, AWaitingRenderReadsEveryFrameThroughAShortRing) {
    base_core::testing::TemporaryFolder folder;
    AudioFixture fixture{AudioFixtureFormat::Flac16, 8000, 2, {}};
    for (int i = 0; i < 30000; ++i) {
        // The ramp repeats every 7919 frames, which is no multiple of the ring's 256, so a slip by
        // a whole ring would still change the values.
        const float value = static_cast<float>(i % 7919 - 3960) / 32767.0f;
        fixture.interleaved.push_back(value);
        fixture.interleaved.push_back(-value);
    }
    const PianoAsset asset = synth_core::testing::write_fixture_asset(folder / "a.flac", fixture);
    StreamedPianoConfig config = small_config();
    // The prefix holds 2001 of the 30000 frames, so 27999 pass through the ring, more than a
    // hundred times its length.
    config.tail_ring_frames_per_voice = 256;
    const auto live = streamed_bank({asset}, {layer(0, 60, 0, 127)}, std::nullopt, config);
    const auto bank = std::make_shared<const StreamedPianoBank>(live->for_offline_render());
    std::vector<float> left;
    {
        auto handle = start_piano_streaming(bank, 1);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        // An inline worker means that no thread was started and that next_frame runs the worker's
        // passes on the calling thread.
        ASSERT_NE(handle->runtime()->inline_worker, nullptr);
        PianoStreamEndpoint endpoint = handle->endpoint(0);
        PianoStreamCursor cursor;
        left.push_back(asset.prefix->left[0]);
        ASSERT_TRUE(endpoint.begin_stream(cursor, 0));
        // Unlike the loop of the live test this one neither yields nor retries: a false result
        // must already mean the end, because an empty ring is refilled inside the call. The check
        // of cursor.finished confirms that.
        while (endpoint.next_frame(cursor, *asset.prefix)) {
            left.push_back(cursor.cache_left);
            cursor.take_cache();
        }
        EXPECT_TRUE(cursor.finished);
        endpoint.stop_voice(cursor);
        EXPECT_GT(bank->counters->worker_packet_reads.load(), 0u); // the render thread, as the worker
        EXPECT_EQ(bank->counters->foreign_packet_reads.load(), 0u);
    }
    EXPECT_EQ(bank->counters->open_streams.load(), 0u);
    EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
    ASSERT_EQ(left.size(), 30000u);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], synth_core::testing::stored_sample(AudioFixtureFormat::Flac16,
                                                              fixture.interleaved[2 * i]))
            << i;
    }
}

} // namespace piano_stream_cross_thread_test
