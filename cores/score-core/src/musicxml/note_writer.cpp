/*
 * Turns one event of a bar into the text of a MusicXML note element, appended to a string the
 * caller owns. Both write_note overloads end in write_note_in_context, which writes a rest or a
 * pitched note with its children in the order the MusicXML schema demands. Type, dots and ratio
 * come from note_value_of, which prefers what the bar's markings recorded and otherwise derives
 * them from the duration. A caller that wants accidentals passes a CarriedAlterations and writes a
 * bar's notes in order, since a written alteration changes what later notes need.
 */
#include "score_core/musicxml/note_writer.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace score_core::musicxml {
namespace {

using model::Event;
using model::Measure;
using model::Notations;
using model::NoteValue;
using model::TupletMark;

// Last sort key of sort_voice_group. Rests and pitches outside the MIDI range share the key 0, so
// midi_key is not called for them.
int32_t ordering_key(const Event& event) {
    if (!event.note || !event.note->pitch.is_midi_playable()) {
        return 0;
    }
    return event.note->pitch.midi_key();
}

// A ratio needs both halves, present and non-zero. A record with 3 actual notes and no normal
// notes gives no ratio, so half a time-modification is not written.
std::optional<TimeModification> complete_time_modification(const Notations& record) {
    if (record.actual_notes && record.normal_notes && *record.actual_notes != 0 &&
        *record.normal_notes != 0) {
        return TimeModification{*record.actual_notes, *record.normal_notes};
    }
    return std::nullopt;
}

// Looks the record up by id alone, where notations_of also takes the duration. Null when the bar
// has none; otherwise the pointer refers into bar.markings and lasts as long as that entry.
const Notations* any_record(const Measure& bar, uint64_t id) {
    const auto found = bar.markings.find(id);
    return found == bar.markings.end() ? nullptr : &found->second;
}

std::string_view tuplet_type_word(model::TupletType type) {
    return type == model::TupletType::Start ? "start" : "stop";
}

std::string_view show_number_word(model::ShowNumber show) {
    switch (show) {
    case model::ShowNumber::Actual:
        return "actual";
    case model::ShowNumber::Both:
        return "both";
    case model::ShowNumber::None:
        return "none";
    }
    // Reached by a value outside the three enumerators, which is then written as "actual".
    return "actual";
}

// What a reader keeps of a written staff, octave and alteration (staff 1..=8, octave
// -2..=9, alteration -3..=3), so that the carried alterations are keyed as it keys them.
uint8_t staff_as_read(uint8_t staff) {
    return std::clamp<uint8_t>(staff, 1, 8);
}

int8_t octave_as_read(int8_t octave) {
    return std::clamp<int8_t>(octave, -2, 9);
}

int8_t alter_as_read(int8_t alter) {
    return std::clamp<int8_t>(alter, -3, 3);
}

} // namespace

// Keys are clamped here as in carry, so staff 9 and staff 8 meet in one entry. An empty result
// means nothing was carried, which is not the same as a carried 0, a natural.
std::optional<int8_t> CarriedAlterations::find(uint8_t staff, uint8_t step, int8_t octave) const {
    const auto found = carried_.find({staff_as_read(staff), step, octave_as_read(octave)});
    return found != carried_.end() ? std::optional<int8_t>(found->second) : std::nullopt;
}

// A later alteration replaces the earlier one under the same key. The value is clamped too: 5 is
// held as 3.
void CarriedAlterations::carry(uint8_t staff, uint8_t step, int8_t octave, int8_t alter) {
    carried_[{staff_as_read(staff), step, octave_as_read(octave)}] = alter_as_read(alter);
}

// Outside -3..3 the result is empty, which write_note_in_context takes as "write no accidental".
std::string_view accidental_word(int8_t alter) {
    switch (alter) {
    case -3:
        return "triple-flat";
    case -2:
        return "flat-flat";
    case -1:
        return "flat";
    case 0:
        return "natural";
    case 1:
        return "sharp";
    case 2:
        return "double-sharp";
    case 3:
        return "triple-sharp";
    default:
        break;
    }
    return {};
}

// MusicXML states dynamics as a percentage of the default forte velocity 90, hence the 0.9.
// Velocity 90 gives 100, 64 gives 71.1 and so 71, and 127 gives 141.
uint32_t dynamics_of_velocity(uint8_t velocity) {
    const float scaled = static_cast<float>(velocity) / 0.9f;
    return static_cast<uint32_t>(std::round(scaled));
}

// The plain reading comes first, so a tuplet is considered only for a length that no plain value
// fits. Divisions of 0 count as 1. The result is empty when neither reading fits, and then no type
// element is written.
std::optional<NoteValue> derive_note_value(uint32_t duration, uint16_t divisions) {
    const uint16_t per_quarter = std::max<uint16_t>(divisions, 1);
    if (auto value = NoteValue::from_duration(duration, per_quarter)) {
        return value;
    }
    return NoteValue::from_tuplet_duration(duration, per_quarter);
}

