#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Collection helpers of token building.
namespace omr_core::lumerra::tokens {

using NamedIds = std::vector<std::pair<std::string, uint16_t>>;

// Appends one entry per name, in the set's (byte-wise) order, numbered from `first_id` on
// and wrapping after 65535. The set is consumed.
void number_names(std::set<std::string> names, uint16_t first_id, NamedIds& out);

// A group of tokens: ten values per entry, of which the extent reads the seventh to tenth
// (the centre y, spacing, left and right of a staff), and a segment count.
struct TokenGroup {
    std::vector<std::array<float, 10>> entries;
    uint32_t segment_count = 1;
};

// (left, top, right, bottom) over the entries: the smallest ninth value, the smallest seventh
// minus twice the eighth, the largest tenth, the largest seventh plus twice the eighth. A NaN
// never replaces a number; a group without entries gives (+inf, +inf, -inf, -inf).
std::array<float, 4> group_extent(const TokenGroup& group);

// For each group in order, builds its token record with
// `build(group, extent, token offset, entry count, group index, segment count - 1)` and appends
// it to `out`. The offset handed over is the running offset before the group; it then grows
// by the group's segment count minus 1 (wrapping u32 arithmetic).
template <typename Out, typename Build>
void group_extents(std::span<const TokenGroup> groups, uint32_t& running_offset,
                   std::vector<Out>& out, Build build) {
    for (size_t index = 0; index < groups.size(); ++index) {
        const TokenGroup& group = groups[index];
        const uint32_t extra_segments = group.segment_count - 1u;
        out.push_back(build(group, group_extent(group), running_offset, group.entries.size(), index,
                            extra_segments));
        running_offset += extra_segments;
    }
}

} // namespace omr_core::lumerra::tokens
