#pragma once

#include "synth_core/proven/phase_reconstruction/integration/affine/reader/cells.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"
#include "dsp_core/proof/periodic/affine_moments.hpp"
#include "dsp_core/proof/periodic/frame_grid.hpp"
#include "dsp_core/proof/periodic/moment_tree.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace synth_core::wavetable::reconstruction {
struct ResolvedMixture;
struct PreparedCellMoments;
} // namespace synth_core::wavetable::reconstruction

// A uniformly advancing frame integrated by reading the wavetable's cell polynomials along
// the straight phase line: each interval's run of cells is split at the cell boundaries and
// each piece integrated against the Bernstein basis (long runs taken from the frame's moment
// tree, single cells by the prepared fast moment cell or the exact rule), then padded by the
// cell and control errors and admitted against the tolerance.
namespace synth_core::phase_reconstruction {

// Declined (the caller takes its next route), integrated, or failed.
struct CarrierOutcome {
    enum class Tag : uint8_t { Declined, Integrated, Failed };

    Tag tag = Tag::Declined;
    FrameMoments result;
    PhaseMixtureIntegrationError error;

    static CarrierOutcome declined() noexcept { return {}; }
    static CarrierOutcome failed(PhaseMixtureFailure failure, uint64_t interval,
                                 const PhaseMixtureWork& work) noexcept {
        return {Tag::Failed, {}, {failure, interval, 0.0, 1.0, work}};
    }
};

// One weighted (mip, frame) term of the mixture as the reader reads it.
struct ReaderComponent {
    const dsp_core::periodic::FrameCurve* cells = nullptr;
    const dsp_core::periodic::MomentTree* tree = nullptr;
    const wavetable::reconstruction::PreparedCellMoments* prepared = nullptr;
    Enclosure weight;
};

using ReaderComponents = std::array<ReaderComponent, 4>;
// The rule table of the exact cell integration, built on first use within one call.
using RuleTableCell = std::optional<dsp_core::periodic::affine_moments::AffineMomentRule>;

// An interval's summed moments: present, absent (the reader declines or retries), or failed
// with `WorkBudgetExceeded` (a counter at its maximum).
struct ReaderMoments {
    enum class Tag : uint8_t { Present, Absent, Failed };

    Tag tag = Tag::Absent;
    MomentEnclosures moments{};
};

struct AffineReader {
    // The frame's intervals begin..end-1; `s` is the carrier's control error bound.
    static CarrierOutcome integrate(const PanelRequest& request, const AffineTrajectory& trajectory,
                                    const wavetable::reconstruction::ResolvedMixture& mixture,
                                    uint64_t begin, uint64_t end, double s,
                                    PhaseMixtureWork& work) noexcept;

    // The weighted sum of the components' moments over interval `index`; the fast paths are
    // the moment-tree blocks and the prepared fast moment cell.
    static ReaderMoments interval_moments(const ReaderComponents& components, uint64_t count,
                                          RuleTableCell& rules, const ReaderPhaseCell& cell,
                                          uint8_t mode, PhaseMixtureWork& work,
                                          bool fast_paths) noexcept;

    // sum_m += weight x moments_m (a zero weight adds nothing); whether all eight sums are
    // finite (they are updated either way).
    static bool accumulate(MomentEnclosures& sum, Enclosure weight,
                           const MomentEnclosures& moments) noexcept;

    // The moments padded by [-m, m] when every radius is within the tolerance.
    static std::optional<IntervalMoments> admit_interval(const MomentEnclosures& moments, double m,
                                                         double tolerance) noexcept;

    // Builds the rule table into an empty cell; a filled cell stops the program with
    // "reentrant init".
    static const dsp_core::periodic::affine_moments::AffineMomentRule&
    init_rule_table(RuleTableCell& cell) noexcept;
};

} // namespace synth_core::phase_reconstruction
