#pragma once

#include "omr_core/engine/lumerra/records.hpp"

// Merging a page read again at another scale into its first reading.
namespace omr_core::lumerra::meter {

// Takes, measure by measure, the second reading's events where they fit the meter better and
// keep every confident event of the first; otherwise borrows missing chord notes from them.
// When anything changed, the second reading's page notes join the first's.
void merge_readings(PageReading& first, PageReading second);

} // namespace omr_core::lumerra::meter
