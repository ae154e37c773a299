/*
 * Builds jobs for the work thread and offers them to its channel. A job is first begun on the
 * session, which gives the id and marks the session as waiting, then wrapped by make_job and sent.
 * A refused offer is answered at once: as a failed open when open_job names the job, otherwise by
 * cancelling the wait, so the session doesn't stay busy for an answer that can't come.
 */
#include "app/jobs.hpp"

#include <utility>

namespace tavrin::app {

using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::Notice;

PlaybackVoice job_voice(uint64_t view_voice) {
    return tavrin_engine::domain::playback_voice_or_piano(view_voice);
}

EngineJob make_job(EngineJob::Variant value, uint64_t job_id) {
    EngineJob job{std::move(value)};
    job.stop = page_core::StopFlag::make();
    job.job_id = job_id;
    job.session_id = 0;
    return job;
}

EngineJob::ReadPages read_pages(const platform::ResourceFolders& resources,
                                std::vector<std::filesystem::path> paths, PlaybackVoice voice) {
    return {std::move(paths), resources.models_dir, resources.runtime, voice};
}

EngineJob::ReadPagesBeside read_pages_beside(const platform::ResourceFolders& resources,
                                             std::vector<std::filesystem::path> paths,
                                             std::unique_ptr<score_core::model::Score> score,
                                             uint64_t first_page,
                                             std::optional<uint32_t> keep_tempo,
                                             PlaybackVoice voice) {
    // The values follow the order ReadPagesBeside takes them in, where keep_tempo comes before the
    // score, unlike in the parameter list.
    return {std::move(paths),
            resources.models_dir,
            resources.runtime,
            keep_tempo,
            std::move(score),
            first_page,
            voice};
}

void send_job(JobDesk desk, EngineJob job) {
    // Read before the job is moved away, because the failure path still needs the id.
    const uint64_t job_id = job.job_id;
    job.session_id = desk.session.session_id;
    const JobSendResult result = desk.workers.try_send_job(std::move(job));
    if (result == JobSendResult::Sent) {
        return;
    }
    const bool full = result == JobSendResult::Full;
    if (desk.open_job == job_id) {
        fail_open(desk, job_id,
                  OpenFailure::of(full ? OpenFailure::Busy : OpenFailure::CouldNotStart));
        return;
    }
    desk.session.cancel_wait(job_id);
    desk.session.show_notice(full ? Notice{Notice::Busy{}} : Notice{Notice::StartFailed{}});
}

void fail_open(JobDesk desk, uint64_t job_id, OpenFailure reason) {
    // Cleared first, so nothing arriving later under this id is taken for the awaited open.
    desk.open_job.reset();
    const std::string title = desk.current_source ? desk.current_source->title() : std::string();
    desk.session.record_open_failure(job_id, title, std::move(reason));
}

void submit_edit(JobDesk desk, EditCommand command, PlaybackVoice voice, uint32_t target_bpm) {
    // Tested before the score is copied, so a dropped edit costs nothing.
    if (desk.session.wait || !desk.session.document) {
        return; // dropped without a notice
    }
    // The job gets its own copies, so the session's document stays whole while the edit runs and
    // if it fails.
    score_core::model::Score score = desk.session.document->score;
    std::string name = desk.session.document->file_name;
    const std::optional<uint64_t> job_id = desk.session.begin_job(JobKind::Edit);
    if (!job_id) {
        return;
    }
    send_job(desk, make_job(EngineJob::Edit{std::move(command), std::move(score), std::move(name),
                                            target_bpm, voice},
                            *job_id));
}

void request_page_preview(JobDesk desk, PagePreviewRequest request, uint64_t shown_page) {
    const std::optional<uint64_t> job_id = desk.session.begin_job(JobKind::PagePreview);
    if (!job_id) {
        return; // busy: dropped without a notice
    }
    EngineJob job = make_job(
        EngineJob::LoadPagePreview{std::move(request.path), shown_page, request.page_number},
        *job_id);
    // This bypasses send_job, which would show a notice on failure, so the session id has to be
    // stamped here.
    job.session_id = desk.session.session_id;
    if (desk.workers.try_send_job(std::move(job)) != JobSendResult::Sent) {
        desk.session.cancel_wait(*job_id);
    }
}

} // namespace tavrin::app
