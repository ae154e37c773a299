#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include <optional>
#include <span>
#include <vector>

namespace page_core {
struct PageImage;
}

// Staves read from the detector's bar boxes, and their merge with the staves found in ink.
namespace omr_core::lumerra::staff {

// The staves of the rows of "measure" boxes among `detections` (score at least 0.3, height
// within 10..=0.4 x page height, width at least 0.75 x height), in row order. Only the page's
// width and height are read.
std::vector<Staff> staves_from_measures(const page_core::PageImage& page,
                                        std::span<const Detection> detections);

// The staff of one row of measure boxes: none for fewer than two boxes, boxes that do not
// spread along a line, a row narrower than ten spacings, or fewer than three notes or rests
// on it among `detections`.
std::optional<Staff> staff_from_measure_row(std::span<const Detection* const> row,
                                            const page_core::PageImage& page,
                                            std::span<const Detection> detections);

// The ink staves, each widened where a matching measure staff and a symbol show that it runs
// further, followed by the measure staves the ink missed that a clef and a brace to a staff
// already in the list vouch for; sorted top to bottom.
std::vector<Staff> merge_staves(std::span<const Staff> projection, std::span<const Staff> measure,
                                std::span<const Detection> detections);

} // namespace omr_core::lumerra::staff
