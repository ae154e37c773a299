#pragma once

#include "synth_core/proven/phase_reconstruction/integration/affine/reader/reader.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace synth_core::wavetable::reconstruction {
struct FrameSpectrum;
struct WavetableGeometry;
} // namespace synth_core::wavetable::reconstruction

// A held note integrated a whole frame at a time: when the phase advances uniformly and the
// other controls stay put, the signal is a fixed mixture of at most four weighted frames at
// an affine phase. The affine reader tries it first; else every harmonic of the combined
// spectrum is a pure rotation whose moments come from one series, its phasor advanced from
// interval to interval by ball multiplication.
namespace synth_core::phase_reconstruction {

struct PhaseTrajectory;

struct CarrierComponent {
    const wavetable::reconstruction::FrameSpectrum* spectrum = nullptr;
    Enclosure weight;
};

struct GatheredComponents {
    std::array<CarrierComponent, 4> components{};
    uint64_t count = 0;
};

// Entry (j, m): moment m of sub-step interval j.
using HarmonicTable = std::array<MomentEnclosures, 32>;

struct AffineCarrier {
    // The frame's intervals begin..end-1 (the integrator passes 0 and 32).
    static CarrierOutcome integrate(const PanelRequest& request, const PhaseTrajectory& trajectory,
                                    uint64_t begin, uint64_t end, PhaseMixtureWork& work) noexcept;

    // The frame as an affine phase with constant controls: none unless the trajectory is
    // uniform, every knot value finite and every control but the phase the same at all knots.
    static std::optional<AffineTrajectory>
    affine_trajectory(const PhaseTrajectory& trajectory) noexcept;

    // The non-silent components with their weights, each charged to the component budget;
    // `tag` Failed carries the error, Declined a non-finite weight.
    struct Gathered {
        CarrierOutcome::Tag tag = CarrierOutcome::Tag::Integrated;
        GatheredComponents gathered;
        PhaseMixtureIntegrationError error;
    };
    static Gathered gather_components(const wavetable::reconstruction::WavetableGeometry& geometry,
                                      uint32_t component_budget, double level,
                                      const wavetable::reconstruction::ResolvedMixture& components,
                                      uint64_t interval, PhaseMixtureWork& work) noexcept;

    // The bound of the output error the controls' own errors can cause.
    static std::optional<double>
    control_error_bound(const PanelRequest& request,
                        const wavetable::reconstruction::ResolvedMixture& components) noexcept;

    struct Harmonics {
        CarrierOutcome::Tag tag = CarrierOutcome::Tag::Integrated;
        HarmonicTable table{};
        PhaseMixtureIntegrationError error;
    };
    static Harmonics harmonic_moments(const wavetable::reconstruction::WavetableGeometry& geometry,
                                      double tolerance, const AffineTrajectory& trajectory,
                                      const GatheredComponents& gathered, uint64_t begin,
                                      uint64_t end, PhaseMixtureWork& work) noexcept;

    // Each interval's row padded by `pad` and admitted when every radius is within the
    // tolerance; declined otherwise.
    static CarrierOutcome admit_moments(double tolerance, const HarmonicTable& table,
                                        uint64_t begin, uint64_t end, Enclosure pad,
                                        PhaseMixtureWork& work) noexcept;
};

} // namespace synth_core::phase_reconstruction
