#pragma once

#include "score_core/model/measure.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

// The records by which a score remembers each applied change, for undo and redo.
namespace score_core::model {

// The image of one bar's content, taken before or after an edit. A bar's source page,
// number text and print marks are not part of it.
struct MeasureSnapshot {
    uint64_t part_index = 0;
    uint64_t measure_index = 0;
    std::vector<Event> events;
    std::map<uint64_t, Notations> markings;
    Attributes attributes;
    std::vector<Ending> endings;
    std::optional<uint8_t> backward_repeat;
    bool forward_repeat = false;
    bool forward_repeat_after = false;
    BarStyle right_bar_style = BarStyle::Regular;
    std::vector<TempoDirection> tempo_directions;
    std::optional<float> tempo_mark;
    bool implicit = false;

    bool operator==(const MeasureSnapshot&) const = default;
};

// One side of a correction: both sides of one correction hold the same case.
struct CorrectionValue {
    struct Duration {
        uint32_t value = 0;
        bool operator==(const Duration&) const = default;
    };
    struct Measures {
        std::vector<MeasureSnapshot> snapshots;
        uint64_t next_note_id = 1;
        bool operator==(const Measures&) const = default;
    };
    struct PartMeasures {
        uint64_t part_index = 0;
        std::vector<Measure> bars;
        uint64_t next_note_id = 1;
        bool operator==(const PartMeasures&) const = default;
    };

    std::variant<Pitch, Duration, Measures, PartMeasures> value;

    bool operator==(const CorrectionValue&) const = default;
};

// What kind of change a correction records; kinds 0, 1 and 4 carry an amount that
// belongs to the kind.
struct CorrectionKind {
    enum Tag : uint8_t {
        ShiftSemitones = 0,
        MoveBySteps = 1,
        Length = 2,
        Accidental = 3,
        ShiftOctaves = 4,
        RestToggle = 5,
        Tie = 6,
        NoteAdded = 7,
        Removed = 8,
        Voice = 9,
        Staff = 10,
        BarSettings = 11,
        Barline = 12,
        VoiceRepair = 13,
    };

    Tag tag = Length;
    int8_t amount = 0; // semitones, staff steps or octaves for the kinds that carry one

    bool has_amount() const {
        return tag == ShiftSemitones || tag == MoveBySteps || tag == ShiftOctaves;
    }

    bool operator==(const CorrectionKind& other) const {
        return tag == other.tag && (!has_amount() || amount == other.amount);
    }
};

// One applied change of a score: what it changed, before and after.
struct Correction {
    std::optional<SourceRegion> region; // of the note concerned, as it was before
    CorrectionValue before;
    CorrectionValue after;
    uint64_t note_id = 0; // 0 when the change concerns no note
    CorrectionKind kind;

    // The same correction with before and after swapped: applying it undoes this one.
    Correction inverse() const;

    bool operator==(const Correction&) const = default;
};

} // namespace score_core::model
