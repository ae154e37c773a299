#pragma once

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/edit.hpp"
#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include "page_core/normalize/page_records.hpp"
#include "score_audio_core/plan/offline.hpp"
#include "score_core/model/score.hpp"
#include "score_core/timeline/timeline.hpp"
#include "synth_core/engine/playback/note_sequence.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The document engine's jobs: everything that reads or writes files, reads pages, renders
// audio or edits the score runs as one job on the work thread and returns one outcome.
namespace tavrin_engine::domain {

class SheetReader;

// Where a page job reports its progress. Called on the work thread; never blocks.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void report(const ReadProgress& progress) = 0;
};

// The sink of jobs that report nothing.
class SilentProgress final : public ProgressSink {
public:
    void report(const ReadProgress&) override {}
};

struct EngineJob {
    using Path = std::filesystem::path;
    using Timeline = score_core::timeline::Timeline;

    struct OpenSample {
        std::optional<uint32_t> keep_tempo;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    struct OpenPageFiles {
        std::vector<Path> paths;
    };
    struct ReadPages {
        std::vector<Path> paths;
        Path models_dir;
        Path runtime_library;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    struct ReadPagesBeside {
        std::vector<Path> paths; // every page file of the open set, the earlier ones first
        Path models_dir;
        Path runtime_library;
        std::optional<uint32_t> keep_tempo;
        std::unique_ptr<score_core::model::Score> score;
        uint64_t first_page = 0;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    struct LoadPagePreview {
        Path path;
        uint64_t page_slot = 0;  // returned unchanged
        uint64_t page_index = 0; // page of the file, 0-based
    };
    struct OpenScoreFile {
        Path path;
        std::optional<uint32_t> keep_tempo;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    struct RenderPlaybackAudio {
        Timeline timeline;
        uint64_t start = 0;
        uint32_t speed_percent = 100;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    // Planning live playback of the score from its start (the studio pass), off the window's
    // thread: the first `max_lanes` lanes are kept, the rest are dropped on the work thread.
    struct PlanPlayback {
        std::shared_ptr<const Timeline> timeline; // never empty
        float speed = 1.0f;
        uint32_t sample_rate = 48000;
        PlaybackVoice voice = PlaybackVoice::Piano;
        uint64_t max_lanes = 0;
    };
    struct ExportMidi {
        Timeline timeline;
        Path path;
        std::string display_name;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    struct ExportWav {
        Timeline timeline;
        Path path;
        std::string display_name;
        std::optional<uint32_t> keep_tempo;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    struct SaveScore {
        score_core::model::Score score;
        Path path;
        std::string display_name;
        std::optional<ScoreSource> source;
    };
    struct Edit {
        EditCommand command;
        score_core::model::Score score;
        std::string file_name;
        std::optional<uint32_t> keep_tempo;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };

    using Variant = std::variant<OpenSample, OpenPageFiles, ReadPages, ReadPagesBeside,
                                 LoadPagePreview, OpenScoreFile, RenderPlaybackAudio, ExportMidi,
                                 ExportWav, SaveScore, Edit, PlanPlayback>;

    Variant value;
    page_core::StopFlag stop = page_core::StopFlag::make();
    uint64_t job_id = 0;
    uint64_t session_id = 0;
};

// A read document, or why reading gave none.
using ReadResult = std::expected<std::unique_ptr<ScoreDocument>, ReadFailure>;

struct EngineJobOutcome {
    struct DocumentOpened {
        std::unique_ptr<ScoreDocument> document;
    };
    struct OpenFailed {
        OpenFailure failure;
    };
    struct PagesRead {
        ReadResult result;
        std::unique_ptr<PageSet> pages;
    };
    struct PageFilesFailed {
        std::string file_name;
        PageFileFailure failure;
        uint8_t context = 0; // 0 reading a new score, 1 reading beside it, 2 opening pages
    };
    struct PagesReadBeside {
        ReadResult result;
        std::unique_ptr<PageSet> pages;
    };
    struct PagesOpened {
        std::unique_ptr<PageSet> pages;
    };
    struct PagePreview {
        std::optional<DisplayImage> image;
        uint64_t page_slot = 0;
    };
    struct EditApplied {
        score_core::model::Correction correction;
        std::unique_ptr<ScoreDocument> document;
        bool replayed = false;
    };
    struct EditFailed {
        Notice notice;
    };
    struct PlaybackAudioReady {
        score_audio_core::plan::RenderedAudio audio;
        uint64_t start = 0;
        uint32_t speed_percent = 100;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    // A live playback plan: the lanes kept and the length of the score in seconds.
    struct PlaybackPlanned {
        std::vector<synth_core::playback::NormalizedNotes> studio;
        double seconds = 0.0;
    };
    struct ExportFailed {
        SaveFailure failure;
        std::string display_name;
        uint8_t kind = 0; // 0 MIDI export, 1 WAV export, 2 save
    };
    struct Exported {
        std::string display_name;
        std::vector<score_core::model::ScoreNotice> notices;
    };
    struct Failed {
        std::string text;
    };

    std::variant<DocumentOpened, OpenFailed, PagesRead, PageFilesFailed, PagesReadBeside,
                 PagesOpened, PagePreview, EditApplied, EditFailed, PlaybackAudioReady,
                 ExportFailed, Exported, Failed, PlaybackPlanned>
        value;
    uint64_t job_id = 0;
    uint64_t session_id = 0;
};

// The text the work thread answers with when a job failed fatally.
inline constexpr const char* JOB_STOPPED_READER_TEXT =
    "That file stopped the reader. Try another copy of it, or a photo of the page.";
// The same for a job that writes a file (a MIDI or WAV export, a save): the file it replaces
// is kept as it was.
inline constexpr const char* JOB_STOPPED_EXPORT_TEXT =
    "the export ran out of memory or failed before its file was written, so nothing was written";
inline constexpr const char* JOB_STOPPED_SAVE_TEXT =
    "saving ran out of memory or failed before the file was written, so nothing was written";

// Why a WAV export longer than the hour of audio one file holds wrote nothing, for a score
// that the MIDI export refuses as well.
inline constexpr const char* AUDIO_TOO_LONG_NO_MIDI_TEXT =
    "this score is longer than the hour of audio this version renders into one file, so no "
    "sound file was written; it is also too large for one MIDI file, but MusicXML still saves";

// Which of those texts answers a job that failed fatally.
const char* job_stopped_text(const EngineJob& job);

// Runs one job on the calling thread and returns its outcome with the job's two ids. Page
// jobs report to `sink` and read through `reader`. Not noexcept: running out of memory, or a
// library's exception, reaches the work thread's guard.
EngineJobOutcome run_job(EngineJob job, ProgressSink& sink, SheetReader& reader);
// The same with the program's own sheet reader.
EngineJobOutcome run_job(EngineJob job, ProgressSink& sink);

// Any job without progress reports.
EngineJobOutcome dispatch_job(EngineJob job, SheetReader& reader);
EngineJobOutcome dispatch_job(EngineJob job);

} // namespace tavrin_engine::domain
