#pragma once

#include "synth_core/proven/phase_reconstruction/integration/taylor/shared/basis.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>

// The per-panel powers of the phase deviation polynomial and the panel's moment basis,
// prepared once and read by every component of the panel.
namespace synth_core::phase_reconstruction {

using PowerRow = std::array<Enclosure, 24>;

// Borrowed from a context and a workspace for one panel.
struct TaylorView {
    const AmplitudeContext* context = nullptr;
    const PowerRow* powers = nullptr; // row 0 of the powers table
    const MomentBasisTable* basis = nullptr;
};

// Owned by the caller, reused across panels; zeroed when first created.
struct TaylorWorkspace {
    static constexpr uint64_t NOT_OWNED = 0;
    static constexpr uint64_t OWNED = 1;         // the owned table is the current panel's
    static constexpr uint64_t UNINITIALISED = 2; // not yet prepared in this frame

    uint64_t state = NOT_OWNED;
    MomentBasisTable owned{};
    std::array<PowerRow, 24> powers{}; // row i: Q^i truncated to 24 coefficients

    // Q^0..Q^23 and the panel's basis (the controls' shared table for exactly [+0, 1]).
    static std::expected<TaylorView, uint8_t> prepare(const AmplitudeContext& context,
                                                      TaylorWorkspace& workspace) noexcept;
    // Q^0..Q^7 and the basis; any non-finite bound among them fails with code 2.
    static std::expected<TaylorView, uint8_t> prepare_cell(const AmplitudeContext& context,
                                                           TaylorWorkspace& workspace) noexcept;
};

// True when some value is not finite or is negative (-0.0 is not negative).
bool any_nonfinite_or_negative(std::initializer_list<std::span<const double>> lists) noexcept;
// True when some bound is not finite.
bool any_nonfinite(std::initializer_list<std::span<const Enclosure>> lists) noexcept;
// The position (counted in enclosures over the chain) of the first enclosure with a
// non-finite bound.
std::optional<std::size_t>
first_nonfinite_row(std::initializer_list<std::span<const PowerRow>> lists) noexcept;

} // namespace synth_core::phase_reconstruction
