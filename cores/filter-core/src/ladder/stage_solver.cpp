#include "filter_core/ladder/stage_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace filter_core::ladder {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr size_t STAGES = 4;
// Line-search points per Newton step: t = 1 down to 1/256; the last is taken in any case.
constexpr int LINE_SEARCH_POINTS = 9;
// Newton steps of the second search, which runs only when the damped steps end at their
// limit short of the criterion.
constexpr int RECOVERY_STEPS = 48;

// The five values the curve is taken at: u = x - k y4, then y1..y4. Stage i's input is
// point i and its output point i + 1.
constexpr size_t POINTS = 5;
using CurvePoints = std::array<double, POINTS>;

CurvePoints curve_points(const LadderSolveInput& in, const StageValues& y) noexcept {
    return {in.input - in.k * y[3], y[0], y[1], y[2], y[3]};
}

StageValues states(const LadderSolveInput& in) noexcept {
    return {in.s1, in.s2, in.s3, in.s4};
}

// The running maximum of |v_i| that starts at 0 and never takes a NaN candidate.
double max_abs_skipping_nan(const StageValues& values) noexcept {
    double m = 0.0;
    for (const double v : values) {
        if (std::fabs(v) > m) {
            m = std::fabs(v);
        }
    }
    return m;
}

// Largest |r_i|, infinite when one is not finite.
double max_abs_or_infinite(const StageValues& values) noexcept {
    double m = 0.0;
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return INF;
        }
        m = std::max(m, std::fabs(v));
    }
    return m;
}

// Largest |r_i| / c_i; a zero residual over a zero scale is 0, any other over a zero scale
// is infinite, and so is the whole measure when an r_i or c_i is not finite.
double scaled_measure(const StageValues& residuals, const StageValues& scales) noexcept {
    double m = 0.0;
    for (size_t i = 0; i < STAGES; ++i) {
        const double r = residuals[i];
        const double c = scales[i];
        if (!std::isfinite(r) || !std::isfinite(c)) {
            return INF;
        }
        double q = 0.0;
        if (c == 0.0) {
            q = r == 0.0 ? 0.0 : INF;
        } else {
            q = std::fabs(r) / c;
        }
        m = std::max(m, q);
    }
    return m;
}

// From f' at u, y1, y2, y3, y4.
LadderJacobian jacobian(const LadderSolveInput& in,
                        const std::array<double, POINTS>& slopes) noexcept {
    LadderJacobian j;
    for (size_t i = 0; i < STAGES; ++i) {
        j.diagonal[i] = 1.0 + in.g * slopes[i + 1];
    }
    for (size_t i = 0; i + 1 < STAGES; ++i) {
        j.lower[i] = -in.g * slopes[i + 1];
    }
    j.corner = in.g * in.k * slopes[0];
    return j;
}

// tanh(a) - tanh(b) for a and b of the same sign, from e = exp(-2|.|) of each:
// tanh(hi) - tanh(lo) = 2 (e_lo - e_hi) / ((e_hi + 1)(e_lo + 1)), with the difference of
// the exponentials taken by expm1 so that nothing cancels.
double same_sign_tanh_difference(double a, double b, double e_a, double e_b) noexcept {
    const double abs_a = std::fabs(a);
    const double abs_b = std::fabs(b);
    // One comparison, so that a NaN on either side reaches the result.
    const bool b_larger = abs_b > abs_a;
    const double hi = b_larger ? abs_b : abs_a;
    const double lo = b_larger ? abs_a : abs_b;
    const double e_hi = b_larger ? e_b : e_a;
    const double e_lo = b_larger ? e_a : e_b;
    const double d = -2.0 * e_lo * std::expm1(-2.0 * (hi - lo)) / ((e_hi + 1.0) * (e_lo + 1.0));
    const double ordered = b_larger ? -d : d;
    return std::signbit(a) ? -ordered : ordered;
}

// Linear stages (sigma 0): every tanh term is multiplied by 0 and the curve is the identity,
// so these residuals and scales equal the general evaluators' up to the sign of a zero
// (NaN where those give NaN), without a transcendental call.
struct LinearResiduals {
    StageValues residuals;
    StageValues scales;
};

LinearResiduals linear_residuals_binary64(const LadderSolveInput& in,
                                          const StageValues& y) noexcept {
    const CurvePoints z = curve_points(in, y);
    const StageValues s = states(in);
    LinearResiduals out{};
    for (size_t i = 0; i < STAGES; ++i) {
        out.residuals[i] = std::fma(-in.g, z[i] - z[i + 1], z[i + 1] - s[i]);
        out.scales[i] = std::fabs(z[i + 1]) + std::fabs(s[i]) +
                        std::fabs(in.g) * (std::fabs(z[i]) + std::fabs(z[i + 1]));
    }
    return out;
}

