#pragma once

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/history.hpp"
#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_clock.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include "score_core/model/correction.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The document session on the UI thread: what is open, the one job it awaits, the status
// notice, the undo history, the proofreading findings and the playback clock. Outcomes of
// jobs are applied here, or dropped when they answer a job the session no longer awaits.
namespace tavrin_engine::domain {

// Which file the running job writes.
enum class WriteActivity : uint8_t { WriteMidi = 0, WriteAudio = 1, WriteMusicXml = 2, None = 3 };

// What the awaited job is. 6 is not used.
enum class JobKind : uint8_t {
    WriteMidi = 0,
    WriteAudio = 1,
    SaveMusicXml = 2,
    PagePreview = 3,
    OpenScore = 4,
    OpenPages = 5,
    // Rendering the score's playback audio (the playback-render job). The application has no
    // command that sends it; the session and the outcome's application take it all the same.
    PreparePlayback = 6,
    Edit = 7,
    None = 8,
};

// How the last open went.
struct OpenState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Opening {
        std::string title;
        bool operator==(const Opening&) const = default;
    };
    struct Showing {
        std::string name;
        bool operator==(const Showing&) const = default;
    };
    struct Failed {
        std::string title;
        OpenFailure reason;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Opening, Showing, Failed> value;
    bool operator==(const OpenState&) const = default;
};

class DocumentSession;

// What the workspace and the status line draw. Refers into the session; valid until the
// session changes.
struct SessionView {
    struct Empty {};
    struct Writing {
        WriteActivity activity = WriteActivity::None;
    };
    struct NoticeShown {
        const Notice* notice = nullptr;
        const DocumentSession* session = nullptr; // set while a document stays visible
    };
    struct Pages {
        const PageSet* pages = nullptr;
    };
    struct Opening {
        const std::string* title = nullptr;
    };
    struct Failed {
        const std::string* title = nullptr;
        const OpenFailure* failure = nullptr;
    };
    struct Document {
        const std::string* name = nullptr;
        const ScoreDocument* document = nullptr;
    };
    using Variant = std::variant<Empty, Writing, NoticeShown, Pages, Opening, Failed, Document>;
    Variant value;
};

class DocumentSession {
public:
    std::optional<uint64_t> wait;
    std::unique_ptr<ScoreDocument> document;
    std::unique_ptr<PageSet> page_set;
    std::optional<ReadProgress> progress;
    std::vector<Finding> findings;
    OpenState open_state;
    std::optional<Notice> notice;
    PlaybackClock clock;
    uint64_t job_counter = 0;
    uint64_t session_id = 0;
    std::set<std::string, std::less<>> dismissed_findings;
    uint32_t target_bpm = 120;
    uint32_t speed_percent = 100;
    bool progress_expected = false;
    HistoryStep pending_step = HistoryStep::None;
    WriteActivity activity = WriteActivity::None;
    PlaybackVoice voice = PlaybackVoice::Plucked;
    JobKind job_kind = JobKind::None;
    // The last playback preparation failed; cleared when the voice changes.
    bool preparation_failed = false;

    // Starting jobs. Opens advance the session id and may start while another job runs.
    uint64_t begin_open(std::string title);
    uint64_t begin_page_open(std::string title);
    // Any other job: an edit or a playback preparation only while idle with a document, a
    // page preview only while idle, a file write always (it also sets the activity). Opens are
    // refused here. The job id, or nothing when the job may not start.
    std::optional<uint64_t> begin_job(JobKind kind);

    // Ending a wait without a result.
    void cancel_wait(uint64_t job);
    void abort_job();
    void stop_reading_notice();

    // Recording why an open failed.
    void record_open_error(uint64_t job, std::string_view title, std::string reason);
    void record_open_failure(uint64_t job, std::string_view title, OpenFailure failure);

    // Applying results; each drops what it is given unless the session waits for `job`.
    void install_document(uint64_t job, std::unique_ptr<ScoreDocument> new_document);
    void apply_read_pages(uint64_t job, std::unique_ptr<ScoreDocument> new_document,
                          std::unique_ptr<PageSet> pages);
    void apply_read_pages_beside(uint64_t job, std::unique_ptr<ScoreDocument> new_document,
                                 std::unique_ptr<PageSet> pages);
    void apply_page_set(uint64_t job, std::unique_ptr<PageSet> pages);
    void finish_save(uint64_t job);

    void show_notice(Notice new_notice);
    void clear_notice();
    void clear_page_set();
    // Selects the position when it holds a read page of the page set.
    void select_page(uint64_t position);

    SessionView view_state() const;

    // History and findings.
    bool has_unsaved_changes() const;
    std::optional<score_core::model::Correction> take_undo_step();
    std::optional<score_core::model::Correction> take_redo_step();
    bool apply_edit_result(uint64_t job, score_core::model::Correction correction,
                           std::unique_ptr<ScoreDocument> new_document, bool replayed);
    std::string finding_key(const Finding& finding) const;
    bool is_finding_dismissed(const Finding& finding) const;
    uint64_t open_finding_count() const;
    uint64_t dismissed_finding_count() const;
    void dismiss_finding_key(std::string key);
    void restore_finding_key(std::string_view key);
    void dismiss_all_findings();

    // Playback clock and tempo.
    std::optional<uint32_t> start_bpm() const;
    void set_target_bpm(uint32_t bpm);
    std::optional<uint32_t> bpm_for_target(uint32_t bpm) const;
    std::optional<uint64_t> cursor_position() const;
    std::optional<std::string> playing_bar_number() const;
    std::optional<uint64_t> playing_bar() const;
    bool has_tempo_at_cursor() const;
    std::optional<std::string> tempo_caption(std::string_view voice_label) const;
    PlaybackClock playback_clock() const;
    void begin_playback(uint64_t job, uint32_t new_speed_percent, PlaybackVoice new_voice,
                        uint64_t start);

private:
    bool waits_for(uint64_t job) const { return wait == job; }
    uint64_t next_job_id();
    void end_wait(bool any_opening = false);
    void take_tempo_numbers();
};

} // namespace tavrin_engine::domain
