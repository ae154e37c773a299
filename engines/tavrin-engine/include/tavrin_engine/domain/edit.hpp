#pragma once

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include "score_core/model/correction.hpp"
#include "score_core/model/measure.hpp"
#include "score_core/model/score.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The body of the edit job: one command applied to a working copy of the score, the document
// rebuilt, and the correction that records the change returned for the undo history.
namespace tavrin_engine::domain {

// One correction the user asked for. Note ids are stable note ids; `part` and `bar` count
// from 0.
struct EditCommand {
    // clang-format off
    struct ReplayCorrection { score_core::model::Correction correction; bool operator==(const ReplayCorrection&) const = default; };
    struct ShiftSemitones { uint64_t note = 0; int8_t semitones = 0; bool operator==(const ShiftSemitones&) const = default; };
    struct MoveBySteps { uint64_t note = 0; int8_t steps = 0; bool operator==(const MoveBySteps&) const = default; };
    struct SetDuration { uint64_t note = 0; uint32_t duration = 0; bool operator==(const SetDuration&) const = default; };
    struct SetAlter { uint64_t note = 0; int8_t alter = 0; bool operator==(const SetAlter&) const = default; };
    struct ShiftOctaves { uint64_t note = 0; int8_t octaves = 0; bool operator==(const ShiftOctaves&) const = default; };
    struct SetNoteValue { std::string note_type; uint64_t note = 0; uint8_t dots = 0; bool operator==(const SetNoteValue&) const = default; };
    struct ToggleDot { uint64_t note = 0; bool operator==(const ToggleDot&) const = default; };
    struct ToggleRest { uint64_t note = 0; bool operator==(const ToggleRest&) const = default; };
    struct DeleteEvent { uint64_t note = 0; bool operator==(const DeleteEvent&) const = default; };
    struct AddChordTone { uint64_t note = 0; int8_t steps = 0; bool operator==(const AddChordTone&) const = default; };
    // A pitch step of 7 asks for the staff's default pitch.
    struct InsertNote { std::string note_type; uint64_t part = 0; uint64_t bar = 0; uint16_t voice = 1; uint8_t staff = 1; score_core::model::Pitch pitch; bool operator==(const InsertNote&) const = default; };
    struct AddBar { uint64_t part = 0; uint64_t bar = 0; bool operator==(const AddBar&) const = default; };
    struct RemoveBar { uint64_t part = 0; uint64_t bar = 0; bool operator==(const RemoveBar&) const = default; };
    struct SetTempo { std::optional<float> tempo; uint64_t part = 0; uint64_t bar = 0; bool operator==(const SetTempo&) const = default; };
    struct ToggleTie { uint64_t note = 0; bool operator==(const ToggleTie&) const = default; };
    struct SetVoice { uint64_t note = 0; uint16_t voice = 1; bool operator==(const SetVoice&) const = default; };
    struct SetStaff { uint64_t note = 0; uint8_t staff = 1; bool operator==(const SetStaff&) const = default; };
    struct SetMeter { uint64_t part = 0; uint64_t bar = 0; uint8_t beats = 4; uint8_t beat_type = 4; bool operator==(const SetMeter&) const = default; };
    struct SetKey { uint64_t part = 0; uint64_t bar = 0; int8_t fifths = 0; bool operator==(const SetKey&) const = default; };
    struct SetClef { uint64_t part = 0; uint64_t bar = 0; uint8_t staff = 1; score_core::model::Clef clef; bool operator==(const SetClef&) const = default; };
    // 0 normal, 1 start repeat, 2 end repeat, 3 both, 4 double, 5 final.
    struct SetBarline { uint64_t part = 0; uint64_t bar = 0; uint8_t barline = 0; bool operator==(const SetBarline&) const = default; };
    struct FixBar { uint64_t part = 0; uint64_t bar = 0; bool operator==(const FixBar&) const = default; };
    struct SeparateVoices { uint64_t part = 0; uint64_t bar = 0; bool operator==(const SeparateVoices&) const = default; };
    // clang-format on

    std::variant<ReplayCorrection, ShiftSemitones, MoveBySteps, SetDuration, SetAlter, ShiftOctaves,
                 SetNoteValue, ToggleDot, ToggleRest, DeleteEvent, AddChordTone, InsertNote, AddBar,
                 RemoveBar, SetTempo, ToggleTie, SetVoice, SetStaff, SetMeter, SetKey, SetClef,
                 SetBarline, FixBar, SeparateVoices>
        value;

    bool is_replay() const noexcept { return value.index() == 0; }

    bool operator==(const EditCommand&) const = default;
};

// What an edit job gives: the correction with the rebuilt document, or the notice that
// refuses it.
struct EditApplied {
    score_core::model::Correction correction;
    ScoreDocument document;
};
using EditResult = std::expected<EditApplied, Notice>;

// The edit on a fresh copy of `score`: the edited copy and its correction, or notice 12 (a
// correction error) or 32 (any other failure).
std::expected<std::pair<score_core::model::Score, score_core::model::Correction>, Notice>
apply_edit_command(const score_core::model::Score& score, const EditCommand& command);

// The edit job: the command applied and the document rebuilt. An edit that leaves nothing
// to play is refused with notice 32. The document comes without source or history.
EditResult run_edit(EditCommand command, score_core::model::Score score, std::string file_name,
                    std::optional<uint32_t> keep_tempo, PlaybackVoice voice);

// Whether two correction lists hold the same corrections in the same order.
bool corrections_equal(const std::vector<score_core::model::Correction>& a,
                       const std::vector<score_core::model::Correction>& b);
// Makes `target` a deep copy of `source`.
void copy_corrections(std::vector<score_core::model::Correction>& target,
                      const std::vector<score_core::model::Correction>& source);

} // namespace tavrin_engine::domain
