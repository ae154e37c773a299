/*
 * Tests the application object from creation to playback, and the options and failures of its
 * native window. Most tests create an `App` on a test UI with the options of a test place, then
 * read its public state directly. Worker, bank and sound threads answer through receivers, so a
 * test takes the answer before it checks the result. Where threads or audio must be counted,
 * refused or observed, the test passes its own spawner or a fake output. The place and the UI are
 * declared before the app and so outlive it.
 */
#include "app/app.hpp"
#include "app/entry.hpp"
#include "app/jobs.hpp"
#include "app/window.hpp"
#include "app_test_support.hpp"

#include "base_core/testing/threads.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/input_sequence/ordering.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "tavrin_app/testing/fake_output.hpp"
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace app_test {

namespace {

using namespace tavrin::app;
using app_test::open_sample;
using app_test::TestPlace;
using kestro_core::theme::Accent;
using kestro_core::theme::Theme;
using kestro_core::theme::ThemeSettings;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::PlaybackClock;

// Builds the theme the window is expected to install. Only the appearance varies; comparing the
// result with the context's theme therefore checks the accent and the other settings as well.
Theme window_theme(kestro_core::toolkit::Context& ctx, Appearance appearance) {
    return Theme::from_settings(ThemeSettings::make(appearance, Accent::Teal, true, false), ctx);
}

TEST(App, StartsWithTheStartValues) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    auto app = App::create(ui.ctx(), std::nullopt, place.options());
    ASSERT_TRUE(app.has_value());
    const App& a = **app;

    // The whole struct is compared below, so fields not set here are checked too, against their
    // defaults. A new field with another start value has to be added to this list.
    ViewState expected;
    expected.voice = 0;
    expected.shown_part = 0;
    expected.target_bpm = 120;
    expected.studio_width = 364.0f;
    expected.reference_width = 280.0f;
    expected.entry_voice = 1;
    expected.staff_zoom = 1000;
    expected.startup_open = true;
    expected.studio_open = false;
    expected.studio_pane = true;
    expected.preferences_saved = true;
    expected.screen_flag = false;
    expected.appearance = Appearance::Dark; // no preferences file
    expected.entry_staff = 1;
    expected.check_filter = 0;
    EXPECT_EQ(a.view, expected);
    // No frame has run yet, so there is neither a draft of the view nor a queued command.
    EXPECT_FALSE(a.frame.draft.has_value());
    EXPECT_TRUE(a.frame.commands.empty());
    EXPECT_EQ(a.saved_appearance, Appearance::Dark);
    EXPECT_EQ(kestro_core::theme::current_for_context(ui.ctx()),
              window_theme(ui.ctx(), Appearance::Dark));
    EXPECT_EQ(kestro_core::i18n::stored_language(ui.ctx()), kestro_core::i18n::Language::English);
    // Starts false, so the test also fails if the plugin callback is never called.
    bool ordered = false;
    ui.ctx().with_plugin<kestro_core::input_sequence::InputSequence>([&](auto& plugin) {
        ordered = plugin.rules() == std::vector<kestro_core::input_sequence::OrderingRule>{
                                        kestro_core::input_sequence::PointerButtonRule{
                                            kestro_core::toolkit::PointerButton::Primary}};
    });
    EXPECT_TRUE(ordered);

    EXPECT_EQ(a.session.wait, std::nullopt);
    // The first job takes this value as its id: the page preview test further down receives job 1.
    EXPECT_EQ(a.session.job_counter, 1u);
    EXPECT_EQ(a.session.session_id, 1u);
    EXPECT_EQ(a.session.notice, std::nullopt);
    EXPECT_EQ(a.session.clock, PlaybackClock{});
    EXPECT_EQ(a.session.target_bpm, 120u);
    EXPECT_EQ(a.session.speed_percent, 100u);
    EXPECT_EQ(a.session.voice, PlaybackVoice::Piano);
    EXPECT_EQ(a.session.job_kind, JobKind::None);
    EXPECT_FALSE(a.session.document);
    EXPECT_EQ(a.bank.tag(), 0); // no bank loaded
    EXPECT_EQ(a.resources, tavrin::platform::resolve_resource_paths(place.options().places));
    EXPECT_EQ(a.open_job, std::nullopt);
    EXPECT_EQ(a.current_source, std::nullopt);
    EXPECT_FALSE(a.close_confirmed);
    EXPECT_EQ(a.startup_path, std::nullopt);
    EXPECT_TRUE(a.workers.jobs.has_value());
    // The count is polled because the worker starts independently of `create`, and a worker of an
    // earlier test may still be ending.
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named("tavrin-work") == 1; }));
    EXPECT_FALSE(a.page_texture.has_value());
    EXPECT_EQ(a.page_view.page, 0u);
}

