#pragma once

#include "synth_core/synth/phase_reconstruction/errors.hpp"

#include "dsp_core/enclosure/enclosure.hpp"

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

} // namespace candidates

} // namespace synth_core::phase_reconstruction
