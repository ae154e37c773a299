/*
 * Implements the bar model: attributes and their changes, events, meter length and the notations
 * kept beside the events. Notations sit in a map keyed by stable note id and carry the duration
 * they were stored for; set_notations writes that stamp and notations_of ignores a record whose
 * stamp no longer matches. written_value relies on this, preferring what was written and otherwise
 * deriving a value from the duration. The number of clefs serves as the number of staves.
 */
#include "score_core/model/measure.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace score_core::model {

// One treble clef means one staff; the other attributes keep their member defaults.
Attributes Attributes::defaults() {
    Attributes attributes;
    attributes.clefs = {Clef{ClefSign::G, 2, 0}};
    return attributes;
}

Attributes Attributes::grand_staff() {
    Attributes attributes;
    attributes.clefs = {Clef{ClefSign::G, 2, 0}, Clef{ClefSign::F, 4, 0}};
    return attributes;
}

// Fields absent from the change keep their value. The staff count is applied before the clef
// changes, so a clef named in the same change replaces the filler clef added for its staff.
void Attributes::apply_change(const AttributesChange& change, Attributes& attributes) {
    if (change.divisions) {
        // Divisions of zero are raised to one, as the value is used as a divisor elsewhere.
        attributes.divisions = std::max<uint16_t>(*change.divisions, 1);
    }
    if (change.key) {
        attributes.key = *change.key;
    }
    if (change.time) {
        attributes.beats = change.time->beats;
        attributes.beat_type = change.time->beat_type;
    }
    if (change.transposition) {
        attributes.transpose_chromatic = change.transposition->chromatic;
        attributes.transpose_octave_change = change.transposition->octave_change;
    }
    if (change.staff_count) {
        const size_t count = std::clamp<size_t>(*change.staff_count, 1, 8);
        if (attributes.clefs.size() > count) {
            attributes.clefs.resize(count);
        }
        // Existing clefs are kept and only missing staves are filled: one treble clef raised to
        // three staves becomes G, F, F.
        const Clef added = count >= 2 ? Clef{ClefSign::F, 4, 0} : Clef{ClefSign::G, 2, 0};
        while (attributes.clefs.size() < count) {
            attributes.clefs.push_back(added);
        }
    }
    for (const ClefChange& clef_change : change.clef_changes) {
        // Staff numbers start at 1, and 0 is read as the first staff. A clef for staff 3 on a
        // one-staff bar first adds two treble clefs, then replaces the last.
        const size_t position = clef_change.staff == 0 ? 0 : clef_change.staff - 1u;
        while (attributes.clefs.size() <= position) {
            attributes.clefs.push_back(Clef{ClefSign::G, 2, 0});
        }
        attributes.clefs[position] = clef_change.clef;
    }
}

// Coordinates are fractions of a whole, with 0.01 of slack at both ends. The far edges are tested
// too: x = 0.9 with width 0.2 ends at 1.1 and fails.
bool SourceRegion::is_valid() const {
    const auto in_band = [](float value) {
        return std::isfinite(value) && value >= -0.01f && value <= 1.01f;
    };
    const auto positive = [](float value) { return std::isfinite(value) && value > 0.0f; };
    return in_band(x) && in_band(y) && positive(width) && positive(height) && in_band(x + width) &&
           in_band(y + height);
}

// A rest is an event whose note is left unset; make_note starts from one and fills the note in.
Event Event::make_rest(uint64_t id, uint32_t start, uint32_t duration, uint16_t voice,
                       uint8_t staff) {
    Event event;
    event.stable_note_id = id;
    event.start = start;
    event.duration = duration;
    event.voice = voice;
    event.staff = staff;
    return event;
}

Event Event::make_note(uint64_t id, uint32_t start, uint32_t duration, uint16_t voice,
                       uint8_t staff, Pitch pitch) {
    Event event = make_rest(id, start, duration, voice, staff);
    event.note = NoteData{};
    event.note->pitch = pitch;
    return event;
}

// Saturates instead of wrapping, since a wrapped end would be a small number and content_end would
// miss it.
uint32_t Event::end() const {
    return base_core::saturating_add(start, duration);
}

// stored_duration does not count, because set_notations fills it in only after this test.
bool Notations::holds_anything() const {
    return !tuplet_marks.empty() || actual_notes || normal_notes || written_type || dots > 0 ||
           measure_rest || tremolo;
}

Measure Measure::make(std::string number_text, const Attributes& attributes) {
    Measure measure;
    measure.number_text = std::move(number_text);
    measure.attributes = attributes;
    return measure;
}

