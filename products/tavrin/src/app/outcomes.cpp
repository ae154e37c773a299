/*
 * Lands one answer of the work thread in the application. `apply_outcome` drops a stale answer,
 * then visits its payload and hands it to the handler for that kind, which moves the contents out.
 * The handlers share `app.session`, the awaited open in `open_job` and the request parked in
 * `after_save`, so a job that ends also settles what was waiting on it. Handlers that change the
 * document or its playback settings finish by asking for a new playback preparation.
 */
#include "app/outcomes.hpp"

#include "app/app.hpp"
#include "app/opening.hpp"

#include "base_core/overloaded.hpp"

#include <utility>

namespace tavrin::app {

namespace {

namespace domain = tavrin_engine::domain;
using domain::JobKind;
using domain::Notice;
using Outcome = EngineJobOutcome;

// The request a save was to carry out, when it waits for `job_id`; it leaves `after_save`.
std::optional<std::optional<OpenSource>> take_after_save(App& app, uint64_t job_id) {
    // The outer optional says whether a request was parked for this job at all; the inner one is
    // the parked value and may itself be empty. A request parked for another job stays where it
    // is.
    if (!app.after_save || app.after_save->job_id != job_id) {
        return std::nullopt;
    }
    // Moved out before the reset destroys it. The slot is then already empty when `saved` goes on
    // to `open_source`.
    std::optional<OpenSource> request = std::move(app.after_save->request);
    app.after_save.reset();
    return request;
}

// A null document changes nothing, not even `open_job`. Otherwise the state of the previous
// document is cleared first, and the new one is installed last.
void document_opened(App& app, uint64_t job_id, std::unique_ptr<ScoreDocument> document) {
    if (!document) {
        return;
    }
    app.open_job.reset();
    // Pages go only when they belong beside a document that is being replaced. Pages shown with no
    // document yet stay, and `reset_view_state` below is told whether a page set remains, so this
    // has to come first.
    if (app.session.document && app.session.page_set) {
        clear_pages(app);
    }
    // Names left from the previous document must not carry over. They are filled again only when
    // the current source is a score file; with another source, or none, they stay empty.
    app.export_names.reset();
    if (app.current_source) {
        if (const auto* file = std::get_if<OpenSource::ScoreFile>(&app.current_source->value)) {
            app.export_names = ExportNames{{file->path}, std::nullopt};
        }
    }
    // Reads the document through the pointer, so it must run before `install_document` takes
    // ownership.
    reset_view_state(app, *document, app.session.page_set != nullptr);
    app.session.install_document(job_id, std::move(document));
    app.prepare_playback(true, 0.0, PlayRequest::Paused);
}

// What a refused page file was chosen as, for the screen's way on: a read beside the score
// (1) stays so; pages opened for reference (2) stay so only beside an open document and when
// they were not the awaited open; anything else reads as a new score (0).
uint8_t page_failure_context(uint8_t context, bool document_open, bool awaited_open) {
    // For example, context 1 comes back as 1 whatever else holds. Context 2 stays 2 with a
    // document open and another job awaited, but becomes 0 if this job was the awaited open.
    if (context != 2) {
        return context;
    }
    return document_open && !awaited_open ? 2 : 0;
}

void page_files_failed(App& app, uint64_t job_id, Outcome::PageFilesFailed failed) {
    // Clears `open_job` whatever it held, and compares the old value with this job. An empty
    // `open_job` compares unequal, so it gives false.
    const bool awaited_open = std::exchange(app.open_job, std::nullopt) == job_id;
    app.session.cancel_wait(job_id);
    const uint8_t context =
        page_failure_context(failed.context, app.session.document != nullptr, awaited_open);
    app.session.show_notice(Notice{
        Notice::PageFileFailed{std::move(failed.file_name), std::move(failed.failure), context}});
}

// An awaited open with no document keeps its file list in `page_files` and shows the pages. Pages
// that were not the awaited open are shown too, but leave `page_files` alone.
void pages_opened(App& app, uint64_t job_id, std::unique_ptr<PageSet> pages) {
    if (!pages) {
        return;
    }
    if (app.open_job == job_id) {
        app.open_job.reset();
        // With a document already there, the awaited open is recorded and reported as stopped. The
        // page set is freed on return and the document stays.
        if (app.session.document) {
            const domain::ReadFailure stopped{domain::ReadFailure::Stopped{}};
            app.session.record_open_error(job_id, pages->title, stopped.text());
            app.session.show_notice(Notice{Notice::ReadFailed{pages->title, stopped}});
            return;
        }
        app.page_files = pages->files;
    }
    // The texture is loaded from `*pages` before the set moves into the session. The preview it
    // may ask for is held back until the set is installed.
    const std::optional<PagePreviewRequest> preview = load_page_texture(app, *pages);
    app.session.apply_page_set(job_id, std::move(pages));
    if (preview) {
        app.request_page_preview(*preview);
    }
}

void page_preview(App& app, uint64_t job_id, Outcome::PagePreview preview) {
    if (app.page_view.set_caption(preview.page_slot, std::move(preview.image))) {
        upload_page_view(app);
    }
    app.session.cancel_wait(job_id);
    // The page may have been turned while this preview was being made. If slot 2 arrives while
    // page 5 is showing, page 5 is requested now, after the wait for the old job has ended.
    if (preview.page_slot != app.page_view.page && app.session.page_set) {
        if (auto entry = app.session.page_set->page_entry(app.page_view.page)) {
            app.request_page_preview(PagePreviewRequest{std::move(entry->first), entry->second});
        }
    }
}

void edit_applied(App& app, uint64_t job_id, Outcome::EditApplied edit) {
    const bool changed = app.session.apply_edit_result(job_id, std::move(edit.correction),
                                                       std::move(edit.document), edit.replayed);
    // An edit that changed nothing leaves the current playback alone, so no new plan is made.
    if (changed) {
        app.view.target_bpm = app.session.target_bpm;
        app.prepare_playback(false, 0.0, app.play_request);
    }
}

// The answer of a playback preparation: the session takes its speed, voice and start, and
// the sound session plays on if it was playing.
void playback_prepared(App& app, uint64_t job_id, const Outcome::PlaybackAudioReady& ready) {
    // Sampled before `begin_playback` touches the session, since the last line needs the state
    // from before the new settings. When nothing was playing, `Keep` leaves the transport as it
    // is.
    const bool was_playing = app.session.playback_clock().playing != 0;
    app.session.begin_playback(job_id, ready.speed_percent, ready.voice, ready.start);
    app.view.target_bpm = app.session.target_bpm;
    app.prepare_playback(false, 0.0, was_playing ? PlayRequest::Playing : PlayRequest::Keep);
}

void save_failed(App& app, uint64_t job_id, Outcome::ExportFailed failed) {
    // The parked request is taken and thrown away: after a failed save the open that waited for it
    // does not go ahead, and the document stays.
    take_after_save(app, job_id);
    // The activity names the write that failed: 0 MIDI, 1 audio, 2 the MusicXML copy.
    const auto activity = static_cast<uint8_t>(app.session.activity);
    // Activities above 2 are reported as 2, so 5 gives 2.
    const uint8_t export_kind = activity <= 2 ? activity : 2;
    app.session.cancel_wait(job_id);
    app.session.show_notice(Notice{Notice::SaveFailedNamed{
        std::move(failed.failure), std::move(failed.display_name), export_kind}});
}

void saved(App& app, uint64_t job_id, Outcome::Exported exported) {
    app.session.finish_save(job_id);
    app.session.show_notice(
        Notice{Notice::Saved{std::move(exported.display_name), std::move(exported.notices)}});
    // Runs last, once the save is finished and its notice shown, because opening a source may
    // replace the document.
    if (auto request = take_after_save(app, job_id)) {
        open_source(app, std::move(*request));
    }
}

void failed(App& app, uint64_t job_id, std::string text) {
    // Read before `cancel_wait`, so the switch below sees the kind of the job that failed.
    const JobKind kind = app.session.job_kind;
    take_after_save(app, job_id);
    // A failed awaited open is reported as interrupted through `fail_open`; `text` is not used,
    // and the notices by kind below are skipped.
    if (app.open_job == job_id) {
        app.fail_open(job_id, OpenFailure::of(OpenFailure::Interrupted));
        return;
    }
    app.session.cancel_wait(job_id);
    switch (kind) {
    case JobKind::PagePreview:
    case JobKind::OpenPages:
        app.session.show_notice(Notice{Notice::PageUnreadable{std::move(text)}});
        return;
    case JobKind::OpenScore:
        app.session.show_notice(Notice{Notice::NotAScore{std::move(text)}});
        return;
    case JobKind::Edit:
        app.session.show_notice(Notice{Notice::ChangeFailed{}});
        return;
    case JobKind::PreparePlayback:
        app.session.preparation_failed = true;
        app.session.show_notice(Notice{Notice::PreviewFailed{}});
        return;
    // The remaining kinds are all reported as a failed save, with the job's text.
    default:
        app.session.show_notice(Notice{Notice::SaveFailed{std::move(text)}});
        return;
    }
}

} // namespace

bool outcome_is_current(const App& app, const EngineJobOutcome& outcome) {
    return app.session.wait == outcome.job_id && outcome.session_id == app.session.session_id;
}

// Taken by value so that the handlers can move the payload out. A dropped outcome frees its
// payload here.
void apply_outcome(App& app, EngineJobOutcome outcome) {
    if (!outcome_is_current(app, outcome)) {
        return; // stale: its payload goes with it
    }
    const uint64_t j = outcome.job_id;
    // There is no catch-all lambda, so a new outcome kind does not compile until it is given a
    // branch here.
    std::visit(
        base_core::Overloaded{
            [&](Outcome::DocumentOpened& o) { document_opened(app, j, std::move(o.document)); },
            [&](Outcome::OpenFailed& o) { app.fail_open(j, std::move(o.failure)); },
            [&](Outcome::PagesRead& o) {
                // The last argument is what separates this from `PagesReadBeside`, which passes
                // true.
                apply_page_reading_result(app, j, std::move(o.pages), std::move(o.result), false);
            },
            [&](Outcome::PageFilesFailed& o) { page_files_failed(app, j, std::move(o)); },
            [&](Outcome::PagesReadBeside& o) {
                apply_page_reading_result(app, j, std::move(o.pages), std::move(o.result), true);
            },
            [&](Outcome::PagesOpened& o) { pages_opened(app, j, std::move(o.pages)); },
            [&](Outcome::PagePreview& o) { page_preview(app, j, std::move(o)); },
            [&](Outcome::EditApplied& o) { edit_applied(app, j, std::move(o)); },
            [&](Outcome::EditFailed& o) {
                app.session.cancel_wait(j);
                app.session.show_notice(std::move(o.notice));
            },
            [&](Outcome::PlaybackAudioReady& o) { playback_prepared(app, j, o); },
            [&](Outcome::ExportFailed& o) { save_failed(app, j, std::move(o)); },
            [&](Outcome::Exported& o) { saved(app, j, std::move(o)); },
            [&](Outcome::Failed& o) { failed(app, j, std::move(o.text)); },
            // Plans come from the planning thread (`App::take_playback_plans`), not here.
            [&](Outcome::PlaybackPlanned&) {},
        },
        outcome.value);
}

} // namespace tavrin::app
