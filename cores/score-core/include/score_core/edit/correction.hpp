#pragma once

#include "score_core/model/score.hpp"

#include <cstdint>
#include <expected>
#include <string>

// Replaying, inverting and recording corrections, and handing out fresh note ids.
namespace score_core::edit {

// Why an edit or a replay was refused.
struct CorrectionError {
    enum Tag : uint8_t {
        NoChange = 0,             // "a correction must change the pitch"
        LeavesPlayableRange = 1,  // "that would leave the playable range"
        OutsidePlayableRange = 2, // "{pitch} is outside playable range"
        TooShort = 3,             // "a note cannot be shorter than a moment"
        TooLong = 4,              // "that is longer than this bar holds"
        SameLength = 5,           // "the note already lasts that long"
        NoteNotFound = 6,         // "note {id} is not in this score"
        IsRest = 7,               // "this is a rest. Select a note to edit"
        Refused = 8,              // a refusal carrying its own message
    };

    Tag tag = NoChange;
    std::string text;     // the pitch name of tag 2, the message of tag 8
    uint64_t note_id = 0; // the id of tag 6

    static CorrectionError no_change() { return {NoChange, {}, 0}; }
    static CorrectionError leaves_playable_range() { return {LeavesPlayableRange, {}, 0}; }
    static CorrectionError outside_playable_range(const model::Pitch& pitch) {
        return {OutsidePlayableRange, pitch.spelled_name(), 0};
    }
    static CorrectionError too_short() { return {TooShort, {}, 0}; }
    static CorrectionError too_long() { return {TooLong, {}, 0}; }
    static CorrectionError same_length() { return {SameLength, {}, 0}; }
    static CorrectionError note_not_found(uint64_t id) { return {NoteNotFound, {}, id}; }
    static CorrectionError is_rest() { return {IsRest, {}, 0}; }
    static CorrectionError refused(std::string message) { return {Refused, std::move(message), 0}; }

    std::string message() const;

    bool operator==(const CorrectionError&) const = default;
};

using Applied = std::expected<void, CorrectionError>;
using Recorded = std::expected<model::Correction, CorrectionError>;

namespace correction {

// Writes the correction's after value into the score and appends a copy of it to the
// score's applied corrections. Undo applies the inverse, redo the correction itself.
Applied apply(model::Score& score, const model::Correction& correction);

} // namespace correction

// Hands out a fresh stable note id: the larger of the next id and the largest id in use
// + 1; the next id becomes that + 1 (saturating).
uint64_t take_note_id(model::Score& score);

// Finishes an edit that changed whole bars: images the bars at `positions` as they are
// now, records the correction with `before` and appends it to the score.
model::Correction record_bar_change(model::Score& score, uint64_t note_id,
                                    model::CorrectionKind kind,
                                    model::CorrectionValue::Measures before,
                                    const std::vector<std::pair<size_t, size_t>>& positions,
                                    std::optional<model::SourceRegion> region);

} // namespace score_core::edit
