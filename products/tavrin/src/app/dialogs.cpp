/*
 * Carries a file dialog from its start to the work its paths lead to. Both starting functions go
 * through `start_dialog`, which hands the request to `app.dialogs`; a later frame polls that and
 * gives the chosen paths to `route_finished_dialog`, which opens them, adds them as pages or
 * writes a file. The session can change while a dialog is up, so adding and writing check
 * `session.wait` again when the paths arrive. Jobs carry the id the session gave them when it
 * began to wait.
 */
#include "app/dialogs.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/opening.hpp"

#include "kestro_core/toolkit/context.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::app {

namespace {

namespace domain = tavrin_engine::domain;
using domain::JobKind;
using domain::Notice;
using platform::DialogPurpose;
using Path = std::filesystem::path;

std::vector<Path> export_name_paths(const App& app) {
    return app.export_names ? app.export_names->paths : std::vector<Path>{};
}

// Reads the added pages after every page file the open score was read from, into a score
// beside it.
void read_beside(App& app, std::vector<Path> chosen) {
    // Relies on `add_pages` having found both a document and `export_names`; neither is checked
    // again here.
    const ExportNames& names = *app.export_names;
    // The title needs the chosen paths, so it is built before they are moved into `files`.
    std::string title = domain::page_files_title(chosen);
    std::vector<Path> files = names.paths;
    files.insert(files.end(), std::make_move_iterator(chosen.begin()),
                 std::make_move_iterator(chosen.end()));
    // The job owns its own copy of the score, so the open document stays in place while the pages
    // are read.
    auto score = std::make_unique<score_core::model::Score>(app.session.document->score);
    EngineJob::Variant job = read_pages_beside(app.resources, std::move(files), std::move(score),
                                               names.page_count.value_or(0), app.session.target_bpm,
                                               view_job_voice(app));
    app.view.startup_open = false;
    const uint64_t job_id = app.session.begin_page_open(std::move(title));
    app.send_job(make_job(std::move(job), job_id));
}

// With a document that has a recorded page count, the pages are read beside its score. Otherwise
// they join the shown page set: a set of three files and two chosen ones are opened as five, the
// old ones first. Without a set the chosen files are opened alone.
void add_pages(App& app, std::vector<Path> chosen) {
    if (app.session.wait) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return;
    }
    if (app.session.document && app.export_names && app.export_names->page_count) {
        read_beside(app, std::move(chosen));
        return;
    }
    std::vector<Path> files =
        app.session.page_set ? app.session.page_set->files : std::vector<Path>{};
    files.insert(files.end(), std::make_move_iterator(chosen.begin()),
                 std::make_move_iterator(chosen.end()));
    open_page_files(app, std::move(files));
}

// Has to pair the purposes with the same kinds of work as `write_job`, since the session waits for
// the kind given here while the thread runs the job built there.
JobKind write_kind(DialogPurpose purpose) {
    switch (purpose) {
    case DialogPurpose::ExportMidi:
        return JobKind::WriteMidi;
    case DialogPurpose::ExportWav:
        return JobKind::WriteAudio;
    default:
        return JobKind::SaveMusicXml;
    }
}

// The export or save job of the open document.
EngineJob::Variant write_job(const App& app, DialogPurpose purpose, Path target, std::string name) {
    const ScoreDocument& document = *app.session.document;
    const PlaybackVoice voice = view_job_voice(app);
    switch (purpose) {
    case DialogPurpose::ExportMidi:
        return EngineJob::ExportMidi{document.timeline, std::move(target), std::move(name), voice};
    case DialogPurpose::ExportWav:
        return EngineJob::ExportWav{document.timeline, std::move(target), std::move(name),
                                    app.session.target_bpm, voice};
    default: {
        std::optional<domain::ScoreSource> source;
        // Either part is enough to send a source along; with neither, the save gets an empty
        // optional.
        if (document.source_text || document.package) {
            source = domain::ScoreSource{document.source_text, document.package};
        }
        return EngineJob::SaveScore{document.score, std::move(target), std::move(name),
                                    std::move(source)};
    }
    }
}

