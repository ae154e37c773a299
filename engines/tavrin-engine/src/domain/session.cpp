/*
 * Keeps track of the job a session is waiting for and decides what the session shows. Beginning a
 * job stores its id in `wait`; a result brings the id back and is dropped unless it is still the
 * awaited one, so starting a newer job makes late results of an older one void. end_wait clears
 * the wait and the fields tied to it together, which is why methods read what they need from them
 * beforehand. view_state then derives the view from the write activity, the notice, the open state
 * and the page set.
 */
#include "tavrin_engine/domain/session.hpp"

#include "tavrin_engine/domain/edit.hpp"

#include "base_core/arith.hpp"
#include "base_core/overloaded.hpp"

#include <utility>

namespace tavrin_engine::domain {

namespace {

// These numbers make view_state show the notice whatever the open state is. They are compared with
// Notice::number(), so renumbering the notices means changing this list.
bool is_problem_notice(uint8_t number) {
    switch (number) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 17:
        return true;
    default:
        return number >= 28 && number <= 36;
    }
}

} // namespace

// Overwriting `wait` gives up any earlier job. At the top of its range the counter stays put
// instead of wrapping round to ids already used.
uint64_t DocumentSession::next_job_id() {
    const uint64_t id = job_counter;
    job_counter = base_core::saturating_add(job_counter, uint64_t{1});
    wait = id;
    return id;
}

// Opening is allowed while another job is awaited and replaces it. The current document is kept,
// so that a failed opening can return to it.
uint64_t DocumentSession::begin_open(std::string title) {
    notice.reset();
    session_id = base_core::saturating_add(session_id, uint64_t{1});
    const uint64_t id = next_job_id();
    job_kind = JobKind::OpenScore;
    open_state.value = OpenState::Opening{std::move(title)};
    return id;
}

uint64_t DocumentSession::begin_page_open(std::string title) {
    const uint64_t id = begin_open(std::move(title));
    // begin_open has just set the kind to OpenScore, so this has to come after it.
    job_kind = JobKind::OpenPages;
    progress_expected = true;
    progress.reset();
    return id;
}

// Edits and playback need a free session with a document, and a page preview needs only a free
// session. Writes may start at any time and take over the wait. Kinds not listed, such as the two
// openings, are refused.
std::optional<uint64_t> DocumentSession::begin_job(JobKind kind) {
    switch (kind) {
    case JobKind::Edit:
    case JobKind::PreparePlayback:
        if (wait || !document) {
            return std::nullopt;
        }
        break;
    case JobKind::PagePreview:
        if (wait) {
            return std::nullopt;
        }
        break;
    case JobKind::WriteMidi:
    case JobKind::WriteAudio:
    case JobKind::SaveMusicXml:
        // The cast relies on the three write kinds having the same numbers in JobKind and
        // WriteActivity.
        activity = static_cast<WriteActivity>(static_cast<uint8_t>(kind));
        break;
    default:
        return std::nullopt;
    }
    job_kind = kind;
    return next_job_id();
}

void DocumentSession::end_wait(bool any_opening) {
    // An abandoned page opening falls back to the document or to idle; a score opening does so
    // only with `any_opening`, which abort_job passes. This must run before job_kind is reset
    // below.
    if ((any_opening || job_kind == JobKind::OpenPages) &&
        std::holds_alternative<OpenState::Opening>(open_state.value)) {
        if (document) {
            open_state.value = OpenState::Showing{document->file_name};
        } else {
            open_state.value = OpenState::Idle{};
        }
    }
    wait.reset();
    progress_expected = false;
    progress.reset();
    pending_step = HistoryStep::None;
    activity = WriteActivity::None;
    job_kind = JobKind::None;
}

void DocumentSession::cancel_wait(uint64_t job) {
    if (waits_for(job)) {
        end_wait();
    }
}

void DocumentSession::abort_job() {
    end_wait(true);
    notice = Notice{Notice::Interrupted{}};
}

// Only the notice changes. The wait goes on, so the job's result is still accepted when it
// arrives.
void DocumentSession::stop_reading_notice() {
    if (progress_expected && wait) {
        notice = Notice{Notice::Stopping{}};
    }
}

void DocumentSession::record_open_failure(uint64_t job, std::string_view title,
                                          OpenFailure failure) {
    if (!waits_for(job)) {
        return;
    }
    cancel_wait(job);
    // With a document still open, the failure becomes a notice beside it; otherwise it becomes the
    // open state itself.
    if (document) {
        open_state.value = OpenState::Showing{document->file_name};
        notice = Notice{Notice::CouldNotOpen{std::string(title), std::move(failure)}};
    } else {
        open_state.value = OpenState::Failed{std::string(title), std::move(failure)};
    }
}

void DocumentSession::record_open_error(uint64_t job, std::string_view title, std::string reason) {
    record_open_failure(job, title,
                        OpenFailure::with_message(OpenFailure::Other, std::move(reason)));
}

void DocumentSession::install_document(uint64_t job, std::unique_ptr<ScoreDocument> new_document) {
    // A null document is ignored without ending the wait.
    if (!waits_for(job) || !new_document) {
        return;
    }
    end_wait();
    // The checks, file name and findings are all read from `new_document` before it is moved into
    // the session.
    const uint64_t checks = new_document->count_distinct_checks();
    open_state.value = OpenState::Showing{new_document->file_name};
    clock = PlaybackClock{};
    findings = score_core::validate::proofread::find_issues(new_document->score);
    dismissed_findings.clear();
    document = std::move(new_document);
    // Reads through `document`, so it must follow the move above.
    take_tempo_numbers();
    if (checks != 0) {
        notice = Notice{Notice::ChecksFound{checks}};
    }
}

