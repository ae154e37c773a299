#pragma once

#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include "score_core/model/score.hpp"
#include "score_core/musicxml/score_file.hpp"
#include "score_core/timeline/timeline.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The open score as the document engine holds it, with what the screens ask of it.
namespace tavrin_engine::domain {

// The opened compressed-MusicXML archive (root entry path and archive bytes), kept for the
// rebuild on save.
using MxlPackage = score_core::musicxml::MxlSource;

// What an opened MusicXML file leaves for a later re-save. Shared and never changed.
struct ScoreSource {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const MxlPackage> package;
};

enum class HistoryStep : uint8_t;

// Applied and undone corrections, and the applied ones at the last save.
struct CorrectionHistory {
    std::vector<score_core::model::Correction> undo;
    std::vector<score_core::model::Correction> redo;
    std::vector<score_core::model::Correction> saved;

    // A new applied correction: appended to `undo`; `redo` is emptied.
    void record(score_core::model::Correction correction);
    // Moves one entry between the lists when `applied` is exactly the correction the step
    // replays (the inverse of the newest undo entry, or the newest redo entry); false, with
    // the lists unchanged, otherwise.
    bool confirm_step(HistoryStep step, const score_core::model::Correction& applied);

    bool operator==(const CorrectionHistory&) const = default;
};

inline constexpr uint32_t DOCUMENT_TICKS_PER_QUARTER = 480;

struct ScoreDocument {
    std::optional<uint64_t> focus_note;
    std::string file_name;
    std::string title;
    score_core::model::Score score;
    std::vector<score_core::timeline::BarSpan> bar_spans;
    score_core::timeline::Timeline timeline;
    // The same timeline, shared with the jobs that only read it (playback plans) so that the
    // window hands it over without copying it: set by `build`; a document made otherwise
    // leaves it empty and hands over a copy.
    std::shared_ptr<const score_core::timeline::Timeline> shared_timeline;
    std::vector<score_core::model::ScoreNotice> checks;
    CorrectionHistory history;
    std::optional<std::string> composer;
    std::shared_ptr<const std::string> source_text;
    std::shared_ptr<const MxlPackage> package;
    uint64_t note_count = 0;
    uint64_t start_tick = 0;
    float speed = 1.0f; // 0.25..=4.0
    uint8_t playback_prepared = 1;
    PlaybackVoice voice = PlaybackVoice::Piano;

    // Compiles the score and fills every field; fails only for a score with nothing to play.
    static std::expected<ScoreDocument, OpenFailure>
    build(score_core::model::Score score, std::string file_name, std::optional<uint32_t> keep_tempo,
          PlaybackVoice voice, uint64_t start_tick);
    // The same, with the failure turned into its user text.
    static std::expected<ScoreDocument, std::string>
    build_or_text(score_core::model::Score score, std::string file_name,
                  std::optional<uint32_t> keep_tempo, PlaybackVoice voice, uint64_t start_tick);

    // The distinct check notices of non-zero severity (checks) or severity 0 (infos), in
    // order; a notice counts once per location and trimmed message.
    uint64_t count_distinct_checks() const;
    std::vector<const score_core::model::ScoreNotice*> distinct_checks() const;
    std::vector<const score_core::model::ScoreNotice*> distinct_infos() const;

    // Tempo at the start of the score in quarter notes per minute.
    float score_bpm() const;
    // The playback tempo in whole beats per minute, 40..=240.
    uint32_t playback_bpm() const;
    const score_core::model::Event* find_note(uint64_t id) const;
    std::optional<score_core::model::NoteValue> written_value_of_note(uint64_t id) const;
    // Seconds of playback from the start tick to `tick`.
    double seconds_to(uint64_t tick) const;
    // Notes of the played bar whose pitch or length differs from before its first correction.
    uint64_t changed_note_count(uint64_t span_index) const;
    std::optional<uint64_t> note_start_tick(uint64_t part, uint64_t note_id,
                                            uint64_t span_index) const;
};

} // namespace tavrin_engine::domain
