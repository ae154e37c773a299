/*
 * Edits single notes and rests: their value, dot, tie, voice and staff, the switch between note
 * and rest, and adding and deleting. Each edit finds its event or bar, makes its checks, takes an
 * image of the bars it will touch, changes them and records the correction. Setting a value and
 * inserting a note may need a finer division grid and can still be refused after refining, so they
 * work on a copy that replaces the bar at the end. The others change the score in place, after
 * their last check. Lookups give pointers into the live score, so what is needed after an erase or
 * insert is copied beforehand.
 */
#include "score_core/edit/notation.hpp"

#include "score_core/edit/snapshot.hpp"

#include "edit_support.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace score_core::edit::notation {

using model::CorrectionKind;
using model::Event;
using model::Measure;
using model::Pitch;
using model::Score;

namespace {

using Positions = std::vector<std::pair<size_t, size_t>>;

// Dot factors: plain x1, one dot x3/2, two dots x7/4.
constexpr std::array<std::pair<uint64_t, uint64_t>, 3> DOT_FACTORS{{{1, 1}, {3, 2}, {7, 4}}};

// A bar keeps its divisions per quarter in 16 bits, so no refinement may go beyond this.
constexpr uint64_t MAX_DIVISIONS = std::numeric_limits<uint16_t>::max();

uint32_t scaled(uint32_t value, uint16_t factor) {
    // Multiplied in 64 bits, so an oversized product stops at the 32-bit maximum instead of
    // wrapping round to a small position.
    const uint64_t product = uint64_t{value} * factor;
    return static_cast<uint32_t>(std::min<uint64_t>(product, std::numeric_limits<uint32_t>::max()));
}

Positions bar_of(const support::Located& found) {
    return {{found.position.part, found.position.measure}};
}

// The factor by which a bar of `divisions` must be refined so that `numerator` /
// `denominator` quarters come to a whole number of divisions.
uint64_t refinement_factor(uint64_t numerator, uint64_t denominator, uint16_t divisions) {
    // A double-dotted eighth is 7/8 of a quarter. With 4 divisions the grid is 28, gcd(28, 8) is 4
    // and the factor 8 / 4 = 2; at 8 divisions the note then takes exactly 7. A factor of 1 means
    // the grid already suffices.
    const uint64_t grid = std::max<uint64_t>(divisions, 1) * numerator;
    return denominator / std::gcd(grid, denominator);
}

// Compares the spelling and not the sound, so C sharp and D flat are different pitches.
bool same_pitch(const Pitch& a, const Pitch& b) {
    return a.step == b.step && a.alter == b.alter && a.octave == b.octave;
}

Event make_plain_note(const Event& shape, const Pitch& pitch) {
    // Of the old event just the id, place, length, voice, staff and source region go over to the
    // new one.
    Event note = Event::make_note(shape.stable_note_id, shape.start, shape.duration, shape.voice,
                                  shape.staff, pitch);
    note.source_region = shape.source_region;
    return note;
}

} // namespace

// Refines the bar's grid without moving anything in musical time: divisions, starts, durations,
// stored durations and tempo positions all grow by the same factor. With factor 3, a bar of 4
// divisions goes to 12 and an event at 8 with length 4 goes to 24 with length 12. The limit is
// tested first, so a refused bar is left unchanged. A new field that counts in divisions has to be
// scaled here as well.
Applied scale_divisions(Measure& bar, uint16_t factor) {
    if (factor == 0 || uint64_t{bar.attributes.divisions} * factor > MAX_DIVISIONS) {
        return std::unexpected(CorrectionError::too_long());
    }
    for (Event& event : bar.events) {
        event.start = scaled(event.start, factor);
        event.duration = scaled(event.duration, factor);
    }
    for (auto& [id, record] : bar.markings) {
        record.stored_duration = scaled(record.stored_duration, factor);
    }
    for (model::TempoDirection& direction : bar.tempo_directions) {
        direction.position = scaled(direction.position, factor);
    }
    bar.attributes.divisions = static_cast<uint16_t>(bar.attributes.divisions * factor);
    return {};
}

