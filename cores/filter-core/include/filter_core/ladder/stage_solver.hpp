#pragma once

#include <array>
#include <cstdint>

// The implicit stage equations of one ladder sample. Four trapezoidal one-pole stages run in
// series with feedback from the last stage to the input, and each stage's input and output
// pass through the curve f(z) = sigma x tanh(z) + (1 - sigma) x z. Stage i obeys
//
//     y_i = s_i + g x (f(in_i) - f(y_i)),   in_1 = u = x - k x y4, in_2 = y1, in_3 = y2, in_4 = y3,
//
// and its residual is r_i = (y_i - s_i) - g x (f(in_i) - f(y_i)). Linear stages (sigma 0)
// are solved in closed form; otherwise damped Newton steps start from the guess (the previous
// sample's stage outputs). Both paths compute in binary64: the binary64 path with a per-stage
// relative criterion, fused multiply-adds and a cancellation-free tanh difference; the
// binary32 path with an absolute criterion and plain tangents.
//
// When those steps end at their limit short of the criterion, a second, bounded search
// starts again from the guess with a line search on the sum of the squared residuals, which
// cannot stall where the scaled measure does. Its point is returned when it meets the
// criterion, or when neither does and its largest residual is the smaller; the result then
// still reports MAX_NEWTON_STEPS iterations. Solves that meet the criterion within the
// damped steps are untouched by it. Nothing here allocates, and bad numbers never stop a
// solve early.
namespace filter_core::ladder {

inline constexpr uint8_t MAX_NEWTON_STEPS = 16;
// The binary64 path's bound on the largest |r_i| / c_i.
inline constexpr double BINARY64_TOLERANCE = 0x1p-46;

struct LadderSolveInput {
    double s1 = 0.0; // integrator states of the four stages
    double s2 = 0.0;
    double s3 = 0.0;
    double s4 = 0.0;
    double g = 0.0;          // tan(pi x cutoff / rate)
    double k = 0.0;          // feedback, 4 x resonance
    double saturation = 0.0; // sigma, 0..=1
    double input = 0.0;      // x, after the input gain

    bool operator==(const LadderSolveInput&) const = default;
};

// y1..y4: a guess or any other point of the stage outputs.
using StageValues = std::array<double, 4>;

struct LadderSolveResult {
    double y1 = 0.0;
    double y2 = 0.0;
    double y3 = 0.0;
    double y4 = 0.0;
    uint8_t iterations = 0; // 0 for the closed form, MAX_NEWTON_STEPS at the limit
    double residual = 0.0;  // largest |r_i| at the returned point

    bool operator==(const LadderSolveResult&) const = default;
};

// The nonzero entries of the Jacobian of r: lower bidiagonal plus the corner J14.
struct LadderJacobian {
    StageValues diagonal{};        // J11, J22, J33, J44 = 1 + g x f'(y_i)
    std::array<double, 3> lower{}; // J21, J32, J43 = -g x f'(y_(i-1))
    double corner = 0.0;           // J14 = g x k x f'(u)

    bool operator==(const LadderJacobian&) const = default;
};

struct StageResiduals {
    StageValues residuals{};
    LadderJacobian jacobian;

    bool operator==(const StageResiduals&) const = default;
};

struct ScaledStageResiduals {
    StageValues residuals{};
    LadderJacobian jacobian;
    // c_i = |y_i| + |s_i| + |g| x (|f(in_i)| + |f(y_i)|): the size of the terms of r_i.
    StageValues scales{};

    bool operator==(const ScaledStageResiduals&) const = default;
};

// tanh(a) - tanh(b), without the cancellation of the direct difference when a and b have
// the same sign.
double tanh_difference(double a, double b) noexcept;

ScaledStageResiduals residual_binary64(const LadderSolveInput& in, const StageValues& y) noexcept;
StageResiduals residual_binary32(const LadderSolveInput& in, const StageValues& y) noexcept;

// True when every r_i and c_i at `y` is finite and the largest |r_i| / c_i is at most
// BINARY64_TOLERANCE (a zero residual over a zero scale counts as 0).
bool converged_binary64(const LadderSolveInput& in, const StageValues& y) noexcept;

// The binary32 path's absolute bound, (max |s_i| + 1) x 1e-10, where NaN states are skipped.
double binary32_tolerance(const LadderSolveInput& in) noexcept;

LadderSolveResult solve_binary64(const LadderSolveInput& in, const StageValues& guess) noexcept;
LadderSolveResult solve_binary32(const LadderSolveInput& in, const StageValues& guess) noexcept;

// The damped Newton steps a solve takes first, alone: from the guess, each step takes the
// first of t = 1, 1/2, ... 1/256 that lowers the path's measure (binary64: the largest
// |r_i| / c_i; binary32: the largest |r_i|, NaN skipped), the 1/256 step when none does, for
// at most MAX_NEWTON_STEPS steps. A solve with saturation returns this point when it meets
// the path's tolerance, and searches again when it does not.
LadderSolveResult damped_steps_binary64(const LadderSolveInput& in,
                                        const StageValues& guess) noexcept;
LadderSolveResult damped_steps_binary32(const LadderSolveInput& in,
                                        const StageValues& guess) noexcept;

} // namespace filter_core::ladder
