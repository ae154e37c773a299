/*
 * Carries an open from the request to the shown result. request_open_source refuses, holds or
 * passes on a request; open_source turns a passed one into a job, and apply_page_reading_result
 * later installs what a page read gave. The steps share state on the App: open_job marks the
 * awaited open, page_files and export_names remember the files, and page_view with page_texture
 * holds the shown page. A page appears first with the image from the set, and the caller then asks
 * for a rendered preview of it.
 */
#include "app/opening.hpp"

#include "app/app.hpp"

#include "kestro_core/toolkit/context.hpp"
#include "score_core/validate/proofread.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::app {

namespace {

namespace domain = tavrin_engine::domain;
using domain::JobKind;
using domain::Notice;
using domain::ReadFailure;

// A close now would lose a write or an edit still running, or unsaved corrections.
bool close_refused(const DocumentSession& session) {
    // Other waits block a close only when there are unsaved changes: closing during a page preview
    // passes with a clean document and is refused with a changed one.
    return busy_with_unfinished_write(session) ||
           (session.wait.has_value() && session.has_unsaved_changes());
}

// The page number a read failure names, for the failures that name one.
std::optional<uint64_t> failing_page(const ReadFailure& failure) {
    return std::visit(
        [](const auto& kind) -> std::optional<uint64_t> {
            // Chosen at compile time for each failure kind, so a new kind is covered as soon as it
            // has a page_number member.
            if constexpr (requires { kind.page_number; }) {
                return kind.page_number;
            } else {
                return std::nullopt;
            }
        },
        failure.value);
}

// The title a failed read is shown under. A beside read names the failing page's file, else
// the first added file, else the set.
std::string failure_title(const App& app, const PageSet& pages, const ReadFailure& failure,
                          bool beside) {
    if (!beside) {
        return pages.title;
    }
    // Page numbers count from 1 and set positions from 0, so page 3 looks up entry 2. The test for
    // at least 1 keeps the unsigned subtraction from wrapping on 0.
    if (const auto page = failing_page(failure); page && *page >= 1) {
        if (const auto entry = pages.page_entry(*page - 1)) {
            return domain::page_name_from_path(entry->first);
        }
    }
    // export_names still lists the files from before this read, so its size is the index of the
    // first added file: with 2 known files and 4 in the set, files[2] is named.
    const size_t first_added = app.export_names ? app.export_names->paths.size() : 0;
    if (first_added < pages.files.size()) {
        return domain::page_name_from_path(pages.files[first_added]);
    }
    return pages.title;
}

} // namespace

bool busy_with_unfinished_write(const DocumentSession& session) {
    // job_kind counts only while a wait is set; without one, no job is running that a close could
    // lose.
    if (!session.wait) {
        return false;
    }
    switch (session.job_kind) {
    case JobKind::WriteMidi:
    case JobKind::WriteAudio:
    case JobKind::SaveMusicXml:
    case JobKind::Edit:
        return true;
    default:
        return false;
    }
}

PlaybackVoice view_job_voice(const App& app) {
    return job_voice(app.view.voice);
}

bool request_open_source(App& app, std::optional<OpenSource> source) {
    // One request can wait at a time. A second is turned away without a notice, and the first
    // stays as it was.
    if (app.pending_request) {
        return false;
    }
    if (!source && close_refused(app.session)) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return false;
    }
    // Opening is stricter than closing: any wait refuses it, whatever job is running.
    if (source && app.session.wait) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return false;
    }
    if (!app.session.has_unsaved_changes()) {
        open_source(app, std::move(source));
        return true;
    }
    // Held until the prompt is answered. The caller still gets true, so true doesn't mean that the
    // open has started.
    app.pending_request = std::move(source);
    return true;
}

void open_source(App& app, std::optional<OpenSource> source) {
    if (!source) {
        // Set before send_close, so the flag already stands if the close is handled during that
        // call, and also set when there is no window context.
        app.close_confirmed = true;
        if (app.ctx != nullptr) {
            app.ctx->send_close();
        }
        return;
    }
    const std::string title = source->title();
    const PlaybackVoice voice = view_job_voice(app);
    const bool pages = std::holds_alternative<OpenSource::PageFiles>(source->value);
    const uint64_t job_id =
        pages ? app.session.begin_page_open(title) : app.session.begin_open(title);
    // The visitor sees the source as const and copies its paths, which leaves the source whole for
    // current_source below.
    EngineJob::Variant job = std::visit(
        [&](const auto& from) -> EngineJob::Variant {
            using From = std::decay_t<decltype(from)>;
            if constexpr (std::is_same_v<From, OpenSource::ScoreFile>) {
                return EngineJob::OpenScoreFile{from.path, std::nullopt, voice};
            } else if constexpr (std::is_same_v<From, OpenSource::PageFiles>) {
                return read_pages(app.resources, from.paths, voice);
            } else {
                return EngineJob::OpenSample{std::nullopt, voice};
            }
        },
        source->value);
    app.view.startup_open = false;
    // Both current_source and open_job must be set before sending: a send that fails is recognised
    // as the awaited open by open_job and titled from current_source.
    app.current_source = std::move(source);
    app.open_job = job_id;
    app.send_job(make_job(std::move(job), job_id));
}

