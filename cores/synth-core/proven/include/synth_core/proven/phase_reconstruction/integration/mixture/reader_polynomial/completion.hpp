#pragma once

#include "synth_core/proven/phase_reconstruction/integration/mixture/completion/candidates.hpp"
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"

#include <array>

namespace synth_core::wavetable::reconstruction {
struct WavetableGeometry;
struct ResolvedMixture;
struct MixtureTerm;
} // namespace synth_core::wavetable::reconstruction

// A stable panel completed from the wavetable's own cell polynomials: when the panel's phase
// stays strictly inside one cell of every component's frame, the components' cell moments are
// summed, widened by the signal and cell errors and admitted against the panel's budgets.
namespace synth_core::phase_reconstruction {

namespace amplitude {

// A mixture term's two weights as affine factors: the frame weight, then the mip weight,
// each selector counted from the amplitude channel (selector + 1).
ComponentSpec component_spec(const wavetable::reconstruction::MixtureTerm& term) noexcept;

} // namespace amplitude

namespace reader_polynomial {

// `e` is the panel's signal error bound, `y` the amplitude channel over the panel; the
// whole-interval cache is passed on to the cell kernel. Counts its attempts, component and
// radius evaluations and admitted panels; a counter passing 2^32 - 1 fails
// `WorkBudgetExceeded`.
CompletionOutcome
complete(const wavetable::reconstruction::WavetableGeometry& geometry,
         const AmplitudeContext& context, const wavetable::reconstruction::ResolvedMixture& mixture,
         const std::array<Enclosure, 8>& masses, const std::array<double, 8>& budgets, double e,
         Enclosure y, PhaseMixtureWork& work,
         dsp_core::periodic::cell_taylor::TailPowerCache* whole_interval) noexcept;

} // namespace reader_polynomial

} // namespace synth_core::phase_reconstruction
