/*
 * Builds the application record, hands its jobs to the worker code, and plans live playback on a
 * planning thread of its own. A plan is made as a job, held in `unsent_plan` until the planner's
 * channel takes it, and awaited through `plan_wait`; its outcome comes back by channel and is
 * loaded into the playback session. The two optionals are the state of that exchange: an outcome
 * whose job id differs from the awaited one is dropped, so a newer request overrides an older one
 * without cancelling it.
 */
#include "app/app.hpp"

#include "app/catalog.hpp"
#include "app/commands/dispatch.hpp"
#include "platform/preferences.hpp"
#include "ui/main_window.hpp"
#include "ui/text_styles.hpp"

#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/input_sequence/ordering.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "score_core/timeline/render_plan.hpp"

#include <array>
#include <utility>

namespace tavrin::app {

namespace theme = kestro_core::theme;
using tavrin_engine::domain::Notice;

namespace {

theme::ThemeSettings window_theme(Appearance appearance) {
    // The accent and both flags are fixed, so the two themes applied at start-up differ in
    // appearance alone.
    return theme::ThemeSettings::make(appearance, theme::Accent::Teal, true, false);
}

// The application's text styles: the kit's button and heading families in every style, and
// the score's named styles.
void install_text_styles(kestro_core::toolkit::Context& ctx) {
    kestro_core::fonts::apply_to_all_styles(ctx);
    ui::install_text_styles(ctx);
}

// Each press reaches the widgets in a pass of its own.
void register_ordered_input(kestro_core::toolkit::Context& ctx) {
    const std::array<kestro_core::input_sequence::OrderingRule, 1> rules = {
        kestro_core::input_sequence::PointerButtonRule{
            kestro_core::toolkit::PointerButton::Primary}};
    kestro_core::input_sequence::set_ordering_rules(ctx, rules);
}

} // namespace

// Each slot forwards to one free function; `AppStartOptions` takes this set by default, and a
// caller can put its own functions in its place.
AppCallables AppCallables::production() {
    AppCallables callables;
    // The main window draws every screen and returns the frame's commands.
    callables.draw_window = [](kestro_core::toolkit::Ui& root, const App& app,
                               const FrameDrawInputs& inputs, LogicalFrame& frame) {
        return ui::show_main_window(root, app, inputs, frame);
    };
    callables.run_command = [](App& app, const UiCommand& command) {
        run_ui_command(app, command);
    };
    callables.open_paths = [](App& app, std::vector<std::filesystem::path> paths, uint64_t count) {
        open_dropped_paths(app, std::move(paths), count);
    };
    callables.request_open = [](App& app, std::optional<OpenSource> source) {
        request_open_source(app, std::move(source));
    };
    return callables;
}

std::expected<std::unique_ptr<App>, WorkerStartError>
App::create(kestro_core::toolkit::Context& ctx, std::optional<std::filesystem::path> startup_path,
            AppStartOptions options) {
    kestro_core::i18n::init_active_language(ctx, options.environment.variable);
    // The fonts are given the characters of this program's own texts, so a text added to the
    // catalogue brings its characters along.
    kestro_core::fonts::install_ui_fonts(ctx, app_catalog_characters());
    kestro_core::fonts::install_music_font(ctx);
    theme::apply_settings(ctx, window_theme(Appearance::Dark));
    install_text_styles(ctx);
    register_ordered_input(ctx);
    const Appearance appearance =
        platform::load_preferences(platform::preferences_path(options.environment));
    // Replaces the Dark theme applied above, now that the saved appearance has been read.
    theme::apply_settings(ctx, window_theme(appearance));
    // Looks at `startup_path` while it still holds its value; it is moved into the record further
    // down.
    ViewState view = ViewState::at_start(appearance, startup_path.has_value());

    RepaintHandle repaint;
    // The work thread starts before the record is allocated, so a failure returns with no App
    // built and no bank thread running. The runner and the spawner are passed without a move
    // because the record takes them over later.
    auto workers = spawn_work_thread(repaint, options.runner, options.spawner);
    if (!workers) {
        return std::unexpected(workers.error());
    }
    // `make_unique` needs a public constructor; the `Key` argument, whose type name is private to
    // App, marks it as meant for this function.
    auto app = std::make_unique<App>(Key{});
    app->session.job_counter = 1;
    app->session.session_id = 1;
    app->session.voice = PlaybackVoice::Piano;
    app->resources = platform::resolve_resource_paths(options.places);
    app->bank = tavrin_engine::domain::shared_piano_bank_or_empty();
    app->view = std::move(view);
    app->repaint = std::move(repaint);
    app->workers = std::move(*workers);
    app->ctx = &ctx;
    app->startup_path = std::move(startup_path);
    app->saved_appearance = appearance;
    app->environment = std::move(options.environment);
    app->job_runner = std::move(options.runner);
    app->plan_runner = std::move(options.plan_runner);
    app->thread_spawner = std::move(options.spawner);
    app->callables = std::move(options.callables);
    app->sound = std::move(options.sound);
    app->dialogs = platform::DialogClient(std::move(options.dialogs));
    // Uses the record's own repaint handle and sound bindings, since the local ones were moved
    // into it above. It comes last, once the record's other parts are in place.
    app->bank_rx = spawn_bank_thread(app->repaint, app->sound);
    return app;
}

JobDesk App::job_desk() {
    return JobDesk{session, workers, open_job, current_source};
}

void App::send_job(EngineJob job) {
    // The qualified name picks the free function; a plain `send_job` would find this method first.
    // The same holds for the three forwarding methods below.
    tavrin::app::send_job(job_desk(), std::move(job));
}

void App::fail_open(uint64_t job_id, OpenFailure reason) {
    tavrin::app::fail_open(job_desk(), job_id, std::move(reason));
}

void App::submit_edit(EditCommand command) {
    // The edit takes the voice and target tempo from the view, not from the session.
    tavrin::app::submit_edit(job_desk(), std::move(command), job_voice(view.voice),
                             view.target_bpm);
}

void App::request_page_preview(PagePreviewRequest request) {
    tavrin::app::request_page_preview(job_desk(), std::move(request), page_view.page);
}

void App::prepare_playback(bool start_at, double start_seconds, PlayRequest request) {
    if (!session.document) {
        // Forgetting the awaited id as well as the unsent job makes a plan that is still running
        // count as superseded when it arrives.
        plan_wait.reset();
        unsent_plan.reset();
        return;
    }
    if (playback == nullptr) {
        // The session that starts plans afresh when it arrives.
        plan_wait.reset();
        unsent_plan.reset();
        // A later call before the session arrives overwrites this request, so the last one wins;
        // the receiver being set keeps a second sound thread from starting.
        play_request = request;
        if (!playback_rx.has_value()) {
            playback_rx = spawn_sound_thread(session.voice, bank, repaint, sound);
        }
        return;
    }
    if (request == PlayRequest::Paused) {
        playback->pause();
        session.clock.playing = 0;
    }
    // Ids come from `plan_counter`, raised before use, so the first plan is 1. Example: plan 5
    // waits with a start at 12.0 s and `Paused`; a new call without a start and with `Keep`
    // becomes plan 6, still starting at 12.0 s and `Paused`, and the outcome of plan 5 is dropped.
    PlanWait wait{++plan_counter, start_at, start_seconds, request};
    if (plan_wait) {
        // What the superseded plan was to do and this one leaves alone still holds.
        if (!start_at && plan_wait->start_at) {
            wait.start_at = true;
            wait.start_seconds = plan_wait->start_seconds;
        }
        if (request == PlayRequest::Keep) {
            wait.request = plan_wait->request;
        }
    }
    const ScoreDocument& document = *session.document;
    // The job holds the timeline through a shared pointer: the document's own when there is one,
    // otherwise a copy made here, so planning does not depend on the document staying open.
    EngineJob::PlanPlayback job{
        document.shared_timeline != nullptr
            ? document.shared_timeline
            : std::make_shared<const score_core::timeline::Timeline>(document.timeline),
        score_core::timeline::clamp_tempo_scale(document.speed), playback->sample_rate(),
        session.voice, PLAYBACK_TRACKS};
    // Overwrites a plan still waiting for room in the channel, so the superseded one is never
    // sent.
    unsent_plan = make_job(std::move(job), wait.job_id);
    // Must be set before `offer_plan`, which clears it again when no thread can take the plan.
    plan_wait = wait;
    offer_plan();
}

void App::offer_plan() {
    // A planning thread that has gone is replaced once; the plan goes to the new one.
    for (int attempt = 0; attempt < 2 && unsent_plan; ++attempt) {
        if (!planner.jobs || !planner.jobs->connected()) {
            auto fresh = spawn_work_thread(repaint, plan_runner, thread_spawner, PLAN_THREAD_NAME);
            if (!fresh) {
                break;
            }
            planner = std::move(*fresh);
        }
        // `try_send` takes the job by move and hands it back inside the error. The moved-from
        // optional still counts as full, so it is reset at once and filled again only if the send
        // failed.
        auto sent = planner.jobs->try_send(std::move(*unsent_plan));
        unsent_plan.reset();
        if (sent) {
            return;
        }
        unsent_plan = std::move(sent.error().value);
        if (sent.error().failure == sync_core::channel::SendFailure::Full) {
            // A plan is queued behind the running one; this one goes once the queue has room.
            return;
        }
        // The receiving end is gone: dropping the channels makes the second attempt spawn a new
        // thread. If that attempt fails too, the loop ends with the plan still unsent and the
        // block below gives it up.
        planner = WorkerChannels{};
    }
    if (unsent_plan) {
        // No thread to plan on: the sound stays as it was, and the window says so.
        unsent_plan.reset();
        plan_wait.reset();
        session.show_notice(Notice{Notice::PreviewFailed{}});
    }
}

void App::apply_plan(EngineJobOutcome outcome) {
    if (!plan_wait || outcome.job_id != plan_wait->job_id) {
        return; // superseded: its lanes go with it
    }
    // Taken out before the checks below, so the wait is over whichever way this outcome ends, a
    // failed plan included.
    const PlanWait wait = *std::exchange(plan_wait, std::nullopt);
    if (!session.document || playback == nullptr) {
        return;
    }
    auto* planned = std::get_if<EngineJobOutcome::PlaybackPlanned>(&outcome.value);
    if (planned == nullptr) {
        session.show_notice(Notice{Notice::PreviewFailed{}});
        return;
    }
    playback->load_program(std::move(planned->studio), wait.start_at, wait.start_seconds,
                           planned->seconds, transport_request_of(wait.request));
    // Copies the playback clock at once, so the session shows the position and state that the load
    // has just set.
    session.clock = session_clock_of(playback->clock());
}

void App::take_playback_plans() {
    offer_plan();
    while (planner.outcomes.connected()) {
        auto outcome = planner.outcomes.try_receive();
        if (outcome) {
            apply_plan(std::move(*outcome));
            // A received outcome may mean the queue has room again, so a plan held back by a full
            // channel is offered before the next receive.
            offer_plan();
            continue;
        }
        if (outcome.error() == sync_core::channel::ReceiveError::Disconnected) {
            // The planning thread has gone with the awaited plan: the next plan starts a new
            // one.
            planner = WorkerChannels{};
            // A plan that was never sent did not go down with the thread; its wait is kept, and
            // the next `offer_plan` sends it to a new one.
            if (plan_wait && !unsent_plan) {
                plan_wait.reset();
            }
        }
        return;
    }
}

bool App::await_playback_plan(std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait. A superseded outcome leaves `plan_wait` set and the loop
    // goes round again, using up what is left of the same time.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (plan_wait) {
        offer_plan();
        if (!planner.outcomes.connected()) {
            return false;
        }
        auto outcome = planner.outcomes.receive_until(until);
        if (!outcome) {
            return false;
        }
        apply_plan(std::move(*outcome));
    }
    return true;
}

} // namespace tavrin::app
