/*
 * Looks up tree nodes for aligned runs of frames and converts a node's eight moments from the
 * node's own coordinate to that of a wider interval in which it fills [s, e], with bounds rounded
 * outward. aligned_node picks the node; restrict_bernstein7 does the conversion as two shifts,
 * shift_tail and shift_head, followed by scale_moments with the length e - s. Exact zeros and ones
 * take branches of their own so that they gain no rounding width. A result with a non-finite bound
 * is returned as nullopt.
 */
#include "dsp_core/proof/periodic/moment_tree.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dsp_core::periodic {

namespace {

using enclosure::round_down;
using enclosure::round_up;

constexpr Enclosure ZERO{0.0, 0.0};
constexpr Enclosure ONE{1.0, 1.0};
constexpr Enclosure UNIT{0.0, 1.0};

bool is_one(Enclosure x) noexcept {
    return x.lower == 1.0 && x.upper == 1.0;
}

Enclosure clamp01(Enclosure x) noexcept {
    return Enclosure::clamp_to(x, UNIT);
}

// clamp01 of [1 - upper, 1 - lower] rounded outward ([0, 1] when inverted).
Enclosure complement(Enclosure t) noexcept {
    return clamp01(Enclosure::ordered_outward(1.0 - t.upper, 1.0 - t.lower));
}

CellMoments reversed(const CellMoments& v) noexcept {
    CellMoments r;
    std::reverse_copy(v.begin(), v.end(), r.begin());
    return r;
}

CellMoments zero_moments() noexcept {
    CellMoments z;
    z.fill(ZERO);
    return z;
}

} // namespace

// There is a node only for a length of at least 8 and a start below frame_count that is a multiple
// of 8.
std::optional<MomentTree::AlignedNode> MomentTree::aligned_node(uint64_t start,
                                                                uint64_t length) const noexcept {
    if (length < 8 || start % 8 != 0 || start >= frame_count) {
        return std::nullopt;
    }
    // span <= half means that a doubled span still fits both length and the frames left. With
    // frame_count 64, start 16 and length 40, half is 20; span grows from 8 to 16 and stops,
    // because 16 is not a multiple of 32.
    const uint64_t half = std::min(length, frame_count - start) / 2;
    uint64_t span = 8;
    while (span <= half && start % (2 * span) == 0) {
        span *= 2;
    }
    const int g = std::countr_zero(span);
    // Levels are stored root first: the level of span 2^g begins at (frame_count >> g) - 1, and
    // start >> g counts along it. In the example above g is 4 and the index is 4 + 1 - 1 = 4; a
    // span of 64 would give index 0.
    const uint64_t index = (frame_count >> g) + (start >> g) - 1;
    base_core::check(index < nodes.size(), "moment tree node index is outside the tree");
    return AlignedNode{&nodes[index], span};
}

namespace moment_tree {

std::optional<CellMoments> finite_moments(const CellMoments& values) noexcept {
    for (const Enclosure& x : values) {
        if (!std::isfinite(x.lower) || !std::isfinite(x.upper)) {
            return std::nullopt;
        }
    }
    return values;
}

CellMoments scale_moments(const CellMoments& values, Enclosure f) noexcept {
    // An exact-zero factor gives exact zeros even where values holds non-finite bounds.
    if (f.is_exact_zero()) {
        return zero_moments();
    }
    CellMoments scaled;
    for (std::size_t k = 0; k < scaled.size(); ++k) {
        scaled[k] = Enclosure::mul_zero_exact(values[k], f);
    }
    return scaled;
}

// Turns moments against the Bernstein basis at u into moments against the basis at t u. Horner's
// rule substitutes s + t x, with s = 1 - t, into the polynomial whose x^m coefficient is q[m]: a
// lone q[1] = 1 with t = 0.5 ends as about 0.5 in w[0] and in w[1].
std::optional<CellMoments> shift_tail(const CellMoments& q, Enclosure t) noexcept {
    if (is_one(t)) {
        return finite_moments(q);
    }
    // complement would widen the 1 belonging to t = 0 by a rounding step; ONE keeps it exact.
    const Enclosure s = t.is_exact_zero() ? ONE : complement(t);
    CellMoments w = zero_moments();
    w[0] = q[7];
    for (int m = 6; m >= 0; --m) {
        const int k = 6 - m;
        w[k + 1] = Enclosure::mul_zero_exact(t, w[k]);
        // j runs downward so that w[j - 1] still holds its value from before this round.
        for (int j = k; j >= 1; --j) {
            w[j] = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(s, w[j]),
                                             Enclosure::mul_zero_exact(t, w[j - 1]));
        }
        w[0] = Enclosure::add_zero_exact(q[m], Enclosure::mul_zero_exact(s, w[0]));
    }
    return finite_moments(w);
}

