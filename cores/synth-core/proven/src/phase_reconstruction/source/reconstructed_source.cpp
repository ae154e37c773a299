/*
 * Renders a block's output together with an enclosure and an error radius. render_block takes the
 * source as const and works on copies of its states inside a frame: first trajectory, integration
 * and prefilter, then the optional alignment, the return filter, the bounds and the output check.
 * commit later writes the frame's states back. A failed or discarded block thus leaves the source
 * where it was, and it can be rendered again.
 */
#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"

#include "synth_core/proven/phase_reconstruction/integration/mixture/integrator/integrator.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace synth_core::phase_reconstruction {

namespace {

ReconstructionError bounds_error(DecimatorBoundsFailure failure, const PhaseMixtureWork& work) {
    return ReconstructionError{ReconstructionError::Bounds{std::move(failure), work}};
}

} // namespace

// The presence of `alignment` is the switch for dense alignment: it stays null unless requested,
// and later code tests the pointer instead of a flag.
MomentPhaseSource MomentPhaseSource::create(float rate, double phase, PhasePlanHandle plan,
                                            PrefilterKernelHandle kernel,
                                            bool dense_alignment) noexcept {
    MomentPhaseSource source{
        .phase = PhaseSource::create(rate, phase, std::move(plan)),
        .prefilter = MomentPrefilter{.kernel = std::move(kernel), .ring = {}, .enclosure_ring = {}},
        .bounds = std::make_unique<DecimatorBoundsState>(),
        .alignment = nullptr,
    };
    if (dense_alignment) {
        source.alignment = std::make_unique<DenseAlignmentHistory>();
    }
    return source;
}

// Clears all carried state along with the phase, as leftover rings or bounds would mix the old
// signal into the new one. The alignment buffer is cleared but not removed, so the source keeps
// its mode.
void MomentPhaseSource::restart(double phase_value) noexcept {
    phase.restart(phase_value);
    prefilter.ring = PrefilterRing{};
    prefilter.enclosure_ring = PrefilterEnclosureRing{};
    *bounds = DecimatorBoundsState{};
    if (alignment) {
        *alignment = DenseAlignmentHistory{};
    }
}

// Both sources must agree on having an alignment buffer, as its contents are copied through both
// pointers. Contents are copied into storage this source already owns, and the prefilter's kernel
// handle stays as it is.
void MomentPhaseSource::copy_state_from(const MomentPhaseSource& other) noexcept {
    base_core::check((alignment != nullptr) == (other.alignment != nullptr),
                     "checkpoint alignment");
    phase.copy_state_from(other.phase);
    prefilter.ring = other.prefilter.ring;
    prefilter.enclosure_ring = other.prefilter.enclosure_ring;
    *bounds = *other.bounds;
    if (alignment) {
        *alignment = *other.alignment;
    }
}

PhaseMixtureWork work_of(const ReconstructionError& error) noexcept {
    return std::visit(
        [](const auto& cause) -> PhaseMixtureWork {
            using Cause = std::decay_t<decltype(cause)>;
            // Integration failures carry the work record inside their nested error, so they need a
            // branch of their own.
            if constexpr (std::is_same_v<Cause, ReconstructionError::Integration>) {
                return cause.error.work;
            } else if constexpr (requires { cause.work; }) {
                return cause.work;
            } else {
                // A cause without a `work` member yields an empty record. The choice is made at
                // compile time, so a new cause type lands here silently if it has no such member.
                return PhaseMixtureWork{};
            }
        },
        error.cause);
}

std::optional<ReconstructedSource::Output>
ReconstructedSource::check_output(double y, Enclosure target) noexcept {
    if (!std::isfinite(y) || !target.is_finite()) {
        return std::nullopt;
    }
    double radius = 0.0;
    // When the target is exactly the point y, the radius stays 0 and skips the interval
    // subtraction.
    if (!(target.lower == y && target.upper == y)) {
        radius = dsp_core::enclosure::magnitude(Enclosure::sub(Enclosure{y, y}, target));
        // Finite ends can still overflow when subtracted, so the radius needs its own test.
        if (!std::isfinite(radius)) {
            return std::nullopt;
        }
    }
    return Output{Enclosure{std::min(y, target.lower), std::max(y, target.upper)}, radius};
}

