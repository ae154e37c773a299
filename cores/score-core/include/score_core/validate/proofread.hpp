#pragma once

#include "score_core/model/notice.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace score_core::model {
struct Score;
} // namespace score_core::model

// The list of things in a score that look wrong, each with the one edit that would fix it.
namespace score_core::validate::proofread {

// The edit that a finding offers, applied by the user with one action.
struct QuickFix {
    // `measure::fix_bar` on the bar.
    struct FixBar {
        uint64_t part_index = 0;
        uint64_t measure_index = 0;
        bool operator==(const FixBar&) const = default;
    };
    // `measure::separate_voices` on the bar.
    struct SeparateVoices {
        uint64_t part_index = 0;
        uint64_t measure_index = 0;
        bool operator==(const SeparateVoices&) const = default;
    };
    // `correction::shift_octaves` of the note.
    struct ShiftOctave {
        uint64_t note_id = 0;
        int8_t octaves = 0;
        bool operator==(const ShiftOctave&) const = default;
    };
    // `notation::toggle_tie` of the note, which takes its dangling tie away.
    struct ToggleTie {
        uint64_t note_id = 0;
        bool operator==(const ToggleTie&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<FixBar, SeparateVoices, ShiftOctave, ToggleTie, None> value = None{};

    bool operator==(const QuickFix&) const = default;
};

struct Finding {
    model::ScoreNotice notice;
    QuickFix fix;

    bool operator==(const Finding&) const = default;
};

// The score's own notices and the bar findings of measure validation, each once, then part
// by part and bar by bar the ties that lead nowhere (a tie from a note that reaches a short
// bar's end, such as a pickup's, looks for its partner at the start of the next bar), one
// finding for a bar where a voice that starts with the bar stops before a bar that another
// voice of its staff fills, and single notes that leap far from two close neighbours. Reads
// the score and changes nothing.
std::vector<Finding> find_issues(const model::Score& score);

} // namespace score_core::validate::proofread
