#pragma once

#include "score_core/model/measure.hpp"
#include "score_core/model/notice.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The order in which the bars of a score are played. Only repeat barlines steer it: endings
// and jumps are played straight through.
namespace score_core::timeline::repeats {

// The repeat marks of one bar.
struct RepeatMarks {
    std::vector<model::Ending> endings; // only whether there are any is read
    bool backward_repeat = false;       // the bar ends with a backward repeat
    uint8_t repeat_times = 2;           // passes through the section in all; 0 counts as 1
    bool forward_repeat = false;        // the bar begins with a forward repeat
    bool forward_repeat_after = false;  // the section begins with the next bar

    static RepeatMarks of(const model::Measure& measure);

    bool operator==(const RepeatMarks&) const = default;
};

enum class RepeatFindingKind : uint8_t {
    NeverClosed,
    OpenedWhileOpen,
};

struct RepeatFinding {
    uint64_t bar = 0;
    RepeatFindingKind kind = RepeatFindingKind::NeverClosed;

    bool operator==(const RepeatFinding&) const = default;
};

// The measure indexes in played order, at most 16 x the number of bars; when the repeats
// would play more, the sequence is cut there and one notice is appended to `notices`.
std::vector<uint64_t> unroll(std::span<const RepeatMarks> marks,
                             std::vector<model::ScoreNotice>& notices);

// Repeats that do not fit together, in bar order; a repeat never closed comes last.
std::vector<RepeatFinding> check_marks(std::span<const RepeatMarks> marks);

} // namespace score_core::timeline::repeats