uint8_t Measure::staff_count(const Attributes& attributes) {
    return static_cast<uint8_t>(std::clamp<size_t>(attributes.clefs.size(), 1, 8));
}

// The length is in divisions per quarter, hence the factor 4. At 2 divisions, 6/8 gives 48 / 8 = 6
// with no remainder; at 1 division, 3/8 gives 12 / 8 = 1 with remainder 4, so the bar is not a
// whole number of divisions. A beat type of zero is read as one to avoid dividing by zero.
MeterLength Measure::meter_length(const Attributes& attributes) {
    // In unsigned 32-bit arithmetic: 65535 x 255 x 4 fits.
    const uint32_t divisions = std::max<uint32_t>(attributes.divisions, 1);
    const uint32_t beat_type = std::max<uint32_t>(attributes.beat_type, 1);
    const uint32_t numerator = divisions * attributes.beats * 4u;
    return MeterLength{numerator / beat_type, numerator % beat_type};
}

// Takes the largest end over all events, because with several voices the last event need not end
// last. An empty bar gives 0.
uint32_t Measure::content_end() const {
    uint32_t end = 0;
    for (const Event& event : events) {
        end = std::max(end, event.end());
    }
    return end;
}

// The pointer refers into markings and is valid only while that entry stays there. Null means no
// record, or one stored for another duration.
const Notations* Measure::notations_of(uint64_t id, uint32_t duration) const {
    const auto found = markings.find(id);
    if (found == markings.end() || found->second.stored_duration != duration) {
        return nullptr;
    }
    return &found->second;
}

// Tries the written type, then a stored tuplet ratio, then the plain duration, then a tuplet
// guessed from the duration. A written type that cannot be parsed skips the ratio and goes on to
// the duration.
std::optional<NoteValue> Measure::written_value(uint64_t id, uint32_t duration) const {
    const uint64_t divisions = attributes.divisions;
    if (const Notations* record = notations_of(id, duration)) {
        if (record->written_type) {
            if (const auto type = NoteValue::parse_type(*record->written_type)) {
                return NoteValue{*type, record->dots, std::nullopt};
            }
        } else if (record->actual_notes && record->normal_notes && *record->actual_notes != 0 &&
                   *record->normal_notes != 0) {
            // Undoes the tuplet scaling: three in the time of two at 6 divisions, with duration 2,
            // gives 6 over 12, half a quarter, an eighth. The products are 64-bit so they cannot
            // overflow.
            return NoteValue::from_duration(uint64_t{duration} * *record->actual_notes,
                                            divisions * *record->normal_notes);
        }
    }
    if (auto value = NoteValue::from_duration(duration, divisions)) {
        return value;
    }
    if (auto value = NoteValue::from_tuplet_duration(duration, attributes.divisions)) {
        return NoteValue{value->type, value->dots, std::nullopt};
    }
    return std::nullopt;
}

// Empty notations are ignored, so passing them does not remove a record stored earlier for the
// same event.
void Measure::set_notations(const Event& event, Notations notations) {
    if (!notations.holds_anything()) {
        return;
    }
    notations.stored_duration = event.duration;
    markings[event.stable_note_id] = std::move(notations);
}

// Drops records that say no more than the duration already does, since written_value derives the
// same type and dots without them. The loop runs over events, so erasing from markings does not
// disturb it.
void Measure::prune_written_values() {
    for (const Event& event : events) {
        if (event.is_rest()) {
            continue;
        }
        const auto found = markings.find(event.stable_note_id);
        if (found == markings.end()) {
            continue;
        }
        const Notations& record = found->second;
        // A record with tuplet, measure-rest or tremolo data, or with no written type, cannot be
        // rebuilt from the duration and is kept.
        if (!record.tuplet_marks.empty() || record.actual_notes || record.normal_notes ||
            record.measure_rest || record.tremolo || !record.written_type) {
            continue;
        }
        const auto derived = NoteValue::from_duration(event.duration, attributes.divisions);
        if (derived && derived->type == *record.written_type && derived->dots == record.dots) {
            markings.erase(found);
        }
    }
}

const Event* Measure::find_event(uint64_t id) const {
    const auto found = std::find_if(events.begin(), events.end(), [id](const Event& event) {
        return event.stable_note_id == id;
    });
    return found == events.end() ? nullptr : &*found;
}

Event* Measure::find_event(uint64_t id) {
    // The cast is valid because this overload runs only on a non-const bar, so the event found is
    // not const either.
    return const_cast<Event*>(std::as_const(*this).find_event(id));
}

} // namespace score_core::model