TEST(App, AStartUpPathClosesTheStartUpDialogAndLightPreferencesApply) {
    TestPlace place;
    // The file must exist before `create`, which is where the preferences are read.
    place.folder.write("config/tavrin/preferences.txt", "appearance=light\n");
    kestro_core::toolkit::TestUi ui;
    auto app =
        App::create(ui.ctx(), std::filesystem::path("/scores/Air.musicxml"), place.options());
    ASSERT_TRUE(app.has_value());
    // The path is only kept at this point; the test creates no such file, and creation succeeds
    // all the same.
    EXPECT_EQ((*app)->startup_path, std::filesystem::path("/scores/Air.musicxml"));
    EXPECT_FALSE((*app)->view.startup_open);
    EXPECT_EQ((*app)->view.appearance, Appearance::Light);
    EXPECT_EQ((*app)->saved_appearance, Appearance::Light);
    EXPECT_EQ(kestro_core::theme::current_for_context(ui.ctx()),
              window_theme(ui.ctx(), Appearance::Light));
    EXPECT_FALSE(kestro_core::theme::current_for_context(ui.ctx()).dark);
}

TEST(App, FramesInstallTheRepaintHandleAndDrawTheWindow) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    AppStartOptions options = place.options();
    // The bank thread runs to its end inside `create`, so its repaint cannot come late.
    options.sound.spawner =
        [](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
        body();
        // The work is already done, but the spawner must still return a thread, so it gives one
        // that ends at once.
        return std::thread([] {});
    };
    auto app = App::create(ui.ctx(), std::nullopt, std::move(options));
    ASSERT_TRUE(app.has_value());
    // One callable serves both calls below, so the settling frames draw the same window as the
    // first.
    const auto frame = [&](kestro_core::toolkit::Ui& area) { (*app)->ui(area); };
    ui.run(frame);
    EXPECT_FALSE(ui.shapes().empty());
    // The first frames settle the style; then a still window asks for nothing.
    ui.run_while_due(frame);
    // The window has to be quiet here, or the repaint seen after the request would prove nothing.
    ASSERT_FALSE(ui.repaint_due());
    request_ui_repaint((*app)->repaint); // what a worker does after an answer
    EXPECT_TRUE(ui.repaint_due());
    // The handle accepts one callable. The frames above have installed theirs, so a second one is
    // refused.
    EXPECT_FALSE((*app)->repaint.install_callable([] {}));
}

TEST(App, ASpawnFailureStartsNothing) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    AppStartOptions options = place.options();
    bool ran = false;
    // The runner only notes that it was called, which must not happen when the worker thread
    // cannot start.
    options.runner = [&ran](EngineJob job, tavrin_engine::domain::ProgressSink&) {
        ran = true;
        return EngineJobOutcome{{}, job.job_id, job.session_id};
    };
    options.spawner = [](std::function<void()>) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto app = App::create(ui.ctx(), std::nullopt, std::move(options));
    ASSERT_FALSE(app.has_value());
    // The spawner's error code comes back unchanged, so the caller can tell why the start failed.
    EXPECT_EQ(app.error().code, std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_FALSE(ran);
    // (Workers of earlier tests in this process end by themselves.)
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named("tavrin-work") == 0; }));
}

TEST(App, JobsStartedThroughTheAppUseItsViewAndSession) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    auto app = App::create(ui.ctx(), std::nullopt, place.options());
    ASSERT_TRUE(app.has_value());
    App& a = **app;
    // A page other than the start value 0, so that the 3 in the answer can only have come from the
    // app's own view.
    a.page_view.page = 3;
    a.request_page_preview({"pages.pdf", 0});
    // The session now waits for job 1, the same id that the answer has to carry.
    ASSERT_EQ(a.session.wait, 1u);
    // Blocks until the worker has answered, so the checks below need no polling.
    auto preview = a.workers.outcomes.receive();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->job_id, 1u);
    EXPECT_EQ(preview->session_id, 1u);
    // Gives null when the outcome is of another kind, which the assertion catches before the slot
    // is read.
    const auto* answer = std::get_if<EngineJobOutcome::PagePreview>(&preview->value);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->page_slot, 3u);
}

