#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dsp_core::periodic {

using enclosure::Enclosure;

// The eight degree-7 Bernstein moments of one cell (or run of cells), in basis order.
using CellMoments = std::array<Enclosure, 8>;

// Nodes holding the moments of power-of-two runs of at least 8 frames: the node of span 2^g
// that starts at frame a sits at index (frame_count >> g) + (a >> g) - 1.
struct MomentTree {
    std::vector<CellMoments> nodes;
    uint64_t frame_count = 0;

    struct AlignedNode {
        const CellMoments* node = nullptr;
        uint64_t span = 0;
    };

    // The largest aligned node of span >= 8 that starts at `start` and fits `length` frames
    // (a span of 8 is always accepted); none for a short read, an unaligned start or a
    // start past the tree. An index outside the node table stops the program.
    std::optional<AlignedNode> aligned_node(uint64_t start, uint64_t length) const noexcept;
};

namespace moment_tree {

// A node's moments re-expressed as the Bernstein moments in the reader's parameter when the
// node occupies [S, E] of the reader's interval (reversed: read backwards), scaled by E - S.
std::optional<CellMoments> restrict_bernstein7(const CellMoments& node, Enclosure s, Enclosure e,
                                               bool reversed) noexcept;

// The coefficients in y of sum q_i (s + t y)^i with s = 1 - t.
std::optional<CellMoments> shift_tail(const CellMoments& q, Enclosure t) noexcept;
// shift_tail of the reversed coefficients with 1 - t, reversed back.
std::optional<CellMoments> shift_head(const CellMoments& q, Enclosure t) noexcept;

// The eight values when all sixteen bounds are finite.
std::optional<CellMoments> finite_moments(const CellMoments& values) noexcept;

// Each value times f (zero-exact); an exact-zero f gives eight exact zeros.
CellMoments scale_moments(const CellMoments& values, Enclosure f) noexcept;

} // namespace moment_tree

} // namespace dsp_core::periodic
