#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "notation_core/repeat_kind.hpp"
#include "score_core/model/measure.hpp"

namespace score_core::model {
struct Part;
}

// The staff view's notation rules that need no geometry: printed accidentals, the look of
// a written note value, key signature positions, volta endings, repeat signs, clef, key and
// time changes of the displayed bars, tuplet groups and time signature digits. Pure
// functions of the score.
namespace notation_core {

// The accidental a note prints and its place among the accidentals of its chord, counted
// from the top note down.
struct PrintedAccidental {
    int8_t alter = 0; // 0 natural, +-1 sharp or flat, +-2 double
    uint8_t slot = 0;
    bool operator==(const PrintedAccidental&) const = default;
};

// The notes of a measure that print an accidental, by stable note id.
using MeasureAccidentals = std::unordered_map<uint64_t, PrintedAccidental>;

// Which notes of the measure print an accidental: an alteration that differs from the one
// in force on its staff position (the key's, or the last printed in the bar).
MeasureAccidentals measure_accidentals(const score_core::model::Measure& measure);

} // namespace notation_core

namespace notation_core::notation {

// The written value a note shows: its type name and dots.
struct WrittenType {
    std::string_view type; // views the measure's record or the note value table
    uint8_t dots = 0;
    bool operator==(const WrittenType&) const = default;
};

// The written value of an event: the stored type of its markings record when the record
// holds one (any text, "breve" too), else the value derived by `Measure::written_value`;
// none when nothing fits. The view lives as long as the measure.
std::optional<WrittenType> written_type(const score_core::model::Measure& measure, uint64_t id,
                                        uint32_t duration);

// How a written value looks: open notehead, stem, flag count (0..4) and dots.
struct NoteGlyphKind {
    uint8_t open_head = 0;
    uint8_t stem = 1;
    uint8_t flags = 0;
    uint8_t dots = 0;

    // The four bytes, lowest first.
    uint32_t packed() const;
    bool operator==(const NoteGlyphKind&) const = default;
};

NoteGlyphKind note_glyph_kind(std::optional<std::string_view> type, uint8_t dots);
inline NoteGlyphKind note_glyph_kind(const std::optional<WrittenType>& written) {
    return written ? note_glyph_kind(written->type, written->dots) : note_glyph_kind({}, 0);
}

// The value index ("whole" 0 .. "64th" 6, anything else 7) and the dots.
struct NoteValueIndex {
    uint8_t value = 7;
    uint8_t dots = 0;
    bool operator==(const NoteValueIndex&) const = default;
};

NoteValueIndex note_value_index(std::optional<std::string_view> type, uint8_t dots);

// A staff position as a letter step (A = 0 .. G = 6) and an octave.
struct StaffPosition {
    uint8_t step = 0;
    uint8_t octave = 4;
    bool operator==(const StaffPosition&) const = default;
};

// Where a key signature's accidentals stand, in order (at most seven): the treble
// positions, one octave lower for a C clef and two lower for an F clef.
std::vector<StaffPosition> key_signature_positions(int8_t fifths, score_core::model::ClefSign clef);
// The previous key's positions that the new key does not use: its cancelling naturals.
std::vector<StaffPosition> cancelling_naturals(int8_t previous_fifths, int8_t fifths,
                                               score_core::model::ClefSign clef);

// A volta ending over a range of the part's measures.
struct Ending {
    std::vector<uint8_t> numbers;
    uint64_t first = 0; // measure indices
    uint64_t last = 0;
    bool operator==(const Ending&) const = default;
};

// The part's volta endings, in the order they were opened.
std::vector<Ending> collect_endings(const score_core::model::Part* part);

// A run of displayed bars under one ending.
struct EndingSpan {
    std::vector<uint8_t> label; // empty on a continuation
    uint64_t first_bar = 0;     // indices into the displayed bars
    uint64_t last_bar = 0;
    uint8_t open_start = 0; // the ending began before this run
    uint8_t open_end = 0;   // it goes on after it
    bool operator==(const EndingSpan&) const = default;
};

// The runs of displayed bars (given by their measure indices) under each ending.
std::vector<EndingSpan> ending_spans(const score_core::model::Part* part,
                                     std::span<const uint64_t> measures);

// A repeat sign of a displayed bar.
struct RepeatSign {
    uint64_t bar = 0;
    RepeatKind kind = RepeatKind::ForwardLeft;
    uint8_t backward = 0;
    uint8_t times = 0;
    bool operator==(const RepeatSign&) const = default;
};

std::vector<RepeatSign> repeat_signs(const score_core::model::Part* part,
                                     std::span<const uint64_t> measures);

// The sign of `BarAttributeMark::clef` when no clef is drawn.
inline constexpr score_core::model::ClefSign NO_CLEF = score_core::model::ClefSign::Other;

// The clef, key and time signature a displayed bar draws on one staff.
struct BarAttributeMark {
    uint64_t bar = 0;
    uint8_t staff = 1; // 1-based
    score_core::model::Clef clef{NO_CLEF, 2, 0};
    uint8_t time = 0;
    uint8_t beats = 4;
    uint8_t beat_type = 4;
    uint8_t key = 0;
    int8_t fifths = 0;
    uint8_t cancel = 0;
    int8_t previous_fifths = 0;
    bool operator==(const BarAttributeMark&) const = default;
};

// The marks of the displayed bars, by bar then staff (staves 1..`staves`).
std::vector<BarAttributeMark> bar_attribute_marks(const score_core::model::Part* part,
                                                  std::span<const uint64_t> measures,
                                                  uint8_t staves);

// The digits of a time signature number as music-font characters (U+E080 + digit), UTF-8.
std::string time_signature_glyphs(uint8_t number);

// A tuplet bracket of a measure as the view draws it.
struct TupletGroup {
    uint8_t show_number = 0;
    uint16_t actual = 0;
    uint8_t has_normal = 0;
    uint16_t normal = 0;
    uint32_t start = 0; // divisions within the measure
    uint32_t end = 0;   // the start of its last note: the bracket ends over that note
    uint8_t bracket = 1;
    score_core::model::Placement placement = score_core::model::Placement::Above;
    score_core::model::ShowNumber show_kind = score_core::model::ShowNumber::Actual;
    uint16_t voice = 1;
    uint8_t staff = 1;   // as stored
    uint8_t nesting = 1; // the opening mark's number: 1 for an outer bracket
    bool operator==(const TupletGroup&) const = default;
};

// The measure's tuplet groups, from its tuplet spans.
std::vector<TupletGroup> tuplet_groups(const score_core::model::Measure& measure);

} // namespace notation_core::notation
