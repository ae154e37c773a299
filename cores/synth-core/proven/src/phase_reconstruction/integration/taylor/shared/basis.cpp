/*
 * Builds the table of integrals that turns a power series on a panel into moments against
 * Bernstein basis polynomials. set_panel maps the panel to scaled endpoints x and y, power_moments
 * integrates the powers of the scaled variable between them, and build_table combines those with
 * the basis coefficients. The table depends only on the panel geometry, which is why one copy can
 * be shared by all contexts on the unit panel.
 */
#include "synth_core/proven/phase_reconstruction/integration/taylor/shared/basis.hpp"

#include "dsp_core/proof/periodic/bernstein_table.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction::basis {

namespace {

using dsp_core::enclosure::sub_zero_exact;

Enclosure divide_zero_exact(Enclosure x, double n) noexcept {
    return x.is_exact_zero() ? Enclosure{0.0, 0.0} : Enclosure::div(x, Enclosure::point(n));
}

} // namespace

// Entry i is w * (y^(i+1) - x^(i+1)) / (i+1), the integral of s^i from x to y times w. For x = -1,
// y = 1 and w = 0.5 this gives about 1, 0, 1/3.
PowerMoments power_moments(Enclosure x, Enclosure y, Enclosure w) noexcept {
    PowerMoments mu{};
    Enclosure px = x;
    Enclosure py = y;
    for (std::size_t i = 0; i < POWER_MOMENTS; ++i) {
        const Enclosure term =
            divide_zero_exact(sub_zero_exact(py, px), static_cast<double>(i + 1));
        // px and py already hold power i + 1 when the term is formed, so they advance afterwards.
        px = Enclosure::mul_zero_exact(px, x);
        py = Enclosure::mul_zero_exact(py, y);
        mu[i] = Enclosure::mul_zero_exact(term, w);
    }
    return mu;
}

std::array<Enclosure, BASIS_COLUMNS> table_row(const BernsteinRows& t, const PowerMoments& mu,
                                               Enclosure acc, std::size_t r) noexcept {
    base_core::check(r < BASIS_ROWS, "index out of bounds for 8");
    std::array<Enclosure, BASIS_COLUMNS> out;
    for (std::size_t j = 0; j < BASIS_COLUMNS; ++j) {
        Enclosure sum = acc;
        for (std::size_t k = 0; k < 8; ++k) {
            // Multiplying by s^j shifts the moment index, so mu must reach index BASIS_COLUMNS +
            // 6.
            sum = Enclosure::add_zero_exact(sum, Enclosure::mul_zero_exact(t[r][k], mu[j + k]));
        }
        out[j] = sum;
    }
    return out;
}

std::expected<MomentBasisTable, uint8_t> build_table(const AmplitudeContext& context) noexcept {
    const Enclosure c = Enclosure::point(context.c);
    const PowerMoments mu = power_moments(context.x, context.y, c);
    std::array<Enclosure, 8> c_powers;
    c_powers[0] = {1.0, 1.0};
    for (std::size_t k = 1; k < 8; ++k) {
        c_powers[k] = Enclosure::mul_zero_exact(c_powers[k - 1], c);
    }
    BernsteinRows t;
    for (std::size_t r = 0; r < BASIS_ROWS; ++r) {
        const auto b = dsp_core::periodic::bernstein7_basis_table(r, context.m, context.m);
        if (!b) {
            return std::unexpected(TABLE_FAILED);
        }
        // The basis coefficients are in powers of u - m; with u = m + c * s, each picks up c^k.
        for (std::size_t k = 0; k < 8; ++k) {
            t[r][k] = Enclosure::mul_zero_exact((*b)[k], c_powers[k]);
        }
    }
    MomentBasisTable table;
    for (std::size_t r = 0; r < BASIS_ROWS; ++r) {
        table[r] = table_row(t, mu, {0.0, 0.0}, r);
    }
    return table;
}

// Fills the shared cell at most once: Empty becomes Filling, then Built or Failed, and a failure
// is kept, not retried. The first context decides the contents, so callers must pass only
// unit-panel contexts, as choose_basis does.
void init_shared_unit_table(SharedUnitBasis& cell, const AmplitudeContext& context) noexcept {
    using State = SharedUnitBasis::State;
    base_core::check(cell.state != State::Filling, "reentrant init");
    if (cell.state != State::Empty) {
        return;
    }
    cell.state = State::Filling;
    const auto table = build_table(context);
    if (table) {
        cell.table = *table;
        cell.state = State::Built;
    } else {
        cell.code = table.error();
        cell.state = State::Failed;
    }
}

} // namespace synth_core::phase_reconstruction::basis

namespace synth_core::phase_reconstruction {

void AmplitudeContext::set_panel(double begin, double end) noexcept {
    lo = begin;
    hi = end;
    m = 0.5 * hi + 0.5 * lo;
    c = (hi - lo) * 0.5;
    // m and c are rounded, so x and y are computed as enclosures near -1 and 1 instead of being
    // assumed exact. The half width must be nonzero; new_context checks that first.
    const Enclosure mid = Enclosure::point(m);
    const Enclosure half = Enclosure::point(c);
    x = Enclosure::div(Enclosure::sub(Enclosure::point(lo), mid), half);
    y = Enclosure::div(Enclosure::sub(Enclosure::point(hi), mid), half);
}

} // namespace synth_core::phase_reconstruction
