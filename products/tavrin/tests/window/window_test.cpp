// The main window on a virtual X server (the test runs under scripts/with_xvfb.sh).
#include "app/jobs.hpp"
#include "app/window.hpp"

#include "tavrin_engine/domain/jobs.hpp"

#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace window_test {

namespace {

using namespace tavrin::app;

// The ids of visible windows named "Tavrin", as xdotool finds them.
std::string tavrin_windows() {
    std::string found;
    if (FILE* pipe = ::popen("xdotool search --onlyvisible --name '^Tavrin$' 2>/dev/null", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            found += buffer;
        }
        ::pclose(pipe);
    }
    return found;
}

// A user environment inside `root`, with no other variables.
tavrin::platform::UserEnvironment environment_in(const std::filesystem::path& root) {
    const auto lookup = [root](const char* name) -> std::optional<std::string> {
        const std::string variable = name;
        if (variable == "HOME") {
            return (root / "home").string();
        }
        if (variable == "XDG_CONFIG_HOME") {
            return (root / "config").string();
        }
        if (variable == "XDG_DATA_HOME") {
            return (root / "data").string();
        }
        return std::nullopt;
    };
    return {lookup, [] { return std::optional<std::string>(); }};
}

TEST(MainWindow, AWorkThreadThatCannotStartClosesTheWindowWithItsReason) {
    base_core::testing::TemporaryFolder folder("tavrin-window");
    AppStartOptions options;
    options.environment = environment_in(folder.path());
    bool asked = false;
    bool window_was_open = false;
    options.spawner = [&](std::function<void()>) -> std::expected<std::thread, std::error_code> {
        asked = true;
        window_was_open = !tavrin_windows().empty();
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto shown = start_native_window(std::nullopt, std::move(options));
    ASSERT_FALSE(shown.has_value());
    const std::string reason =
        WorkerStartError{std::make_error_code(std::errc::resource_unavailable_try_again)}.message();
    EXPECT_NE(shown.error().find(reason), std::string::npos) << shown.error();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window_was_open);
    EXPECT_EQ(tavrin_windows(), "");
}

// The start-up path opens the built-in sample and plays it (SDL's dummy audio driver). While
// it plays, "tavrin-wake" repaints the window with no input at all: frames keep coming
// until the window closes.
TEST(MainWindow, WhilePlayingTheWakeThreadKeepsTheWindowRepainting) {
    using Clock = std::chrono::steady_clock;
    base_core::testing::TemporaryFolder folder("tavrin-window");
    AppStartOptions options;
    options.environment = environment_in(folder.path());
    options.callables.open_paths = [](App& app, std::vector<std::filesystem::path> paths,
                                      uint64_t) {
        if (paths.empty()) {
            return; // no files dropped in this frame
        }
        const uint64_t job = app.session.begin_open("sample");
        auto outcome = tavrin_engine::domain::dispatch_job(make_job(
            EngineJob::OpenSample{std::nullopt, tavrin_engine::domain::PlaybackVoice::Synth}, job));
        auto* opened =
            std::get_if<tavrin_engine::domain::EngineJobOutcome::DocumentOpened>(&outcome.value);
        ASSERT_NE(opened, nullptr);
        app.session.install_document(job, std::move(opened->document));
        app.view.target_bpm = app.session.target_bpm; // as a newly shown document's view
        app.prepare_playback(true, 0.0, PlayRequest::Playing);
    };
    struct Seen {
        bool playing = false;
        int frames_while_playing = 0;
        std::size_t wake_threads = 0;
        std::size_t output_threads = 0;
        AudioState audio = AudioState::Off;
    };
    constexpr int WANTED_FRAMES = 15;
    Seen seen;
    // Should the frames stop coming, this asks for one now and then after a while, so that
    // the window closes and the test fails instead of waiting for ever.
    std::mutex handle_lock;
    std::optional<RepaintHandle> handle;
    const auto began = Clock::now();
    std::jthread watchdog([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::lock_guard guard(handle_lock);
            if (handle && Clock::now() - began > std::chrono::seconds(20)) {
                request_ui_repaint(*handle);
            }
        }
    });
    const WindowDrawing production = AppCallables::production().draw_window;
    options.callables.draw_window = [&](kestro_core::toolkit::Ui& ui, const App& app,
                                        const FrameDrawInputs& inputs, LogicalFrame& frame) {
        {
            const std::lock_guard guard(handle_lock);
            handle = app.repaint;
        }
        seen.audio = inputs.audio;
        if (app.session.clock.playing != 0) {
            if (!seen.playing) {
                seen.playing = true;
                seen.wake_threads = base_core::testing::threads_named(WAKE_THREAD_NAME);
                seen.output_threads = base_core::testing::threads_named("audio-core outp");
            }
            ++seen.frames_while_playing;
        }
        if (seen.frames_while_playing >= WANTED_FRAMES ||
            Clock::now() - began > std::chrono::seconds(20)) {
            ui.ctx().send_close();
        }
        return production(ui, app, inputs, frame);
    };
    const auto shown = start_native_window("sample.musicxml", std::move(options));
    watchdog.request_stop();
    ASSERT_TRUE(shown.has_value()) << shown.error();
    ASSERT_TRUE(seen.playing);
    EXPECT_EQ(seen.wake_threads, 1u);
    EXPECT_EQ(seen.output_threads, 1u);
    EXPECT_EQ(seen.audio, AudioState::Running);
    // Nothing but the wake thread asks for frames while the sample plays.
    EXPECT_GE(seen.frames_while_playing, WANTED_FRAMES);
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named(WAKE_THREAD_NAME) == 0; },
        std::chrono::seconds(2)));
}

} // namespace

} // namespace window_test
