#pragma once

#include "score_core/timeline/timeline.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace score_core::model {
struct Part;
} // namespace score_core::model

// Which tie start continues into which tie stop, and the merging of tied timed notes.
namespace score_core::timeline::ties {

// One side of a tie: the note's bar position (index in the given bar spans) and its id.
struct TieEnd {
    uint64_t bar_position = 0;
    uint64_t note_id = 0;

    bool operator==(const TieEnd&) const = default;
};

struct TiePair {
    TieEnd start;
    TieEnd stop;

    bool operator==(const TiePair&) const = default;
};

// A tie end as gathered at a meeting point, with the note's staff.
struct GroupEnd {
    uint64_t bar_position = 0;
    uint64_t note_id = 0;
    uint8_t staff = 1;

    bool operator==(const GroupEnd&) const = default;
};

// The ties of `part` along `spans`, in time order.
std::vector<TiePair> resolve_ties(const model::Part& part, std::span<const BarSpan> spans);

// Each start takes the first remaining stop on its own staff; paired ends are removed from
// both lists and the pairs appended to `pairs`.
void pair_by_staff(std::vector<GroupEnd>& starts, std::vector<GroupEnd>& stops,
                   std::vector<TiePair>& pairs);

// Merges each pair whose notes touch on the tick grid into the note where its chain begins;
// the continuing notes are removed. Pairs naming a note that is not in the list are skipped.
void merge_tied_notes(std::vector<TimedNote>& notes, std::span<const TiePair> pairs);

} // namespace score_core::timeline::ties
