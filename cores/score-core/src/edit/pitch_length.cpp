/*
 * Edits one note at a time: its pitch or length is changed in place and a Correction holding the
 * old and new values is added to the score. The pitch edits that take a note id locate the note,
 * work out a new pitch and pass it to record_pitch, which stores it through apply_pitch;
 * set_duration writes its own record. Errors return before the note is written, so a refused edit
 * leaves neither a changed note nor a correction. duration_choices changes nothing and only
 * proposes the next longer or shorter length.
 */
#include "score_core/edit/pitch_length.hpp"

#include "edit_support.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace score_core::edit::correction {

using model::Correction;
using model::CorrectionKind;
using model::CorrectionValue;
using model::Pitch;
using model::Score;

namespace {

// Takes a 32-bit key so that callers can test a sum that has already left the MIDI range, such as
// 127 + 12 = 139 or a negative result.
bool is_playable_key(int32_t key) {
    return key >= 0 && key <= 127;
}

// The spelling of a semitone shift by the new key's pitch class: sharps for keys with no
// flats, flats for keys with flats. Steps A = 0 .. G = 6.
struct Spelling {
    // No octave is stored because spell_key derives it from the key. That works only while the
    // tables hold no B sharp or C flat, whose written octave differs from that of the key.
    uint8_t step;
    int8_t alter;
};
// clang-format off
//                                                  C       C#/Db    D       D#/Eb    E       F
constexpr std::array<Spelling, 12> SHARP_SPELLING{{{2, 0}, {2, 1},  {3, 0}, {3, 1},  {4, 0}, {5, 0},
                                                   {5, 1}, {6, 0},  {6, 1}, {0, 0},  {0, 1}, {1, 0}}};
// Both tables are indexed by key % 12. Key 61 gives index 1, which is {2, 1}, C sharp, in the
// sharp table and {3, -1}, D flat, here.
constexpr std::array<Spelling, 12> FLAT_SPELLING{{ {2, 0}, {3, -1}, {3, 0}, {4, -1}, {4, 0}, {5, 0},
                                                   {6, -1}, {6, 0}, {0, -1}, {0, 0}, {1, -1}, {1, 0}}};
//                                                  F#/Gb   G       G#/Ab    A       A#/Bb    B
// clang-format on

Pitch spell_key(int32_t key, int8_t fifths) {
    // The range check must come before the lookup: a negative key would give a negative remainder
    // and index outside the table.
    base_core::check(is_playable_key(key), "spelled key is playable");
    // A signature of zero fifths counts as a sharp key, so black keys are then spelled with
    // sharps.
    const Spelling spelling = (fifths >= 0 ? SHARP_SPELLING : FLAT_SPELLING)[key % 12];
    // Key 60 gives 60 / 12 - 1 = 4, and key 0 gives octave -1, which is why the octave is signed.
    return Pitch{spelling.step, spelling.alter, static_cast<int8_t>(key / 12 - 1)};
}

// Finds the note (not a rest) with this id.
std::expected<support::Located, CorrectionError> find_note(Score& score, uint64_t id) {
    // A failed lookup passes through unchanged. Turning rests into an error here is what lets the
    // callers read event->note without testing it again.
    auto found = support::find_event(score, id);
    if (found && found->event->is_rest()) {
        return std::unexpected(CorrectionError::is_rest());
    }
    return found;
}

// Records a pitch change of the found note and stores the new pitch.
Recorded record_pitch(Score& score, const support::Located& found, const Pitch& pitch,
                      CorrectionKind kind) {
    Correction recorded;
    recorded.region = found.event->source_region;
    // The old pitch has to be copied before apply_pitch runs, because that call overwrites the
    // pitch at found.position.
    recorded.before.value = found.event->note->pitch;
    recorded.after.value = pitch;
    recorded.note_id = found.event->stable_note_id;
    recorded.kind = kind;
    // The correction is pushed only after the store succeeds, so the score's list holds no entry
    // for a pitch that was refused.
    if (Applied stored = apply_pitch(score, found.position, pitch); !stored) {
        return std::unexpected(stored.error());
    }
    score.push_correction(recorded);
    return recorded;
}

} // namespace

