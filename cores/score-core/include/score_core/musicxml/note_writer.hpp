#pragma once

#include "score_core/model/measure.hpp"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The note and rest elements of a freshly written MusicXML document: one line per event,
// with its pitch, duration, ties, voice, written value, staff and notations.
namespace score_core::musicxml {

// The counts of a time-modification element: `actual_notes` in the time of `normal_notes`.
struct TimeModification {
    uint16_t actual_notes = 3;
    uint16_t normal_notes = 2;

    bool operator==(const TimeModification&) const = default;
};

// The two element texts of a written value: the type with its dots, and the
// time modification. Each is empty when its input is absent.
struct NoteValueElements {
    std::string type_and_dots;
    std::string time_modification;

    bool operator==(const NoteValueElements&) const = default;
};

// The written value of `duration` divisions (0 divisions count as 1): a plain, dotted or
// double-dotted value, else a value under a tuplet ratio (kept in `NoteValue::tuplet`),
// else none.
std::optional<model::NoteValue> derive_note_value(uint32_t duration, uint16_t divisions);

NoteValueElements note_value_elements(const std::optional<model::NoteValue>& value,
                                      const std::optional<TimeModification>& ratio);

// Appends the type, dot and time-modification elements of the event `id` lasting
// `duration`, from its kept written value when that still holds, else derived.
void write_note_value(std::string& out, const model::Measure& bar, uint64_t id, uint32_t duration);

// The type, dot and time-modification elements that `write_note_value` appends.
NoteValueElements note_value_of(const model::Measure& bar, uint64_t id, uint32_t duration);

// Appends one tuplet element per mark, in list order.
void write_tuplets(std::string& out, std::span<const model::TupletMark> marks);

// What a reader that spells pitches through a bar will take from the notes written so far:
// for each (staff, step, octave), the alteration the last note of it wrote in this bar. A
// note that writes no alteration is read with the carried one, else with the key's.
class CarriedAlterations {
public:
    // The alteration an earlier note of this staff, step and octave wrote in this bar.
    std::optional<int8_t> find(uint8_t staff, uint8_t step, int8_t octave) const;
    // A note of this staff, step and octave wrote `alter` explicitly.
    void carry(uint8_t staff, uint8_t step, int8_t octave, int8_t alter);
    // A new bar starts: nothing is carried.
    void clear() { carried_.clear(); }

private:
    std::map<std::tuple<uint8_t, uint8_t, int8_t>, int8_t> carried_;
};

// Appends one note or rest element as one line. Without the bar's earlier notes, an
// alteration is written where it is not 0 or where the key alters the step, and no
// accidental is written.
void write_note(std::string& out, const model::Measure& bar, const model::Event& event,
                bool chord_member);

// The same within a bar whose earlier notes were written through `carried`: besides the
// above, an alteration is written wherever an earlier note of the same staff, step and
// octave wrote one (a reader would carry it), and an accidental wherever the note's
// alteration differs from the one in force (the carried one, else the key's), except on
// the stop of a tie. `carried` then holds this note too.
void write_note(std::string& out, const model::Measure& bar, const model::Event& event,
                bool chord_member, CarriedAlterations& carried);

// Both forms of `write_note`: `carried` is null without the bar's earlier notes.
void write_note_in_context(std::string& out, const model::Measure& bar, const model::Event& event,
                           bool chord_member, CarriedAlterations* carried);

// The MusicXML accidental word of an alteration from -3 to 3; empty for any other.
std::string_view accidental_word(int8_t alter);

// The events of one staff and voice of a bar in writing order: by start, the longest
// first, then by rising MIDI key (0 for rests and unplayable keys), then list order.
void sort_voice_group(std::vector<const model::Event*>& events);

// The note's loudness as MusicXML dynamics: velocity / 0.9 in single precision, rounded
// half away from zero.
uint32_t dynamics_of_velocity(uint8_t velocity);

// Appends the decimal digits of a whole number, as the writers print counts and durations.
template <typename Integer> void append_number(std::string& out, Integer value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

} // namespace score_core::musicxml
