/*
 * Numbers sorted names and finds the outer box of a group's staves.
 */
#include "omr_core/engine/lumerra/tokens/token_groups.hpp"

#include <cmath>
#include <limits>

namespace omr_core::lumerra::tokens {

void number_names(std::set<std::string> names, uint16_t first_id, NamedIds& out) {
    uint16_t id = first_id;
    while (!names.empty()) {
        // Extracting the node lets the string be moved out, since set elements are const in place.
        out.emplace_back(std::move(names.extract(names.begin()).value()), id);
        id = static_cast<uint16_t>(id + 1u);
    }
}

std::array<float, 4> group_extent(const TokenGroup& group) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starts inside out so that the first entry replaces every side; an empty group keeps these
    // infinities.
    std::array<float, 4> extent{inf, inf, -inf, -inf};
    // fmin and fmax take the number when one side is NaN.
    for (const std::array<float, 10>& e : group.entries) {
        extent[0] = std::fmin(extent[0], e[8]);
        extent[1] = std::fmin(extent[1], e[6] - 2.0f * e[7]);
        extent[2] = std::fmax(extent[2], e[9]);
        extent[3] = std::fmax(extent[3], e[6] + 2.0f * e[7]);
    }
    return extent;
}

} // namespace omr_core::lumerra::tokens