StageValues linear_residuals_binary32(const LadderSolveInput& in, const StageValues& y) noexcept {
    const CurvePoints z = curve_points(in, y);
    const StageValues s = states(in);
    StageValues r{};
    for (size_t i = 0; i < STAGES; ++i) {
        r[i] = z[i + 1] - s[i] - (z[i] - z[i + 1]) * in.g;
    }
    return r;
}

// One evaluated point as the Newton iteration needs it: residuals and Jacobian, the
// measure compared with the tolerance, and the residual reported to the caller.
struct Evaluation {
    StageResiduals stage;
    double measure;
    double residual;
};

struct Binary64Path {
    static Evaluation evaluate(const LadderSolveInput& in, const StageValues& y) noexcept {
        const ScaledStageResiduals e = residual_binary64(in, y);
        return {{e.residuals, e.jacobian},
                scaled_measure(e.residuals, e.scales),
                max_abs_or_infinite(e.residuals)};
    }
    static double linear_residual(const LadderSolveInput& in, const StageValues& y) noexcept {
        return max_abs_or_infinite(linear_residuals_binary64(in, y).residuals);
    }
    static double tolerance(const LadderSolveInput&) noexcept { return BINARY64_TOLERANCE; }
};

struct Binary32Path {
    static Evaluation evaluate(const LadderSolveInput& in, const StageValues& y) noexcept {
        const StageResiduals e = residual_binary32(in, y);
        const double m = max_abs_skipping_nan(e.residuals);
        return {e, m, m};
    }
    static double tolerance(const LadderSolveInput& in) noexcept { return binary32_tolerance(in); }
    static double linear_residual(const LadderSolveInput& in, const StageValues& y) noexcept {
        return max_abs_skipping_nan(linear_residuals_binary32(in, y));
    }
};

LadderSolveResult result_at(const StageValues& y, uint8_t iterations, double residual) noexcept {
    return {y[0], y[1], y[2], y[3], iterations, residual};
}

// The linear stages: each stage is y_i = G x in_i + s_i / b with G = g / (1 + g), and the
// loop is closed through the feedback around the four.
StageValues closed_form(const LadderSolveInput& in) noexcept {
    const double G = in.g / (1.0 + in.g);
    const double b = 1.0 + in.g;
    const double S = (((in.s1 / b) * G + in.s2 / b) * G + in.s3 / b) * G + in.s4 / b;
    const double u = (in.input - S * in.k) / ((G * G) * (G * G) * in.k + 1.0);
    const double y1 = G * u + in.s1 / b;
    const double y2 = G * y1 + in.s2 / b;
    const double y3 = G * y2 + in.s3 / b;
    const double y4 = G * y3 + in.s4 / b;
    return {y1, y2, y3, y4};
}

// Solves J x delta = -r by forward substitution, carrying the corner term as a multiple of
// delta4 until the last row fixes it.
StageValues newton_step(const StageResiduals& e) noexcept {
    const StageValues& r = e.residuals;
    const StageValues& d = e.jacobian.diagonal;
    // L_i = g x f'(y_i), the negated entries below the diagonal.
    const double L1 = -e.jacobian.lower[0];
    const double L2 = -e.jacobian.lower[1];
    const double L3 = -e.jacobian.lower[2];
    const double P1 = -r[0] / d[0];
    const double Q1 = e.jacobian.corner / d[0];
    const double P2 = (L1 * P1 - r[1]) / d[1];
    const double Q2 = L1 * Q1 / d[1];
    const double P3 = (L2 * P2 - r[2]) / d[2];
    const double Q3 = L2 * Q2 / d[2];
    const double P4 = (L3 * P3 - r[3]) / d[3];
    const double Q4 = L3 * Q3 / d[3];
    const double delta4 = P4 / (1.0 + Q4);
    return {P1 - Q1 * delta4, P2 - Q2 * delta4, P3 - Q3 * delta4, delta4};
}

// Sum of the squared residuals, infinite when one is not finite: the size the second search
// lowers. Unlike the first search's measure it has no per-point scales, so a step that
// brings the residuals down is seen as one.
double squared_size(const StageValues& residuals) noexcept {
    double sum = 0.0;
    for (const double r : residuals) {
        if (!std::isfinite(r)) {
            return INF;
        }
        sum += r * r;
    }
    return sum;
}

