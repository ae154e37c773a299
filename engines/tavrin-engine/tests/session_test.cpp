/*
 * Checks the rules of DocumentSession on its own, with hand-built documents and page sets in place
 * of real engine jobs. A begin call returns an id that the session keeps in wait; a result or
 * cancel counts only if it carries that id, and accepting it ends the wait. The tests follow this
 * cycle through opening, page reading, refused jobs, failures and page selection, and watch which
 * notice and which view come out. One test mixes the same calls at random and checks the
 * invariants after each step.
 */
#include "tavrin_engine/domain/edit.hpp"
#include "tavrin_engine/domain/session.hpp"

#include "engine_test_scores.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace session_test {

namespace {

using namespace tavrin_engine::domain;
using namespace engine_test;
namespace model = score_core::model;

// A failed build is recorded as a test failure but still yields an empty document, never null, so
// callers can dereference the result.
std::unique_ptr<ScoreDocument> make_document(std::optional<float> tempo = std::nullopt,
                                             std::string name = "song.musicxml") {
    auto built = ScoreDocument::build(small_score(tempo), std::move(name), std::nullopt,
                                      PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built);
    return std::make_unique<ScoreDocument>(built ? std::move(*built) : ScoreDocument{});
}

// A session showing a freshly installed document.
DocumentSession session_with(std::unique_ptr<ScoreDocument> document) {
    DocumentSession session;
    // Begins the open in a statement of its own, since file_name has to be read before the
    // document is moved away.
    const uint64_t job = session.begin_open(document->file_name);
    session.install_document(job, std::move(document));
    return session;
}

// Issues are placed after the pages: with pages = 2 and failed = 1 the only issue sits at position
// 2 + 0 = 2. An empty opened means that no count of opened files is known.
std::unique_ptr<PageSet> page_set(uint64_t pages, uint64_t failed, std::optional<uint64_t> opened,
                                  uint64_t total) {
    auto set = std::make_unique<PageSet>();
    set->title = "scan";
    set->batch.pages.resize(pages);
    for (uint64_t i = 0; i < failed; ++i) {
        set->batch.issues.push_back({pages + i, page_core::PageIssue::Unreadable{"bad"}});
    }
    set->files_opened = opened;
    set->files_total = total;
    return set;
}

// Gives 255 when there is no notice, so that a missing notice shows up as a wrong number instead
// of a read from an empty optional.
uint8_t notice_number(const DocumentSession& session) {
    return session.notice ? session.notice->number() : 255;
}

TEST(DocumentSession, DropsOutcomesOfJobsItNoLongerAwaits) {
    DocumentSession session;
    const uint64_t first = session.begin_open("a.musicxml");
    const uint64_t session_after_first = session.session_id;
    // A second open does not wait for the first: it takes over the wait and raises the session id
    // by one, which makes the first id stale.
    const uint64_t second = session.begin_open("b.musicxml");
    EXPECT_NE(first, second);
    EXPECT_EQ(session.session_id, session_after_first + 1);
    session.install_document(first, make_document());
    EXPECT_FALSE(session.document);
    EXPECT_EQ(session.wait, second);
    EXPECT_EQ(session.open_state, OpenState{OpenState::Opening{"b.musicxml"}});

    // Cancelling an id that is not the awaited one has no effect.
    session.cancel_wait(second + 1);
    EXPECT_EQ(session.wait, second);

    // The session id stops at its maximum. Wrapping round to 0 would hand out ids that earlier
    // sessions have already used.
    session.session_id = std::numeric_limits<uint64_t>::max();
    session.begin_open("c.musicxml");
    EXPECT_EQ(session.session_id, std::numeric_limits<uint64_t>::max());

    // Kept before the abort clears the wait, so the late result can be delivered below. It must be
    // dropped, and the notice about the abort must survive it.
    const uint64_t abandoned = *session.wait;
    session.abort_job();
    EXPECT_FALSE(session.wait);
    EXPECT_EQ(session.job_kind, JobKind::None);
    EXPECT_EQ(session.open_state.value, OpenState{}.value);
    ASSERT_EQ(notice_number(session), 36);
    EXPECT_EQ(session.notice->text(),
              "That did not finish. Nothing you already opened was lost \u2014 try it again.");
    session.install_document(abandoned, make_document());
    EXPECT_FALSE(session.document);
    EXPECT_EQ(notice_number(session), 36);
}

TEST(DocumentSession, StoppingNoticeOnlyWhileAPageJobIsAwaited) {
    DocumentSession session;
    // With nothing awaited, or with an ordinary score open awaited, the call does nothing; only
    // the page job started below lets it set a notice.
    session.stop_reading_notice();
    EXPECT_FALSE(session.notice);
    session.begin_open("a.musicxml");
    session.stop_reading_notice();
    EXPECT_FALSE(session.notice);
    const uint64_t pages = session.begin_page_open("scan.pdf");
    EXPECT_EQ(session.job_kind, JobKind::OpenPages);
    EXPECT_TRUE(session.progress_expected);
    session.stop_reading_notice();
    EXPECT_EQ(notice_number(session), 22);
    // Ending a page job without a result leaves nothing half open.
    session.cancel_wait(pages);
    EXPECT_EQ(session.open_state.value, OpenState{}.value);
    EXPECT_FALSE(session.progress_expected);
}

TEST(DocumentSession, JobsStartOnlyWhenTheyMay) {
    DocumentSession session;
    EXPECT_FALSE(session.begin_job(JobKind::Edit)); // no document
    EXPECT_FALSE(session.begin_job(JobKind::PreparePlayback));
    EXPECT_FALSE(session.begin_job(JobKind::OpenScore));
    // Of the kinds tried here without a document, the preview is the one that may start. It still
    // takes the single wait, so a second preview is refused.
    const auto preview = session.begin_job(JobKind::PagePreview);
    ASSERT_TRUE(preview);
    EXPECT_FALSE(session.begin_job(JobKind::PagePreview)); // busy
    session.cancel_wait(*preview);

    session = session_with(make_document());
    const auto edit = session.begin_job(JobKind::Edit);
    ASSERT_TRUE(edit);
    EXPECT_FALSE(session.begin_job(JobKind::Edit));
    EXPECT_FALSE(session.begin_job(JobKind::PreparePlayback)); // busy
    // Only one job can be awaited at a time, so each wait has to be cancelled before the next kind
    // is tried.
    session.cancel_wait(*edit);
    const auto render = session.begin_job(JobKind::PreparePlayback);
    ASSERT_TRUE(render);
    EXPECT_EQ(session.job_kind, JobKind::PreparePlayback);
    session.cancel_wait(*render);
    const auto write = session.begin_job(JobKind::WriteMidi);
    ASSERT_TRUE(write);
    EXPECT_EQ(session.activity, WriteActivity::WriteMidi);
    // A notice that arrives during a write is stored but does not hide the Writing view.
    session.show_notice(Notice{Notice::Corrected{}});
    EXPECT_TRUE(std::holds_alternative<SessionView::Writing>(session.view_state().value));
    EXPECT_EQ(std::get<SessionView::Writing>(session.view_state().value).activity,
              WriteActivity::WriteMidi);
}

// Random starts, outcomes (current and stale), cancels and aborts keep the session's rules.
TEST(DocumentSession, RandomSequencesKeepTheInvariants) {
    // The seed is fixed and the standard defines this generator's sequence, so a failing run can
    // be repeated exactly.
    std::mt19937_64 random(20261213);
    for (int run = 0; run < 40; ++run) {
        DocumentSession session;
        std::vector<uint64_t> sent;
        for (int step = 0; step < 60; ++step) {
            // Half of the targets are the awaited id and half are drawn from all ids sent so far,
            // which may by chance include the awaited one. With no wait both are the drawn id, and
            // before the first job it is 0.
            const uint64_t stale = sent.empty() ? 0 : sent[random() % sent.size()];
            const uint64_t current = session.wait.value_or(stale);
            const uint64_t target = random() % 2 == 0 ? current : stale;
            // The result is drawn without regard to the kind of job awaited, so the session also
            // gets, for example, a document while it waits for a save. Values 0 to 11 have their
            // own case and 12 falls to the default.
            switch (random() % 13) {
            case 0:
                sent.push_back(session.begin_open("a"));
                break;
            case 1:
                sent.push_back(session.begin_page_open("p"));
                break;
            case 2:
                // The session may refuse the kind, and then there is no id to remember.
                if (auto id = session.begin_job(static_cast<JobKind>(random() % 8))) {
                    sent.push_back(*id);
                }
                break;
            case 3:
                session.install_document(target, make_document());
                break;
            case 4:
                session.apply_page_set(target, page_set(2, random() % 2, 2, 3));
                break;
            case 5:
                session.cancel_wait(target);
                break;
            case 6:
                session.abort_job();
                break;
            case 7:
                session.record_open_error(target, "t", "broken");
                break;
            case 8:
                // The field is written directly here, so the guard keeps the test itself from
                // breaking the progress rule checked below.
                if (session.progress_expected) {
                    session.progress = ReadProgress::of(3, 1, 2);
                }
                break;
            case 9:
                session.finish_save(target);
                break;
            case 10:
                session.apply_read_pages(target, make_document(), page_set(1, 0, 1, 1));
                break;
            case 11:
                // The answer of a playback preparation (job kind 6), which ends only the wait.
                session.begin_playback(target, 150, PlaybackVoice::Guitar, 0);
                break;
            default:
                session.apply_read_pages_beside(target, make_document(), page_set(1, 0, 1, 1));
            }
            // A wait and a job kind exist only together. The other rules run one way: Showing
            // needs a document, Failed excludes one, and progress needs a job that expects it. A
            // document may well be present while the state is Opening.
            ASSERT_EQ(session.wait.has_value(), session.job_kind != JobKind::None);
            if (std::holds_alternative<OpenState::Showing>(session.open_state.value)) {
                ASSERT_TRUE(session.document);
            }
            if (std::holds_alternative<OpenState::Failed>(session.open_state.value)) {
                ASSERT_FALSE(session.document);
            }
            if (session.progress) {
                ASSERT_TRUE(session.progress_expected);
            }
        }
    }
}

TEST(DocumentSession, PageSetsChooseTheirNotice) {
    struct Case {
        uint64_t pages, failed;
        std::optional<uint64_t> opened;
        uint64_t total;
        bool with_document;
        Notice expected;
    };
    // In the first case 2 of 3 files were opened, so 3 - 2 = 1 is missing and the notice is
    // SetStopped{2, 1, 3}. In the last, 4 were opened of 3; plain unsigned subtraction would wrap
    // to a huge count there, so the notice must be the ordinary one.
    const Case cases[] = {
        {2, 0, 2, 3, false, {Notice::SetStopped{2, 1, 3}}},
        {2, 0, 3, 3, false, {Notice::PagesAdded{2}}},
        {2, 0, 3, 3, true, {Notice::PagesAddedBeside{2}}},
        {2, 1, std::nullopt, 0, false, {Notice::PagesSkipped{1}}},
        {1, 0, 4, 3, false, {Notice::PagesAdded{1}}}, // more opened than asked: none missing
    };
    for (const Case& c : cases) {
        DocumentSession session =
            c.with_document ? session_with(make_document()) : DocumentSession{};
        const uint64_t job = session.begin_page_open("scan");
        session.apply_page_set(job, page_set(c.pages, c.failed, c.opened, c.total));
        EXPECT_EQ(session.notice, c.expected) << c.pages << " " << c.failed;
        ASSERT_TRUE(session.page_set);
        EXPECT_EQ(session.open_state.value.index(), c.with_document ? 2u : 0u);
        EXPECT_FALSE(session.wait);
    }
    DocumentSession stopped;
    auto set = page_set(1, 0, std::nullopt, 0);
    set->batch.issues.push_back({1, page_core::PageIssue::Stopped{}});
    // A Stopped issue is reported as a stopped reading, not as a skipped page. With no document
    // shown, the view is Pages even though a notice is set.
    stopped.apply_page_set(stopped.begin_page_open("scan"), std::move(set));
    EXPECT_EQ(stopped.notice, Notice{Notice::ReadingStopped{1}});
    EXPECT_TRUE(std::holds_alternative<SessionView::Pages>(stopped.view_state().value));
}

TEST(DocumentSession, InstallingCountsChecksAndKeepsOtherwiseTheNotice) {
    DocumentSession session;
    const uint64_t job = session.begin_open("a"); // drops any notice
    EXPECT_FALSE(session.notice);
    // Has to come after begin_open, which clears the notice.
    session.show_notice(Notice{Notice::Corrected{}});
    session.install_document(job, make_document());
    EXPECT_EQ(notice_number(session), 15); // no checks: the old notice stays
    EXPECT_TRUE(std::holds_alternative<SessionView::NoticeShown>(session.view_state().value));
    // The view points back at the session instead of holding a copy, so it must not outlive the
    // session.
    EXPECT_EQ(std::get<SessionView::NoticeShown>(session.view_state().value).session, &session);

    auto checked = make_document();
    for (int i = 0; i < 3; ++i) {
        checked->checks.push_back(model::ScoreNotice::free_text(1, 3, "odd " + std::to_string(i)));
    }
    // Three checks on the document produce a notice that counts them, where an install without
    // checks sets none.
    session.install_document(session.begin_open("b"), std::move(checked));
    ASSERT_EQ(notice_number(session), 11);
    EXPECT_EQ(session.notice->text(), "3 places may need a look.");
    // A notice takes precedence over the plain document view, so it is cleared first. The name
    // seen then is the document's own, not the "b" given to begin_open.
    session.clear_notice();
    const SessionView view = session.view_state();
    ASSERT_TRUE(std::holds_alternative<SessionView::Document>(view.value));
    EXPECT_EQ(*std::get<SessionView::Document>(view.value).name, "song.musicxml");
}

TEST(DocumentSession, OpenFailuresDependOnWhetherADocumentIsShown) {
    DocumentSession session;
    // With no document to fall back on, the failure becomes the open state itself, and a bare
    // message is filed under Other.
    session.record_open_error(session.begin_open("a.musicxml"), "a.musicxml", "broken");
    const auto* failed = std::get_if<OpenState::Failed>(&session.open_state.value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, OpenFailure::with_message(OpenFailure::Other, "broken"));
    EXPECT_TRUE(std::holds_alternative<SessionView::Failed>(session.view_state().value));

    session = session_with(make_document());
    // With a document shown, the failure is only a notice: the state returns to Showing under the
    // old document's name, not the name of the file that failed.
    session.record_open_failure(session.begin_open("b.musicxml"), "b.musicxml",
                                OpenFailure::of(OpenFailure::NotMusicXml));
    EXPECT_EQ(session.open_state.value, OpenState{OpenState::Showing{"song.musicxml"}}.value);
    ASSERT_EQ(notice_number(session), 3);
    EXPECT_TRUE(std::holds_alternative<SessionView::NoticeShown>(session.view_state().value));
}

TEST(DocumentSession, SelectsOnlyReadPages) {
    DocumentSession session;
    session.select_page(0); // no set: nothing happens
    const uint64_t job = session.begin_page_open("scan");
    // The entries are set to positions 1 and 3, and page_set has put its issue at 2.
    auto set = page_set(2, 1, std::nullopt, 0);
    set->entries.resize(2);
    set->entries[0].position = 1;
    set->entries[1].position = 3; // position 1 holds an issue
    session.apply_page_set(job, std::move(set));
    session.select_page(2);
    EXPECT_EQ(session.page_set->selected, 2u);
    // A refused position leaves the earlier selection as it was. The largest value is included
    // because adding one to it would wrap to 0.
    for (uint64_t position : {uint64_t{1}, uint64_t{5}, std::numeric_limits<uint64_t>::max()}) {
        session.select_page(position);
        EXPECT_EQ(session.page_set->selected, 2u) << position;
    }
}

} // namespace

} // namespace session_test
