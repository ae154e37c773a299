#pragma once

#include "app/open_source.hpp"
#include "app/workers.hpp"
#include "platform/paths.hpp"

#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

// Starting jobs on the work thread and the busy protocol: at most one job is awaited; a full
// job channel or a missing worker becomes a notice, or the awaited open's failure.
namespace tavrin::app {

using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::EditCommand;
using tavrin_engine::domain::OpenFailure;
using tavrin_engine::domain::PlaybackVoice;

// The parts of the App that starting a job reads and changes.
struct JobDesk {
    DocumentSession& session;
    WorkerChannels& workers;
    std::optional<uint64_t>& open_job;               // the open awaited as such, if any
    const std::optional<OpenSource>& current_source; // the source of the current or last open
};

// A page to render for display: the file that holds it and its page number in that file.
struct PagePreviewRequest {
    std::filesystem::path path;
    uint64_t page_number = 0;
    bool operator==(const PagePreviewRequest&) const = default;
};

// The voice a job plays with: the view's voice when it is one of the six, else the piano.
PlaybackVoice job_voice(uint64_t view_voice);

// A job with a fresh stop flag, the job id and session id 0 (stamped when it is sent).
EngineJob make_job(EngineJob::Variant value, uint64_t job_id);

// The read of page files into a new score, and beside the open one.
EngineJob::ReadPages read_pages(const platform::ResourceFolders& resources,
                                std::vector<std::filesystem::path> paths, PlaybackVoice voice);
EngineJob::ReadPagesBeside read_pages_beside(const platform::ResourceFolders& resources,
                                             std::vector<std::filesystem::path> paths,
                                             std::unique_ptr<score_core::model::Score> score,
                                             uint64_t first_page,
                                             std::optional<uint32_t> keep_tempo,
                                             PlaybackVoice voice);

// Stamps the current session id and offers the job. Full gives notice 33 (reason busy for
// the awaited open), Gone notice 34 (reason could not start); the awaited open's failure is
// shown through `fail_open` instead of the notice.
void send_job(JobDesk desk, EngineJob job);

// The awaited open could not be sent: it fails with `reason` under the source's title.
void fail_open(JobDesk desk, uint64_t job_id, OpenFailure reason);

// An edit job when the session is idle with a document open; otherwise the edit is dropped.
void submit_edit(JobDesk desk, EditCommand command, PlaybackVoice voice, uint32_t target_bpm);

// A page-preview job when the session is idle, for the shown page; a preview that cannot be
// sent ends the wait without a notice.
void request_page_preview(JobDesk desk, PagePreviewRequest request, uint64_t shown_page);

} // namespace tavrin::app
