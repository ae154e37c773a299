/*
 * Renders one sample per call from a moment phase source over a wavetable geometry, keeping work
 * totals and the last frame's values for tests to inspect. The prepared bank, the geometry's rate
 * and the floating-point control are checked before a block is computed, so those refusals leave
 * the source state as it was. A computed block has its work added whether or not it succeeded, but
 * only a successful one is committed to the state the next call starts from.
 */
#include "synth_core/testing/moment_source_driver.hpp"

#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::testing {

using namespace phase_reconstruction;

void MomentWorkTotals::add(const PhaseMixtureWork& work) noexcept {
    // Counters are matched by visiting order alone, so the array needs a slot for each one visited
    // and that order must stay the same between calls.
    std::size_t i = 0;
    work.for_each_counter([&](const char*, auto value) { counters[i++] += value; });
}

uint64_t MomentWorkTotals::sum() const noexcept {
    uint64_t total = 0;
    for (const uint64_t c : counters) {
        total += c;
    }
    return total;
}

std::expected<float, MomentNodeError> MomentSourceDriver::render(float frequency, float level,
                                                                 float position,
                                                                 double phase_modulation) noexcept {
    const auto* slot = std::get_if<GeometryHandle>(&source_.bank);
    if (slot == nullptr) {
        return std::unexpected(MomentNodeError{MomentNodeError::WavetablePreparation{
            std::get<WavetablePreparationFailure>(source_.bank)}});
    }
    MomentPhaseSource& state = source_.source;
    const float rate = state.phase.rate;
    // At a rate of 48000 the frequency is held to about 21600 either way; NaN bypasses the clamp
    // and reaches render_block as it is.
    const float limit = 0.45f * rate;
    const SourceControls controls{
        .phase_modulation = phase_modulation,
        .frequency = std::isnan(frequency) ? frequency : std::clamp(frequency, -limit, limit),
        .level = level,
        .position = position,
    };

    const wavetable::reconstruction::WavetableGeometry& geometry = slot->get();
    const double expected = static_cast<double>(rate) * 32.0;
    // The negated equality also refuses a NaN rate. A source at 48000 needs a geometry at 1536000.
    if (!(geometry.rate == expected)) {
        return std::unexpected(MomentNodeError{MomentNodeError::Phase{ReconstructionError{
            ReconstructionError::LookupRateMismatch{expected, geometry.rate}}}});
    }
    if (!wavetable::reconstruction::default_float_control()) {
        return std::unexpected(MomentNodeError{MomentNodeError::Phase{
            ReconstructionError{ReconstructionError::UnsupportedArithmetic{}}}});
    }

    const auto frame = ReconstructedSource::render_block(state, controls, source_.budget, geometry);
    if (!frame) {
        totals_.add(work_of(frame.error()));
        return std::unexpected(MomentNodeError{MomentNodeError::Phase{frame.error()}});
    }
    totals_.add(frame->work);
    // The commit comes before the finite check below, so a nonfinite sample still advances the
    // state.
    ReconstructedSource::commit(state, *frame);
    last_radius_ = frame->radius;
    last_y_ = frame->y;
    last_target_ = frame->target;

    const auto sample = static_cast<float>(frame->y);
    if (!std::isfinite(sample)) {
        return std::unexpected(MomentNodeError{MomentNodeError::NonfiniteSample{frame->y}});
    }
    return std::clamp(sample, -MOMENT_OUTPUT_LIMIT, MOMENT_OUTPUT_LIMIT);
}

} // namespace synth_core::testing
