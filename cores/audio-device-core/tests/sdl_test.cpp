// The real callback path through SDL2's audio drivers, without a sound card. SDL reads
// SDL_AUDIODRIVER when its audio starts, which happens once per process, on first use: every
// test sets it first, and ctest runs each test in a process of its own.
#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "audio_device_core/testing/fakes.hpp"
#include "audio_device_core/testing/synthesizer_output.hpp"

#include "base_core/testing/python_check.hpp"
#include "base_core/testing/temporary_folder.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace sdl_test {

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::testing;
using namespace std::chrono_literals;

namespace {

// SDL's own devices (the default layer) playing a plain synthesizer.
OutputBindings sdl_bindings() {
    OutputBindings bindings;
    bindings.engine = synthesizer_output_engine();
    return bindings;
}

// One piano track with the given notes (none: silent until a program arrives).
OutputRequest piano_request(std::vector<synth_core::playback::SequencedNote> notes,
                            uint32_t buffer_frames) {
    synth_core::engine::TrackSetup track;
    track.instrument.model = synth_core::instrument::spec::Piano{};
    for (const auto& note : notes) {
        track.end_frame = std::max(track.end_frame, note.frame + note.length);
    }
    track.notes = std::move(notes);
    OutputRequest request;
    request.engine.start_transport = synth_core::engine::TransportCommand::start();
    request.engine.tracks.push_back(std::move(track));
    request.engine.voice_limit = 96;
    request.buffer_frames = buffer_frames;
    request.promote_thread = true;
    request.setup_value = 1024;
    return request;
}

bool wait_for_frames(const StartedOutput& output, uint64_t frames, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output.engine_telemetry().position_frames() < frames) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(SdlOutput, WithoutADriverThereIsNoOutputDevice) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "nonexistent", 1), 0);
    const auto began = std::chrono::steady_clock::now();
    auto output = OutputWorker::start(piano_request({}, 2048), {}, sdl_bindings());
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message(), "audio device error: no default output device available");

    OutputRequest named = piano_request({}, 2048);
    named.device_name = "Speakers";
    auto by_name = OutputWorker::start(std::move(named), {}, sdl_bindings());
    ASSERT_FALSE(by_name.has_value());
    const std::string prefix = "audio device error: could not enumerate output devices: ";
    const std::string message = by_name.error().message();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size()) << "SDL's own text follows";
    // Both fail at once rather than after the start budget runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, DEFAULT_START_BUDGET);
}

TEST(SdlOutput, TheDummyDriverPlaysThroughTwentyStartsAndStops) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    const std::size_t threads = baseline_thread_count();
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto output = OutputWorker::start(
            piano_request({synth_core::playback::SequencedNote{0, 48000, 0.0f, 0.8f, 69}}, 256), {},
            sdl_bindings());
        ASSERT_TRUE(output.has_value()) << output.error().message();
        // The driver names no default device and plays 48000 Hz stereo.
        EXPECT_EQ(output->facts(), (StreamFacts{"default", 48000, 256, 2}));
        EXPECT_TRUE(wait_for_frames(*output, 1, 5s)) << "cycle " << cycle;
    }
    EXPECT_TRUE(wait_for_thread_count(threads, 2000ms));
}

TEST(SdlOutput, ARemovedDeviceIsRecordedInTheStreamStatus) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    auto output = OutputWorker::start(piano_request({}, 256), {}, sdl_bindings());
    ASSERT_TRUE(output.has_value()) << output.error().message();
    // SDL announces a lost device by an event naming its id; the stream's id is the layer's
    // own, so every id of the first few is announced.
    auto announce = [](bool capture) {
        for (Uint32 id = 1; id <= 16; ++id) {
            SDL_Event event{};
            event.type = SDL_AUDIODEVICEREMOVED;
            event.adevice.which = id;
            event.adevice.iscapture = capture ? 1 : 0;
            ASSERT_GE(SDL_PushEvent(&event), 0) << SDL_GetError();
        }
    };
    announce(true); // recording devices are not ours
    EXPECT_EQ(output->stream_status(), StreamStatus::NONE);
    announce(false);
    EXPECT_EQ(output->stream_status(), StreamStatus::DEVICE_NOT_AVAILABLE);
    // Nothing else happens: the stream plays on and shuts down as usual.
    const uint64_t played = output->engine_telemetry().position_frames();
    EXPECT_TRUE(wait_for_frames(*output, played + 256, 5s));
    output->shutdown();
}

TEST(SdlOutput, TheDiskDriverRecordsThreeNotesAtTheirPitches) {
    ASSERT_TRUE(base_core::testing::python_imports("numpy"));
    const base_core::testing::TemporaryFolder folder("tavrin-audio");
    const std::filesystem::path recording = folder / "played.raw";
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1), 0);

    auto output = OutputWorker::start(piano_request({}, 2048), {}, sdl_bindings());
    ASSERT_TRUE(output.has_value()) << output.error().message();
    const StreamFacts facts = output->facts();

    // A4, C5 and F5, a quarter second each, at the device's rate, sent as a playback program.
    const uint64_t quarter = facts.sample_rate / 4;
    engine::SourceProgram program;
    program.seek_requested = true;
    program.seek_frame = 0;
    program.play_request = engine::SourceProgram::START;
    synth_core::playback::SourceProgramTrack notes;
    notes.track = 0;
    for (const uint8_t key : {uint8_t{69}, uint8_t{72}, uint8_t{77}}) {
        notes.notes.push_back({notes.end_frame, quarter, 0.0f, 0.8f, key});
        notes.end_frame += quarter;
    }
    program.tracks.push_back(std::move(notes));
    output->send_program(std::move(program));
    ASSERT_TRUE(wait_for_frames(*output, facts.sample_rate, 10s));
    output->shutdown();

    const auto check = base_core::testing::run_python(
        folder.path(),
        base_core::testing::read_file(std::string(TAVRIN_TEST_SCRIPTS_DIR) +
                                      "/check_played_notes.py"),
        {recording.string(), std::to_string(facts.sample_rate), std::to_string(facts.channels),
         "440.0,523.2511,698.4565", "0.25"});
    EXPECT_EQ(check.status, 0) << check.output;
    std::cout << check.output;
}

} // namespace sdl_test
