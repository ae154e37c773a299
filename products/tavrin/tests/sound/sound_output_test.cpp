// The playback session on SDL2's real audio drivers, without a sound card. SDL reads
// SDL_AUDIODRIVER once per process, when its audio starts: each test sets it first and ctest
// runs each test in a process of its own.
#include "app/jobs.hpp"
#include "app/sound_threads/sound_threads.hpp"

#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "base_core/testing/python_check.hpp"
#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin_engine::domain::EngineJob;

namespace {

constexpr uint8_t SYNTH_VOICE = 5;

// The built-in sample's document.
std::unique_ptr<tavrin_engine::domain::ScoreDocument> sample_document() {
    auto outcome = tavrin_engine::domain::dispatch_job(
        make_job(EngineJob::OpenSample{std::nullopt, SYNTH_VOICE}, 1));
    auto* opened =
        std::get_if<tavrin_engine::domain::EngineJobOutcome::DocumentOpened>(&outcome.value);
    return opened != nullptr ? std::move(opened->document) : nullptr;
}

SessionMessage start_session() {
    auto repaint = std::make_shared<const RepaintHandle>();
    return start_playback_output(SYNTH_VOICE, PianoBank{}, repaint, SoundThreadBindings{});
}

// Loads the sample into the session from its start and plays it.
void play_sample(PlaybackSession& session) {
    const auto document = sample_document();
    ASSERT_NE(document, nullptr);
    auto plan = tavrin_engine::domain::plan_playback(document->timeline, document->speed,
                                                     session.sample_rate(), SYNTH_VOICE);
    ASSERT_GT(plan.seconds, 2.0);
    session.load_program(std::move(plan.studio), true, 0.0, plan.seconds, true);
}

} // namespace

TEST(SoundOutput, WithoutADriverThereIsNoSession) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "nonexistent", 1), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(start_session(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(base_core::testing::threads_named(WAKE_THREAD_NAME), 0u);
}

TEST(SoundOutput, TheDummyDriverPlaysTheSampleAndTheClockMoves) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    SessionMessage session = start_session();
    ASSERT_NE(session, nullptr);
    EXPECT_GE(session->sample_rate(), 8000u);
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named(WAKE_THREAD_NAME) == 1; }, 5s));
    play_sample(*session);
    EXPECT_TRUE(session->active());
    EXPECT_TRUE(base_core::testing::wait_until(
        [&] {
            const PlaybackClock clock = session->clock();
            return clock.playing && clock.position_seconds > 0.2;
        },
        10s));
    session.reset(); // "tavrin-wake" ends within one interval
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named(WAKE_THREAD_NAME) == 0; }, 1s));
}

TEST(SoundOutput, TheDiskDriverRecordsTheSampleAsSound) {
    ASSERT_TRUE(base_core::testing::python_imports("numpy"));
    const base_core::testing::TemporaryFolder folder("tavrin-sound");
    const std::filesystem::path recording = folder / "played.raw";
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1), 0);
    SessionMessage session = start_session();
    ASSERT_NE(session, nullptr);
    const uint32_t rate = session->sample_rate();
    play_sample(*session);
    EXPECT_TRUE(base_core::testing::wait_until(
        [&] { return session->clock().position_seconds >= 2.0; }, 20s));
    session.reset(); // the output shuts down: the recording is complete

    const auto check = base_core::testing::run_python(
        folder.path(),
        base_core::testing::read_file(std::string(TAVRIN_TEST_SCRIPTS_DIR) + "/check_sound.py"),
        {recording.string(), std::to_string(rate), "2"});
    EXPECT_EQ(check.status, 0) << check.output;
    std::cout << check.output;
}
