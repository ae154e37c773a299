/*
 * Turns reading errors into messages and provides small calculations on read events and page
 * regions.
 */
#include "omr_core/engine/lumerra/records.hpp"

#include "base_core/arith.hpp"
#include "base_core/overloaded.hpp"

#include <cmath>

namespace omr_core::lumerra {

// Empty for fewer than three staves per system, which is why message tests the same limit before
// using it and otherwise gives its general text.
std::string LumerraError::NoStaff::reason() const {
    if (staves_per_system < 3) {
        return {};
    }
    return "this page has systems of " + std::to_string(staves_per_system) +
           " staves; the reader takes one staff or a piano system of two";
}

std::string LumerraError::message() const {
    return std::visit(base_core::Overloaded{
                          [](const NoStaff& e) -> std::string {
                              return e.staves_per_system >= 3
                                         ? e.reason()
                                         : "no readable staff or no music on the page";
                          },
                          [](const Unreadable& e) { return e.message; },
                          [](const Stopped&) -> std::string { return "the reading was stopped"; },
                          [](const Failed& e) { return e.message; },
                      },
                      value);
}

// Saturates, so an event near the top of the range ends at the largest value instead of wrapping
// to before its start.
uint32_t ReadEvent::end() const noexcept {
    return base_core::saturating_add(start, duration);
}

// Two regions match when their centres lie closer than 0.55 of the larger extent on both axes. For
// widths 10 and 20, dx must be below 11. The comparison is strict, so two regions of zero width
// never match.
bool region_match(const model::SourceRegion& a, const model::SourceRegion& b) noexcept {
    const auto centre = [](float origin, float extent) { return origin + extent * 0.5f; };
    const float dx = std::fabs(centre(a.x, a.width) - centre(b.x, b.width));
    const float dy = std::fabs(centre(a.y, a.height) - centre(b.y, b.height));
    // fmax takes the other operand when one is NaN; a NaN distance fails both comparisons.
    return dx < 0.55f * std::fmax(a.width, b.width) && dy < 0.55f * std::fmax(a.height, b.height);
}

} // namespace omr_core::lumerra
