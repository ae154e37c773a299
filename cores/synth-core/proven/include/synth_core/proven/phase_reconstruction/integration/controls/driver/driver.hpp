#pragma once

#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include <expected>

namespace synth_core::phase_reconstruction {
struct PhaseTrajectory;
}

// The partition route of a frame: the controls table that the 32 interval integrations share,
// filled first with what validation and the carrier already computed, and the driver that
// integrates the intervals in order by the adaptive panel.
namespace synth_core::phase_reconstruction {

// Sets, in an unset table, each channel's first-derivative cells (row b, order 1) from the
// record's stored values b x c_b, and the amplitude group's value cells (row e, order 0) that
// the carrier's value cache holds. A cell already set stops the program.
void prefill(ControlsTable& table, const ControlsRecord& record, const ValueCache& values) noexcept;

struct IntervalDriver {
    // The 32 intervals by `panel::integrate_interval`, anchored at the phase in the frame's
    // middle; each interval's panel count gains an equal share of the candidate panels
    // counted before (by the carrier). The first interval error ends the frame.
    static std::expected<FrameMoments, PhaseMixtureIntegrationError>
    run(const PanelRequest& request, const PhaseTrajectory& trajectory,
        PhaseMixtureWork& work) noexcept;
};

} // namespace synth_core::phase_reconstruction
