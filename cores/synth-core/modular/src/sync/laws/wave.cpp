/*
 * Integrates a waveform over the phase segments of a sync frame against polynomial weights, in
 * closed form rather than by sampling. Phase moves linearly within a segment, so a sine is handled
 * whole through moments of cos and sin, while the other shapes are cut at their corners and jumps
 * into straight pieces. One walker does this cutting for both integrators: one weighs by four
 * cubics, the other by a single line. The final wave value joins two line integrals, from the
 * previous and the current frame. Nothing is stored between calls.
 */
#include "synth_core/modular/sync/laws/wave.hpp"

#include "base_core/check.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::sync {

namespace {

using base_core::TWO_PI;

// The ordering key of a double in the IEEE total order.
int64_t total_order_key(double value) noexcept {
    // Negative doubles have the sign bit set and grow in magnitude as their other bits grow.
    // Flipping those bits reverses their order, so -0.0 gives -1, just below +0.0 at 0.
    const auto bits = std::bit_cast<int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

// (1/2) times the integrals over u in -1..1 of cos(D u) and u sin(D u): sin D / D and
// (sin D - D cos D) / D^2, from their Taylor series (through D^12) when |D| < 0.125.
struct SincMoments {
    double m0 = 0.0;
    double m1 = 0.0;
};

SincMoments sinc_moments(double d) noexcept {
    // The closed forms divide by D, and sin D - D cos D loses its leading digits to cancellation
    // near 0. The series gives 1 and 0 at D = 0.
    if (std::abs(d) < 0.125) {
        const double x = d * d;
        const double m0 =
            1.0 + x * (-1.0 / 6.0 +
                       x * (1.0 / 120.0 +
                            x * (-1.0 / 5040.0 + x * (1.0 / 362880.0 + x * (-1.0 / 39916800.0 +
                                                                            x / 6227020800.0)))));
        const double m1 =
            d *
            (1.0 / 3.0 +
             x * (-1.0 / 30.0 + x * (1.0 / 840.0 + x * (-1.0 / 45360.0 +
                                                        x * (1.0 / 3991680.0 - x / 518918400.0)))));
        return {m0, m1};
    }
    const double s = std::sin(d);
    const double c = std::cos(d);
    return {s / d, (s - d * c) / (d * d)};
}

// (1/2) times the integrals over u in -1..1 of u^2 cos(D u) and u^3 sin(D u), from their
// series (eight terms) when |D| < 0.5.
struct HigherMoments {
    double m2 = 0.0;
    double m3 = 0.0;
};

HigherMoments higher_moments(double d) noexcept {
    // Division by D^3 and D^4 magnifies the cancellation, so the series covers a wider range here
    // than for the lower moments.
    if (std::abs(d) < 0.5) {
        // The factorial steps of (2k)! and (2k + 1)!.
        constexpr double EVEN_STEPS[8] = {2, 12, 30, 56, 90, 132, 182, 240};
        constexpr double ODD_STEPS[8] = {6, 20, 42, 72, 110, 156, 210, 272};
        const double minus_square = -(d * d);
        double even = 1.0; // (-D^2)^k / (2k)!
        double odd = d;    // (-1)^k D^(2k+1) / (2k+1)!
        double m2 = 1.0 / 3.0;
        double m3 = d / 5.0;
        // Each pass takes the factorial terms one step further and divides by the number that
        // averaging u^(2k+2) or u^(2k+4) over -1..1 brings in: k = 1 adds (-D^2 / 2) / 5 to m2.
        for (int k = 1; k <= 8; ++k) {
            even = even * minus_square / EVEN_STEPS[k - 1];
            odd = odd * minus_square / ODD_STEPS[k - 1];
            m2 += even / (2.0 * k + 3.0);
            m3 += odd / (2.0 * k + 5.0);
        }
        return {m2, m3};
    }
    const double s = std::sin(d);
    const double c = std::cos(d);
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d2 * d2;
    return {s / d + 2.0 * c / d2 - 2.0 * s / d3,
            -c / d + 3.0 * s / d2 + 6.0 * c / d3 - 6.0 * s / d4};
}

} // namespace

// Rewrites each p(t) in u, where t = c + b u, from p and its derivatives at c. For p = t^2 and c =
// b = 0.5 this gives 0.25 + 0.5 u + 0.25 u^2.
Cubic4 Cubic4::rebase(const Cubic4& cubics, double c, double b) noexcept {
    Cubic4 out;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& p = cubics.polynomials[k];
        auto& q = out.polynomials[k];
        q[0] = ((p[3] * c + p[2]) * c + p[1]) * c + p[0];
        q[1] = b * (p[1] + 2.0 * p[2] * c + 3.0 * p[3] * c * c);
        q[2] = b * b * (p[2] + 3.0 * p[3] * c);
        q[3] = b * b * b * p[3];
    }
    return out;
}