// Views compare by the value of their fields, not by their bytes, so a NaN width makes a view
// differ even from an exact copy. Code that compares views to detect a change would see one each
// time.
TEST(ViewState, ANanWidthIsUnequalToItself) {
    ViewState view;
    EXPECT_EQ(view, view);
    view.studio_width = std::nanf("");
    EXPECT_FALSE(view == view);
    // A fresh view, so that the NaN in the nested `follow` is the only cause of the inequality.
    ViewState follow;
    follow.follow.width = std::nanf("");
    EXPECT_FALSE(follow == follow);
}

TEST(Window, NativeOptionsFollowTheProgramsTable) {
    const auto options = build_native_options("tavrin", "Tavrin");
    EXPECT_EQ(options.title, "Tavrin");
    EXPECT_EQ(options.app_id, "org.tavrin.tavrin");
    EXPECT_EQ(options.inner_size.x, 1340.0f);
    EXPECT_EQ(options.inner_size.y, 840.0f);
    ASSERT_TRUE(options.min_inner_size.has_value());
    EXPECT_EQ(options.min_inner_size->x, 760.0f);
    EXPECT_EQ(options.min_inner_size->y, 520.0f);
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.centered);
    EXPECT_TRUE(options.resizable);
    EXPECT_EQ(options.swap_interval, 0);
    EXPECT_EQ(options.samples, 0);
    EXPECT_FALSE(options.dithering);
    EXPECT_EQ(options.depth_bits, 0);
    EXPECT_EQ(options.stencil_bits, 0);
    EXPECT_EQ(options.state_file, std::nullopt); // placed by the window, never the geometry
    ASSERT_TRUE(options.icon.has_value());
    EXPECT_EQ(options.icon->width, 256u);
    EXPECT_EQ(options.icon->height, 256u);
    // Four bytes a pixel, row by row: 256 * 256 * 4 = 262144.
    EXPECT_EQ(options.icon->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(options.icon->rgba[3], 0);                          // a transparent corner
    // The alpha byte of the pixel in row 128, column 20: (128 * 256 + 20) * 4 + 3 = 131155. Index
    // 3 above is the alpha of the top left pixel.
    EXPECT_EQ(options.icon->rgba[(128 * 256 + 20) * 4 + 3], 255); // an opaque inside
}

TEST(Window, ACorruptIconLeavesNoIconSilently) {
    std::vector<std::byte> corrupt(embedded_icon_png().begin(), embedded_icon_png().end());
    // Keeps the first third and overwrites every seventh byte from 16 on. The first 16 bytes hold
    // the PNG signature and the length and type of the first chunk, so the data still looks like a
    // PNG and the decoder has to fail further in.
    corrupt.resize(corrupt.size() / 3);
    for (std::size_t i = 16; i < corrupt.size(); i += 7) {
        corrupt[i] = std::byte{0x5A};
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto options = build_native_options("tavrin", "Tavrin", corrupt);
    // Empty input is decoded while the capture is still on, so it has to be silent as well.
    const auto decoded = decode_icon({});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(options.icon.has_value());
    EXPECT_FALSE(decoded.has_value());
}

TEST(Window, WithoutADisplayTheWindowFailsBeforeTheAppIsBuilt) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    TestPlace place;
    AppStartOptions options = place.options();
    // Set by the spawner below, which would also refuse the thread. If it stays false, the window
    // failed before any worker was asked for.
    bool spawned = false;
    options.spawner =
        [&spawned](std::function<void()>) -> std::expected<std::thread, std::error_code> {
        spawned = true;
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto shown = start_native_window(std::nullopt, std::move(options));
    ASSERT_FALSE(shown.has_value());
    EXPECT_FALSE(shown.error().empty());
    EXPECT_FALSE(spawned);
    // A second sign that the app was not built: its data folder was not created either.
    EXPECT_FALSE(std::filesystem::exists(place.folder / "data" / "tavrin"));
}

TEST(App, StartUpLoadsThePianoBankOnItsOwnThread) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    auto app = App::create(ui.ctx(), std::nullopt, place.options());
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE((*app)->bank_rx.has_value());
    // The time limit turns a missing answer into a failed assertion instead of a test that hangs.
    auto bank = (*app)->bank_rx->receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(bank.has_value());
    // A machine without a bank still gets a bank object, an empty one with tag 0, and not a null
    // pointer.
    ASSERT_NE(*bank, nullptr);
    EXPECT_EQ((*bank)->tag(), 0); // this machine has none
}