// Writes a pitch at a known position without recording a correction; record_pitch adds that part.
// A position outside the score breaks the precondition checked first, while an unplayable pitch or
// a rest is an ordinary error for the caller to handle.
Applied apply_pitch(Score& score, const model::EventPosition& position, const Pitch& pitch) {
    // The tests run from part to bar to event, and && stops at the first failure, so no index is
    // used before it has been checked.
    base_core::check(position.part < score.parts.size() &&
                         position.measure < score.parts[position.part].bars.size() &&
                         position.event <
                             score.parts[position.part].bars[position.measure].events.size(),
                     "pitch goes to an existing event");
    if (!pitch.is_midi_playable()) {
        return std::unexpected(CorrectionError::outside_playable_range(pitch));
    }
    model::Event& event = score.parts[position.part].bars[position.measure].events[position.event];
    if (event.is_rest()) {
        return std::unexpected(CorrectionError::is_rest());
    }
    event.note->pitch.step = pitch.step;
    event.note->pitch.alter = pitch.alter;
    event.note->pitch.octave = pitch.octave;
    return {};
}

// Works on the MIDI key and respells the result from the bar's key signature, so the old spelling
// is not kept. C4 is key 60; up one semitone is 61, written D flat in a flat key and C sharp
// otherwise.
Recorded shift_semitones(Score& score, uint64_t note_id, int8_t semitones) {
    if (semitones == 0) {
        return std::unexpected(CorrectionError::no_change());
    }
    auto found = find_note(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    const Pitch& current = found->event->note->pitch;
    const int32_t key = current.midi_key();
    // The stored pitch may itself lie outside the range. That gets its own error, carrying the
    // pitch, to tell it apart from a shift that goes too far.
    if (!is_playable_key(key)) {
        return std::unexpected(CorrectionError::outside_playable_range(current));
    }
    // The sum is made in 32 bits, so 127 + 127 = 254 is seen as out of range instead of wrapping.
    const int32_t shifted = key + semitones;
    if (!is_playable_key(shifted)) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    const Pitch pitch = spell_key(shifted, found->bar->attributes.key.fifths);
    return record_pitch(score, *found, pitch,
                        CorrectionKind{CorrectionKind::ShiftSemitones, semitones});
}

// Moves along the staff, leaving the new pitch to pitch_by_steps and the bar's key signature.
// There is no range test here because apply_pitch, reached through record_pitch, still refuses a
// pitch MIDI cannot play.
Recorded move_by_steps(Score& score, uint64_t note_id, int8_t steps) {
    if (steps == 0) {
        return std::unexpected(CorrectionError::no_change());
    }
    auto found = find_note(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    const auto pitch =
        support::pitch_by_steps(found->event->note->pitch, steps, found->bar->attributes.key);
    if (!pitch) {
        return std::unexpected(pitch.error());
    }
    return record_pitch(score, *found, *pitch, CorrectionKind{CorrectionKind::MoveBySteps, steps});
}

// Sets an absolute accidental, not a relative one, so 0 is a valid request that makes the note
// natural.
Recorded set_alter(Score& score, uint64_t note_id, int8_t alter) {
    auto found = find_note(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    // Clamping comes before the comparison: a request for 5 becomes 2, and on a note already at 2
    // it reports no change.
    const int8_t clamped = std::clamp<int8_t>(alter, -2, 2);
    Pitch pitch = found->event->note->pitch;
    if (clamped == pitch.alter) {
        return std::unexpected(CorrectionError::no_change());
    }
    pitch.alter = clamped;
    // A new accidental can cross the edge of the range: G9 is key 127, so sharpening it would give
    // 128 and is refused.
    if (!is_playable_key(pitch.midi_key())) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    return record_pitch(score, *found, pitch, CorrectionKind{CorrectionKind::Accidental});
}

// Keeps the step and accidental and changes only the octave, whereas shift_semitones by 12 may
// respell the note.
Recorded shift_octaves(Score& score, uint64_t note_id, int8_t octaves) {
    if (octaves == 0) {
        return std::unexpected(CorrectionError::no_change());
    }
    auto found = find_note(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    // Ten octaves are 120 semitones, the largest whole-octave shift that fits within 0 to 127;
    // eleven would need 132.
    if (octaves < -10 || octaves > 10) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    Pitch pitch = found->event->note->pitch;
    const int32_t key = pitch.midi_key();
    if (!is_playable_key(key)) {
        return std::unexpected(CorrectionError::outside_playable_range(pitch));
    }
    if (!is_playable_key(key + 12 * int32_t{octaves})) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    // Added in 32 bits and bounded before the cast, so the octave cannot wrap when stored as
    // int8_t.
    const int32_t octave = int32_t{pitch.octave} + octaves;
    if (octave < -128 || octave > 127) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    pitch.octave = static_cast<int8_t>(octave);
    if (!is_playable_key(pitch.midi_key())) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    return record_pitch(score, *found, pitch,
                        CorrectionKind{CorrectionKind::ShiftOctaves, octaves});
}

// Changes the duration of one note and leaves its start and the other events as they are. A length
// equal to the whole bar is accepted.
Recorded set_duration(Score& score, uint64_t note_id, uint32_t length) {
    if (length == 0) {
        return std::unexpected(CorrectionError::too_short());
    }
    auto found = find_note(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (length > support::bar_length(*found->bar)) {
        return std::unexpected(CorrectionError::too_long());
    }
    model::Event& event = *found->event;
    if (length == event.duration) {
        return std::unexpected(CorrectionError::same_length());
    }
    // The record takes the old duration before the assignment below replaces it.
    Correction recorded;
    recorded.region = event.source_region;
    recorded.before.value = CorrectionValue::Duration{event.duration};
    recorded.after.value = CorrectionValue::Duration{length};
    recorded.note_id = event.stable_note_id;
    recorded.kind = CorrectionKind{CorrectionKind::Length};
    // Markings stored for the old length stay in the bar, but Measure::notations_of skips them
    // once the durations differ.
    event.duration = length;
    score.push_correction(recorded);
    return recorded;
}

// Builds the list of writable lengths that fit the bar, then picks the nearest one strictly longer
// or shorter than the note. When there is none, the result is a default DurationChoice, not an
// error.
std::expected<DurationChoice, CorrectionError> duration_choices(const Score& score,
                                                                uint64_t note_id, bool longer) {
    const auto position = score.find_event_position(note_id);
    if (!position) {
        return std::unexpected(CorrectionError::note_not_found(note_id));
    }
    const model::Measure& bar = score.parts[position->part].bars[position->measure];
    const model::Event& event = bar.events[position->event];
    if (event.is_rest()) {
        return std::unexpected(CorrectionError::is_rest());
    }
    // Plain, dotted and double-dotted: x1, x3/2, x7/4.
    constexpr std::array<std::pair<uint64_t, uint64_t>, 3> DOT_FACTORS{{{1, 1}, {3, 2}, {7, 4}}};
    const uint64_t divisions = std::max<uint64_t>(bar.attributes.divisions, 1);
    const uint64_t limit = support::bar_length(bar);
    std::vector<uint32_t> candidates;
    for (const model::NoteValueEntry& value : model::NOTE_VALUES) {
        for (const auto& [dot_numerator, dot_denominator] : DOT_FACTORS) {
            const uint64_t numerator = divisions * value.numerator * dot_numerator;
            const uint64_t denominator = value.denominator * dot_denominator;
            // Only whole numbers of divisions qualify. A value of 1/2 with one dot at 4 divisions
            // is 12 / 4 = 3 and is kept; at 2 divisions it is 6 / 4 and is dropped.
            if (numerator % denominator == 0 && numerator / denominator <= limit) {
                candidates.push_back(static_cast<uint32_t>(numerator / denominator));
            }
        }
    }
    // Sorting comes first because std::unique removes only adjacent equals and the binary searches
    // below need ascending order.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    if (longer) {
        // upper_bound skips an equal length: with 2, 3, 4 and a duration of 3 it finds 4.
        const auto next = std::upper_bound(candidates.begin(), candidates.end(), event.duration);
        if (next != candidates.end()) {
            return DurationChoice{true, *next};
        }
    } else {
        // lower_bound stops at the equal or next larger length, so the entry before it is strictly
        // shorter: 3 among 2, 3, 4 gives 2. At begin() there is no such entry, and std::prev would
        // be invalid.
        const auto next = std::lower_bound(candidates.begin(), candidates.end(), event.duration);
        if (next != candidates.begin()) {
            return DurationChoice{true, *std::prev(next)};
        }
    }
    return DurationChoice{};
}

} // namespace score_core::edit::correction