void open_dropped_paths(App& app, std::vector<std::filesystem::path> paths, uint64_t count) {
    if (app.pending_request) {
        return;
    }
    domain::DroppedFiles chosen = domain::drop::choose_dropped_file(std::move(paths));
    if (auto* pages = std::get_if<domain::DroppedFiles::Pages>(&chosen.value)) {
        request_open_source(app, OpenSource{OpenSource::PageFiles{std::move(pages->paths)}});
        return;
    }
    // A choice that is neither pages nor a score falls through, and nothing is opened.
    if (auto* score = std::get_if<domain::DroppedFiles::Score>(&chosen.value)) {
        if (!request_open_source(app, OpenSource{OpenSource::ScoreFile{std::move(score->path)}})) {
            app.session.show_notice(Notice{Notice::Busy{}});
            return;
        }
        // The count comes from the caller, not from the paths: 3 files with one opened reports 2
        // extra. The notice also appears when the open is only waiting on the prompt.
        if (count > 1) {
            app.session.show_notice(Notice{Notice::ExtraFiles{count - 1}});
        }
    }
}

void open_page_files(App& app, std::vector<std::filesystem::path> paths) {
    if (app.session.wait) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return;
    }
    // The title and the kept copy in page_files are taken here because the paths are moved into
    // the job below.
    std::string title = domain::page_files_title(paths);
    app.view.startup_open = false;
    app.page_files = paths;
    const uint64_t job_id = app.session.begin_page_open(std::move(title));
    // With a document open, the pages are only opened and the score is left alone; without one,
    // they are read into a score. open_job isn't set here, so a failed send is not treated as a
    // failed open.
    EngineJob::Variant job =
        app.session.document
            ? EngineJob::Variant{EngineJob::OpenPageFiles{std::move(paths)}}
            : EngineJob::Variant{read_pages(app.resources, std::move(paths), view_job_voice(app))};
    app.send_job(make_job(std::move(job), job_id));
}

void apply_page_reading_result(App& app, uint64_t job_id, std::unique_ptr<PageSet> pages,
                               ReadResult result, bool beside) {
    if (!pages) {
        return;
    }
    // Remembered before open_job is cleared, since the failure branch still has to tell an awaited
    // open from another read.
    const bool awaited_open = app.open_job == job_id;
    if (awaited_open) {
        app.open_job.reset();
    }
    if (!result) {
        const std::string title = failure_title(app, *pages, result.error(), beside);
        Notice notice{Notice::ReadFailed{title, result.error(), beside}};
        // With a document open, a failed open or beside read leaves the document, its pages and
        // the view untouched and only reports the error.
        if (app.session.document && (awaited_open || beside)) {
            app.session.record_open_error(job_id, title, result.error().text());
            app.session.show_notice(std::move(notice));
            return;
        }
        // Otherwise the pages are installed even though reading failed, so they can still be
        // looked at. Their files and texture are taken before the set is moved into the session.
        app.page_files = pages->files;
        const std::optional<PagePreviewRequest> preview = load_page_texture(app, *pages);
        app.session.apply_page_set(job_id, std::move(pages));
        app.session.show_notice(std::move(notice));
        if (preview) {
            app.request_page_preview(*preview);
        }
        return;
    }
    std::unique_ptr<ScoreDocument> document = std::move(*result);
    if (!document) {
        return;
    }
    // Pages with issues count too: 3 read pages and 1 issue give a page_count of 4. This must come
    // before the set is moved away.
    app.export_names =
        ExportNames{pages->files, pages->batch.pages.size() + pages->batch.issues.size()};
    app.page_files = pages->files;
    const std::optional<PagePreviewRequest> preview = load_page_texture(app, *pages);
    if (beside) {
        // A beside read takes over only tempo and voice from the new document; selection, zoom and
        // panes stay as they are, and playback is prepared with Keep.
        app.view.target_bpm = document->playback_bpm();
        app.view.voice = tavrin_engine::domain::playback_voice_byte(document->voice);
        app.session.apply_read_pages_beside(job_id, std::move(document), std::move(pages));
        app.prepare_playback(false, 0.0, PlayRequest::Keep);
    } else {
        // Runs before the move because it reads the document. Passing true keeps the page
        // comparison that load_page_texture has just switched on.
        reset_view_state(app, *document, true);
        app.session.apply_read_pages(job_id, std::move(document), std::move(pages));
        app.prepare_playback(true, 0.0, PlayRequest::Paused);
    }
    if (preview) {
        app.request_page_preview(*preview);
    }
}