// The point a fraction t of the way along the Newton step of `e` from `y`. Stage 4 moves
// first, by t x delta4 as rounded; stages 1 to 3 then solve their rows of J x d = -t r for
// the changes actually made. Near the solution a correction of y4 can round away
// entirely, and the corner and lower terms must not count on a change that never
// happened.
StageValues damped_point(const StageResiduals& e, const StageValues& y, double delta4,
                         double t) noexcept {
    const StageValues& r = e.residuals;
    const StageValues& d = e.jacobian.diagonal;
    StageValues next;
    next[3] = y[3] + t * delta4;
    const double moved4 = next[3] - y[3];
    next[0] = y[0] + (-t * r[0] - e.jacobian.corner * moved4) / d[0];
    const double moved1 = next[0] - y[0];
    next[1] = y[1] + (-e.jacobian.lower[0] * moved1 - t * r[1]) / d[1];
    const double moved2 = next[1] - y[1];
    next[2] = y[2] + (-e.jacobian.lower[1] * moved2 - t * r[2]) / d[2];
    return next;
}

// Where a search stopped: the point, its evaluation and the Newton steps taken.
struct SearchEnd {
    StageValues y;
    Evaluation at;
    uint8_t steps;
};

// The damped Newton steps from the guess, each taking the first of t = 1, 1/2, ... 1/256
// that lowers the path's measure, and the 1/256 step when none does.
template <typename Path>
SearchEnd first_search(const LadderSolveInput& in, const StageValues& guess,
                       double tolerance) noexcept {
    StageValues y = guess;
    Evaluation current = Path::evaluate(in, y);
    for (uint8_t step = 0; step < MAX_NEWTON_STEPS; ++step) {
        if (current.measure <= tolerance) {
            return {y, current, step};
        }
        const StageValues delta = newton_step(current.stage);
        double t = 1.0;
        for (int point = 1; point <= LINE_SEARCH_POINTS; ++point) {
            StageValues candidate;
            for (size_t i = 0; i < STAGES; ++i) {
                candidate[i] = y[i] + t * delta[i];
            }
            const Evaluation trial = Path::evaluate(in, candidate);
            if (trial.measure < current.measure || point == LINE_SEARCH_POINTS) {
                y = candidate;
                current = trial;
                break;
            }
            t *= 0.5;
        }
    }
    return {y, current, MAX_NEWTON_STEPS};
}

// The second search, from the same guess: Newton steps whose line search lowers the sum of
// the squared residuals, taking the full step when no trial does. The binary64 measure
// can stay at its bound of 1 all the way to the solution (a stage whose output lies on the
// far side of zero from its state), which stalls the first search; a short enough step
// along the Newton direction always lowers the squared residuals while they are above
// rounding, and once they are not, the full step is the one that helps. It stops at the
// path's criterion, after RECOVERY_STEPS steps, or at residuals that are not finite.
template <typename Path>
SearchEnd second_search(const LadderSolveInput& in, const StageValues& guess,
                        double tolerance) noexcept {
    StageValues y = guess;
    Evaluation current = Path::evaluate(in, y);
    double size = squared_size(current.stage.residuals);
    for (int step = 0; step < RECOVERY_STEPS; ++step) {
        if (!std::isfinite(size) || current.measure <= tolerance) {
            break;
        }
        const StageResiduals& at = current.stage;
        const double delta4 = newton_step(at)[3];
        // The full step when it lowers the size, else the first of t = 1/2 ... 1/256 that
        // does, else the full step all the same.
        StageValues next = damped_point(at, y, delta4, 1.0);
        Evaluation next_at = Path::evaluate(in, next);
        double next_size = squared_size(next_at.stage.residuals);
        double t = 0.5;
        for (int point = 2; point <= LINE_SEARCH_POINTS && !(next_size < size); ++point) {
            const StageValues candidate = damped_point(at, y, delta4, t);
            const Evaluation trial = Path::evaluate(in, candidate);
            const double trial_size = squared_size(trial.stage.residuals);
            if (trial_size < size) {
                next = candidate;
                next_at = trial;
                next_size = trial_size;
            }
            t *= 0.5;
        }
        y = next;
        current = next_at;
        size = next_size;
    }
    return {y, current, MAX_NEWTON_STEPS};
}

template <typename Path>
LadderSolveResult solve(const LadderSolveInput& in, const StageValues& guess) noexcept {
    if (in.saturation == 0.0) {
        const StageValues y = closed_form(in);
        return result_at(y, 0, Path::linear_residual(in, y));
    }
    const double tolerance = Path::tolerance(in);
    const SearchEnd first = first_search<Path>(in, guess, tolerance);
    if (first.at.measure <= tolerance) {
        return result_at(first.y, first.steps, first.at.residual);
    }
    // The steps ran out short of the criterion: search again, and keep the second point when
    // it meets the criterion or has the smaller residuals.
    const SearchEnd second = second_search<Path>(in, guess, tolerance);
    const double second_largest = max_abs_or_infinite(second.at.stage.residuals);
    const bool second_passed = std::isfinite(second_largest) && second.at.measure <= tolerance;
    const bool second_smaller = second_largest < max_abs_or_infinite(first.at.stage.residuals);
    const SearchEnd& kept = second_passed || second_smaller ? second : first;
    return result_at(kept.y, MAX_NEWTON_STEPS, kept.at.residual);
}

} // namespace

