/*
 * Seeds a table of control cells with values already computed, then integrates a frame as 32
 * intervals that share one scratch and one work tally. prefill has to run before anything
 * evaluates through the table, since a cell accepts only one write. The first interval error ends
 * the run and discards the intervals already done.
 */
#include "synth_core/proven/phase_reconstruction/integration/controls/driver/driver.hpp"

#include "synth_core/proven/phase_reconstruction/integration/mixture/panel.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction {

void prefill(ControlsTable& table, const ControlsRecord& record,
             const ValueCache& values) noexcept {
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        const ControlChannel& channel = record.channels[c];
        for (uint64_t b = 1; b <= channel.degree; ++b) {
            const ChannelCell& slope = channel.slope_cells[b - 1];
            base_core::check(slope.is_set(), "first-derivative cell not computed");
            // Row b of the triangular table starts at b(b + 1)/2, so b = 3 puts its entry 1 at 7.
            table.groups[c][b * (b + 1) / 2 + 1].set(slope.value);
        }
    }
    for (std::size_t e = 0; e < VALUE_CELLS; ++e) {
        if (values[e].is_set()) {
            table.groups[AMPLITUDE_CHANNEL][e * (e + 1) / 2].set(values[e].value);
        }
    }
}

std::expected<FrameMoments, PhaseMixtureIntegrationError>
IntervalDriver::run(const PanelRequest& request, const PhaseTrajectory& trajectory,
                    PhaseMixtureWork& work) noexcept {
    MixtureScratch scratch;
    // Sub-step 16 at x = 0 is the block's centre, 16/32 - 0.5 = 0.
    const auto middle = request.controls->pair_values(16, 0.0, 0.0, 1.0);
    if (middle) {
        scratch.anchor_present = 1;
        const double lower = (*middle)[PHASE_CHANNEL].lower;
        scratch.anchor = Enclosure::point(lower);
    }
    FrameMoments frame;
    // The integer division drops the remainder: 70 candidate panels add 2 to each interval.
    const uint32_t share = work.candidate_panels / 32;
    for (uint64_t a = 0; a < 32; ++a) {
        auto interval = panel::integrate_interval(request, trajectory, a, work, scratch);
        if (!interval) {
            return std::unexpected(interval.error());
        }
        frame.intervals[a] = *interval;
        frame.intervals[a].panels += share;
    }
    frame.candidate_panels = work.candidate_panels;
    return frame;
}

} // namespace synth_core::phase_reconstruction