void clear_pages(App& app) {
    // Texture, image and page set go together, so no picture remains from a set the session has
    // dropped.
    app.page_texture.reset();
    app.page_files.reset();
    app.page_view.image.reset();
    app.page_view.page = 0;
    app.view.pages_compare = false;
    app.view.screen_slot_5.reset();
    app.view.pages_total_seen.reset();
    app.session.clear_page_set();
}

void reset_view_state(App& app, const ScoreDocument& document, bool pages_shown) {
    ViewState& view = app.view;
    view.selected_bar.reset();
    view.screen_slot_1.reset();
    view.screen_slot_2.reset();
    view.screen_slot_3.reset();
    view.screen_slot_4.reset();
    view.screen_slot_5.reset();
    view.screen_slot_6.reset();
    view.pages_total_seen.reset();
    view.bar_query.reset();
    view.follow = {};
    view.voice = tavrin_engine::domain::playback_voice_byte(document.voice);
    view.shown_part = 0;
    // The view's tempo is held between 40 and 240: a document at 300 starts at 240, one at 20 at
    // 40.
    view.target_bpm = std::clamp<uint32_t>(document.playback_bpm(), 40, 240);
    view.studio_width = 364.0f;
    view.reference_width = 280.0f;
    view.entry_voice = 1;
    view.staff_zoom = 1000;
    view.startup_open = false;
    view.notices_open = false;
    view.checks_open = false;
    view.studio_open = true;
    view.studio_pane = true;
    view.pages_compare = pages_shown;
    view.preferences_saved = true;
    view.settings_open = false;
    view.about_open = false;
    view.voice_dialog_open = false;
    // Records whether proofreading found nothing in the score as it was installed; later edits
    // don't change it here.
    view.clean_at_open = score_core::validate::proofread::find_issues(document.score).empty();
    view.screen_flag = false;
    view.entry_staff = 1;
    view.check_filter = 0;
}

void upload_page_view(App& app) {
    // The old texture goes first, so a missing image, a missing window or a refused upload shows
    // no page instead of the previous one.
    app.page_texture.reset();
    const auto& image = app.page_view.image;
    if (!image || app.ctx == nullptr) {
        return;
    }
    auto texture = app.ctx->load_texture("tavrin_page", image->width, image->height, image->pixels);
    if (texture) {
        app.page_texture = std::move(*texture);
    }
}

bool shown_page_trimmed(const App& app) {
    // The texture is tested as well as the image, because an image can be kept although its upload
    // failed.
    return app.page_texture.has_value() && app.page_view.image.has_value() &&
           app.page_view.image->flag != 0;
}

std::optional<PagePreviewRequest> load_page_texture(App& app, const PageSet& pages) {
    // The reset comes before the image is set, and upload_page_view follows because it reads that
    // image.
    app.page_view.reset(pages.selected, pages.title);
    app.page_view.image = pages.page_source_path(pages.selected);
    upload_page_view(app);
    app.view.pages_compare = true;
    if (auto entry = pages.page_entry(pages.selected)) {
        return PagePreviewRequest{std::move(entry->first), entry->second};
    }
    return std::nullopt;
}

void select_reference_page(App& app, uint64_t position) {
    app.session.select_page(position);
    const PageSet* pages = app.session.page_set.get();
    // Read back from the set rather than taken from position, so the view follows what the session
    // actually selected.
    const uint64_t selected = pages ? pages->selected : 0;
    // Selecting the shown page again does nothing, which keeps a picture already in place. If its
    // texture is missing, the upload is tried again.
    if (selected == app.page_view.page && app.page_texture) {
        return;
    }
    // Without a page set, the view falls back to page 0 with an empty title, and no preview is
    // requested.
    app.page_view.reset(selected, pages ? pages->title : std::string());
    if (pages) {
        app.page_view.image = pages->page_source_path(selected);
    }
    upload_page_view(app);
    if (pages) {
        if (auto entry = pages->page_entry(selected)) {
            app.request_page_preview(PagePreviewRequest{std::move(entry->first), entry->second});
        }
    }
}

} // namespace tavrin::app
