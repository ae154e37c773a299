/*
 * Delays a block's values and enclosures together by ALIGNMENT_DELAY sub-steps. align puts the
 * stored tail of the last frame in front of the head of this one, and returns this frame's tail as
 * the next history. The history passed in is left as it was, so the caller decides when to store
 * the new one.
 */
#include "synth_core/proven/phase_reconstruction/source/moments/dense_alignment/history.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

// The subtraction is unsigned, so ALIGNMENT_DELAY must not exceed SUB_STEPS.
constexpr std::size_t HEAD = SUB_STEPS - ALIGNMENT_DELAY; // the frame's sub-steps played now

} // namespace

// Returns entry j of the part of the frame that is held back; the check keeps HEAD + j below
// SUB_STEPS.
Enclosure DenseAlignment::new_enclosure(std::span<const Enclosure, SUB_STEPS> enclosures,
                                        uint64_t j) noexcept {
    base_core::check(j < ALIGNMENT_DELAY, "dense alignment index out of range");
    return enclosures[HEAD + j];
}

std::expected<AlignedBlock, AlignmentFailure>
DenseAlignment::align(const DenseAlignmentHistory& history,
                      std::span<const double, SUB_STEPS> values,
                      std::span<const Enclosure, SUB_STEPS> enclosures) noexcept {
    // All values are tested before any enclosure, so a bad value at index 30 is reported ahead of
    // a bad enclosure at index 2. Both loops come before the copying, so no non-finite entry of
    // this frame can reach the history.
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        if (!std::isfinite(values[k])) {
            return std::unexpected(AlignmentFailure{AlignmentFailure::Kind::Value, k});
        }
    }
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        if (!enclosures[k].is_finite()) {
            return std::unexpected(AlignmentFailure{AlignmentFailure::Kind::Bounds, k});
        }
    }
    AlignedBlock block;
    for (std::size_t k = 0; k < ALIGNMENT_DELAY; ++k) {
        block.enclosures[k] = history.enclosures[k];
        block.values[k] = history.values[k];
    }
    for (std::size_t k = 0; k < HEAD; ++k) {
        // Input k comes out at ALIGNMENT_DELAY + k; with the stored entries in front, the block is
        // filled exactly.
        block.enclosures[ALIGNMENT_DELAY + k] = enclosures[k];
        block.values[ALIGNMENT_DELAY + k] = values[k];
    }
    for (std::size_t j = 0; j < ALIGNMENT_DELAY; ++j) {
        block.history.enclosures[j] = new_enclosure(enclosures, j);
        block.history.values[j] = values[HEAD + j];
    }
    return block;
}

} // namespace synth_core::phase_reconstruction