// Picks the note on the middle line of the staff's clef, altered to suit the key: in treble with
// one flat, B4 becomes B flat. Staff 0 is read as staff 1, and a staff without a listed clef is
// treated as treble.
Pitch default_pitch(const Measure& bar, uint8_t staff) {
    const size_t position = staff == 0 ? 0 : size_t{staff} - 1;
    Pitch pitch{1, 0, 4}; // B4, the middle line of a treble staff
    if (position < bar.attributes.clefs.size()) {
        const model::Clef& clef = bar.attributes.clefs[position];
        if (clef.sign == model::ClefSign::F) {
            pitch = Pitch{3, 0, 3}; // D3
        } else if (clef.sign == model::ClefSign::C) {
            pitch = clef.line == 4 ? Pitch{0, 0, 3} : Pitch{2, 0, 4}; // A3 tenor, C4 otherwise
        }
    }
    pitch.alter = model::Key::alter_for_step(bar.attributes.key.fifths, pitch.step);
    return pitch;
}

// Gives an event a new written value. The name yields a fraction of a quarter, which the dots
// multiply; the bar is refined if that fraction does not fall on its grid. A dotted eighth is 1/2
// x 3/2 = 3/4: with 2 divisions the factor is 2, and at 4 divisions the length is 3 x 4 / 4 = 3.
// Events behind it keep their places.
Recorded set_note_value(Score& score, uint64_t note_id, std::string_view value_name, uint8_t dots) {
    const auto quarters = model::NoteValue::quarters(value_name);
    if (!quarters || dots > 2) {
        return std::unexpected(CorrectionError::too_short());
    }
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    const uint64_t numerator = quarters->first * DOT_FACTORS[dots].first;
    const uint64_t denominator = quarters->second * DOT_FACTORS[dots].second;
    const uint64_t factor =
        refinement_factor(numerator, denominator, found->bar->attributes.divisions);
    // Has to precede the cast to 16 bits below, which would cut a larger factor down to a wrong
    // one.
    if (factor > MAX_DIVISIONS) {
        return std::unexpected(CorrectionError::too_long());
    }

    // Worked out on a copy of the bar, so that a refusal leaves the score untouched.
    Measure edited = *found->bar;
    if (factor >= 2) {
        if (Applied refined = scale_divisions(edited, static_cast<uint16_t>(factor)); !refined) {
            return std::unexpected(refined.error());
        }
    }
    const uint64_t length = numerator * edited.attributes.divisions / denominator;
    // Reached with 0 when the bar has 0 divisions: the factor was worked out as if there were 1,
    // but scaling 0 leaves 0.
    if (length == 0) {
        return std::unexpected(CorrectionError::too_short());
    }
    Event& event = edited.events[found->position.event];
    // The test is needed only on the old grid: a length that required refinement was no whole
    // number of divisions before, so it cannot equal the old duration.
    if (factor < 2 && length == event.duration) {
        return std::unexpected(CorrectionError::same_length());
    }
    if (length > support::bar_length(edited)) {
        return std::unexpected(CorrectionError::too_long());
    }

    const Positions positions = bar_of(*found);
    // The score's own bar is still as it was, since all work so far went into the copy; the image
    // has to be taken before the copy is moved in.
    auto before = snapshot::capture_value(score, positions);
    event.duration = static_cast<uint32_t>(length);
    // The note's old marking is dropped before the new type and dots are written, so the two do
    // not mix.
    edited.markings.erase(note_id);
    model::Notations written;
    written.written_type = std::string(value_name);
    written.dots = dots;
    edited.set_notations(event, std::move(written));
    edited.prune_written_values();
    // Copied while the event still belongs to `edited`, which the next statement moves away.
    const auto region = event.source_region;
    *found->bar = std::move(edited);
    return record_bar_change(score, note_id, CorrectionKind{CorrectionKind::Length},
                             std::move(before), positions, region);
}

// Switches between no dot and one dot: a plain value gets one, and a value with one or two dots
// loses them all. The work, the checks and the record are those of set_note_value, so a dotted
// value that does not fit is refused there. A duration with no written value to go by is reported
// as same_length.
Recorded toggle_dot(Score& score, uint64_t note_id) {
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    const auto value = found->bar->written_value(note_id, found->event->duration);
    if (!value) {
        return std::unexpected(CorrectionError::same_length());
    }
    // A value under a tuplet is set without its ratio.
    return set_note_value(score, note_id, value->type, value->dots == 0 ? 1 : 0);
}

