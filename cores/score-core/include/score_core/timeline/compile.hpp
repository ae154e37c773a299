#pragma once

#include "score_core/timeline/timeline.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace score_core::model {
struct Part;
struct Score;
} // namespace score_core::model

// Turning a score into its timeline.
namespace score_core::timeline {

// Compiles the score at `ticks_per_quarter` (0 read as 1, at most 32767). Never fails:
// whatever cannot be played as printed becomes a notice.
Timeline compile(const model::Score& score, uint32_t ticks_per_quarter);

// The bars all parts share, in written order without repeats, starting at tick 0.
std::vector<BarSpan> bar_spans(const model::Score& score, uint32_t ticks_per_quarter);

// The played length of bar `bar_index`: the longest content of the parts that have it, or
// the first such part's meter when the content rounds to less than one tick; 0/1 when no
// part has the bar.
BarLength bar_length(std::span<const model::Part> parts, uint64_t bar_index,
                     uint32_t ticks_per_quarter);

// The track of one part along the played bars; staff n gets `staff_channels[n - 1]`, and
// the part has as many staves as channels are given.
TimelineTrack build_track(const model::Part& part, std::span<const uint8_t> staff_channels,
                          std::span<const BarSpan> spans, uint32_t ticks_per_quarter);

} // namespace score_core::timeline
