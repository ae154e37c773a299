#pragma once

#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"
#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

// The moment prefilter: turns the eight Bernstein moments of each of a frame's 32 sub-step
// intervals into 32 samples, each the integral of the signal against the degree-7 uniform
// B-spline over the last eight intervals, once as plain values and once as enclosures. The
// moments of the last eight intervals carry over from frame to frame in two rings.
namespace synth_core::phase_reconstruction {

using PrefilterKernelHandle = PlanHandle<MomentPrefilterKernel>;

// The moment midpoints of the last eight intervals; `position` (0..7) is the next slot written.
struct PrefilterRing {
    std::array<MomentValues, 8> slots{};
    uint64_t position = 0;

    bool operator==(const PrefilterRing&) const = default;
};

// The moment enclosures of the last eight intervals; its position equals the point ring's
// between frames.
struct PrefilterEnclosureRing {
    std::array<MomentEnclosures, 8> slots{};
    uint64_t position = 0;

    bool operator==(const PrefilterEnclosureRing&) const = default;
};

struct PrefilteredBlock {
    std::array<Enclosure, SUB_STEPS> enclosures{};
    std::array<double, SUB_STEPS> values{};
    PrefilterRing ring;
    PrefilterEnclosureRing enclosure_ring;
};

// Why a frame could not be prefiltered: a non-finite point sample (Point), or rings out of
// step, a non-finite moment enclosure or sample enclosure (Bounds), at interval `index`.
struct PrefilterRefusal {
    enum class Kind : uint8_t { Point = 0, Bounds = 1 };

    Kind kind = Kind::Point;
    uint64_t index = 0;

    bool operator==(const PrefilterRefusal&) const = default;
};

// The point step's answer: whether it accepted the interval, and the sample.
struct FilteredInterval {
    bool accepted = false;
    double value = 0.0;
};

struct FilteredEnclosures {
    std::array<Enclosure, SUB_STEPS> samples{};
    PrefilterEnclosureRing ring;
};

// The prefilter state of one source. The rings start zeroed (both positions 0), so the first
// seven samples of a new source see zero moments before them.
struct MomentPrefilter {
    PrefilterKernelHandle kernel;
    PrefilterRing ring;
    PrefilterEnclosureRing enclosure_ring;

    // Filters one frame. The state is not changed: the new rings are part of the block.
    // Allocates nothing.
    static std::expected<PrefilteredBlock, PrefilterRefusal>
    apply(const MomentPrefilter& state,
          std::span<const IntervalMoments, SUB_STEPS> intervals) noexcept;

    // One point step: y = sum over taps t and moments m of point[8 t + m] x moment m of the
    // interval t steps back (t = 0 the new one), accumulated in that order from 0.0. A finite
    // y writes the new midpoints into the ring and advances it; otherwise the ring stays.
    static FilteredInterval filter_interval(PrefilterRing& ring,
                                            const std::array<double, 64>& point,
                                            const MomentValues& midpoints) noexcept;

    // The enclosure pass over a frame, or the index of the first interval whose moments or
    // sample enclosure are not finite.
    static std::expected<FilteredEnclosures, uint64_t>
    filter_enclosures(const PrefilterEnclosureRing& ring, const MomentPrefilterKernel& kernel,
                      std::span<const IntervalMoments, SUB_STEPS> intervals) noexcept;
};

} // namespace synth_core::phase_reconstruction
