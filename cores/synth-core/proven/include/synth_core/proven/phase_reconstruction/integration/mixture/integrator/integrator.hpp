#pragma once

#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include <cstdint>
#include <expected>
#include <variant>

namespace synth_core::wavetable::reconstruction {
struct FrameSpectrum;
struct WavetableGeometry;
} // namespace synth_core::wavetable::reconstruction

namespace synth_core::phase_reconstruction {

struct CardinalBounds;
struct PhaseTrajectory;

// The first numeric stage of a reconstructed frame: validate the trajectory, build the
// frame's controls, then integrate the 32 intervals by the affine carrier or, when it
// declines, interval by interval by the adaptive panel.
struct MixtureIntegrator {
    // Why a block was refused before integration: the controls could not be built, or the
    // block phase check refused the first frame row (its code).
    struct Refusal {
        uint8_t code = 0;
        bool operator==(const Refusal&) const = default;
    };
    static constexpr uint8_t INVALID_TRAJECTORY = 0;

    // Zeroes the work record first; every failure is the `Integration` variant.
    static std::expected<FrameMoments, ReconstructionError>
    integrate(const MixtureBudget& budget, const PhaseTrajectory& trajectory,
              const wavetable::reconstruction::WavetableGeometry& geometry,
              PhaseMixtureWork& work) noexcept;

    using BlockResult = std::variant<FrameMoments, PhaseMixtureIntegrationError, Refusal>;
    static BlockResult integrate_block(const CardinalBounds& bounds,
                                       const wavetable::reconstruction::FrameSpectrum& first_row,
                                       const wavetable::reconstruction::WavetableGeometry& geometry,
                                       const MixtureBudget& budget,
                                       const PhaseTrajectory& trajectory,
                                       PhaseMixtureWork& work) noexcept;

    // The partition route: a fresh controls table prefilled from the record and the
    // carrier's value cache, then the interval driver.
    static std::expected<FrameMoments, PhaseMixtureIntegrationError>
    integrate_intervals(const ControlsRecord& record, const ValueCache& values,
                        const PhaseTrajectory& trajectory,
                        const wavetable::reconstruction::WavetableGeometry& geometry,
                        const MixtureBudget& budget, PhaseMixtureWork& work) noexcept;
};

} // namespace synth_core::phase_reconstruction
