/*
 * Keeps Taylor series of spectrum rows about an anchor point and moves them to other centres, so
 * that a new centre needs no fresh evaluation. store files a series under its row's address and
 * shift looks it up there, so a row must stay in place while it is stored. shift moves the
 * polynomial part exactly in interval arithmetic and widens the result by a bound on the
 * remainder.
 */
#include "synth_core/proven/phase_reconstruction/integration/mixture/anchors/derivatives.hpp"

#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::magnitude;

constexpr std::array<double, 25> binomial_row_24() noexcept {
    std::array<double, 25> row{};
    uint64_t c = 1;
    for (uint64_t k = 0; k <= 24; ++k) {
        row[k] = static_cast<double>(c);
        // Multiplying first keeps the division exact: from C(24, 1) = 24 comes 24 * 23 / 2 = 276.
        c = c * (24 - k) / (k + 1);
    }
    return row;
}
constexpr std::array<double, 25> C24 = binomial_row_24();
static_assert(C24[12] == 2704156.0 && C24[1] == 24.0 && C24[24] == 1.0);

bool finite_series(const TaylorCoefficients& series) noexcept {
    for (const Enclosure& c : series) {
        if (!c.is_finite()) {
            return false;
        }
    }
    return true;
}

bool valid_bound(double v) noexcept {
    return std::isfinite(v) && !(v < 0.0);
}

} // namespace

bool DerivativeAnchors::store(const wavetable::reconstruction::FrameSpectrum& row, double a,
                              double a_upper, const TaylorCoefficients& series) noexcept {
    if (!std::isfinite(a) || !std::isfinite(a_upper) || !finite_series(series)) {
        return false;
    }
    for (double v : row.derivative_bounds()) {
        if (!valid_bound(v)) {
            return false;
        }
    }
    for (Slot& slot : slots) {
        // A row stored again is updated in its own slot, so it never takes up two, and next stays
        // put.
        if (slot.row == &row) {
            slot.anchor = a;
            slot.series = series;
            return true;
        }
    }
    base_core::check(next < slots.size(), "derivative anchor index out of bounds");
    slots[next] = {&row, a, series};
    // next runs round the slots, so once all are taken a new row replaces the one that was added
    // earliest.
    next = (next + 1) % slots.size();
    return true;
}

TaylorRow DerivativeAnchors::shift(const wavetable::reconstruction::FrameSpectrum& row,
                                   Enclosure centre) const noexcept {
    TaylorRow absent;
    const Slot* slot = nullptr;
    for (const Slot& s : slots) {
        if (s.row == &row) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr || !centre.is_finite()) {
        return absent;
    }
    const std::array<double, 25>& v = row.derivative_bounds();
    // A zero first bound is treated as a row that is zero everywhere, so the series is exactly
    // zero at every centre.
    if (v[0] == 0.0) {
        TaylorRow zeros;
        zeros.present = 1;
        zeros.coefficients.fill(Enclosure{0.0, 0.0});
        return zeros;
    }
    const Enclosure h = Enclosure::sub(centre, Enclosure::point(slot->anchor));
    if (!finite_series(slot->series) || !h.is_finite()) {
        return absent;
    }
    const double remainder = v[24];
    if (!valid_bound(remainder)) {
        return absent;
    }

    // The degree-23 part re-centred by repeated synthetic division.
    const TaylorCoefficients& c = slot->series;
    std::array<Enclosure, 25> e{};
    // The stored coefficient 24 is not used; the remainder bound stands in its place.
    e[0] = c[23];
    for (int j = 22; j >= 0; --j) {
        // Each round multiplies the polynomial in e by (y + h), where y is the distance from the
        // new centre, and adds c[j]. r runs downwards because e[r] needs the old e[r - 1]. After
        // the first round e[1] = c[23] and e[0] = c[22] + h c[23].
        for (int r = 23 - j; r >= 1; --r) {
            e[r] = Enclosure::add_zero_exact(e[r - 1], Enclosure::mul_zero_exact(h, e[r]));
        }
        e[0] = Enclosure::add_zero_exact(c[j], Enclosure::mul_zero_exact(h, e[0]));
    }

    // The remainder L (x - a)^24 re-expanded about the centre: its lower-order parts widen
    // q_0..q_23 by C(24, k) L |h|^(24 - k).
    const double p = magnitude(h);
    std::array<Enclosure, 25> powers{};
    powers[0] = {1.0, 1.0};
    for (std::size_t i = 1; i <= 24; ++i) {
        powers[i] = Enclosure::mul_zero_exact(powers[i - 1], Enclosure::point(p));
    }
    const Enclosure l{remainder, remainder};
    for (std::size_t k = 0; k < 24; ++k) {
        // With L = 2 and |h| = 0.5, k = 23 widens by 24 * 2 * 0.5 = 24 and k = 22 by 276 * 2 *
        // 0.25 = 138.
        const Enclosure term = Enclosure::mul_zero_exact(
            Enclosure::mul_zero_exact(l, powers[24 - k]), Enclosure::point(C24[k]));
        const double u = term.upper;
        if (!std::isfinite(term.lower) || !std::isfinite(u) || u < 0.0) {
            return absent;
        }
        const Enclosure widening{-u, u};
        e[k] = e[k].is_exact_zero() ? widening : Enclosure::add(e[k], widening);
    }
    e[24] = {-remainder, remainder};

    TaylorRow result;
    result.coefficients = e;
    result.present = finite_series(result.coefficients) ? 1 : 0;
    return result;
}

void DerivativeAnchors::clear() noexcept {
    for (Slot& slot : slots) {
        // Lookup goes by row address alone, so a null row is enough to hide the old anchor and
        // series.
        slot.row = nullptr;
    }
    next = 0;
}

} // namespace synth_core::phase_reconstruction
