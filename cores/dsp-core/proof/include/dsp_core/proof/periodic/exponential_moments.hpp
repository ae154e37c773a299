#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace dsp_core::periodic {

using enclosure::ComplexEnclosure;
using enclosure::Enclosure;

using ComplexMoments = std::array<ComplexEnclosure, 8>;

struct ExponentialMoments {
    uint64_t found = 0;
    // m_j = integral over [0, 1] of B_j(x) e^(i Theta x); meaningful when found is 1.
    ComplexMoments moments{};
    // Levels of the series used; 0 when the input was rejected or Theta is [0, 0].
    uint32_t levels = 0;
};

// Encloses the eight Bernstein moments of e^(i Theta x) for every Theta in
// [theta_lower, theta_upper] (radians) to within `tolerance`, summing the Taylor series one
// term per level, at most 127 levels beyond the constant term.
ExponentialMoments subdivision_search(double theta_lower, double theta_upper,
                                      double tolerance) noexcept;

// The sums widened by a geometric bound of the tail after level n (ratio h / (n + 1)), when
// every widened component's radius is within the tolerance; none otherwise.
std::optional<ComplexMoments> series_tail_accept(const ComplexMoments& terms,
                                                 const ComplexMoments& sums, double h, int32_t n,
                                                 double tolerance) noexcept;

// A small fixed table of the mixture partition: a count and 31 slots of three words, a slot
// being empty while its middle word is 0.
struct SlotTable {
    uint64_t count = 0;
    std::array<std::array<uint64_t, 3>, 31> slots{};

    // Count 0, every word of every slot 0.
    static SlotTable create() noexcept;
    bool slot_empty(std::size_t i) const noexcept { return slots[i][1] == 0; }
};

} // namespace dsp_core::periodic
