/*
 * Prepares the per-panel data that moment evaluation reads: powers of the phase deviation and a
 * basis table. prepare fills 24 power rows for full series, and prepare_cell fills eight for cell
 * polynomials and also checks them for finiteness. Both return a TaylorView that borrows the
 * context, the workspace rows and either the shared or the owned table. Preparing the same
 * workspace again overwrites what an earlier view points to.
 */
#include "synth_core/proven/phase_reconstruction/integration/taylor/workspace.hpp"

#include "dsp_core/proof/enclosure/packed.hpp"

#include <bit>
#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

constexpr uint8_t CELL_FAILED = basis::TABLE_FAILED;

// Rows 1..last of the powers table: row i = row i - 1 times Q, truncated to 24.
void fill_powers(const AmplitudeContext& context, TaylorWorkspace& workspace,
                 std::size_t last) noexcept {
    std::array<Enclosure, CHANNEL_COEFFICIENTS> q = context.polynomials[PHASE_CHANNEL];
    // Dropping the constant term makes Q^i start at order i. That is why rows up to 23 suffice
    // when only orders below 24 are kept.
    q[0] = {0.0, 0.0};
    PowerRow& first = workspace.powers[0];
    first.fill({0.0, 0.0});
    first[0] = {1.0, 1.0};
    for (std::size_t i = 1; i <= last; ++i) {
        const PowerRow& previous = workspace.powers[i - 1];
        PowerRow& row = workspace.powers[i];
        if (!context.vector) {
            row = convolution::product24(previous, q);
            continue;
        }
        row.fill({0.0, 0.0});
        for (std::size_t k = 0; k < 24; ++k) {
            if (previous[k].is_exact_zero()) {
                continue;
            }
            // Limits the product to the slots left in the row: k = 22 leaves room for two terms.
            const std::size_t n = std::min<std::size_t>(24 - k, CHANNEL_COEFFICIENTS);
            dsp_core::enclosure::packed::multiply_accumulate(true, previous[k],
                                                             std::span<const Enclosure>(q).first(n),
                                                             std::span(row).subspan(k, n));
        }
    }
}

// The shared unit table for a panel that is exactly [+0, 1], else the owned one.
std::expected<const MomentBasisTable*, uint8_t> choose_basis(const AmplitudeContext& context,
                                                             TaylorWorkspace& workspace) noexcept {
    // Reset first, so a failed build or a shared table does not leave the workspace marked as
    // owning one.
    workspace.state = TaylorWorkspace::NOT_OWNED;
    // The bit test accepts +0 only; -0.0 would pass an ordinary comparison with zero, but here it
    // gets an owned table.
    const bool unit = std::bit_cast<uint64_t>(context.lo) == 0 && context.hi == 1.0;
    if (unit && context.unit_basis != nullptr) {
        SharedUnitBasis& cell = *context.unit_basis;
        basis::init_shared_unit_table(cell, context);
        if (cell.state == SharedUnitBasis::State::Failed) {
            return std::unexpected(cell.code);
        }
        return &cell.table;
    }
    auto table = basis::build_table(context);
    if (!table) {
        return std::unexpected(table.error());
    }
    workspace.owned = *table;
    workspace.state = TaylorWorkspace::OWNED;
    return &workspace.owned;
}

} // namespace

std::expected<TaylorView, uint8_t> TaylorWorkspace::prepare(const AmplitudeContext& context,
                                                            TaylorWorkspace& workspace) noexcept {
    fill_powers(context, workspace, 23);
    const auto table = choose_basis(context, workspace);
    if (!table) {
        return std::unexpected(table.error());
    }
    return TaylorView{&context, workspace.powers.data(), *table};
}

std::expected<TaylorView, uint8_t>
TaylorWorkspace::prepare_cell(const AmplitudeContext& context,
                              TaylorWorkspace& workspace) noexcept {
    // Rows 0 to 7 match the eight cell coefficients. Later rows may still hold an earlier panel's
    // powers and must not be read through this view.
    fill_powers(context, workspace, 7);
    const auto table = choose_basis(context, workspace);
    if (!table) {
        return std::unexpected(CELL_FAILED);
    }
    // Here the powers and the table are both checked up front, and any failure is reported as the
    // single code CELL_FAILED.
    if (first_nonfinite_row({std::span<const PowerRow>(workspace.powers).first(8),
                             std::span<const PowerRow>(**table)})) {
        return std::unexpected(CELL_FAILED);
    }
    return TaylorView{&context, workspace.powers.data(), *table};
}

bool any_nonfinite_or_negative(std::initializer_list<std::span<const double>> lists) noexcept {
    for (std::span<const double> list : lists) {
        for (double v : list) {
            // isfinite catches NaN, which v < 0.0 alone would let through; -0.0 is accepted.
            if (!std::isfinite(v) || v < 0.0) {
                return true;
            }
        }
    }
    return false;
}

bool any_nonfinite(std::initializer_list<std::span<const Enclosure>> lists) noexcept {
    for (std::span<const Enclosure> list : lists) {
        for (const Enclosure& x : list) {
            if (!x.is_finite()) {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::size_t>
first_nonfinite_row(std::initializer_list<std::span<const PowerRow>> lists) noexcept {
    // Counts single entries across all rows and lists, not rows: with 24 entries per row, a bad
    // third entry in the second row gives 26. An empty result means all entries are finite.
    std::size_t position = 0;
    for (std::span<const PowerRow> list : lists) {
        for (const PowerRow& row : list) {
            for (const Enclosure& x : row) {
                if (!x.is_finite()) {
                    return position;
                }
                ++position;
            }
        }
    }
    return std::nullopt;
}

} // namespace synth_core::phase_reconstruction
