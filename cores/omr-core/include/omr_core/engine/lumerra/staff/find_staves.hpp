#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include <expected>
#include <span>
#include <vector>

namespace page_core {
struct PageImage;
class StopFlag;
} // namespace page_core

// Finding the five-line staves of a page from its ink alone.
namespace omr_core::lumerra::staff {

// The staves drawn on the page as five evenly spaced long horizontal lines, top to bottom
// (possibly none). Each row's longest ink run (gaps of up to two paper pixels bridged) that
// reaches max(width / 7, 12) pixels makes a line row; each stretch of line rows is one line;
// five lines whose gaps agree within 24 % of their mean make a staff. The staves of a
// photographed page are also looked for with paler ink counted and along rows slanted up to
// 1.5 degrees either way; a staff far wider or narrower than the page's other staves is none.
//
// Precondition: `page.pixels` holds at least width x height bytes (the page reading checks
// it before any stage); a shorter buffer breaks an invariant (EngineInvariantError). The
// stop flag is read before row 0 and every 64th row after it: `Stopped` once it is set.
std::expected<std::vector<Staff>, LumerraError> find_staves(const page_core::PageImage& page,
                                                            const page_core::StopFlag& stop);

// The median line spacing: the element at index n / 2 of the spacings sorted ascending (for
// an even count, the upper of the two middle values). No staves break an invariant
// (EngineInvariantError).
float median_spacing(std::span<const Staff> staves);

} // namespace omr_core::lumerra::staff
