#pragma once

#include "score_core/model/measure.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// Appends one tuplet element per mark, in list order.
void write_tuplets(std::string& out, std::span<const model::TupletMark> marks);

// Appends one note or rest element as one line.
void write_note(std::string& out, const model::Measure& bar, const model::Event& event,
                bool chord_member);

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
