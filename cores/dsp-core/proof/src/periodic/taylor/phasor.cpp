/*
 * Represents a point near the unit circle as a centre (cos, sin) and an error radius, and carries
 * that radius through rounding, multiplication and movement across a cell.
 * expand_phasor_at_midpoint makes the ball for a cell, mul forms its powers, and to_enclosures
 * turns a ball back into intervals. Doubts such as NaN are resolved by enlarging the radius up to
 * RADIUS_CAP.
 */
#include "dsp_core/proof/periodic/taylor/phasor.hpp"

#include "dsp_core/proof/spectral_proof/trig.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace dsp_core::periodic::taylor {

using enclosure::magnitude;
using enclosure::round_up;

namespace {

// With a centre inside [-1, 1] this radius already covers all of [-1, 1] once to_enclosures has
// clamped, so capping there loses nothing.
constexpr double RADIUS_CAP = 4.0;
constexpr Enclosure UNIT{-1.0, 1.0};

// min(4, x), and 4 for NaN.
double capped(double x) noexcept {
    return x < RADIUS_CAP ? x : RADIUS_CAP;
}

// min(4, x rounded up one step), and 4 for NaN.
double capped_up(double x) noexcept {
    return std::isnan(x) ? RADIUS_CAP : capped(round_up(x));
}

// |d| widened one step (+inf for NaN).
double outward_magnitude(double d) noexcept {
    return magnitude(Enclosure::ordered_outward(d, d));
}

// NaN passes through both comparisons unchanged.
double unit_clamp(double x) noexcept {
    const double raised = -1.0 > x ? -1.0 : x;
    return 1.0 < raised ? 1.0 : raised;
}

// The magnitude of the difference x - point, rounded outward (+inf when unordered).
double distance_from(Enclosure x, double point) noexcept {
    return magnitude(Enclosure::ordered_outward(x.lower - point, x.upper - point));
}

} // namespace

// Takes the midpoints as centre and adds both half-widths: cosine [0.5, 0.7] and sine [0.7, 0.8]
// give centre (0.6, 0.75) and a radius just above 0.15. Halving before adding avoids overflow.
PhasorBall PhasorBall::from_enclosures(Enclosure cosine, Enclosure sine) noexcept {
    PhasorBall ball;
    ball.cos = 0.5 * cosine.lower + 0.5 * cosine.upper;
    ball.sin = 0.5 * sine.lower + 0.5 * sine.upper;
    const double rc = distance_from(cosine, ball.cos);
    const double rs = distance_from(sine, ball.sin);
    ball.radius = capped_up(rc + rs);
    return ball;
}

PhasorBall PhasorBall::mul(const PhasorBall& p, const PhasorBall& q) noexcept {
    const enclosure::ComplexEnclosure z = Enclosure::mul_point_complex(
        {p.cos, p.sin}, {Enclosure::point(q.cos), Enclosure::point(q.sin)});
    PhasorBall ball;
    ball.cos = unit_clamp(p.cos * q.cos - p.sin * q.sin);
    ball.sin = unit_clamp(p.sin * q.cos + p.cos * q.sin);
    const Enclosure a = Enclosure::add(Enclosure::point(p.radius), Enclosure::point(q.radius));
    const Enclosure b = Enclosure::mul(Enclosure::point(p.radius), Enclosure::point(q.radius));
    // z bounds the exact product of the centres, so its distance from the rounded and clamped
    // centre measures what that rounding cost.
    const double ec = magnitude(Enclosure::sub(z.re, Enclosure::point(ball.cos)));
    const double es = magnitude(Enclosure::sub(z.im, Enclosure::point(ball.sin)));
    const double e = ec + es;
    const double error = std::isnan(e) ? enclosure::INF : round_up(e);
    ball.radius = capped_up(Enclosure::add(a, b).upper + error);
    return ball;
}

ComplexEnclosure PhasorBall::to_enclosures(const PhasorBall& p) noexcept {
    base_core::check(std::isfinite(p.radius) && !(p.radius < 0.0),
                     "phasor radius is not finite and non-negative");
    const Enclosure spread{-p.radius, p.radius};
    return {Enclosure::clamp_to(Enclosure::add(Enclosure::point(p.cos), spread), UNIT),
            Enclosure::clamp_to(Enclosure::add(Enclosure::point(p.sin), spread), UNIT)};
}

// The ball holds for the whole cell, not only for its midpoint: the sine and cosine are taken at
// m, in turns, and the radius grows by the farthest the phasor can move within the half-width h. A
// rate of 6 and h = 0.01 add about 0.06.
std::optional<PhasorBall> expand_phasor_at_midpoint(double rate_lower, double rate_upper,
                                                    double start, double end) noexcept {
    const double m = 0.5 * end + 0.5 * start;
    if (!std::isfinite(m)) {
        return std::nullopt;
    }
    const double left = outward_magnitude(m - start);
    const double right = outward_magnitude(end - m);
    // Rounding can leave m slightly off centre, so the longer side counts.
    const double h = left < right ? right : left;
    const auto sine_cosine = spectral_proof::trig::sin_cos_turns(m, m);
    if (!sine_cosine) {
        return std::nullopt;
    }
    PhasorBall ball = PhasorBall::from_enclosures(sine_cosine->cosine, sine_cosine->sine);
    // The cap stands as the drift whenever h or a product is unusable.
    double drift = RADIUS_CAP;
    if (std::isfinite(h)) {
        // The rate's magnitude: a negative rate moves the phasor as far as a positive one.
        const double a = std::fabs(rate_lower) * h;
        const double b = std::fabs(rate_upper) * h;
        if (!std::isnan(a) && !std::isnan(b)) {
            drift = capped_up(a < b ? b : a);
        }
    }
    ball.radius = capped_up(ball.radius + drift);
    return ball;
}

} // namespace dsp_core::periodic::taylor