namespace laws::wave {

double wrap(double phase) noexcept {
    if (!std::isfinite(phase)) {
        return 0.0;
    }
    double r = std::fmod(phase, 1.0);
    if (r < 0.0) {
        r += 1.0;
    }
    // Adding 1 to a tiny negative remainder such as -1e-20 rounds to 1.0, which must become 0 to
    // keep the result in [0, 1).
    return r < 1.0 ? r : 0.0;
}

// The sine repeats by itself, but the other formulas hold only for a phase within one cycle, so
// the callers here wrap it first.
double value(Waveform waveform, double duty, double phase) noexcept {
    switch (waveform) {
    case Waveform::Sine:
        return std::sin(TWO_PI * phase);
    case Waveform::Saw:
        return 2.0 * phase - 1.0;
    case Waveform::Pulse:
        return phase < duty ? 1.0 : -1.0;
    case Waveform::Triangle:
        return 1.0 - 4.0 * std::abs(phase - 0.5);
    }
    return 0.0;
}

// The change per unit of time, not per turn, hence the rate factor. The walker sends sine segments
// to the moment path before it asks for a slope.
double slope(Waveform waveform, double phase, double rate) noexcept {
    switch (waveform) {
    case Waveform::Saw:
        return 2.0 * rate;
    case Waveform::Triangle:
        return phase < 0.5 ? 4.0 * rate : -4.0 * rate;
    case Waveform::Sine:
    case Waveform::Pulse:
        break;
    }
    return 0.0;
}

WaveBreakpoints breakpoints(double duty, Waveform waveform, const PhaseSegment& segment,
                            double w0) noexcept {
    WaveBreakpoints points;
    const auto add = [&points](double t) {
        base_core::check(points.count < points.times.size(),
                         "a wave segment has at most seven breakpoints");
        points.times[points.count++] = t;
    };
    add(segment.begin);
    add(segment.end);
    const double x = waveform == Waveform::Pulse ? duty : 0.5;
    std::array<double, 5> candidates{};
    std::size_t candidate_count = 0;
    if (waveform == Waveform::Saw) {
        candidates = {0.0, 1.0};
        candidate_count = 2;
    } else if (waveform == Waveform::Pulse || waveform == Waveform::Triangle) {
        // With the start phase in [0, 1) and less than one turn of movement, these cover the
        // corners reachable in either direction. A triangle starting at 0.4 at time 0 with rate
        // 0.4 crosses 0.5 at time 0.25.
        candidates = {0.0, 1.0, x - 1.0, x, x + 1.0};
        candidate_count = 5;
    }
    if (segment.rate != 0.0) {
        for (std::size_t i = 0; i < candidate_count; ++i) {
            const double t = (candidates[i] - w0) / segment.rate + segment.begin;
            // Strict bounds keep the segment's ends from being added again. Two corners can still
            // coincide, as with a duty of 0, and the walker then skips the empty piece.
            if (segment.begin < t && t < segment.end) {
                add(t);
            }
        }
    }
    // Insertion sort by the total order of doubles (at most seven times).
    for (uint64_t i = 1; i < points.count; ++i) {
        // The corners are not listed in phase order, and a negative rate reverses their times.
        const double t = points.times[i];
        uint64_t j = i;
        for (; j > 0 && total_order_key(t) < total_order_key(points.times[j - 1]); --j) {
            points.times[j] = points.times[j - 1];
        }
        points.times[j] = t;
    }
    return points;
}

// The phase given is the one at the midpoint m. With t = m + h u, sin(theta + D u) splits into
// sin(theta) cos(D u) + cos(theta) sin(D u), so even powers of u go with the sine and odd ones
// with the cosine; the other products integrate to 0.
std::array<double, 4> integrate_cubic_phasor(double begin, double end, double phase,
                                             double frequency, const Cubic4& cubics) noexcept {
    const double h = (end - begin) / 2.0;
    const double m = (begin + end) / 2.0;
    const double d = TWO_PI * frequency * h;
    const SincMoments low = sinc_moments(d);
    const HigherMoments high = higher_moments(d);
    const double cosine = std::cos(TWO_PI * phase);
    const double sine = std::sin(TWO_PI * phase);
    std::array<double, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& c = cubics.polynomials[k];
        const double p0 = ((c[3] * m + c[2]) * m + c[1]) * m + c[0];
        const double p1 = c[1] + 2.0 * c[2] * m + 3.0 * c[3] * m * m;
        const double p2 = c[2] + 3.0 * c[3] * m;
        const double p3 = c[3];
        out[k] = 2.0 * h *
                 (cosine * (p1 * h * low.m1 + p3 * h * h * h * high.m3) +
                  sine * (p0 * low.m0 + p2 * h * h * high.m2));
    }
    return out;
}

