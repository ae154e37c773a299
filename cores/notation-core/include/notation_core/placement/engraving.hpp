#pragma once

#include "notation_core/repeat_kind.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The engraved records of a part: lengths are pixels of the engraving's own frame, x to
// the right, y downwards.
namespace notation_core::placement {

// One bar of a system.
struct EngravedBar {
    float left = 0.0f;  // the bar's start
    float top = 0.0f;   // the system's top and bottom
    float right = 0.0f; // its barline
    float bottom = 0.0f;
    uint64_t bar = 0;     // index into the written bars
    uint64_t measure = 0; // index into the part's measures
    bool operator==(const EngravedBar&) const = default;
};

// One line of music. Staff k (from 0) has its top line at
// top + head + k x (staff_gap + 4 staff spaces).
struct EngravedSystem {
    std::vector<EngravedBar> bars;
    float x = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f; // where the next system begins
    float head = 0.0f;   // from top to the first staff's top line
    float staff_gap = 0.0f;
    bool operator==(const EngravedSystem&) const = default;
};

// One accidental of a key signature or of the naturals that cancel one.
struct KeyAccidentalGlyph {
    float x = 0.0f;
    float y = 0.0f;   // on its staff position
    int8_t alter = 0; // 0 natural, +1 sharp, -1 flat
    bool operator==(const KeyAccidentalGlyph&) const = default;
};

// A clef drawn on a staff.
struct ClefGlyph {
    float staff_top = 0.0f; // the staff's top line
    float staff_space = 0.0f;
    float x = 0.0f;
    uint8_t sign = 0; // 0 G, 1 F, 2 C, 3 percussion, 4 TAB
    uint8_t line = 2; // 1 bottom .. 5 top
    int8_t octave_change = 0;
    bool operator==(const ClefGlyph&) const = default;
};

// The clefs and key signature at a system's start.
struct SystemHeader {
    std::vector<ClefGlyph> clefs;
    std::vector<KeyAccidentalGlyph> key; // both staves
    uint64_t system = 0;
    bool operator==(const SystemHeader&) const = default;
};

// Clef and key changes at the start of a bar that is not first in its system.
struct BarChangeMarks {
    std::vector<ClefGlyph> clefs;
    std::vector<KeyAccidentalGlyph> naturals; // cancelling the previous key
    std::vector<KeyAccidentalGlyph> key;
    uint64_t bar = 0;
    bool operator==(const BarChangeMarks&) const = default;
};

// The bracket joining the two staves of a system.
struct SystemBracket {
    uint64_t system = 0;
    float x = 0.0f;
    float top = 0.0f;    // the first staff's top line
    float bottom = 0.0f; // the last staff's bottom line
    bool operator==(const SystemBracket&) const = default;
};

// A placed note.
struct EngravedNote {
    uint64_t note = 0; // stable note id
    uint64_t bar = 0;
    uint64_t system = 0;
    int32_t step = 0;      // staff step
    float head_x = 0.0f;   // the notehead's centre reference
    float y = 0.0f;        // the notehead's centre
    float column_x = 0.0f; // the time column, shifted by the voice offset
    float stem_x = 0.0f;
    float stem_end = 0.0f;
    uint32_t start = 0; // divisions within the bar
    uint32_t duration = 0;
    // Where ties and slurs entering the system start (after its clef, key and time signature)
    // and those leaving it end.
    float system_left = 0.0f;
    float system_right = 0.0f;
    uint16_t voice = 1;
    uint8_t staff = 1; // as in the score
    int8_t octave = 4;
    uint8_t pitch_step = 0; // A = 0 .. G = 6
    uint8_t accidental_slot = 0;
    uint32_t glyph_kind = 0; // open head, stem, flags, dots: one byte each, lowest first
    uint8_t has_accidental = 0;
    int8_t accidental = 0;
    uint8_t displaced = 0; // on the other side of the stem (a second in a chord)
    uint8_t beamed = 0;
    uint8_t stem_up = 0;
    // px the accidental stands further left than its slot says: on a staff of several voices
    // the accidentals of the notes starting together line up left of the leftmost head.
    float accidental_shift = 0.0f;
    bool operator==(const EngravedNote&) const = default;
};

struct EngravedRest {
    uint64_t bar = 0;
    float x = 0.0f;
    float y = 0.0f; // the staff's middle line
    uint8_t dots = 0;
    uint8_t value = 0; // 0 whole .. 6 64th
    uint8_t staff = 1; // the drawn staff, from 1
    bool operator==(const EngravedRest&) const = default;
};

struct RepeatMark {
    float x = 0.0f; // the barline: the bar's left for a forward repeat there, else its right
    float top = 0.0f;
    float bottom = 0.0f;
    RepeatKind kind = RepeatKind::ForwardLeft;
    uint8_t backward = 0;
    uint8_t times = 0;
    bool operator==(const RepeatMark&) const = default;
};

struct TimeSignatureMark {
    uint64_t system = 0;
    float x = 0.0f;
    uint8_t beats = 4;
    uint8_t beat_type = 4;
    bool operator==(const TimeSignatureMark&) const = default;
};

// A volta bracket over a run of bars of one system.
struct EndingBracket {
    std::vector<uint8_t> label; // ending numbers; empty on a continuation
    uint64_t system = 0;
    float left = 0.0f;
    float right = 0.0f;
    float y = 0.0f;
    uint8_t open_start = 0; // began in an earlier system
    uint8_t open_end = 0;   // goes on in a later one
    bool operator==(const EndingBracket&) const = default;
};

// Two notes joined by a tie or slur: indices into `Engraving::notes`.
//
// A tie between two staves (side 0) is drawn from its notes alone. Every other tie and every
// slur carries its own shape: the side it bows to, its ends, and its height (the arc's middle
// lies 0.55 x height beyond its chord), in px, for the piece in the first note's system and,
// when it ends in a later system, for the piece there, which runs from the later note's
// `system_left`.
struct NoteLink {
    uint64_t from = 0;
    uint64_t to = 0;
    int8_t side = 0; // -1 above, +1 below; 0 for a tie
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float height = 0.0f;
    float end_height = 0.0f;
    bool operator==(const NoteLink&) const = default;
};

struct Beam {
    float x0 = 0.0f; // from the leftmost to the rightmost stem, at the stem ends
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    uint64_t bar = 0;
    uint8_t staff = 1;
    uint8_t count = 1; // beams: the flag count of the group
    uint8_t stems_up = 0;
    bool operator==(const Beam&) const = default;
};

struct TupletMark {
    std::string label;
    uint64_t bar = 0;
    float left = 0.0f;
    float right = 0.0f;
    float y = 0.0f; // the bracket's line
    uint8_t bracket = 0;
    uint8_t below = 0;
    bool operator==(const TupletMark&) const = default;
};

struct TimePoint {
    float fraction = 0.0f;
    float x = 0.0f;
    bool operator==(const TimePoint&) const = default;
};

// Where each fraction of a bar lies: points with fractions ascending from 0 to 1, the last
// at (1, the bar's right).
struct BarTimeMap {
    std::vector<TimePoint> points;
    float length = 0.0f; // the bar's length in divisions (0 for a bar no system shows)

    // The x of a fraction: the first point's x before it, the last point's after the last,
    // else interpolated between the points around it.
    float x_at(float fraction) const;
    bool operator==(const BarTimeMap&) const = default;
};

// Everything placed for one part, immutable once built.
struct Engraving {
    std::vector<SystemHeader> system_headers;
    std::vector<BarChangeMarks> bar_changes;
    std::vector<SystemBracket> system_brackets;
    std::vector<EngravedNote> notes;
    std::vector<EngravedRest> rests;
    std::vector<RepeatMark> repeat_marks;
    std::vector<TimeSignatureMark> time_signatures;
    std::vector<EndingBracket> endings;
    std::vector<NoteLink> ties;
    std::vector<Beam> beams;
    std::vector<NoteLink> slurs;
    std::vector<TupletMark> tuplets;
    std::vector<BarTimeMap> bar_time_maps; // one per written bar, by bar index
    bool operator==(const Engraving&) const = default;
};

struct Segment {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    bool operator==(const Segment&) const = default;
};

// The lines of a volta bracket: the horizontal line, then a hook 1.5 spaces down (room for
// its label) at each side that is not open.
std::vector<Segment> ending_bracket_lines(const EndingBracket& ending, float space);

} // namespace notation_core::placement
