#pragma once

#include "synth_core/proven/phase_reconstruction/integration/controls/channel/view.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/anchors/derivatives.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/workspace.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace synth_core::wavetable::reconstruction {
struct WavetableGeometry;
}

// The records the integration stages of a reconstructed frame hand on to the stages after
// them, with the helpers every stage applies to a set of eight moment enclosures.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

using MomentEnclosures = std::array<Enclosure, 8>;
using MomentValues = std::array<double, 8>;

// The result for one sub-step interval: moment k encloses the integral over the interval's
// local parameter u in [0, 1] of B_k(u) f(u), B_k the degree-7 Bernstein basis polynomial.
struct IntervalMoments {
    MomentEnclosures moments{};
    MomentValues midpoints{};
    MomentValues radii{};
    uint32_t panels = 0; // the candidate panels this interval used

    // 0.5 lower + 0.5 upper of each, rounded to nearest (NaN for an unbounded one).
    static MomentValues midpoints_of(const MomentEnclosures& moments) noexcept;
    // Upward-rounded distances from each midpoint that reach both ends.
    static MomentValues radii_of(const MomentEnclosures& moments) noexcept;
    // Each moment widened by e with the exact-zero rule: an exact-zero e changes nothing, an
    // exact-zero moment becomes e, otherwise the outward-rounded sum.
    static MomentEnclosures pad(const MomentEnclosures& moments, Enclosure e) noexcept;
    // The values when all eight are finite, else none.
    static std::optional<MomentValues> finite_midpoints(const MomentValues& values) noexcept;

    // A record of the moments with their midpoints and radii, no panels counted.
    static IntervalMoments from_moments(const MomentEnclosures& moments) noexcept;

    bool operator==(const IntervalMoments&) const = default;
};

// A frame's 32 intervals in order (a slot that was not integrated is all zeros), and the work
// record's candidate panel count at completion.
struct FrameMoments {
    std::array<IntervalMoments, 32> intervals{};
    uint32_t candidate_panels = 0;
};

// How much work and error one frame's integration may spend; copied into every panel
// request. The mode byte selects the packed AVX2 kernels.
struct MixtureBudget {
    double tolerance = 0.0;         // T: the largest radius of each of an interval's moments
    double boundary_fraction = 0.0; // u: the share of T kept for boundary panels
    uint32_t candidate_panel_budget = 0;
    uint32_t component_budget = 0;
    uint32_t boundary_panel_limit = 0;
    uint32_t depth_limit = 0;
    uint8_t mode = 0;

    struct ToleranceShares {
        double stable = 0.0;    // T (1 - u)
        double boundary = 0.0;  // T u
        double per_panel = 0.0; // T u / boundary panel limit
    };
    // The budget of the moment20 wavetable law: tolerance 3.75e-07, boundary fraction 0.25,
    // 16384 candidate panels, 81920 components, 64 boundary panels, depth 32; the mode byte
    // set when the processor has AVX2.
    static MixtureBudget moment20() noexcept;

    // The three shares, each the lower end of its enclosure product or quotient; none unless
    // all three are strictly positive.
    static std::optional<ToleranceShares> tolerance_shares(const MixtureBudget& budget) noexcept;

    bool operator==(const MixtureBudget&) const = default;
};

// What every integration stage of one frame borrows.
struct PanelRequest {
    const wavetable::reconstruction::WavetableGeometry* geometry = nullptr;
    const ValidatedControls* controls = nullptr;
    ValueCache* amplitude_values = nullptr; // the amplitude channel's value cells
    MixtureBudget budget;
};

// A frame whose phase advances uniformly while the other controls stay put.
struct AffineTrajectory {
    Enclosure start; // turns, phase modulation included
    double step = 0.0;
    double level = 0.0;
    double position = 0.0;
    double frequency = 0.0;

    bool operator==(const AffineTrajectory&) const = default;
};

// Reused by the 32 panel calls of one frame.
struct MixtureScratch {
    uint64_t anchor_present = 0;
    Enclosure anchor; // the anchor phase, set as a point
    TaylorWorkspace workspace{TaylorWorkspace::UNINITIALISED};
    DerivativeAnchors anchors;
    dsp_core::periodic::cell_taylor::TailPowerCache whole_interval;
};

} // namespace synth_core::phase_reconstruction