double tanh_difference(double a, double b) noexcept {
    if (std::signbit(a) != std::signbit(b)) {
        return std::tanh(a) - std::tanh(b);
    }
    return same_sign_tanh_difference(a, b, std::exp(-2.0 * std::fabs(a)),
                                     std::exp(-2.0 * std::fabs(b)));
}

ScaledStageResiduals residual_binary64(const LadderSolveInput& in, const StageValues& y) noexcept {
    const double sigma = in.saturation;
    const double linear = 1.0 - sigma;
    const CurvePoints z = curve_points(in, y);
    const StageValues s = states(in);
    std::array<double, POINTS> tanh_z{};
    std::array<double, POINTS> e{}; // exp(-2|z|)
    std::array<double, POINTS> f{};
    std::array<double, POINTS> slopes{};
    for (size_t j = 0; j < POINTS; ++j) {
        tanh_z[j] = std::tanh(z[j]);
        e[j] = std::exp(-2.0 * std::fabs(z[j]));
        f[j] = sigma * tanh_z[j] + linear * z[j];
        // f'(z) = sigma x sech^2(z) + (1 - sigma), sech^2(z) = 4e / (1 + e)^2.
        slopes[j] = sigma * (4.0 * e[j] / ((1.0 + e[j]) * (1.0 + e[j]))) + linear;
    }

    // Stage i reads in_i = z[i] and y_i = z[i + 1].
    ScaledStageResiduals out;
    for (size_t i = 0; i < STAGES; ++i) {
        const double a = z[i];
        const double b = z[i + 1];
        const double d = std::signbit(a) != std::signbit(b)
                             ? tanh_z[i] - tanh_z[i + 1]
                             : same_sign_tanh_difference(a, b, e[i], e[i + 1]);
        const double t = sigma * d + linear * (a - b);
        out.residuals[i] = std::fma(-in.g, t, b - s[i]);
        out.scales[i] = std::fabs(b) + std::fabs(s[i]) +
                        std::fabs(in.g) * (std::fabs(f[i]) + std::fabs(f[i + 1]));
    }
    out.jacobian = jacobian(in, slopes);
    return out;
}

StageResiduals residual_binary32(const LadderSolveInput& in, const StageValues& y) noexcept {
    const double sigma = in.saturation;
    const double linear = 1.0 - sigma;
    const CurvePoints z = curve_points(in, y);
    const StageValues s = states(in);
    std::array<double, POINTS> f{};
    std::array<double, POINTS> slopes{};
    for (size_t j = 0; j < POINTS; ++j) {
        const double t = std::tanh(z[j]);
        f[j] = sigma * t + linear * z[j];
        slopes[j] = (1.0 - t * t) * sigma + linear;
    }
    StageResiduals out;
    for (size_t i = 0; i < STAGES; ++i) {
        out.residuals[i] = z[i + 1] - s[i] - (f[i] - f[i + 1]) * in.g;
    }
    out.jacobian = jacobian(in, slopes);
    return out;
}

bool converged_binary64(const LadderSolveInput& in, const StageValues& y) noexcept {
    if (in.saturation == 0.0) {
        const LinearResiduals e = linear_residuals_binary64(in, y);
        return scaled_measure(e.residuals, e.scales) <= BINARY64_TOLERANCE;
    }
    const ScaledStageResiduals e = residual_binary64(in, y);
    return scaled_measure(e.residuals, e.scales) <= BINARY64_TOLERANCE;
}

double binary32_tolerance(const LadderSolveInput& in) noexcept {
    return (max_abs_skipping_nan(states(in)) + 1.0) * 1e-10;
}

LadderSolveResult solve_binary64(const LadderSolveInput& in, const StageValues& guess) noexcept {
    return solve<Binary64Path>(in, guess);
}

LadderSolveResult solve_binary32(const LadderSolveInput& in, const StageValues& guess) noexcept {
    return solve<Binary32Path>(in, guess);
}

LadderSolveResult damped_steps_binary64(const LadderSolveInput& in,
                                        const StageValues& guess) noexcept {
    const SearchEnd end = first_search<Binary64Path>(in, guess, Binary64Path::tolerance(in));
    return result_at(end.y, end.steps, end.at.residual);
}

LadderSolveResult damped_steps_binary32(const LadderSolveInput& in,
                                        const StageValues& guess) noexcept {
    const SearchEnd end = first_search<Binary32Path>(in, guess, Binary32Path::tolerance(in));
    return result_at(end.y, end.steps, end.at.residual);
}

} // namespace filter_core::ladder