void DocumentSession::apply_read_pages(uint64_t job, std::unique_ptr<ScoreDocument> new_document,
                                       std::unique_ptr<PageSet> pages) {
    // Checked here as well as in install_document, because the page set is replaced before that
    // call.
    if (!waits_for(job) || !new_document) {
        return;
    }
    page_set = std::move(pages);
    // Progress is cleared by hand: calling end_wait here would drop the awaited id, and
    // install_document would then refuse the job.
    progress_expected = false;
    progress.reset();
    install_document(job, std::move(new_document));
}

void DocumentSession::apply_read_pages_beside(uint64_t job,
                                              std::unique_ptr<ScoreDocument> new_document,
                                              std::unique_ptr<PageSet> pages) {
    if (!waits_for(job) || !new_document) {
        return;
    }
    // install_document clears the dismissed findings, so they are set aside here and put back
    // after it. The undo history and focus note also move over to the new document before the old
    // one is released.
    std::set<std::string, std::less<>> kept = std::move(dismissed_findings);
    dismissed_findings.clear();
    if (document) {
        new_document->history = std::move(document->history);
        new_document->focus_note = document->focus_note;
        document.reset();
    }
    page_set = std::move(pages);
    progress_expected = false;
    progress.reset();
    install_document(job, std::move(new_document));
    dismissed_findings = std::move(kept);
}

void DocumentSession::apply_page_set(uint64_t job, std::unique_ptr<PageSet> pages) {
    if (!waits_for(job) || !pages) {
        return;
    }
    end_wait();
    // The counts are taken before `pages` is moved away, since the notices below need them.
    const uint64_t total = pages->files_total;
    const uint64_t page_count = pages->batch.pages.size();
    const uint64_t failed_count = pages->batch.issues.size();
    const bool stopped = pages->batch.was_stopped();
    // With 3 of 5 files opened, 2 are missing. An unknown count, or one above the total, gives 0
    // rather than an unsigned underflow.
    const uint64_t missing =
        pages->files_opened && *pages->files_opened <= total ? total - *pages->files_opened : 0;
    page_set = std::move(pages);
    if (document) {
        open_state.value = OpenState::Showing{document->file_name};
    } else {
        open_state.value = OpenState::Idle{};
    }
    // The most serious outcome wins: files never opened, then a stopped reading, then skipped
    // pages, then plain success.
    if (stopped || missing != 0) {
        notice = missing != 0 ? Notice{Notice::SetStopped{page_count, missing, total}}
                              : Notice{Notice::ReadingStopped{page_count}};
    } else if (failed_count != 0) {
        notice = Notice{Notice::PagesSkipped{failed_count}};
    } else if (document) {
        notice = Notice{Notice::PagesAddedBeside{page_count}};
    } else {
        notice = Notice{Notice::PagesAdded{page_count}};
    }
}

void DocumentSession::finish_save(uint64_t job) {
    if (!waits_for(job)) {
        return;
    }
    // The activity has to be read before end_wait clears it. MIDI and audio writes leave the saved
    // corrections alone.
    if (activity == WriteActivity::WriteMusicXml && document) {
        copy_corrections(document->history.saved, document->history.undo);
    }
    end_wait();
}

void DocumentSession::show_notice(Notice new_notice) {
    notice = std::move(new_notice);
}

void DocumentSession::clear_notice() {
    notice.reset();
}

void DocumentSession::clear_page_set() {
    page_set.reset();
}

void DocumentSession::select_page(uint64_t position) {
    if (page_set && page_set->entry_index(position)) {
        page_set->selected = position;
    }
}

// A running write hides everything else. The views hold pointers into the session, so they must
// not be used after the session has changed.
SessionView DocumentSession::view_state() const {
    if (activity != WriteActivity::None) {
        return {SessionView::Writing{activity}};
    }
    const auto pages_or = [this](SessionView::Variant fallback) -> SessionView {
        if (page_set) {
            return {SessionView::Pages{page_set.get()}};
        }
        return {std::move(fallback)};
    };
    if (!notice) {
        return std::visit(
            base_core::Overloaded{
                [&](const OpenState::Idle&) { return pages_or(SessionView::Empty{}); },
                [](const OpenState::Opening& s) {
                    return SessionView{SessionView::Opening{&s.title}};
                },
                [this](const OpenState::Showing& s) {
                    return document ? SessionView{SessionView::Document{&s.name, document.get()}}
                                    : SessionView{SessionView::Empty{}};
                },
                [](const OpenState::Failed& s) {
                    return SessionView{SessionView::Failed{&s.title, &s.reason}};
                },
            },
            open_state.value);
    }
    // Problem notices are shown before the open state is looked at.
    if (is_problem_notice(notice->number())) {
        return {SessionView::NoticeShown{&*notice, nullptr}};
    }
    // For other notices the open state decides: an opening or a failed opening hides the notice,
    // and when idle a page set takes its place.
    return std::visit(
        base_core::Overloaded{
            [&](const OpenState::Idle&) {
                return pages_or(SessionView::NoticeShown{&*notice, nullptr});
            },
            [](const OpenState::Opening& s) { return SessionView{SessionView::Opening{&s.title}}; },
            [this](const OpenState::Showing&) {
                return SessionView{SessionView::NoticeShown{&*notice, this}};
            },
            [](const OpenState::Failed& s) {
                return SessionView{SessionView::Failed{&s.title, &s.reason}};
            },
        },
        open_state.value);
}

} // namespace tavrin_engine::domain