TEST(AppPlayback, WithoutASessionTheRequestIsKeptAndOneSoundThreadStarts) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    AppStartOptions options = place.options();
    // Shared with the spawner, which moves into the app with the options and is called again after
    // `create` has returned.
    auto spawns = std::make_shared<std::atomic<int>>(0);
    options.sound.spawner =
        [spawns](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
        spawns->fetch_add(1);
        return std::thread(std::move(body));
    };
    // A null output stands for a machine on which no audio could be started.
    options.sound.start_output = [](PlaybackVoice, const PianoBank&) { return nullptr; };
    auto created = App::create(ui.ctx(), std::nullopt, std::move(options));
    ASSERT_TRUE(created.has_value());
    App& app = **created;
    // The bank's answer is taken first, so the one spawn counted so far is accounted for and the
    // next can only be the sound thread's.
    ASSERT_TRUE(app.bank_rx->receive_for(std::chrono::seconds(5)).has_value());
    EXPECT_EQ(spawns->load(), 1); // the bank thread

    app.prepare_playback(true, 1.0, PlayRequest::Playing); // no document: nothing
    EXPECT_FALSE(app.playback_rx.has_value());
    EXPECT_EQ(app.play_request, PlayRequest::Keep);

    open_sample(app.session);
    app.prepare_playback(true, 1.0, PlayRequest::Playing);
    // This second call comes before the answer to the first is taken. It replaces the kept
    // request, Playing by Paused, and starts no further thread: the count goes from 1 to 2, not to
    // 3.
    app.prepare_playback(false, 0.0, PlayRequest::Paused);
    EXPECT_EQ(app.play_request, PlayRequest::Paused);
    ASSERT_TRUE(app.playback_rx.has_value());
    EXPECT_EQ(spawns->load(), 2); // one sound thread
    auto answer = app.playback_rx->receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(answer.has_value());
    // The optional says that an answer arrived; the null pointer inside it says that there is no
    // session to play on.
    EXPECT_EQ(*answer, nullptr); // no output could start
}

TEST(AppPlayback, WithASessionTheDocumentIsPlannedAtItsRateAndLoaded) {
    TestPlace place;
    kestro_core::toolkit::TestUi ui;
    auto created = App::create(ui.ctx(), std::nullopt, place.options());
    ASSERT_TRUE(created.has_value());
    App& app = **created;
    open_sample(app.session);
    // A rate other than the fake's default of 48000, so a plan made for the wrong rate would end
    // on a different frame. The record and the activity stay in `fake` when the session moves into
    // the app.
    tavrin::app_testing::FakeSession fake = tavrin::app_testing::fake_session(44100);
    app.playback = std::move(fake.session);

    app.prepare_playback(true, 0.0, PlayRequest::Playing);
    // The plan is not ready when `prepare_playback` returns; the program reaches the output only
    // once this wait has taken it.
    ASSERT_TRUE(app.await_playback_plan(std::chrono::seconds(20)));
    ASSERT_EQ(fake.record->programs.size(), 1u);
    const auto& program = fake.record->programs[0];
    const auto& document = *app.session.document;
    // The expected plan is computed directly from the same timeline, speed, rate and voice, so the
    // test needs no fixed note counts or frames.
    const auto plan = tavrin_engine::domain::plan_playback(document.timeline, document.speed, 44100,
                                                           app.session.voice);
    // Stops the test before the first studio track is indexed in an empty plan.
    ASSERT_FALSE(plan.studio.empty());
    ASSERT_EQ(program.tracks.size(), PLAYBACK_TRACKS);
    EXPECT_EQ(program.tracks[0].notes.size(), plan.studio[0].notes.size());
    EXPECT_EQ(program.tracks[0].end_frame, plan.studio[0].end_frame);
    // The start at 0.0 is sent as an explicit seek to frame 0, so the output does not carry on
    // from an older position.
    EXPECT_TRUE(program.seek_requested);
    EXPECT_EQ(program.seek_frame, 0u);
    EXPECT_TRUE(fake.activity->active.load());
    EXPECT_GT(plan.seconds, 0.0);
    // The clock takes its length from the plan and stands at the start, since the fake transport
    // has played no frames.
    EXPECT_EQ(app.session.clock, (PlaybackClock{0.0, plan.seconds, 0}));
    EXPECT_FALSE(app.playback_rx.has_value()); // no sound thread

    // Dropping the session stops the transport without a seek and shuts the output down.
    app.playback.reset();
    // Read directly after the reset without waiting, so the output must be gone by the time
    // `reset` returns. `fake` still holds the record, which keeps this read valid.
    EXPECT_TRUE(fake.record->dropped);
    EXPECT_EQ(fake.record->commands.back(), synth_core::engine::TransportCommand::stop());
}

} // namespace

} // namespace app_test
