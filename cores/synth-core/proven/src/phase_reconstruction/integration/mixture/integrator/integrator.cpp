/*
 * Integrates a wavetable mixture along one block's phase trajectory, first in a single carrier
 * pass over intervals 0 to 32 and, if that settles nothing, interval by interval. integrate clears
 * the work counters, bounds the trajectory and hands the bounds with the template's first frame
 * row to integrate_block. That method turns the bounds into a control record, puts the row's
 * derivative bounds through an entry check and only then tries AffineCarrier. The fallback,
 * integrate_intervals, reuses the same record and value cache. Refusals reach the caller as
 * invalid-trajectory errors, while integration errors keep their own details.
 */
#include "synth_core/proven/phase_reconstruction/integration/mixture/integrator/integrator.hpp"

#include "synth_core/proven/phase_reconstruction/integration/affine/carrier.hpp"
#include "synth_core/proven/phase_reconstruction/integration/controls/driver/driver.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/shared/basis.hpp"
#include "synth_core/proven/phase_reconstruction/interpolation.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction {

using wavetable::reconstruction::FrameSpectrum;
using wavetable::reconstruction::WavetableGeometry;

namespace {

ReconstructionError invalid_trajectory() noexcept {
    return {ReconstructionError::Integration{
        {PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, PhaseMixtureWork{}}}};
}

} // namespace

std::expected<FrameMoments, PhaseMixtureIntegrationError> MixtureIntegrator::integrate_intervals(
    const ControlsRecord& record, const ValueCache& values, const PhaseTrajectory& trajectory,
    const WavetableGeometry& geometry, const MixtureBudget& budget,
    PhaseMixtureWork& work) noexcept {
    ControlsTable table;
    // The new table starts from the cache that was lent to the carrier attempt, so this must run
    // before the controls are built over the table.
    prefill(table, record, values);
    SharedUnitBasis unit;
    ValidatedControls controls = ValidatedControls::over(record, table);
    // The request points at controls and controls points at unit, so these locals have to stay
    // alive until the driver returns.
    controls.unit_basis = &unit;
    const PanelRequest request{&geometry, &controls, nullptr, budget};
    return IntervalDriver::run(request, trajectory, work);
}

MixtureIntegrator::BlockResult MixtureIntegrator::integrate_block(const CardinalBounds& bounds,
                                                                  const FrameSpectrum& first_row,
                                                                  const WavetableGeometry& geometry,
                                                                  const MixtureBudget& budget,
                                                                  const PhaseTrajectory& trajectory,
                                                                  PhaseMixtureWork& work) noexcept {
    const auto record = ValidatedControls::build(bounds);
    if (!record) {
        return Refusal{INVALID_TRAJECTORY};
    }
    // Only the result 4 lets the block go on. Another value is carried in the Refusal, but
    // integrate does not pass it on and reports InvalidTrajectory.
    const uint8_t check = PhaseBlockKernel::check_entry(first_row.derivative_bounds());
    if (check != 4) {
        return Refusal{check};
    }
    // Declared outside the inner scope because the interval fallback still needs it after the
    // carrier's table and controls are gone.
    ValueCache values{};
    {
        ControlsTable table;
        const ValidatedControls controls = ValidatedControls::over(*record, table);
        const PanelRequest request{&geometry, &controls, &values, budget};
        const CarrierOutcome carried = AffineCarrier::integrate(request, trajectory, 0, 32, work);
        if (carried.tag == CarrierOutcome::Tag::Integrated) {
            return carried.result;
        }
        // An outcome that is neither Integrated nor Failed falls through to the interval pass with
        // the counters as the carrier left them.
        if (carried.tag == CarrierOutcome::Tag::Failed) {
            return carried.error;
        }
    }
    auto intervals = integrate_intervals(*record, values, trajectory, geometry, budget, work);
    if (!intervals) {
        return intervals.error();
    }
    return *intervals;
}

std::expected<FrameMoments, ReconstructionError>
MixtureIntegrator::integrate(const MixtureBudget& budget, const PhaseTrajectory& trajectory,
                             const WavetableGeometry& geometry, PhaseMixtureWork& work) noexcept {
    // Cleared before the first possible return, so even an early refusal leaves no counts from a
    // previous call.
    work = PhaseMixtureWork{};
    const auto bounds = CardinalBounds::build(trajectory);
    if (!bounds) {
        return std::unexpected(invalid_trajectory());
    }
    const auto& mips = geometry.wavetable_template().mips;
    base_core::check(!mips.empty() && !mips[0].frames.empty(),
                     "a bound wavetable has a first frame row");
    auto block = integrate_block(*bounds, mips[0].frames[0], geometry, budget, trajectory, work);
    if (auto* frame = std::get_if<FrameMoments>(&block)) {
        return *frame;
    }
    if (auto* error = std::get_if<PhaseMixtureIntegrationError>(&block)) {
        return std::unexpected(ReconstructionError{ReconstructionError::Integration{*error}});
    }
    // With moments and integration errors handled, what remains is a Refusal.
    return std::unexpected(invalid_trajectory());
}

} // namespace synth_core::phase_reconstruction
