/*
 * Finds the largest byte at three given columns across up to two rows, never returning less than
 * the starting value.
 */
#include "omr_core/engine/lumerra/staff/probe.hpp"

#include "omr_core/engine/lumerra/records.hpp"

#include <algorithm>

namespace omr_core::lumerra::staff {

uint8_t probe_max(const std::array<std::optional<std::span<const uint8_t>>, 2>& rows,
                  const std::array<size_t, 3>& columns, uint8_t start) {
    uint8_t largest = start;
    for (const std::optional<std::span<const uint8_t>>& row : rows) {
        // An absent row adds nothing, so with both absent the result is `start`; a present but
        // empty row throws at its first column.
        if (!row) {
            continue;
        }
        for (const size_t column : columns) {
            if (column >= row->size()) {
                throw EngineInvariantError("probe column past its row");
            }
            largest = std::max(largest, (*row)[column]);
        }
    }
    return largest;
}

} // namespace omr_core::lumerra::staff