namespace {

// Calls visit_sine(segment, w0) for each sine segment, and for other waveforms
// visit_piece(a, b, v, s) for each linear piece A < B between breakpoints, with the wave's
// value v and slope s at the piece's midpoint. Segments with begin >= end are skipped.
template <class VisitSine, class VisitPiece>
void for_each_piece(double duty, double offset, Waveform waveform, const SyncPhaseFrame& frame,
                    VisitSine&& visit_sine, VisitPiece&& visit_piece) noexcept {
    base_core::check(frame.segment_count <= 2, "a sync frame has at most two segments");
    for (uint64_t i = 0; i < frame.segment_count; ++i) {
        const PhaseSegment& segment = frame.segments[i];
        // An event at time 0 or 1 leaves such an empty segment.
        if (!(segment.begin < segment.end)) {
            continue;
        }
        const double w0 = wrap(offset + segment.start_phase);
        if (waveform == Waveform::Sine) {
            visit_sine(segment, w0);
            continue;
        }
        const WaveBreakpoints points = breakpoints(duty, waveform, segment, w0);
        for (uint64_t j = 0; j + 1 < points.count; ++j) {
            const double a = points.times[j];
            const double b = points.times[j + 1];
            if (!(a < b)) {
                continue;
            }
            // Read at the midpoint, the wave is clear of its jumps; at a piece's end a saw could
            // come out as -1 or 1.
            const double phase = wrap(((a + b) / 2.0 - segment.begin) * segment.rate + w0);
            visit_piece(a, b, value(waveform, duty, phase), slope(waveform, phase, segment.rate));
        }
    }
}

} // namespace

std::array<double, 4> render(double duty, double offset, Waveform waveform,
                             const SyncPhaseFrame& frame, const Cubic4& cubics) noexcept {
    std::array<double, 4> out{};
    for_each_piece(
        duty, offset, waveform, frame,
        [&](const PhaseSegment& segment, double w0) {
            const double mid = (segment.begin + segment.end) / 2.0;
            const double phase = (mid - segment.begin) * segment.rate + w0;
            const auto part =
                integrate_cubic_phasor(segment.begin, segment.end, phase, segment.rate, cubics);
            for (std::size_t k = 0; k < 4; ++k) {
                out[k] += part[k];
            }
        },
        [&](double a, double b, double v, double s) {
            // The exact integral of (v + s (t - C)) p_k(t) over [A, B], t = C + D u.
            const double c = (a + b) / 2.0;
            const double half = (b - a) / 2.0;
            const Cubic4 q = Cubic4::rebase(cubics, c, half);
            for (std::size_t k = 0; k < 4; ++k) {
                const auto& qk = q.polynomials[k];
                // Odd powers of u cancel over -1..1, while u^2 and u^4 average 1/3 and 1/5. On [0,
                // 1] with p = t the result is v / 2 + s / 12.
                out[k] +=
                    2.0 * half *
                    (v * qk[0] + (v * qk[2] + s * half * qk[1]) / 3.0 + s * half * qk[3] / 5.0);
            }
        });
    return out;
}

double integrate_linear(double duty, double offset, Waveform waveform, const SyncPhaseFrame& frame,
                        double c, double d) noexcept {
    // Negative zero is the neutral start for addition: a sum of negative zeros keeps its sign,
    // which a start of +0.0 would lose.
    double sum = -0.0;
    for_each_piece(
        duty, offset, waveform, frame,
        [&](const PhaseSegment& segment, double w0) {
            const double h = (segment.end - segment.begin) / 2.0;
            const double m = (segment.end + segment.begin) / 2.0;
            const double omega = TWO_PI * segment.rate * h;
            const double theta = TWO_PI * ((m - segment.begin) * segment.rate + w0);
            const SincMoments moments = sinc_moments(omega);
            sum +=
                2.0 * h *
                ((c + d * m) * std::sin(theta) * moments.m0 + d * h * std::cos(theta) * moments.m1);
        },
        [&](double a, double b, double f, double g) {
            const double e = (a + b) / 2.0;
            const double width = b - a;
            // The wave's midpoint value meets the weight's midpoint value, and the product of the
            // two slopes adds width^3 / 12, the integral of the squared distance from the
            // midpoint.
            sum += width * (f * (c + d * e) + g * d * width * width / 12.0);
        });
    return sum;
}

} // namespace laws::wave

namespace laws {

// Weights the previous frame by t and the current one by 1 - t, a triangle centred on the boundary
// between them. Each weight has area 0.5, so a steady level of 1 across both whole frames gives 1.
// Without a previous frame, the wave counts as held at its starting value for the whole frame
// before, using the current duty and offset.
double wave_at(const SyncPhaseFrame* previous, double previous_duty, double previous_offset,
               double duty, double offset, const SyncPhaseFrame& frame,
               Waveform waveform) noexcept {
    const double before =
        previous == nullptr
            ? 0.5 * wave::value(waveform, duty, wave::wrap(frame.start_phase + offset))
            : wave::integrate_linear(previous_duty, previous_offset, waveform, *previous, 0.0, 1.0);
    const double current = wave::integrate_linear(duty, offset, waveform, frame, 1.0, -1.0);
    return std::clamp(before + current, -1.0, 1.0);
}

} // namespace laws

} // namespace synth_core::sync