namespace {

// Stages 1 to 3 into `frame`: trajectory, integration and prefilter. Kept out of line so the
// integrator's records and the moments are off the stack before the return path runs.
[[gnu::noinline]] std::optional<ReconstructionError>
integrate_and_prefilter(ReconstructedFrame& frame, const MomentPhaseSource& source,
                        const SourceControls& controls, const MixtureBudget& budget,
                        const wavetable::reconstruction::WavetableGeometry& geometry) noexcept {
    // Trajectory, on a copy of the phase-source state.
    frame.phase = source.phase.state;
    PhaseTrajectory trajectory;
    PhaseSource::advance_window(trajectory, frame.phase, source.phase.rate, controls);

    // Integration (zeroes the work record first).
    const auto moments = MixtureIntegrator::integrate(budget, trajectory, geometry, frame.work);
    if (!moments) {
        // The integration error is passed on as it is; work_of finds the record within it.
        return moments.error();
    }

    // Prefilter: the new rings come back in the block.
    auto prefiltered = MomentPrefilter::apply(source.prefilter, moments->intervals);
    if (!prefiltered) {
        const PrefilterRefusal refusal = prefiltered.error();
        // A refused point value is a signal failure, while a refused enclosure counts as a bounds
        // failure. Both keep the interval index and the work done so far.
        if (refusal.kind == PrefilterRefusal::Kind::Point) {
            return ReconstructionError{ReconstructionError::Prefilter{refusal.index, frame.work}};
        }
        return bounds_error(
            DecimatorBoundsFailure{DecimatorBoundsFailure::Prefilter{refusal.index}}, frame.work);
    }
    frame.prefiltered = *prefiltered;
    return std::nullopt;
}

// Stages 4 to 7 into `frame`: dense alignment, return path, bound target and output check.
std::optional<ReconstructionError> align_and_return(ReconstructedFrame& frame,
                                                    const MomentPhaseSource& source) noexcept {
    const PhaseMixtureWork& work = frame.work;
    std::span<const double, SUB_STEPS> values = frame.prefiltered.values;
    std::span<const Enclosure, SUB_STEPS> enclosures = frame.prefiltered.enclosures;
    // Declared outside the branch because the two spans may be pointed at its arrays and are read
    // until the end of the function.
    AlignedBlock aligned;
    if (source.alignment) {
        const auto result = DenseAlignment::align(*source.alignment, values, enclosures);
        if (!result) {
            // Alignment failures are reported as the Input stage of the return path, with the
            // sub-step index from the unaligned frame.
            const PhaseReturnFailure input{PhaseReturnStage::Input, result.error().index};
            if (result.error().kind == AlignmentFailure::Kind::Value) {
                return ReconstructionError{ReconstructionError::Return{input, work}};
            }
            return bounds_error(DecimatorBoundsFailure{DecimatorBoundsFailure::Return{input}},
                                work);
        }
        aligned = *result;
        // Tells commit that the frame holds a new history; without alignment the field has nothing
        // to store.
        frame.has_alignment = true;
        frame.alignment = aligned.history;
        values = aligned.values;
        enclosures = aligned.enclosures;
    }

    // Return path and bound target, each on a copy of its state.
    const PhaseSourcePlan& plan = source.phase.return_plan.get();
    frame.return_filter = *source.phase.return_filter;
    // The sample is computed before its bounds, so a failure in the filter is reported ahead of
    // one in the target.
    const auto y = ReturnFilter::run_checked(frame.return_filter, plan, values);
    if (!y) {
        return ReconstructionError{ReconstructionError::Return{y.error(), work}};
    }
    frame.bounds = *source.bounds;
    // Uses the same plan and the same aligned sub-steps as the filter, so that the target belongs
    // to the sample just computed.
    const auto target = DecimatorBounds::target(frame.bounds, plan, enclosures);
    if (!target) {
        return bounds_error(target.error(), work);
    }

    // Output check.
    const auto output = ReconstructedSource::check_output(*y, *target);
    // Each part was accepted on its own by now; what remains is a non-finite sample, target or
    // radius.
    if (!output) {
        return bounds_error(DecimatorBoundsFailure{DecimatorBoundsFailure::Output{}}, work);
    }
    frame.y = *y;
    frame.target = *target;
    frame.output = output->enclosure;
    frame.value = *y;
    frame.radius = output->radius;
    return std::nullopt;
}

} // namespace

// On success the frame holds the output and all the states that follow it. Successive blocks need
// a commit in between, or the second call starts again from the same state.
std::expected<ReconstructedFrame, ReconstructionError> ReconstructedSource::render_block(
    const MomentPhaseSource& source, const SourceControls& controls, const MixtureBudget& budget,
    const wavetable::reconstruction::WavetableGeometry& geometry) noexcept {
    // Built in place and returned by name, so the frame's states are not copied again.
    std::expected<ReconstructedFrame, ReconstructionError> result(std::in_place);
    auto error = integrate_and_prefilter(*result, source, controls, budget, geometry);
    // The second half reads the prefiltered block and the work record in the frame, so it runs
    // only if the first half succeeded.
    if (!error) {
        error = align_and_return(*result, source);
    }
    if (error) {
        // Replaces the whole frame, so no partly advanced state can reach a caller. The error is
        // held outside `result` and outlives the frame.
        result = std::unexpected(std::move(*error));
    }
    return result;
}

// Expects a frame rendered from this source in its present state. The states are stored together,
// since phase, rings, filter and bounds must all have seen the same blocks. The history is written
// only when both the frame and the source have one, which also guards the null pointer.
void ReconstructedSource::commit(MomentPhaseSource& source,
                                 const ReconstructedFrame& frame) noexcept {
    source.phase.state = frame.phase;
    source.prefilter.ring = frame.prefiltered.ring;
    source.prefilter.enclosure_ring = frame.prefiltered.enclosure_ring;
    *source.phase.return_filter = frame.return_filter;
    *source.bounds = frame.bounds;
    if (frame.has_alignment && source.alignment) {
        *source.alignment = frame.alignment;
    }
}

} // namespace synth_core::phase_reconstruction
