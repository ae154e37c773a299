/*
 * Evaluates a channel polynomial, its slope and its Taylor coefficients at an enclosure t, and
 * rescales those coefficients for a step h. Each evaluation is a Horner walk from the highest row
 * down, fed by cell(index, l, k), which supplies the factor of t^(l - k). expand joins the two
 * stages: Taylor coefficients at t, then coefficient k times h^k. Exact zeros are carried through
 * so that absent terms add no width.
 */
#include "synth_core/proven/phase_reconstruction/integration/controls/channel/view.hpp"

#include "dsp_core/proof/enclosure/packed.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::EXACT_ZERO;
using dsp_core::enclosure::EXACT_ONE;

void check_order(const char* what, uint64_t order, uint64_t expected) noexcept {
    // The message is formatted only on a mismatch, into a fixed buffer that snprintf cannot
    // overrun.
    if (order != expected) [[unlikely]] {
        char text[128];
        std::snprintf(text, sizeof text,
                      "assertion `left == right` failed: %s\n  left: %" PRIu64 "\n right: %" PRIu64,
                      what, order, expected);
        base_core::fail_check(text);
    }
}

void check_degree(uint64_t degree) noexcept {
    base_core::check(degree < CHANNEL_COEFFICIENTS, "channel degree is at most 19");
}

// a x b with exact zeros: [0, 0] when either is an exact zero.
Enclosure times(Enclosure a, Enclosure b) noexcept {
    return Enclosure::mul_zero_exact(a, b);
}

// One Horner step with exact zeros: acc x t + c.
Enclosure horner(Enclosure acc, Enclosure t, Enclosure c) noexcept {
    // An exact zero skips the product, so leading zero coefficients stay exact whatever t is.
    const Enclosure p = acc.is_exact_zero() ? EXACT_ZERO : Enclosure::mul(acc, t);
    return Enclosure::add_zero_exact(p, c);
}

// Row l starts after the l(l + 1)/2 entries of the rows above it: (3, 1) gives 7, and the last
// entry (19, 19) gives 209.
std::size_t triangular(uint64_t l, uint64_t k) noexcept {
    const std::size_t index = l * (l + 1) / 2 + k;
    base_core::check(index < GENERAL_CELLS, "triangular channel cell index is below 210");
    return index;
}

} // namespace

Enclosure ChannelView::value(uint64_t order, Enclosure t) const noexcept {
    // This test precedes the order check, so order 1 on a constant channel returns zero and does
    // not fail.
    if (degree < order) {
        return EXACT_ZERO;
    }
    check_order("channel value order", order, 0);
    check_degree(degree);
    Enclosure acc = cell(degree, degree, 0);
    // At t = 0 only the constant term counts. The loop still reads each row but keeps just the
    // last, which avoids the products.
    if (t.is_exact_zero()) {
        for (uint64_t l = degree; l-- > 0;) {
            acc = cell(l, l, 0);
        }
        return acc;
    }
    for (uint64_t l = degree; l-- > 0;) {
        acc = horner(acc, t, cell(l, l, 0));
    }
    return acc;
}

Enclosure ChannelView::slope(uint64_t order, Enclosure t) const noexcept {
    check_order("channel slope order", order, 1);
    check_degree(degree);
    if (degree == 0) {
        return EXACT_ZERO;
    }
    // Slope cells are indexed by l - 1 and the walk stops at l = 1, because the constant row has
    // no derivative.
    Enclosure acc = cell(degree - 1, degree, 1);
    if (t.is_exact_zero()) {
        for (uint64_t l = degree; l-- > 1;) {
            acc = cell(l - 1, l, 1);
        }
        return acc;
    }
    for (uint64_t l = degree; l-- > 1;) {
        acc = horner(acc, t, cell(l - 1, l, 1));
    }
    return acc;
}

// For degree 3 and k = 1 this computes (c3 * t + c2) * t + c1, where cl is cell(triangular(l, 1),
// l, 1). A k above the degree gives an exact zero.
Enclosure ChannelView::taylor_coefficient(uint64_t k, Enclosure t) const noexcept {
    if (degree < k) {
        return EXACT_ZERO;
    }
    check_degree(degree);
    Enclosure acc = cell(triangular(degree, k), degree, k);
    if (t.is_exact_zero()) {
        for (uint64_t l = degree; l-- > k;) {
            acc = cell(triangular(l, k), l, k);
        }
        return acc;
    }
    for (uint64_t l = degree; l-- > k;) {
        acc = horner(acc, t, cell(triangular(l, k), l, k));
    }
    return acc;
}

ChannelTerms ChannelView::taylor_coefficients(Enclosure t, bool vector) const noexcept {
    ChannelTerms acc;
    acc.fill(EXACT_ZERO);
    // The packed path advances all coefficients together, one row at a time.
    if (vector && degree >= 1) {
        check_degree(degree);
        for (uint64_t k = 0; k <= degree; ++k) {
            acc[k] = cell(triangular(degree, k), degree, k);
        }
        ChannelTerms row;
        for (uint64_t l = degree; l-- > 0;) {
            for (uint64_t k = 0; k <= l; ++k) {
                row[k] = cell(triangular(l, k), l, k);
            }
            // Row l has l + 1 entries, so the spans shrink with l. Coefficient k takes its last
            // step at l = k and is left alone afterwards, and stale entries of row are not read.
            dsp_core::enclosure::packed::horner_step(true, t, std::span(row).first(l + 1),
                                                     std::span(acc).first(l + 1));
        }
        return acc;
    }
    for (uint64_t k = 0; k < CHANNEL_COEFFICIENTS; ++k) {
        acc[k] = taylor_coefficient(k, t);
    }
    return acc;
}

ChannelTerms ChannelView::scale_terms(const ChannelTerms& terms, Enclosure h) noexcept {
    ChannelTerms e;
    e[0] = times(terms[0], EXACT_ONE);
    // scale holds h^k when coefficient k is multiplied: h = 0.5 gives the factors 1, 0.5, 0.25 and
    // so on.
    Enclosure scale = times(EXACT_ONE, h);
    for (std::size_t k = 1; k < CHANNEL_COEFFICIENTS; ++k) {
        e[k] = times(terms[k], scale);
        scale = times(scale, h);
    }
    return e;
}

ChannelTerms ChannelView::expand(Enclosure t, Enclosure h, bool vector) const noexcept {
    // A constant channel goes through scaled_coefficient, which reads coefficients[0] directly and
    // calls no cell.
    if (degree == 0) {
        return expand_each(t, h);
    }
    return scale_terms(taylor_coefficients(t, vector), h);
}

ChannelTerms ChannelView::expand_each(Enclosure t, Enclosure h) const noexcept {
    ChannelTerms e;
    Enclosure scale = EXACT_ONE;
    for (uint64_t k = 0; k < CHANNEL_COEFFICIENTS; ++k) {
        // The call also advances scale, so k must rise from 0 in single steps.
        e[k] = scaled_coefficient(k, t, scale, h);
    }
    return e;
}

// Returns coefficient k times the current scale, then multiplies scale by h for the next call. The
// caller must start with scale at one and k at 0, or the powers of h no longer match k.
Enclosure ChannelView::scaled_coefficient(uint64_t k, Enclosure t, Enclosure& scale,
                                          Enclosure h) const noexcept {
    Enclosure result = EXACT_ZERO;
    if (degree >= 1) {
        result = times(taylor_coefficient(k, t), scale);
    } else if (k == 0) {
        result = coefficients[0];
    }
    scale = times(scale, h);
    return result;
}

} // namespace synth_core::phase_reconstruction