// Moves the basis to t + (1 - t) u by running shift_tail on the mirrored vector with 1 - t and
// mirroring back.
std::optional<CellMoments> shift_head(const CellMoments& q, Enclosure t) noexcept {
    Enclosure other;
    if (t.is_exact_zero()) {
        other = ONE;
    } else if (is_one(t)) {
        other = ZERO;
    } else {
        other = complement(t);
    }
    const auto w = shift_tail(reversed(q), other);
    if (!w) {
        return std::nullopt;
    }
    return reversed(*w);
}

std::optional<CellMoments> restrict_bernstein7(const CellMoments& node, Enclosure s, Enclosure e,
                                               bool reverse) noexcept {
    // Reversing the order of the coefficients replaces u by 1 - u, so the node is read backwards.
    const CellMoments q = reverse ? reversed(node) : node;
    const double a = s.lower, b = s.upper, c = e.lower, d = e.upper;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d) ||
        a < 0.0 || c < 0.0 || b > 1.0 || d > 1.0 || a > d) {
        return std::nullopt;
    }
    // s and e are the same single point, so the length is zero and so is every moment.
    if (a == b && b == c && c == d) {
        return zero_moments();
    }
    const bool starts_at_zero = s.is_exact_zero();
    const bool starts_at_one = is_one(s);
    if (starts_at_zero && is_one(e)) {
        return finite_moments(q);
    }
    Enclosure length = e;
    Enclosure rest = ONE;
    if (!starts_at_zero) {
        length = clamp01(Enclosure::sub(e, s));
        if (!starts_at_one) {
            rest = clamp01(Enclosure::sub(ONE, s));
        }
    }

    std::optional<CellMoments> restricted;
    // Both orders of the shifts lead to s + (e - s) u; the test prefers the larger divisor, 1 - s
    // or e. For s = 0.25 and e = 0.5, 0.75 wins and tau is about 1/3. For s = 0.5 and e = 0.75 the
    // other branch runs with rho about 2/3.
    if (starts_at_zero || (!starts_at_one && rest.lower > 0.0 && rest.lower >= c)) {
        const Enclosure tau = clamp01(Enclosure::div(length, rest));
        const auto tail = shift_tail(q, tau);
        if (tail) {
            restricted = shift_head(*tail, s);
        }
    } else if (c > 0.0) {
        // The corner quotients bound s / e; a NaN among them leaves rho at the full [0, 1].
        const double quotients[] = {a / c, a / d, b / c, b / d};
        Enclosure rho = UNIT;
        if (std::none_of(std::begin(quotients), std::end(quotients),
                         [](double x) { return std::isnan(x); })) {
            rho =
                clamp01({round_down(*std::min_element(std::begin(quotients), std::end(quotients))),
                         round_up(*std::max_element(std::begin(quotients), std::end(quotients)))});
        }
        const auto head = shift_head(q, rho);
        if (head) {
            restricted = shift_tail(*head, e);
        }
    }
    if (!restricted) {
        return std::nullopt;
    }
    return finite_moments(scale_moments(*restricted, length));
}

} // namespace moment_tree

} // namespace dsp_core::periodic