// Keeps two strings apart because a pitched note has its accidental between the dots and the
// time-modification. An absent value or ratio leaves its string empty.
NoteValueElements note_value_elements(const std::optional<NoteValue>& value,
                                      const std::optional<TimeModification>& ratio) {
    NoteValueElements elements;
    if (value) {
        elements.type_and_dots.append("<type>").append(value->type).append("</type>");
        for (uint8_t dot = 0; dot < value->dots; ++dot) {
            elements.type_and_dots.append("<dot/>");
        }
    }
    if (ratio) {
        std::string& text = elements.time_modification;
        text.append("<time-modification><actual-notes>");
        append_number(text, ratio->actual_notes);
        text.append("</actual-notes><normal-notes>");
        append_number(text, ratio->normal_notes);
        text.append("</normal-notes></time-modification>");
    }
    return elements;
}

// Serves rests, which have no accidental to put between the two strings.
void write_note_value(std::string& out, const Measure& bar, uint64_t id, uint32_t duration) {
    const NoteValueElements elements = note_value_of(bar, id, duration);
    out.append(elements.type_and_dots).append(elements.time_modification);
}

NoteValueElements note_value_of(const Measure& bar, uint64_t id, uint32_t duration) {
    std::optional<NoteValue> value;
    std::optional<TimeModification> ratio;
    const Notations* record = bar.notations_of(id, duration);
    const std::optional<TimeModification> kept_ratio =
        record ? complete_time_modification(*record) : std::nullopt;
    // A recorded type or a complete ratio wins over the duration, and the two branches are not
    // mixed: a record with a type but half a ratio gets no time-modification, even where the
    // length alone would suggest a tuplet.
    if (record && (record->written_type || kept_ratio)) {
        value = bar.written_value(id, duration);
        ratio = kept_ratio;
    } else {
        value = derive_note_value(duration, bar.attributes.divisions);
        // A derived tuplet must bring its ratio along, for instance 3 against 2, or the type alone
        // would state a longer note than the duration.
        if (value && value->tuplet) {
            ratio = TimeModification{value->tuplet->actual, value->tuplet->normal};
        }
    }
    return note_value_elements(value, ratio);
}

// Appends bare tuplet elements in stored order; the caller has to open and close the notations
// element around them.
void write_tuplets(std::string& out, std::span<const TupletMark> marks) {
    for (const TupletMark& mark : marks) {
        out.append("<tuplet type=\"").append(tuplet_type_word(mark.type));
        out.append("\" number=\"");
        append_number(out, mark.number);
        out.append("\" bracket=\"").append(mark.bracket ? "yes" : "no");
        out.append("\" placement=\"")
            .append(mark.placement == model::Placement::Below ? "below" : "above");
        out.append("\" show-number=\"").append(show_number_word(mark.show_number)).append("\"");
        // With neither number present the element closes itself. With one of them, just that child
        // is written.
        if (!mark.tuplet_actual && !mark.tuplet_normal) {
            out.append("/>");
            continue;
        }
        out.append(">");
        if (mark.tuplet_actual) {
            out.append("<tuplet-actual><tuplet-number>");
            append_number(out, *mark.tuplet_actual);
            out.append("</tuplet-number></tuplet-actual>");
        }
        if (mark.tuplet_normal) {
            out.append("<tuplet-normal><tuplet-number>");
            append_number(out, *mark.tuplet_normal);
            out.append("</tuplet-number></tuplet-normal>");
        }
        out.append("</tuplet>");
    }
}

// Without a carried state no accidental element is written, and the alteration is judged against
// the key signature alone.
void write_note(std::string& out, const Measure& bar, const Event& event, bool chord_member) {
    write_note_in_context(out, bar, event, chord_member, nullptr);
}

void write_note(std::string& out, const Measure& bar, const Event& event, bool chord_member,
                CarriedAlterations& carried) {
    write_note_in_context(out, bar, event, chord_member, &carried);
}