// Turns a note into a rest or a rest into a note, with id, start, length, voice and staff
// unchanged. The old pitch is not kept: a note switched twice comes back with the default pitch of
// its staff.
Recorded toggle_rest(Score& score, uint64_t note_id) {
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    const Positions positions = bar_of(*found);
    auto before = snapshot::capture_value(score, positions);
    Event& event = *found->event;
    const auto region = event.source_region;
    if (event.is_rest()) {
        event = make_plain_note(event, default_pitch(*found->bar, event.staff));
    } else {
        event.note.reset();
    }
    return record_bar_change(score, note_id, CorrectionKind{CorrectionKind::RestToggle},
                             std::move(before), positions, region);
}

// Removes the event and its marking. The events behind it do not move up, so its time stays as a
// gap in the voice.
Recorded delete_event(Score& score, uint64_t note_id) {
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    const Positions positions = bar_of(*found);
    auto before = snapshot::capture_value(score, positions);
    Measure& bar = *found->bar;
    // Copied first, because the erase below shifts the list and `found->event` then no longer
    // points to this event.
    const auto region = found->event->source_region;
    bar.events.erase(bar.events.begin() + static_cast<std::ptrdiff_t>(found->position.event));
    bar.markings.erase(note_id);
    const auto first_note = std::find_if(bar.events.begin(), bar.events.end(),
                                         [](const Event& e) { return e.is_note(); });
    // The deleted id is gone, so the record is filed under the first note left in the bar, or 0 if
    // just rests or nothing remain.
    const uint64_t anchor = first_note == bar.events.end() ? 0 : first_note->stable_note_id;
    return record_bar_change(score, anchor, CorrectionKind{CorrectionKind::Removed},
                             std::move(before), positions, region);
}

