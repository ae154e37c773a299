#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace omr_core::lumerra::staff {

// The largest of `start` and the pixels at the three columns of up to two page rows (absent
// rows are skipped). A column at or past a row's end breaks an invariant of the reading
// (EngineInvariantError).
uint8_t probe_max(const std::array<std::optional<std::span<const uint8_t>>, 2>& rows,
                  const std::array<size_t, 3>& columns, uint8_t start);

} // namespace omr_core::lumerra::staff
