#pragma once

#include "score_core/model/pitch.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One bar of one part and everything it holds. Starts, durations and positions inside a
// bar count that bar's divisions; the bar's divisions make one quarter note.
namespace score_core::model {

struct Clef {
    ClefSign sign = ClefSign::G;
    uint8_t line = 2; // staff line counted from the bottom
    int8_t octave_change = 0;

    bool operator==(const Clef&) const = default;
};

struct ClefChange {
    uint8_t staff = 1; // counted from 1; 0 counts as 1
    Clef clef;

    bool operator==(const ClefChange&) const = default;
};

struct TimeSignature {
    uint8_t beats = 4;
    uint8_t beat_type = 4;

    bool operator==(const TimeSignature&) const = default;
};

struct Transposition {
    int8_t chromatic = 0;
    int8_t octave_change = 0;

    bool operator==(const Transposition&) const = default;
};

// A partial change of attributes, as a bar states it.
struct AttributesChange {
    std::optional<uint16_t> divisions;
    std::optional<Key> key;
    std::optional<TimeSignature> time;
    std::optional<Transposition> transposition;
    std::optional<uint8_t> staff_count;
    std::vector<ClefChange> clef_changes;
    uint8_t flags = 0; // kept for sheet reading; nothing here reads it

    bool operator==(const AttributesChange&) const = default;
};

struct Attributes {
    std::vector<Clef> clefs; // staff n uses clefs[n - 1]; empty counts as one staff
    Key key;
    uint16_t divisions = 1; // per quarter note
    uint8_t beats = 4;
    uint8_t beat_type = 4;
    int8_t transpose_chromatic = 0;
    int8_t transpose_octave_change = 0;

    // One treble clef, C major, divisions 1, 4/4, no transposition.
    static Attributes defaults();
    // The same with a treble and a bass staff.
    static Attributes grand_staff();
    // Applies each present part of the change, in a fixed order.
    static void apply_change(const AttributesChange& change, Attributes& attributes);

    bool operator==(const Attributes&) const = default;
};

// Where a recognised note or rest lies on its page, as fractions of the page size.
struct SourceRegion {
    uint64_t page = 0;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    // True when the region can be drawn on its page (with a small tolerance band).
    bool is_valid() const;

    bool operator==(const SourceRegion&) const = default;
};

enum class Placement : uint8_t { Above, Below };

struct SlurMark {
    bool start = true; // false: the slur stops here
    uint8_t number = 1;
    // The side the file asks for (its `placement`, else its `orientation`), if any.
    std::optional<Placement> placement = std::nullopt;

    bool operator==(const SlurMark&) const = default;
};

// What a note has beyond what a rest has.
struct NoteData {
    Pitch pitch;
    bool tie_start = false;
    bool tie_stop = false;
    uint8_t velocity = 80;
    std::vector<SlurMark> slurs;

    bool operator==(const NoteData&) const = default;
};

// A note or a rest: a rest has no `note` data.
struct Event {
    std::optional<SourceRegion> source_region;
    uint64_t stable_note_id = 0;
    uint32_t start = 0;
    uint32_t duration = 0;
    uint16_t voice = 1;
    uint8_t staff = 1;
    std::optional<NoteData> note;

    static Event make_rest(uint64_t id, uint32_t start, uint32_t duration, uint16_t voice,
                           uint8_t staff);
    static Event make_note(uint64_t id, uint32_t start, uint32_t duration, uint16_t voice,
                           uint8_t staff, Pitch pitch);

    bool is_note() const { return note.has_value(); }
    bool is_rest() const { return !note.has_value(); }
    // start + duration, saturating at 4294967295.
    uint32_t end() const;

    bool operator==(const Event&) const = default;
};

enum class TupletType : uint8_t { Start, Stop };
enum class ShowNumber : uint8_t { Actual, Both, None };

// One tuplet bracket start or stop.
struct TupletMark {
    TupletType type = TupletType::Start;
    uint8_t number = 1;
    bool bracket = true;
    Placement placement = Placement::Above;
    ShowNumber show_number = ShowNumber::Actual;
    std::optional<uint16_t> tuplet_actual;
    std::optional<uint16_t> tuplet_normal;

    bool operator==(const TupletMark&) const = default;
};

// How a note or rest was written where its duration alone does not tell. The written
// values hold only while the event still has `stored_duration`.
struct Notations {
    uint32_t stored_duration = 0;
    std::vector<TupletMark> tuplet_marks;
    std::optional<uint16_t> actual_notes;
    std::optional<uint16_t> normal_notes;
    std::optional<std::string> written_type; // one of the NOTE_VALUES names
    uint8_t dots = 0;
    bool measure_rest = false;
    bool tremolo = false;

