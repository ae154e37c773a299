// The playback session on SDL2's real audio drivers, without a sound card. SDL reads
// SDL_AUDIODRIVER once per process, when its audio starts: each test sets it first and ctest
// runs each test in a process of its own.
#include "app/jobs.hpp"
#include "app/sound_threads/sound_threads.hpp"

#include "fx_core/graph/buses.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"

#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "base_core/testing/python_check.hpp"
#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace sound_output_test {

using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin_engine::domain::EngineJob;

namespace {

constexpr PlaybackVoice PIANO_VOICE = PlaybackVoice::Piano;
constexpr PlaybackVoice SYNTH_VOICE = PlaybackVoice::Synth;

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

// A session on SDL's disk driver, which writes what it plays to `recording`.
SessionMessage start_on_disk(const std::filesystem::path& recording) {
    if (setenv("SDL_AUDIODRIVER", "disk", 1) != 0 ||
        setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1) != 0) {
        return nullptr;
    }
    return start_session();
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

using synth_core::playback::NormalizedNotes;

// The sample's plan at `rate`, cut to the notes that begin in its first `seconds` and
// released by then.
std::vector<NormalizedNotes> sample_opening(uint32_t rate, double seconds) {
    const auto document = sample_document();
    EXPECT_NE(document, nullptr);
    if (document == nullptr) {
        return {};
    }
    auto plan = tavrin_engine::domain::plan_playback(document->timeline, document->speed, rate,
                                                     SYNTH_VOICE);
    const auto end = static_cast<uint64_t>(seconds * rate);
    for (NormalizedNotes& track : plan.studio) {
        std::erase_if(track.notes, [&](const auto& note) { return note.frame >= end; });
        for (auto& note : track.notes) {
            note.length = std::min(note.length, end - note.frame);
        }
        track.end_frame = std::min(track.end_frame, end);
    }
    return plan.studio;
}

// What the opening sounds like in `voice`, rendered without a device at `rate`: interleaved
// stereo float samples written to `path`.
void write_reference(const std::vector<NormalizedNotes>& opening, PlaybackVoice voice,
                     uint32_t rate, const std::filesystem::path& path) {
    synth_core::engine::EngineSetup setup;
    setup.start_transport = synth_core::engine::TransportCommand::start();
    setup.voice_limit = PLAYBACK_VOICE_BUDGET;
    for (const NormalizedNotes& track : opening) {
        synth_core::engine::TrackSetup built;
        built.instrument = tavrin_engine::domain::voice_instrument_spec(voice, PianoBank{});
        built.notes = track.notes;
        built.end_frame = track.end_frame;
        setup.tracks.push_back(std::move(built));
    }
    synth_core::engine::OfflineRenderOptions options;
    options.tail_seconds = 0.5f;
    auto audio = synth_core::engine::render_offline_with(
        static_cast<float>(rate), std::move(setup), tavrin_engine::domain::voice_mix_chain(voice),
        options);
    ASSERT_TRUE(audio.has_value());
    ASSERT_FALSE(audio->planar);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(audio->samples.data()),
              static_cast<std::streamsize>(audio->samples.size() * sizeof(float)));
}

// Frames SDL's disk driver has written so far (stereo float samples).
uint64_t recorded_frames(const std::filesystem::path& recording) {
    std::error_code error;
    const uint64_t bytes = std::filesystem::file_size(recording, error);
    return error ? 0 : bytes / (2 * sizeof(float));
}

// Plays the opening from its start and returns the recording's frames while the transport
// went from 0.3 s to 1.9 s into it; the transport is stopped and rewound afterwards.
std::pair<uint64_t, uint64_t> play_opening(PlaybackSession& session,
                                           std::vector<NormalizedNotes> opening,
                                           const std::filesystem::path& recording) {
    session.load_program(std::move(opening), true, 0.0, 2.0, true);
    auto reached = [&](double seconds) {
        return base_core::testing::wait_until(
            [&] { return session.clock().position_seconds >= seconds; }, 20s);
    };
    EXPECT_TRUE(reached(0.3));
    const uint64_t from = recorded_frames(recording);
    EXPECT_TRUE(reached(1.9));
    const uint64_t to = recorded_frames(recording);
    session.stop();
    return {from, to};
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
    SessionMessage session = start_on_disk(recording);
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

// The synth voice plays the sample's opening; the session is re-voiced to the piano while the
// output keeps running, and the opening is played again. Each recorded part matches the
// device-free rendering of its own voice better than that of the other.
TEST(SoundOutput, AVoiceChangeChangesTheSoundOfTheRunningOutput) {
    ASSERT_TRUE(base_core::testing::python_imports("numpy"));
    const base_core::testing::TemporaryFolder folder("tavrin-voice");
    const std::filesystem::path recording = folder / "played.raw";
    SessionMessage session = start_on_disk(recording);
    ASSERT_NE(session, nullptr);
    const uint32_t rate = session->sample_rate();
    const std::vector<NormalizedNotes> opening = sample_opening(rate, 2.0);
    ASSERT_FALSE(opening.empty());

    const auto synth_part = play_opening(*session, opening, recording);
    session->set_voice(PIANO_VOICE, PianoBank{});
    std::this_thread::sleep_for(500ms); // the synth's last notes fade before the replay
    const auto piano_part = play_opening(*session, opening, recording);
    session.reset();

    write_reference(opening, SYNTH_VOICE, rate, folder / "synth.raw");
    write_reference(opening, PIANO_VOICE, rate, folder / "piano.raw");
    const auto check = base_core::testing::run_python(
        folder.path(),
        base_core::testing::read_file(std::string(TAVRIN_TEST_SCRIPTS_DIR) +
                                      "/check_voice_change.py"),
        {recording.string(), std::to_string(rate), std::to_string(synth_part.first),
         std::to_string(synth_part.second), std::to_string(piano_part.first),
         std::to_string(piano_part.second), (folder / "synth.raw").string(),
         (folder / "piano.raw").string()});
    EXPECT_EQ(check.status, 0) << check.output;
    std::cout << check.output;
}

} // namespace sound_output_test