// Puts a new undotted note into the first place of the voice that can take it: a gap if there is
// one, otherwise a rest that is long enough. Rests count as occupied while gaps are searched.
// Nothing in the score changes until all refusals are behind, as the ids are merely looked up and
// the bar is edited as a copy.
Recorded insert_note(Score& score, uint64_t part_index, uint64_t measure_index, uint8_t staff,
                     uint16_t voice, const Pitch& pitch, std::string_view value_name) {
    Measure* bar = support::find_bar(score, part_index, measure_index);
    if (bar == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // Steps run A = 0 .. G = 6; 7 asks for the default pitch, anything above is no pitch.
    if (pitch.step > NO_PITCH_STEP || (pitch.step != NO_PITCH_STEP && !pitch.is_midi_playable())) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    const auto quarters = model::NoteValue::quarters(value_name);
    if (!quarters) {
        return std::unexpected(CorrectionError::too_short());
    }
    const auto [numerator, denominator] = *quarters;
    const uint64_t factor = refinement_factor(numerator, denominator, bar->attributes.divisions);
    if (factor > MAX_DIVISIONS) {
        return std::unexpected(CorrectionError::too_long());
    }
    // The new note's id and one more for a rest left over; both are taken either way.
    const auto first_id = support::peek_fresh_ids(score, 2);
    if (!first_id) {
        return std::unexpected(first_id.error());
    }
    const uint64_t note_id = *first_id;
    const uint64_t rest_id = note_id + 1;

    // Worked out on a copy of the bar, so that a refusal leaves the score untouched.
    Measure edited = *bar;
    if (factor >= 2) {
        if (Applied refined = scale_divisions(edited, static_cast<uint16_t>(factor)); !refined) {
            return std::unexpected(refined.error());
        }
    }
    const uint64_t wide_length = uint64_t{edited.attributes.divisions} * numerator / denominator;
    if (wide_length == 0) {
        return std::unexpected(CorrectionError::too_short());
    }
    // At most 65535 x 4 divisions: a whole note at the finest grid.
    const auto length = static_cast<uint32_t>(wide_length);

    // The first gap in the voice that holds the note.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    // Read from the refined copy, so that spans and `length` count on the same grid.
    for (const Event& event : edited.events) {
        if (event.staff == staff && event.voice == voice) {
            spans.emplace_back(event.start, event.end());
        }
    }
    std::sort(spans.begin(), spans.end());
    uint32_t start = 0;
    for (const auto& [span_start, span_end] : spans) {
        // The spans are sorted, so the first one that starts at or after the note's end proves the
        // gap. For a length of 4 and spans 0-4 and 8-16, start moves from 0 to 4; then 8 >= 4 + 4
        // stops the search and the note goes to 4-8.
        if (span_start >= base_core::saturating_add(start, length)) {
            break;
        }
        // The maximum matters with chords and overlaps: a short span after a long one must not
        // pull the start back.
        start = std::max(start, span_end);
    }
    if (base_core::saturating_add(start, length) > support::bar_length(edited)) {
        // No gap: the note takes the place of the first rest long enough to hold it.
        const auto rest =
            std::find_if(edited.events.begin(), edited.events.end(), [&](const Event& event) {
                return event.is_rest() && event.staff == staff && event.voice == voice &&
                       event.duration >= length;
            });
        if (rest == edited.events.end()) {
            return std::unexpected(CorrectionError::too_long());
        }
        // A copy, since the erase ends the life of what `rest` points to. For a bar of 16 filled
        // by one rest and a note of 4, the note takes 0-4 and a new rest of 12 starts at 4.
        const Event replaced = *rest;
        edited.events.erase(rest);
        start = replaced.start;
        if (replaced.duration > length) {
            edited.events.push_back(
                Event::make_rest(rest_id, base_core::saturating_add(replaced.start, length),
                                 replaced.duration - length, voice, staff));
        }
    }
    const Pitch placed = pitch.step == NO_PITCH_STEP ? default_pitch(edited, staff) : pitch;
    edited.events.push_back(Event::make_note(note_id, start, length, voice, staff, placed));

    const Positions positions{{part_index, measure_index}};
    auto before = snapshot::capture_value(score, positions);
    // Moves past both ids even when no rest was left over; peek_fresh_ids has made sure that this
    // value still fits.
    score.next_stable_note_id = rest_id + 1;
    *bar = std::move(edited);
    return record_bar_change(score, note_id, CorrectionKind{CorrectionKind::NoteAdded},
                             std::move(before), positions, std::nullopt);
}

// Adds a note to the chord of an existing one, the given number of staff steps above or below it.
// The key decides the alteration: two steps above C4 is E4 with no flats, and E flat with three. A
// tone that is already sounding at that place in the same voice and staff is not added again.
Recorded add_chord_tone(Score& score, uint64_t note_id, int8_t steps) {
    if (steps == 0) {
        return std::unexpected(CorrectionError::no_change());
    }
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (found->event->is_rest()) {
        return std::unexpected(CorrectionError::is_rest());
    }
    const Event& note = *found->event;
    const auto pitch = support::pitch_by_steps(note.note->pitch, steps, found->bar->attributes.key);
    if (!pitch) {
        return std::unexpected(pitch.error());
    }
    if (!pitch->is_midi_playable()) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    const bool already_there =
        std::any_of(found->bar->events.begin(), found->bar->events.end(), [&](const Event& e) {
            return e.is_note() && e.staff == note.staff && e.voice == note.voice &&
                   e.start == note.start && same_pitch(e.note->pitch, *pitch);
        });
    if (already_there) {
        return std::unexpected(CorrectionError::no_change());
    }
    // Tested before the image and the first change, so that take_note_id below runs only when an
    // id is left.
    if (const auto fresh = support::peek_fresh_ids(score, 1); !fresh) {
        return std::unexpected(fresh.error());
    }

    const Positions positions = bar_of(*found);
    auto before = snapshot::capture_value(score, positions);
    const uint64_t tone_id = take_note_id(score);
    // The chord tone shares the note's place, voice, staff, region and loudness, with no ties
    // or slurs of its own.
    Event tone =
        Event::make_note(tone_id, note.start, note.duration, note.voice, note.staff, *pitch);
    tone.source_region = note.source_region;
    tone.note->velocity = note.note->velocity;
    // The insert below may move the event list in memory, after which `note` and `found->event`
    // must not be used; the region is therefore copied now.
    const auto region = note.source_region;
    Measure& bar = *found->bar;
    // Markings are kept by note id, so the new tone needs an entry of its own to carry the same
    // one.
    if (const auto record = bar.markings.find(note_id); record != bar.markings.end()) {
        bar.markings[tone_id] = record->second;
    }
    bar.events.insert(bar.events.begin() + static_cast<std::ptrdiff_t>(found->position.event) + 1,
                      std::move(tone));
    return record_bar_change(score, tone_id, CorrectionKind{CorrectionKind::NoteAdded},
                             std::move(before), positions, region);
}

// Switches the tie that starts at this note, along with the stop flag of the note it leads to.
// That partner has the same pitch, staff and voice and starts exactly where this note ends, in the
// same bar or at the start of the next. Without a partner the start flag is switched alone.
Recorded toggle_tie(Score& score, uint64_t note_id) {
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (found->event->is_rest()) {
        return std::unexpected(CorrectionError::is_rest());
    }
    const Event& note = *found->event;
    const uint32_t end = note.end();
    const auto continues = [&](const Event& other, uint32_t start) {
        return other.is_note() && other.staff == note.staff && other.voice == note.voice &&
               same_pitch(other.note->pitch, note.note->pitch) && other.start == start;
    };

    Positions positions = bar_of(*found);
    Event* partner = nullptr;
    std::vector<Event>& events = found->bar->events;
    for (size_t index = 0; index < events.size(); ++index) {
        // The note itself is left out, since with a duration of 0 it would end where it starts and
        // match itself.
        if (index != found->position.event && continues(events[index], end)) {
            partner = &events[index];
            break;
        }
    }
    model::Part& part = score.parts[found->position.part];
    const size_t next_bar = found->position.measure + 1;
    // The next bar is searched only if the note reaches the end of its own: in a bar of 16, a note
    // 12-16 can tie to one at 0 in the next, a note 8-12 cannot.
    if (partner == nullptr && end >= Measure::meter_length(found->bar->attributes).quotient &&
        next_bar < part.bars.size()) {
        for (Event& other : part.bars[next_bar].events) {
            if (continues(other, 0)) {
                partner = &other;
                // The partner's bar is changed too, so it has to be in the image and the record.
                positions.emplace_back(found->position.part, next_bar);
                break;
            }
        }
    }

    auto before = snapshot::capture_value(score, positions);
    const bool tied = !note.note->tie_start;
    found->event->note->tie_start = tied;
    if (partner != nullptr) {
        // The partner takes over the new state instead of flipping its own, so both ends agree
        // even if they differed before.
        partner->note->tie_stop = tied;
    }
    return record_bar_change(score, note_id, CorrectionKind{CorrectionKind::Tie}, std::move(before),
                             positions, found->event->source_region);
}

Recorded set_voice(Score& score, uint64_t note_id, uint16_t voice) {
    // Voices run from 1 to 4, so 0 becomes 1 and 9 becomes 4. The comparison below uses the
    // adjusted number: asking for 9 on a note in voice 4 is no change.
    const uint16_t target = voice == 0 ? 1 : std::min<uint16_t>(voice, 4);
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (found->event->voice == target) {
        return std::unexpected(CorrectionError::no_change());
    }
    const Positions positions = bar_of(*found);
    auto before = snapshot::capture_value(score, positions);
    // Overlaps in the new voice are not looked for here; assign_free_voices is the step that moves
    // such events apart.
    found->event->voice = target;
    return record_bar_change(score, note_id, CorrectionKind{CorrectionKind::Voice},
                             std::move(before), positions, found->event->source_region);
}

Recorded set_staff(Score& score, uint64_t note_id, uint8_t staff) {
    const auto found = support::find_event(score, note_id);
    if (!found) {
        return std::unexpected(found.error());
    }
    // The upper limit comes from the event's own bar, which is why the event is looked up first.
    // In a bar with two staves, 5 becomes 2; 0 becomes 1.
    const uint8_t target =
        staff == 0 ? 1 : std::min(staff, Measure::staff_count(found->bar->attributes));
    if (found->event->staff == target) {
        return std::unexpected(CorrectionError::no_change());
    }
    const Positions positions = bar_of(*found);
    auto before = snapshot::capture_value(score, positions);
    // The pitch and the voice number stay as they are; just the staff changes.
    found->event->staff = target;
    return record_bar_change(score, note_id, CorrectionKind{CorrectionKind::Staff},
                             std::move(before), positions, found->event->source_region);
}

} // namespace score_core::edit::notation
