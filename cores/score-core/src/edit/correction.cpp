/*
 * Replays stored corrections onto a score and records new ones in its correction list. `apply`
 * chooses its route by the type held in the after-value: a snapshot of bars, the whole bar list of
 * one part, or a single note's pitch or duration. It adds the correction to the list only once
 * that route has succeeded. `record_bar_change` works the other way round: the score already holds
 * the edit, and the after-value is captured from it.
 */
#include "score_core/edit/correction.hpp"

#include "score_core/edit/snapshot.hpp"

#include "base_core/arith.hpp"

#include <algorithm>

namespace score_core::edit {

using model::Correction;
using model::CorrectionValue;
using model::Score;

std::string CorrectionError::message() const {
    switch (tag) {
    case NoChange:
        return "a correction must change the pitch";
    case LeavesPlayableRange:
        return "that would leave the playable range";
    case OutsidePlayableRange:
        return text + " is outside playable range";
    case TooShort:
        return "a note cannot be shorter than a moment";
    case TooLong:
        return "that is longer than this bar holds";
    case SameLength:
        return "the note already lasts that long";
    case NoteNotFound:
        return "note " + std::to_string(note_id) + " is not in this score";
    case IsRest:
        return "this is a rest. Select a note to edit";
    case Refused:
        return text;
    }
    return text;
}

namespace {

// Both pitch checks come before the write, so a refused pitch leaves the event as it was. An
// after-value that is neither pitch nor duration changes nothing and still counts as success.
Applied replay_note_value(Score& score, const Correction& correction) {
    const auto position = score.find_event_position(correction.note_id);
    if (!position) {
        return std::unexpected(CorrectionError::note_not_found(correction.note_id));
    }
    model::Event& event =
        score.parts[position->part].bars[position->measure].events[position->event];
    if (const auto* pitch = std::get_if<model::Pitch>(&correction.after.value)) {
        if (!pitch->is_midi_playable()) {
            return std::unexpected(CorrectionError::outside_playable_range(*pitch));
        }
        if (event.is_rest()) {
            return std::unexpected(CorrectionError::is_rest());
        }
        event.note->pitch = *pitch;
    } else if (const auto* duration =
                   std::get_if<CorrectionValue::Duration>(&correction.after.value)) {
        // A rest keeps its length: only notes take a replayed duration.
        if (event.is_note()) {
            event.duration = duration->value;
        }
    }
    return {};
}

} // namespace

namespace correction {

Applied apply(Score& score, const Correction& correction) {
    if (const auto* measures = std::get_if<CorrectionValue::Measures>(&correction.after.value)) {
        if (Applied restored = snapshot::restore(score, *measures); !restored) {
            return restored;
        }
    } else if (const auto* part =
                   std::get_if<CorrectionValue::PartMeasures>(&correction.after.value)) {
        // The index comes from the stored correction, so this score may have fewer parts. The
        // refusal then reads "note 0 is not in this score".
        if (part->part_index >= score.parts.size()) {
            return std::unexpected(CorrectionError::note_not_found(0));
        }
        score.parts[part->part_index].bars = part->bars;
        // The counter only moves up: a stored 40 against a current 55 keeps 55, so ids handed out
        // since are not issued again.
        score.next_stable_note_id = std::max(score.next_stable_note_id, part->next_note_id);
    } else if (Applied replayed = replay_note_value(score, correction); !replayed) {
        return replayed;
    }
    score.push_correction(correction);
    return {};
}

} // namespace correction

// Takes the larger of the counter and one above the largest id in use, so a lagging counter
// catches up: counter 5 with largest id 9 returns 10 and leaves 11.
uint64_t take_note_id(Score& score) {
    const auto largest = model::largest_event_id(score);
    const uint64_t above_largest = largest ? base_core::saturating_add(*largest, uint64_t{1}) : 1;
    const uint64_t id = std::max(score.next_stable_note_id, above_largest);
    score.next_stable_note_id = base_core::saturating_add(id, uint64_t{1});
    return id;
}

// Call this after the bars are edited, with `before` captured ahead of the edit.
Correction record_bar_change(Score& score, uint64_t note_id, model::CorrectionKind kind,
                             CorrectionValue::Measures before,
                             const std::vector<std::pair<size_t, size_t>>& positions,
                             std::optional<model::SourceRegion> region) {
    Correction recorded;
    recorded.region = region;
    recorded.before.value = std::move(before);
    recorded.after.value = snapshot::capture_value(score, positions);
    recorded.note_id = note_id;
    recorded.kind = kind;
    score.push_correction(recorded);
    return recorded;
}

} // namespace score_core::edit