void write_note_in_context(std::string& out, const Measure& bar, const Event& event,
                           bool chord_member, CarriedAlterations* carried) {
    const Notations* record = any_record(bar, event.stable_note_id);
    const bool has_tuplets = record && !record->tuplet_marks.empty();

    if (!event.note) {
        out.append("      <note>");
        if (chord_member) {
            out.append("<chord/>");
        }
        // The measure-rest flag is looked up by id and duration, as note_value_of does, while the
        // tuplet marks above are found by id alone.
        const Notations* kept = bar.notations_of(event.stable_note_id, event.duration);
        out.append(kept && kept->measure_rest ? "<rest measure=\"yes\"/>" : "<rest/>");
        out.append("<duration>");
        append_number(out, event.duration);
        out.append("</duration><voice>");
        append_number(out, event.voice);
        out.append("</voice>");
        write_note_value(out, bar, event.stable_note_id, event.duration);
        out.append("<staff>");
        append_number(out, event.staff);
        out.append("</staff>");
        if (has_tuplets) {
            out.append("<notations>");
            write_tuplets(out, record->tuplet_marks);
            out.append("</notations>");
        }
        out.append("</note>\n");
        return;
    }

    const model::NoteData& note = *event.note;
    const model::Pitch& pitch = note.pitch;
    // The step indexes STEP_LETTERS below, so it has to be tested before that.
    base_core::check(pitch.step < model::STEP_LETTERS.size(), "pitch step outside A..G");

    out.append("      <note dynamics=\"");
    append_number(out, dynamics_of_velocity(note.velocity));
    out.append("\">");
    if (chord_member) {
        out.append("<chord/>");
    }
    out.append("<pitch><step>");
    out.push_back(model::STEP_LETTERS[pitch.step]);
    out.append("</step>");
    // The alteration a reader would give the note if it wrote none, and whether it differs.
    const int8_t key_alter = model::Key::alter_for_step(bar.attributes.key.fifths, pitch.step);
    const std::optional<int8_t> carried_alter =
        carried ? carried->find(event.staff, pitch.step, pitch.octave) : std::nullopt;
    // Say the key sharpens this step (key_alter 1). A first natural differs and gets a sign, a
    // following sharp differs from the carried 0 and gets one too, and a second sharp matches the
    // carried 1 and gets none. The clamp compares the value a reader would keep.
    const bool differs = alter_as_read(pitch.alter) != carried_alter.value_or(key_alter);
    // A missing alter element reads as natural, so it may be left out only when the pitch, the key
    // and the carried state all agree on that. A natural after a carried sharp must be written as
    // 0.
    const bool write_alter = pitch.alter != 0 || key_alter != 0 || carried_alter.has_value();
    if (write_alter) {
        out.append("<alter>");
        append_number(out, int{pitch.alter});
        out.append("</alter>");
        if (carried) {
            carried->carry(event.staff, pitch.step, pitch.octave, pitch.alter);
        }
    }
    out.append("<octave>");
    append_number(out, int{pitch.octave});
    out.append("</octave></pitch><duration>");
    append_number(out, event.duration);
    out.append("</duration>");
    // MusicXML states a tie twice: tie here for the sound, and tied inside notations for the drawn
    // curve. A note in the middle of a chain has both stop and start, stop first.
    if (note.tie_stop) {
        out.append("<tie type=\"stop\"/>");
    }
    if (note.tie_start) {
        out.append("<tie type=\"start\"/>");
    }
    out.append("<voice>");
    append_number(out, event.voice);
    out.append("</voice>");
    const NoteValueElements value = note_value_of(bar, event.stable_note_id, event.duration);
    out.append(value.type_and_dots);
    // A note tied over from before shows no accidental of its own.
    const std::string_view accidental = accidental_word(pitch.alter);
    if (carried && differs && !note.tie_stop && !accidental.empty()) {
        out.append("<accidental>").append(accidental).append("</accidental>");
    }
    out.append(value.time_modification);
    out.append("<staff>");
    append_number(out, event.staff);
    out.append("</staff>");
    // The wrapper is opened only when something will stand in it, so no empty notations element
    // appears.
    if (note.tie_stop || note.tie_start || !note.slurs.empty() || has_tuplets) {
        out.append("<notations>");
        if (note.tie_stop) {
            out.append("<tied type=\"stop\"/>");
        }
        if (note.tie_start) {
            out.append("<tied type=\"start\"/>");
        }
        for (const model::SlurMark& slur : note.slurs) {
            out.append("<slur number=\"");
            append_number(out, slur.number);
            out.append("\" type=\"").append(slur.start ? "start" : "stop");
            if (slur.placement) {
                out.append("\" placement=\"")
                    .append(*slur.placement == model::Placement::Above ? "above" : "below");
            }
            out.append("\"/>");
        }
        if (has_tuplets) {
            write_tuplets(out, record->tuplet_marks);
        }
        out.append("</notations>");
    }
    out.append("</note>\n");
}

// Orders by start, then longer first, then lower key first. In MusicXML the first note of a chord
// moves the time on, so the longest has to lead: lengths 2 and 4 at one start come out as 4, 2.
// Full ties keep their incoming order. The pointers must not be null.
void sort_voice_group(std::vector<const Event*>& events) {
    std::stable_sort(events.begin(), events.end(), [](const Event* a, const Event* b) {
        if (a->start != b->start) {
            return a->start < b->start;
        }
        if (a->duration != b->duration) {
            return a->duration > b->duration;
        }
        return ordering_key(*a) < ordering_key(*b);
    });
}

} // namespace score_core::musicxml
