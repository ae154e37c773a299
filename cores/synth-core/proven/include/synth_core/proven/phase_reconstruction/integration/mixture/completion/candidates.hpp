#pragma once

#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>

namespace synth_core::phase_reconstruction {

// What a completion of a stable panel answers: declined (the caller tries its next route),
// accepted with the eight moment contributions, or failed.
struct CompletionOutcome {
    enum class Tag : uint64_t { Declined = 0, Accepted = 1, Failed = 2 };

    Tag tag = Tag::Declined;
    std::array<dsp_core::enclosure::Enclosure, 8> moments{};            // when accepted
    PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval; // when failed

    static CompletionOutcome declined() noexcept { return {}; }
    static CompletionOutcome
    accepted(const std::array<dsp_core::enclosure::Enclosure, 8>& moments) noexcept {
        return {Tag::Accepted, moments, PhaseMixtureFailure::InvalidInterval};
    }
    static CompletionOutcome failed(PhaseMixtureFailure failure) noexcept {
        return {Tag::Failed, {}, failure};
    }
};

namespace candidates {

// Every enclosure finite with its radius (as `IntervalMoments::radii` measures it) not above
// its budget; a NaN radius fails.
bool within_budgets(const std::array<dsp_core::enclosure::Enclosure, 8>& moments,
                    const std::array<double, 8>& budgets) noexcept;

using SeriesRows = std::array<dsp_core::periodic::taylor::TaylorRow, 4>;
using ComponentRows = std::array<const wavetable::reconstruction::FrameSpectrum*, 4>;

// The rows' series about the centre [x0, x1] in one batch of exactly n rows (1..4); any other
// n gives absent rows. A missing row among the first n stops the program.
SeriesRows prepare_series(const ComponentRows& rows, uint64_t n, Enclosure centre) noexcept;

// Each sum widened by its carrier error s_k (finite, not negative); none otherwise or when a
// result is not finite.
std::optional<std::array<Enclosure, 8>> widen(const std::array<Enclosure, 8>& sums,
                                              const std::array<double, 8>& errors) noexcept;

// The moments of a stable panel's n prepared components: re-centred anchored series when
// every row is anchored (rebuilding the anchors once otherwise), else series prepared at the
// panel's centre. `context` is null when it was never built.
CompletionOutcome complete(const PanelRequest& request, const AmplitudeContext* context,
                           const std::array<ComponentTaylor, 4>& prepared,
                           const ComponentRows& rows, uint64_t n,
                           const std::array<double, 8>& errors,
                           const std::array<double, 8>& budgets, MixtureScratch& scratch,
                           PhaseMixtureWork& work) noexcept;

} // namespace candidates

} // namespace synth_core::phase_reconstruction
