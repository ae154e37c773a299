#pragma once

#include "app/jobs.hpp"
#include "app/open_source.hpp"

#include "tavrin_engine/domain/jobs.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

// Opening things and showing pages: the unsaved-changes gate before an open or a close, the
// open jobs and page-file jobs, the answer of a page read, and the shown page as a texture.
// UI thread only.
namespace tavrin::app {

class App;
using tavrin_engine::domain::PageSet;
using tavrin_engine::domain::PlaybackVoice;
using tavrin_engine::domain::ReadResult;
using tavrin_engine::domain::ScoreDocument;

// Where a document was read from, kept for the export dialogs' starting folder, for the
// save-target guard and for reading more pages beside it: the opened score file, or the page
// files a score was read from with the number of pages they gave.
struct ExportNames {
    std::vector<std::filesystem::path> paths;
    std::optional<uint64_t> page_count; // present only for page files
    bool operator==(const ExportNames&) const = default;
};

// The request to carry out when the MusicXML save with `job_id` succeeds (no source: close
// the window).
struct AfterSave {
    uint64_t job_id = 0;
    std::optional<OpenSource> request;
    bool operator==(const AfterSave&) const = default;
};

// The voice a job plays with: the view's voice when it is one of the six, else the piano.
PlaybackVoice view_job_voice(const App& app);

// A job whose result a close now would lose: a file being written or an edit running.
bool busy_with_unfinished_write(const DocumentSession& session);
// The gate: an open or close (no source) runs now, waits on the unsaved-changes prompt, or is
// refused (a request already waits, or the session is busy: notice 33). True when taken.
bool request_open_source(App& app, std::optional<OpenSource> source);
// Starts the open job of a source, or with none confirms the close and closes the window.
void open_source(App& app, std::optional<OpenSource> source);
// Dropped, given or chosen files: all page files open as pages, else the first file as a score
// (notice 21 counts the rest).
void open_dropped_paths(App& app, std::vector<std::filesystem::path> paths, uint64_t count);
// Page files opened beside the open score, or read into a new one without a document.
void open_page_files(App& app, std::vector<std::filesystem::path> paths);
// The answer of a page read (into a new score, or `beside` the open one), when current.
void apply_page_reading_result(App& app, uint64_t job_id, std::unique_ptr<PageSet> pages,
                               ReadResult result, bool beside);

// Puts the page set away with its texture.
void clear_pages(App& app);
// The view of a newly installed document.
void reset_view_state(App& app, const ScoreDocument& document, bool pages_shown);
// Shows the page set's selected page; the preview to request for it, if the set has one.
std::optional<PagePreviewRequest> load_page_texture(App& app, const PageSet& pages);
// Shows another page of the set and asks for its preview.
void select_reference_page(App& app, uint64_t position);
// Replaces the shown page's texture with the page view's image (none without one, or when
// the window refuses the image).
void upload_page_view(App& app);
// Whether the shown page's picture had its empty margins cut away: the flag kept with the
// page view's image (a page of the set is trimmed, a rendered preview is not); false while no
// page is shown.
bool shown_page_trimmed(const App& app);

} // namespace tavrin::app
