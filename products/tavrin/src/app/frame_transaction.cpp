#include "app/frame_transaction.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/dialogs.hpp"
#include "app/opening.hpp"
#include "app/outcomes.hpp"
#include "platform/preferences.hpp"
#include "ui/workspace/notice_text.hpp"

#include "base_core/check.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <utility>

namespace tavrin::app {

namespace {

using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::Notice;

bool dialog_pending(const App& app) {
    return app.dialogs.is_pending();
}

// A request waits on the unsaved-changes prompt.
bool prompt_waiting(const App& app) {
    return app.pending_request.has_value();
}

// GCC 12 takes the moved-from alternatives of the received bank's variant for unset ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The piano bank's one message: once it arrives the receiver goes and the bank is replaced;
// a running piano session then plays with it, without restarting its output. An empty or
// closed channel keeps the receiver.
void take_bank(App& app) {
    if (!app.bank_rx || !app.bank_rx->connected()) {
        return;
    }
    auto bank = app.bank_rx->try_receive();
    if (!bank) {
        return;
    }
    app.bank_rx.reset();
    if (*bank) {
        app.bank = std::move(**bank);
    }
    if (app.playback != nullptr && tavrin_engine::domain::is_piano_voice(app.session.voice)) {
        app.playback->set_voice(app.session.voice, app.bank);
    }
}
#pragma GCC diagnostic pop

// Only the newest report counts; the "preparing" report and reports nobody waits for leave
// the stored one.
void take_progress(App& app) {
    const std::optional<ReadProgress> newest = app.workers.drain_progress();
    if (newest && newest->stage != 0 && app.session.progress_expected) {
        app.session.progress = *newest;
    }
}

// The work thread has ended: nothing waits for it any more and a new one takes its place.
// When none can start, the old channels stay and the next send reports the thread gone;
// the later frames that try again tell nothing more, so that report stays on screen.
void replace_gone_worker(App& app) {
    const bool waited = app.session.wait.has_value() || app.open_job.has_value();
    app.open_job.reset();
    app.after_save = {};
    if (waited) {
        app.session.abort_job();
    }
    auto fresh = spawn_work_thread(app.repaint, app.job_runner, app.thread_spawner);
    if (fresh) {
        app.workers = std::move(*fresh);
    }
}

void take_outcomes(App& app) {
    auto& outcomes = app.workers.outcomes;
    while (true) {
        if (!outcomes.connected()) {
            replace_gone_worker(app);
            return;
        }
        auto outcome = outcomes.try_receive();
        if (outcome) {
            apply_outcome(app, std::move(*outcome));
            continue;
        }
        if (outcome.error() == sync_core::channel::ReceiveError::Disconnected) {
            replace_gone_worker(app);
        }
        return;
    }
}

// A finished file dialog: its chosen paths go where the dialog was opened for; a cancelled
// one is dropped, a failed one told.
void take_dialog(App& app) {
    auto finished = app.dialogs.poll();
    if (!finished) {
        return;
    }
    if (!finished->paths) {
        app.session.show_notice(Notice{Notice::ChooserFailed{}});
        return;
    }
    route_finished_dialog(app, finished->purpose, std::move(*finished->paths));
}

// The sound thread's one answer: a session, for which the open document is planned to load
// where the clock stands and to play when the last request asked for it, or notice 6 when
// there is none.
void take_session(App& app) {
    if (!app.playback_rx) {
        return;
    }
    auto message = app.playback_rx->try_receive();
    if (!message && message.error() == sync_core::channel::ReceiveError::Empty) {
        return;
    }
    app.playback_rx.reset();
    const PlayRequest request = std::exchange(app.play_request, PlayRequest::Keep);
    if (!message || *message == nullptr) {
        app.session.show_notice(Notice{Notice::NoAudioDevice{}});
        return;
    }
    std::unique_ptr<PlaybackSession> session = std::move(*message);
    const double elapsed = app.session.playback_clock().elapsed_seconds;
    app.session.clock = session_clock_of(session->clock());
    app.playback = std::move(session); // an earlier session stops and shuts down here
    app.prepare_playback(true, elapsed,
                         request == PlayRequest::Playing ? PlayRequest::Playing
                                                         : PlayRequest::Paused);
}

// The clock follows the transport, which stops at the end of play; without a document the
// session goes.
void advance_clock(App& app) {
    if (app.playback == nullptr) {
        return;
    }
    if (!app.session.document) {
        app.playback.reset();
        return;
    }
    app.session.clock = session_clock_of(app.playback->clock());
}

// The start-up path, then the files dropped in this frame while no dialog or prompt is up,
// and the summary of those dragged over the window.
void take_paths(App& app, const kestro_core::toolkit::Context& context) {
    app.drop_summary.reset();
    if (dialog_pending(app)) {
        return;
    }
    if (auto path = std::exchange(app.startup_path, std::nullopt)) {
        app.open_paths({std::move(*path)}, 1);
    }
    const ViewState& view = app.view;
    if (prompt_waiting(app) || view.notices_open || view.settings_open || view.about_open ||
        view.voice_dialog_open) {
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& dropped : context.dropped_files()) {
        if (dropped.path) {
            paths.emplace_back(*dropped.path);
        }
    }
    const uint64_t count = paths.size();
    app.open_paths(std::move(paths), count);
    app.drop_summary = tavrin::ui::hovered_drop_summary(context);
}

// A close with corrections that would be lost, or a write still running, goes to the gate.
void guard_close(App& app, kestro_core::toolkit::Context& context) {
    if (app.close_confirmed || !context.close_requested()) {
        return;
    }
    if (dialog_pending(app)) {
        context.cancel_close();
        return;
    }
    if (app.session.has_unsaved_changes() || busy_with_unfinished_write(app.session)) {
        context.cancel_close();
        app.request_open(std::nullopt);
    }
}

// Keeps the preferences file in step with the committed appearance; a failed save is told
// once and not retried until the appearance changes again.
void save_changed_appearance(App& app) {
    if (app.view.appearance == app.saved_appearance) {
        return;
    }
    app.saved_appearance = app.view.appearance;
    const auto path = platform::preferences_path(app.environment);
    app.view.preferences_saved =
        path.has_value() && platform::save_preferences(app.saved_appearance, *path);
    if (!app.view.preferences_saved) {
        app.session.show_notice(Notice{Notice::PreferencesNotSaved{}});
    }
}

} // namespace

AudioState audio_state(const App& app) {
    if (app.playback != nullptr) {
        return AudioState::Running;
    }
    return app.playback_rx ? AudioState::Starting : AudioState::Off;
}

FrameDrawInputs frame_draw_inputs(const App& app, const kestro_core::toolkit::Context& ctx) {
    const kestro_core::i18n::Catalog catalog = app_catalog(ctx);
    FrameDrawInputs inputs;
    inputs.audio = audio_state(app);
    inputs.footer_status = workspace::footer_status(app.session, inputs.audio, catalog);
    const std::string_view voice_key =
        voice_label_key(tavrin_engine::domain::playback_voice_byte(app.session.voice));
    const std::string_view label = voice_key.empty() ? voice_key : catalog.text(voice_key);
    inputs.tempo_caption = app.session.tempo_caption(label).value_or(std::string{});
    inputs.page_texture = app.page_texture ? &*app.page_texture : nullptr;
    inputs.page_trimmed = shown_page_trimmed(app);
    inputs.drop_summary = app.drop_summary;
    // A request waiting on the unsaved-changes prompt: a close (no source) or an open.
    if (app.pending_request) {
        inputs.prompt_text = std::string(catalog.text(
            app.pending_request->has_value() ? "edit.open_score" : "edit.close_score"));
    }
    return inputs;
}

void App::begin_logical_frame(LogicalFrame& frame, uint32_t skip, const ViewState& committed) {
    if (skip != 0) {
        return;
    }
    frame.draft = committed;
    frame.commands = std::vector<UiCommand>{};
}

void App::ui(kestro_core::toolkit::Ui& ui) {
    if (ui.ctx().pass_index() == 0) {
        // Future file dialogs open over the main window.
        dialogs.attach_window(platform::dialog_parent(ui.ctx().native_window()));
    }
    run_frame(ui);
}

void App::open_paths(std::vector<std::filesystem::path> paths, uint64_t count) {
    callables.open_paths(*this, std::move(paths), count);
}

void App::request_open(std::optional<OpenSource> source) {
    callables.request_open(*this, std::move(source));
}

void App::run_frame(kestro_core::toolkit::Ui& ui) {
    kestro_core::toolkit::Context& context = ui.ctx();
    repaint.install(context.handle());
    const uint32_t pass = context.pass_index();
    if (pass == 0) {
        take_bank(*this);
        take_progress(*this);
        take_outcomes(*this);
        take_session(*this);
        take_playback_plans();
        take_dialog(*this);
        take_paths(*this, context);
        advance_clock(*this);
        guard_close(*this, context);
    }

    begin_logical_frame(frame, pass, view);
    const FrameDrawInputs inputs = frame_draw_inputs(*this, context);
    base_core::check(frame.draft.has_value(), "logical frame begins before rendering");
    std::vector<UiCommand> drawn = callables.draw_window(ui, *this, inputs, frame);
    if (pass == 0) {
        frame.commands = std::move(drawn);
    }
    if (context.will_discard()) {
        return;
    }

    std::optional<ViewState> draft = std::exchange(frame.draft, std::nullopt);
    std::vector<UiCommand> commands = std::exchange(frame.commands, std::vector<UiCommand>{});
    base_core::check(draft.has_value(), "logical frame has a working draft");
    bool changed = false;
    if (!dialog_pending(*this)) {
        const uint32_t session_bpm_before = session.target_bpm;
        const uint32_t drafted_bpm = draft->target_bpm;
        changed = *draft != view || !commands.empty();
        view = std::move(*draft);
        for (const UiCommand& command : commands) {
            callables.run_command(*this, command);
            if (dialog_pending(*this)) {
                break;
            }
        }
        if (drafted_bpm != session_bpm_before && !prompt_waiting(*this) && !dialog_pending(*this)) {
            changed = true;
            if (view.target_bpm != session.target_bpm) {
                session.set_target_bpm(view.target_bpm);
                // The session keeps the tempo within its range; the view shows the same.
                view.target_bpm = session.target_bpm;
                // Playback goes on from the same place at the new tempo.
                prepare_playback(true, session.playback_clock().elapsed_seconds, PlayRequest::Keep);
            }
        }
    }
    save_changed_appearance(*this);
    if (changed) {
        request_ui_repaint(repaint);
    }
}

} // namespace tavrin::app