void save_or_export(App& app, DialogPurpose purpose, Path target) {
    if (app.session.wait) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return;
    }
    // Taken now because `target` is moved into the job further down, while both the refusal notice
    // and the job need the name.
    std::string name = domain::page_name_from_path(target);
    const std::vector<Path> shown =
        app.session.page_set ? app.session.page_set->files : std::vector<Path>{};
    if (save_target_names_source(target, export_name_paths(app), shown)) {
        // A refused target also drops an open or close waiting on the unsaved-changes prompt, so
        // it does not go ahead without a save.
        app.pending_request.reset();
        app.session.show_notice(Notice{Notice::SaveFailedNamed{
            domain::SaveFailure::of(domain::SaveFailure::TargetIsSource), std::move(name)}});
        return;
    }
    if (!app.session.document) {
        return;
    }
    EngineJob::Variant job = write_job(app, purpose, std::move(target), std::move(name));
    // No id means the session did not take the job on; the job already built is then dropped
    // unsent.
    const std::optional<uint64_t> job_id = app.session.begin_job(write_kind(purpose));
    if (!job_id) {
        return;
    }
    app.send_job(make_job(std::move(job), *job_id));
    // A MusicXML save takes the waiting open or close along, tied to its job id; MIDI and WAV
    // exports leave it at the prompt. The wait is compared after sending, so the request moves on
    // only if the session still waits for this very job.
    if (purpose == DialogPurpose::SaveMusicXml && app.session.wait == *job_id &&
        app.pending_request) {
        app.after_save = AfterSave{*job_id, std::move(*app.pending_request)};
        // Moving the value out leaves the optional engaged, and an engaged one counts as a waiting
        // prompt, so it has to be cleared.
        app.pending_request.reset();
    }
}

void start_dialog(App& app, DialogPurpose purpose, platform::DialogRequest request,
                  bool allow_several) {
    // The callback holds a copy of the repaint handle instead of a reference to `app`. It asks for
    // a frame, and that frame's poll picks up the result.
    const platform_core::dialog::desktop::StartOutcome started =
        app.dialogs.start(purpose, std::move(request), allow_several,
                          [repaint = app.repaint] { request_ui_repaint(repaint); });
    if (started == platform_core::dialog::desktop::StartOutcome::Failed) {
        app.session.show_notice(Notice{Notice::ChooserFailed{}});
    }
}

} // namespace

// Compares files, not path text, through `is_same_file`. Two empty lists give false.
bool save_target_names_source(const Path& target, std::span<const Path> export_names,
                              std::span<const Path> page_files) {
    const auto same = [&](const Path& source) {
        return platform::paths::is_same_file(target, source);
    };
    return std::ranges::any_of(export_names, same) || std::ranges::any_of(page_files, same);
}

void route_finished_dialog(App& app, DialogPurpose purpose, std::vector<Path> paths) {
    if (paths.empty()) {
        return;
    }
    switch (purpose) {
    case DialogPurpose::OpenScore: {
        // Counted in its own statement: inside the call, the move into the by-value parameter
        // could come first and leave a size of zero.
        const uint64_t count = paths.size();
        app.open_paths(std::move(paths), count);
        return;
    }
    case DialogPurpose::OpenPages:
        // Pages chosen over an open document go straight to `open_page_files`; without one they
        // take the same way as a score.
        if (app.session.document) {
            open_page_files(app, std::move(paths));
        } else {
            const uint64_t count = paths.size();
            app.open_paths(std::move(paths), count);
        }
        return;
    case DialogPurpose::AddPages:
        add_pages(app, std::move(paths));
        return;
    case DialogPurpose::ExportMidi:
    case DialogPurpose::ExportWav:
    case DialogPurpose::SaveMusicXml:
        // A write has one target, so the first path is the one used.
        save_or_export(app, purpose, std::move(paths.front()));
        return;
    }
}

void request_export(App& app, DialogPurpose purpose) {
    if (app.session.wait) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return;
    }
    if (!app.session.document || app.ctx == nullptr) {
        return;
    }
    const ScoreDocument& document = *app.session.document;
    // The first source file guides the dialog's folder; it stays empty when no source paths are
    // recorded.
    std::optional<Path> folder_source;
    if (app.export_names && !app.export_names->paths.empty()) {
        folder_source = app.export_names->paths.front();
    }
    const kestro_core::i18n::Catalog catalog = app_catalog(*app.ctx);
    platform::DialogRequest request;
    switch (purpose) {
    case DialogPurpose::ExportMidi:
        request = platform::export_midi_dialog(catalog, folder_source,
                                               domain::export_file_name_mid(document.file_name));
        break;
    case DialogPurpose::ExportWav:
        request = platform::export_wav_dialog(catalog, folder_source,
                                              domain::export_file_name_wav(document.file_name));
        break;
    default: {
        // Both the source text and the package are needed for the compressed form. With both, the
        // suggested name comes from `export_file_name_mxl`; with the text alone, from
        // `export_file_name_musicxml`. The flag goes to the dialog too, so name and dialog agree.
        const bool compressed = document.source_text && document.package;
        request = platform::save_musicxml_dialog(
            catalog, folder_source,
            compressed ? domain::export_file_name_mxl(document.file_name)
                       : domain::export_file_name_musicxml(document.file_name),
            compressed);
        break;
    }
    }
    start_dialog(app, purpose, std::move(request), false);
}

void start_file_dialog(App& app, DialogPurpose purpose, platform::DialogRequest request) {
    if (app.session.wait) {
        app.session.show_notice(Notice{Notice::Busy{}});
        return;
    }
    start_dialog(app, purpose, std::move(request), true);
}

} // namespace tavrin::app
