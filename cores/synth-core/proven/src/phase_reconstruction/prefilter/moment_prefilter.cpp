/*
 * Filters a block of 32 intervals, each described by eight moments, with taps that reach over the
 * current interval and the seven before it. apply runs the point values one interval at a time
 * through filter_interval, then the whole block of enclosures through filter_enclosures. Each form
 * has its own ring of past moments, and the two rings must stand at the same position. The state
 * passed in is not changed: the new rings come back in the block for the caller to store.
 */
#include "synth_core/proven/phase_reconstruction/prefilter/moment_prefilter.hpp"

#include "dsp_core/proof/enclosure/packed.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include <type_traits>

namespace synth_core::phase_reconstruction {

// The rings are copied whole into and out of blocks, so they must remain plain data.
static_assert(std::is_trivially_copyable_v<PrefilterRing>);
static_assert(std::is_trivially_copyable_v<PrefilterEnclosureRing>);

namespace {

// The taps reach seven intervals back: a moment's column over a frame is its seven ring
// entries (oldest first) followed by the frame's 32 intervals.
constexpr std::size_t HISTORY = 7;
using MomentColumn = std::array<Enclosure, HISTORY + SUB_STEPS>;

} // namespace

// ring.position is the slot to be written next, so it holds the interval eight back, which no tap
// reads. The sum is taken before that slot is overwritten, and a non-finite sum returns with the
// ring unchanged.
FilteredInterval MomentPrefilter::filter_interval(PrefilterRing& ring,
                                                  const std::array<double, 64>& point,
                                                  const MomentValues& midpoints) noexcept {
    base_core::check(ring.position < 8, "prefilter ring position is below 8");
    double y = 0.0;
    for (std::size_t m = 0; m < 8; ++m) {
        y += point[m] * midpoints[m];
    }
    for (uint64_t t = 1; t < 8; ++t) {
        // Tap t reads the interval t steps back: at position 0, t = 1 reads slot 7 and t = 7 reads
        // slot 1.
        const MomentValues& older = ring.slots[(ring.position + 8 - t) % 8];
        for (std::size_t m = 0; m < 8; ++m) {
            y += point[8 * t + m] * older[m];
        }
    }
    if (!std::isfinite(y)) {
        return {false, y};
    }
    ring.slots[ring.position] = midpoints;
    ring.position = (ring.position + 1) % 8;
    return {true, y};
}

std::expected<FilteredEnclosures, uint64_t>
MomentPrefilter::filter_enclosures(const PrefilterEnclosureRing& ring,
                                   const MomentPrefilterKernel& kernel,
                                   std::span<const IntervalMoments, SUB_STEPS> intervals) noexcept {
    std::array<MomentColumn, 8> columns;
    for (std::size_t m = 0; m < 8; ++m) {
        for (std::size_t j = 0; j < HISTORY; ++j) {
            // Interval j - 7 of this frame: ring slot (position + j - 7) mod 8.
            columns[m][j] = ring.slots[(ring.position + j + 1) % 8][m];
        }
        for (std::size_t k = 0; k < SUB_STEPS; ++k) {
            columns[m][HISTORY + k] = intervals[k].moments[m];
        }
    }

    FilteredEnclosures result;
    result.samples.fill(Enclosure{0.0, 0.0});
    // The 64 terms in tap order, then moment order; the term kernel adds them one by one as
    // 64 multiply-accumulates over the frame would, with each block of the frame kept in
    // registers throughout.
    std::array<const Enclosure*, 64> sources;
    for (std::size_t t = 0; t < 8; ++t) {
        for (std::size_t m = 0; m < 8; ++m) {
            // Each pointer marks where tap t reads for the first interval; k entries further on
            // lies interval k - t. The lowest index is 0 (t = 7, k = 0) and the highest 38 (t = 0,
            // k = 31), which just fills the 7 + 32 entries.
            sources[8 * t + m] = &columns[m][HISTORY - t];
        }
    }
    dsp_core::enclosure::packed::multiply_accumulate_terms(kernel.avx2_flag != 0, kernel.enclosures,
                                                           sources, result.samples);

    // Input moments are tested as well as samples, because the last eight intervals go into the
    // ring. The error is the first interval that fails.
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        bool finite = result.samples[k].is_finite();
        for (const Enclosure& moment : intervals[k].moments) {
            finite = finite && moment.is_finite();
        }
        if (!finite) {
            return std::unexpected(uint64_t{k});
        }
    }

    // A frame of 32 intervals goes round the 8 slots four times, so the position ends where it
    // began.
    result.ring.position = ring.position;
    for (std::size_t j = 0; j < 8; ++j) {
        // Intervals 24 to 31 are kept. The last one, j = 7, lands in the slot just before the
        // position, where the next frame looks for its most recent interval.
        result.ring.slots[(ring.position + j) % 8] = intervals[SUB_STEPS - 8 + j].moments;
    }
    return result;
}

std::expected<PrefilteredBlock, PrefilterRefusal>
MomentPrefilter::apply(const MomentPrefilter& state,
                       std::span<const IntervalMoments, SUB_STEPS> intervals) noexcept {
    const MomentPrefilterKernel& kernel = state.kernel.get();
    PrefilteredBlock block;
    block.ring = state.ring;
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        const FilteredInterval step =
            filter_interval(block.ring, kernel.point, intervals[k].midpoints);
        if (!step.accepted) {
            // Point values are finished first, so a point refusal is reported even when the
            // enclosures would fail too.
            return std::unexpected(PrefilterRefusal{PrefilterRefusal::Kind::Point, k});
        }
        block.values[k] = step.value;
    }
    // Compares the positions as they were before the frame; differing rings would pair samples
    // with bounds of other intervals. The index 0 here names no particular interval.
    if (state.enclosure_ring.position != state.ring.position) {
        return std::unexpected(PrefilterRefusal{PrefilterRefusal::Kind::Bounds, 0});
    }
    auto enclosures = filter_enclosures(state.enclosure_ring, kernel, intervals);
    if (!enclosures) {
        return std::unexpected(
            PrefilterRefusal{PrefilterRefusal::Kind::Bounds, enclosures.error()});
    }
    block.enclosures = enclosures->samples;
    block.enclosure_ring = enclosures->ring;
    return block;
}

} // namespace synth_core::phase_reconstruction