    // True when the record says anything at all (the stored duration aside).
    bool holds_anything() const;

    bool operator==(const Notations&) const = default;
};

// One tuplet of a bar as the notation view draws it: a bracket with its number over the
// notes from `start` to `end` (the start of its last note), in divisions.
struct TupletSpan {
    std::optional<uint16_t> actual; // notes played in the tuplet's time
    std::optional<uint16_t> normal; // notes whose time they take
    uint32_t start = 0;
    uint32_t end = 0;
    TupletMark mark; // the mark that opened it, or one made for an implied tuplet
    uint16_t voice = 1;
    uint8_t staff = 1;

    bool operator==(const TupletSpan&) const = default;
};

struct Metronome {
    std::string beat_unit_text;
    uint8_t beat_unit_dots = 0;
    std::string per_minute_text;
    bool print_object_off = false;
    bool parentheses = false;

    bool operator==(const Metronome&) const = default;
};

// A tempo direction kept from an opened file.
struct TempoDirection {
    std::optional<Metronome> metronome;
    bool placement_below = false;
    std::optional<float> sound_tempo; // quarter notes per minute
    std::optional<int32_t> sound_offset;
    uint32_t position = 0; // divisions from the bar start
    int32_t offset = 0;    // 0 means none
    bool offset_sound = false;

    bool operator==(const TempoDirection&) const = default;
};

enum class EndingLocation : uint8_t { Left, Right };
enum class EndingType : uint8_t { Start, Stop, Discontinue };

// One volta mark.
struct Ending {
    std::vector<uint8_t> numbers;
    EndingLocation location = EndingLocation::Left;
    EndingType type = EndingType::Start;

    bool operator==(const Ending&) const = default;
};

// A text that sheet reading found on a bar.
struct BarText {
    std::string text;
    uint32_t number = 0;

    bool operator==(const BarText&) const = default;
};

struct MeterLength {
    uint32_t quotient = 0;
    uint32_t remainder = 0;

    bool operator==(const MeterLength&) const = default;
};

struct Measure {
    std::optional<uint64_t> source_page;
    std::string number_text;
    Attributes attributes;
    std::vector<Event> events; // in stored order, not sorted by start
    std::vector<Ending> endings;
    std::optional<uint8_t> backward_repeat; // passes through the section in all
    bool forward_repeat = false;
    bool forward_repeat_after = false;
    BarStyle right_bar_style = BarStyle::Regular;
    std::vector<TempoDirection> tempo_directions;
    std::optional<float> tempo_mark;        // quarter notes per minute from the bar's start
    std::map<uint64_t, Notations> markings; // by stable note id
    std::optional<bool> new_system;
    std::optional<bool> new_page;
    bool implicit = false;
    // Kept for sheet reading; not part of a bar's snapshot and not written to MusicXML.
    std::vector<BarText> texts;
    uint8_t left_bar_style = 0;

    static Measure make(std::string number_text, const Attributes& attributes);

    // The number of staves: the clef count clamped to 1..=8.
    static uint8_t staff_count(const Attributes& attributes);
    // The nominal bar length in divisions: (max(divisions, 1) x beats x 4) / max(beat type, 1).
    static MeterLength meter_length(const Attributes& attributes);
    // The latest end of the bar's events, 0 without events.
    uint32_t content_end() const;
    // The number of (staff, voice) pairs in which an event starts before an earlier event of
    // the same pair has ended; events that start together count as one chord.
    uint64_t count_voice_overlaps() const;

    // The record for `id` when its stored duration equals `duration`.
    const Notations* notations_of(uint64_t id, uint32_t duration) const;
    // The written value of the event `id` lasting `duration`.
    std::optional<NoteValue> written_value(uint64_t id, uint32_t duration) const;
    // Stores the record under the event's id with its current duration; an empty record
    // leaves things as they are.
    void set_notations(const Event& event, Notations notations);
    // Drops records that say nothing beyond what the durations already tell.
    void prune_written_values();

    const Event* find_event(uint64_t id) const;
    Event* find_event(uint64_t id);

    // The explicit and implied tuplets of the bar, by staff, start, end and number.
    std::vector<TupletSpan> tuplet_spans() const;

    bool operator==(const Measure&) const = default;
};

} // namespace score_core::model
