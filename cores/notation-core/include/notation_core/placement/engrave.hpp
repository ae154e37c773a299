#pragma once

#include <cstdint>
#include <span>

#include "notation_core/placement/engraving.hpp"

namespace score_core::model {
struct Part;
}
namespace score_core::timeline {
struct BarSpan;
}

namespace notation_core::placement {

// Engraves `part` (or nothing) along the written `bars` into the `systems` the line
// breaker made from the same bars, at staff space `space` with `staves` (1 or 2) staves:
// headers, brackets, clef/key/time changes, repeats, each bar's contents and time map,
// voltas (over the ink of the bars under them), then ties and slurs. A system bar outside
// `bars` is a broken invariant.
Engraving engrave(std::span<const score_core::timeline::BarSpan> bars, uint32_t ticks_per_quarter,
                  const score_core::model::Part* part, std::span<const EngravedSystem> systems,
                  float space, uint8_t staves);

} // namespace notation_core::placement
