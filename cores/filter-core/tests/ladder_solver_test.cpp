#include "filter_core/ladder/stage_solver.hpp"

#include "long_solve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

using namespace filter_core::ladder;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

StageValues point_of(const LadderSolveResult& r) {
    return {r.y1, r.y2, r.y3, r.y4};
}

// Random solves as the ladder meets them: states and input within +-10, the cutoff from
// 20 Hz to 0.45 x 48 kHz (log-uniform), feedback 0..=5. The guess is what the ladder hands
// over, the outputs of the sample before: a random sample with the same g and k is solved
// first, and its outputs become the guess and, through s = 2y - s, the states.
struct RandomSolves {
    std::mt19937_64 engine{0x1adde5};

    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(engine);
    }

    LadderSolveInput random_input(double saturation) {
        const double cutoff = 20.0 * std::pow(21600.0 / 20.0, uniform(0.0, 1.0));
        return {uniform(-10, 10),
                uniform(-10, 10),
                uniform(-10, 10),
                uniform(-10, 10),
                std::tan(std::numbers::pi * cutoff / 48000.0),
                uniform(0.0, 5.0),
                saturation,
                uniform(-10, 10)};
    }

    StageValues random_values() {
        return {uniform(-10, 10), uniform(-10, 10), uniform(-10, 10), uniform(-10, 10)};
    }

    struct Case {
        LadderSolveInput input;
        StageValues guess;
    };

    Case next(double saturation) {
        LadderSolveInput in = random_input(saturation);
        const LadderSolveResult before = solve_binary64(in, random_values());
        in.s1 = 2.0 * before.y1 - in.s1;
        in.s2 = 2.0 * before.y2 - in.s2;
        in.s3 = 2.0 * before.y3 - in.s3;
        in.s4 = 2.0 * before.y4 - in.s4;
        in.input = uniform(-10, 10);
        return {in, {before.y1, before.y2, before.y3, before.y4}};
    }
};

using Solve = LadderSolveResult (*)(const LadderSolveInput&, const StageValues&);

struct PathCase {
    const char* name;
    Solve solve;
};

constexpr PathCase PATHS[] = {{"binary64", solve_binary64}, {"binary32", solve_binary32}};

// The linear stage equations solved by Gaussian elimination with pivoting in long double:
// (1 + g) y1 + g k y4 = s1 + g x, and -g y_(i-1) + (1 + g) y_i = s_i for the other stages.
std::array<long double, 4> linear_reference(const LadderSolveInput& in) {
    const long double g = in.g;
    return filter_core::testing::solve_long({{
        {1 + g, 0, 0, g * in.k, in.s1 + g * in.input},
        {-g, 1 + g, 0, 0, in.s2},
        {0, -g, 1 + g, 0, in.s3},
        {0, 0, -g, 1 + g, in.s4},
    }});
}

// Stage residuals and their scales in long double at a binary64 point.
struct LongResiduals {
    std::array<long double, 4> r;
    std::array<long double, 4> c;
};

LongResiduals long_residuals(const LadderSolveInput& in, const StageValues& y) {
    const long double sigma = in.saturation;
    const auto f = [&](long double z) { return sigma * std::tanh(z) + (1 - sigma) * z; };
    const long double u =
        static_cast<long double>(in.input) - static_cast<long double>(in.k) * y[3];
    const std::array<long double, 4> inputs{u, y[0], y[1], y[2]};
    const std::array<long double, 4> s{in.s1, in.s2, in.s3, in.s4};
    LongResiduals out{};
    for (size_t i = 0; i < 4; ++i) {
        out.r[i] = (y[i] - s[i]) - in.g * (f(inputs[i]) - f(y[i]));
        out.c[i] = std::fabs(static_cast<long double>(y[i])) + std::fabs(s[i]) +
                   in.g * (std::fabs(f(inputs[i])) + std::fabs(f(y[i])));
    }
    return out;
}

} // namespace

TEST(LadderSolver, LinearStagesTakeTheClosedForm) {
    RandomSolves random;
    for (int n = 0; n < 2000; ++n) {
        const LadderSolveInput in = random.random_input(0.0);
        const StageValues guess = random.random_values();
        const std::array<long double, 4> reference = linear_reference(in);
        for (const PathCase& path : PATHS) {
            SCOPED_TRACE(testing::Message() << path.name << " case " << n);
            const LadderSolveResult r = path.solve(in, guess);
            EXPECT_EQ(r.iterations, 0);
            const StageValues y = point_of(r);
            for (size_t i = 0; i < 4; ++i) {
                const long double error = std::fabs(y[i] - reference[i]);
                // Relative to the value, or to 1 where the stage sum cancels to near 0.
                EXPECT_LE(error, 1e-13L * std::max(std::fabs(reference[i]), 1.0L))
                    << "stage " << i << ": " << y[i] << " vs " << static_cast<double>(reference[i]);
            }
            EXPECT_LE(r.residual, 1e-13);
        }
        // The residual is the path's own: scaled stage residuals agree on both paths here.
        EXPECT_EQ(solve_binary64(in, guess).residual, [&] {
            const StageValues y = point_of(solve_binary64(in, guess));
            double m = 0.0;
            for (const double r : residual_binary64(in, y).residuals) {
                m = std::max(m, std::fabs(r));
            }
            return m;
        }());
    }
}

TEST(LadderSolver, SaturatedStagesConvergeOnBothPaths) {
    RandomSolves random;
    for (const double sigma : {0.25, 1.0}) {
        constexpr int CASES = 4000;
        long wide_iterations = 0;
        int wide_at_limit = 0;
        int narrow_at_limit = 0;
        for (int n = 0; n < CASES; ++n) {
            const auto [in, guess] = random.next(sigma);
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << " case " << n);

            // A solve that stops before the step limit has met its criterion, also when
            // the residuals are taken again in long double.
            const LadderSolveResult wide = solve_binary64(in, guess);
            EXPECT_LE(wide.iterations, MAX_NEWTON_STEPS);
            wide_iterations += wide.iterations;
            if (wide.iterations < MAX_NEWTON_STEPS) {
                EXPECT_TRUE(converged_binary64(in, point_of(wide)));
                const LongResiduals exact = long_residuals(in, point_of(wide));
                for (size_t i = 0; i < 4; ++i) {
                    EXPECT_LE(std::fabs(exact.r[i]), 0x1p-45L * exact.c[i]) << "stage " << i;
                }
            } else {
                ++wide_at_limit;
            }

            const LadderSolveResult narrow = solve_binary32(in, guess);
            EXPECT_LE(narrow.iterations, MAX_NEWTON_STEPS);
            double largest = 0.0;
            for (const double r : residual_binary32(in, point_of(narrow)).residuals) {
                largest = std::max(largest, std::fabs(r));
            }
            EXPECT_EQ(narrow.residual, largest);
            if (narrow.iterations < MAX_NEWTON_STEPS) {
                EXPECT_LE(narrow.residual, binary32_tolerance(in));
            } else {
                ++narrow_at_limit;
            }
        }
        // The scaled line search can stall far from the solution (see
        // ScaledLineSearchCanStall); from the previous sample's outputs that is rare.
        EXPECT_LE(wide_at_limit, CASES / 500) << sigma;
        EXPECT_LE(narrow_at_limit, CASES / 1000) << sigma;
        EXPECT_LT(static_cast<double>(wide_iterations) / CASES, 4.0) << sigma;
    }
}

// A stage whose guess lies on the far side of zero from its small state keeps the largest
// scaled residual near its bound of 1 along the Newton direction, so the line search
// rejects every trial, takes the 1/256 step and runs out of steps. The result is used as
// it is; the ladder counts it as a failed solve.
TEST(LadderSolver, ScaledLineSearchCanStall) {
    const LadderSolveInput in{-3.9882438437611833,
                              -9.1467631301490506,
                              -0.00050144442285215973,
                              -9.7057967382445938,
                              0.0083314629479895336,
                              4.2822453224849051,
                              1.0,
                              -8.2111553688488641};
    const StageValues guess{8.9422298570608518, 7.4371263159164478, 0.74618297589185545,
                            4.6507730503501037};
    const LadderSolveResult stalled = solve_binary64(in, guess);
    EXPECT_EQ(stalled.iterations, MAX_NEWTON_STEPS);
    EXPECT_FALSE(converged_binary64(in, point_of(stalled)));
    // Each step moved by 1/256 of a Newton step only: stage 1 is still far from s1.
    EXPECT_GT(stalled.y1, 7.0);
    // The same equations from the states as the guess converge at once.
    const LadderSolveResult from_states = solve_binary64(in, {in.s1, in.s2, in.s3, in.s4});
    EXPECT_LT(from_states.iterations, MAX_NEWTON_STEPS);
    EXPECT_TRUE(converged_binary64(in, point_of(from_states)));
}

namespace {

bool same_or_both_nan(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Points with the values that trouble the arithmetic: signed zeros, tiny and huge
// magnitudes, infinities and NaN among ordinary ones.
struct AwkwardPoints {
    std::mt19937_64 engine{0xa1c};

    double value() {
        const double pick = std::uniform_real_distribution<double>(0, 1)(engine);
        const double v = std::uniform_real_distribution<double>(-10, 10)(engine);
        if (pick < 0.05) {
            return 0.0;
        }
        if (pick < 0.10) {
            return -0.0;
        }
        if (pick < 0.14) {
            return v * 1e-300;
        }
        if (pick < 0.18) {
            return v * 1e3;
        }
        if (pick < 0.20) {
            return NaN;
        }
        if (pick < 0.22) {
            return v < 0 ? -INF : INF;
        }
        return v;
    }

    LadderSolveInput input() {
        constexpr double SIGMAS[] = {0.0, 0.25, 0.6, 1.0};
        const double sigma = SIGMAS[engine() % 4];
        return {value(),
                value(),
                value(),
                value(),
                std::uniform_real_distribution<double>(0.001, 6.5)(engine),
                std::uniform_real_distribution<double>(0.0, 5.0)(engine),
                sigma,
                value()};
    }

    StageValues point() { return {value(), value(), value(), value()}; }
};

} // namespace

// The evaluators share the tangents and exponentials of u and y1..y4 between stages; they
// must give the bits of the stage formulas taken one by one.
TEST(LadderSolver, ResidualsFollowTheirDefinitionBitForBit) {
    AwkwardPoints random;
    for (int n = 0; n < 20000; ++n) {
        const LadderSolveInput in = random.input();
        const StageValues y = random.point();
        const double sigma = in.saturation;
        const double u = in.input - in.k * y[3];
        const StageValues inputs{u, y[0], y[1], y[2]};
        const StageValues s{in.s1, in.s2, in.s3, in.s4};
        const auto f = [&](double z) { return sigma * std::tanh(z) + (1 - sigma) * z; };
        const auto slope64 = [&](double z) {
            const double e = std::exp(-2.0 * std::fabs(z));
            return sigma * (4.0 * e / ((1.0 + e) * (1.0 + e))) + (1 - sigma);
        };
        const auto slope32 = [&](double z) {
            const double t = std::tanh(z);
            return (1.0 - t * t) * sigma + (1 - sigma);
        };
        const ScaledStageResiduals wide = residual_binary64(in, y);
        const StageResiduals narrow = residual_binary32(in, y);
        for (size_t i = 0; i < 4; ++i) {
            const double t =
                sigma * tanh_difference(inputs[i], y[i]) + (1 - sigma) * (inputs[i] - y[i]);
            ASSERT_TRUE(same_or_both_nan(wide.residuals[i], std::fma(-in.g, t, y[i] - s[i])))
                << n << " stage " << i;
            ASSERT_TRUE(same_or_both_nan(wide.scales[i],
                                         std::fabs(y[i]) + std::fabs(s[i]) +
                                             std::fabs(in.g) *
                                                 (std::fabs(f(inputs[i])) + std::fabs(f(y[i])))))
                << n << " stage " << i;
            ASSERT_TRUE(same_or_both_nan(narrow.residuals[i],
                                         y[i] - s[i] - (f(inputs[i]) - f(y[i])) * in.g))
                << n << " stage " << i;
        }
        for (const bool is_wide : {true, false}) {
            const LadderJacobian& j = is_wide ? wide.jacobian : narrow.jacobian;
            const auto slope = [&](double z) { return is_wide ? slope64(z) : slope32(z); };
            for (size_t i = 0; i < 4; ++i) {
                ASSERT_TRUE(same_or_both_nan(j.diagonal[i], 1.0 + in.g * slope(y[i]))) << n;
            }
            for (size_t i = 0; i < 3; ++i) {
                ASSERT_TRUE(same_or_both_nan(j.lower[i], -in.g * slope(y[i]))) << n;
            }
            ASSERT_TRUE(same_or_both_nan(j.corner, in.g * in.k * slope(u))) << n;
        }

        // The linear stages' shortcuts (closed-form residual, binary64 check) agree with
        // the general evaluators.
        LadderSolveInput linear = in;
        linear.saturation = 0.0;
        const ScaledStageResiduals general = residual_binary64(linear, y);
        double measure = 0.0;
        for (size_t i = 0; i < 4; ++i) {
            const double r = general.residuals[i];
            const double c = general.scales[i];
            const double q = !std::isfinite(r) || !std::isfinite(c) ? INF
                             : c == 0.0                             ? (r == 0.0 ? 0.0 : INF)
                                                                    : std::fabs(r) / c;
            measure = std::max(measure, q);
        }
        ASSERT_EQ(converged_binary64(linear, y), measure <= BINARY64_TOLERANCE) << n;
    }
}

TEST(LadderSolver, JacobianMatchesTheResidualsSlopes) {
    RandomSolves random;
    for (int n = 0; n < 200; ++n) {
        const LadderSolveInput in = random.random_input(n % 2 == 0 ? 1.0 : 0.4);
        const StageValues y = random.random_values();
        for (const bool wide : {true, false}) {
            const auto residuals = [&](const StageValues& at) {
                return wide ? residual_binary64(in, at).residuals
                            : residual_binary32(in, at).residuals;
            };
            const LadderJacobian j =
                wide ? residual_binary64(in, y).jacobian : residual_binary32(in, y).jacobian;
            // Central differences of r_i in y_j against the analytic entries (the others 0).
            std::array<std::array<double, 4>, 4> analytic{};
            for (size_t i = 0; i < 4; ++i) {
                analytic[i][i] = j.diagonal[i];
            }
            for (size_t i = 1; i < 4; ++i) {
                analytic[i][i - 1] = j.lower[i - 1];
            }
            analytic[0][3] = j.corner;
            for (size_t c = 0; c < 4; ++c) {
                constexpr double H = 1e-6;
                StageValues up = y;
                StageValues down = y;
                up[c] += H;
                down[c] -= H;
                const StageValues ru = residuals(up);
                const StageValues rd = residuals(down);
                for (size_t r = 0; r < 4; ++r) {
                    const double numeric = (ru[r] - rd[r]) / (2 * H);
                    EXPECT_NEAR(numeric, analytic[r][c], 1e-6 * (1 + std::fabs(analytic[r][c])))
                        << (wide ? "binary64" : "binary32") << " J" << r + 1 << c + 1;
                }
            }
        }
    }
}

TEST(LadderSolver, EdgeCases) {
    // At rest with saturation: the zero guess passes at once.
    for (const PathCase& path : PATHS) {
        SCOPED_TRACE(path.name);
        const LadderSolveResult rest = path.solve({0, 0, 0, 0, 0.08, 2.0, 1.0, 0.0}, {});
        EXPECT_EQ(rest.iterations, 0);
        EXPECT_EQ(rest.residual, 0.0);
        EXPECT_EQ(point_of(rest), (StageValues{0, 0, 0, 0}));

        // A huge gained input at full feedback stays finite.
        for (const double g : {0.0013, 0.08, 6.3}) {
            const LadderSolveResult loud = path.solve({0, 0, 0, 0, g, 5.0, 1.0, 1e6}, {});
            for (const double y : point_of(loud)) {
                EXPECT_TRUE(std::isfinite(y)) << g;
            }
            EXPECT_TRUE(std::isfinite(loud.residual)) << g;
            EXPECT_LE(loud.iterations, MAX_NEWTON_STEPS);
        }
    }

    // A NaN state makes every binary64 measure infinite: the step limit and an infinite
    // residual. The binary32 maximum skips the NaN residual and stops at step 0.
    const LadderSolveInput poisoned{NaN, 0, 0, 0, 0.08, 2.0, 1.0, 0.0};
    const LadderSolveResult wide = solve_binary64(poisoned, {});
    EXPECT_EQ(wide.iterations, MAX_NEWTON_STEPS);
    EXPECT_EQ(wide.residual, INF);
    EXPECT_FALSE(converged_binary64(poisoned, point_of(wide)));
    const LadderSolveResult narrow = solve_binary32(poisoned, {});
    EXPECT_EQ(narrow.iterations, 0);
    EXPECT_TRUE(std::isfinite(narrow.residual));
    EXPECT_EQ(binary32_tolerance(poisoned), 1e-10);
}

TEST(LadderSolver, ConvergedTestsTheScaledResiduals) {
    for (const double sigma : {0.0, 1.0}) {
        SCOPED_TRACE(sigma);
        // At rest every residual and scale is 0, which passes; a lone stage output has a
        // residual as large as its scale.
        const LadderSolveInput rest{0, 0, 0, 0, 0.1, 1.0, sigma, 0.0};
        EXPECT_TRUE(converged_binary64(rest, {0, 0, 0, 0}));
        EXPECT_FALSE(converged_binary64(rest, {1e-3, 0, 0, 0}));
        // Non-finite residuals or scales never pass.
        EXPECT_FALSE(converged_binary64({INF, 0, 0, 0, 0.1, 1.0, sigma, 0.0}, {0, 0, 0, 0}));
        EXPECT_FALSE(converged_binary64({0, 0, 0, 0, 0.1, 1.0, sigma, NaN}, {0, 0, 0, 0}));
        // A solution passes; moved by 2^-40 of one stage output it does not.
        const LadderSolveInput in{0.3, -0.2, 0.1, 0.05, 0.2, 2.0, sigma, 0.8};
        StageValues y = point_of(solve_binary64(in, {}));
        EXPECT_TRUE(converged_binary64(in, y));
        y[1] *= 1.0 + 0x1p-40;
        EXPECT_FALSE(converged_binary64(in, y));
    }
    // c1 = |y1| + |s1| + g (|f(u)| + |f(y1)|), with u = 0 here.
    const ScaledStageResiduals e = residual_binary64({1, 0, 0, 0, 0.5, 0, 1, 0}, {1, 0, 0, 0});
    EXPECT_DOUBLE_EQ(e.residuals[0], 0.5 * std::tanh(1.0));
    EXPECT_DOUBLE_EQ(e.scales[0], 2.0 + 0.5 * std::tanh(1.0));
}

TEST(LadderSolver, TanhDifferenceKeepsFullPrecision) {
    // Both tangents round to the same binary64 value; the difference does not.
    EXPECT_EQ(std::tanh(20.0) - std::tanh(19.999), 0.0);
    const auto reference = [](double a, double b) {
        const long double la = a;
        const long double lb = b;
        return std::sinh(la - lb) / (std::cosh(la) * std::cosh(lb));
    };
    const double near = tanh_difference(20.0, 19.999);
    EXPECT_GT(near, 0.0);
    EXPECT_NEAR(near, reference(20.0, 19.999), 1e-14L * reference(20.0, 19.999));

    // Opposite signs take the direct difference, bit for bit.
    EXPECT_EQ(std::bit_cast<uint64_t>(tanh_difference(-3.0, 2.0)),
              std::bit_cast<uint64_t>(std::tanh(-3.0) - std::tanh(2.0)));

    struct Case {
        double a;
        double b;
    };
    const Case cases[] = {{1.0, 0.5},      {0.5, 1.0},        {-1.0, -0.5},   {-0.5, -1.0},
                          {3.0, -2.0},     {-2.0, 3.0},       {0.0, 0.0},     {2.5, 2.5},
                          {1e-10, 2e-10},  {-2e-10, -1e-10},  {0.0, 5.0},     {-0.0, -5.0},
                          {19.0, 21.0},    {-21.0, -19.0},    {400.0, 399.0}, {0.3, -0.3},
                          {8.0, 7.999999}, {-1e-300, -2e-300}};
    for (const Case& c : cases) {
        const long double expected = reference(c.a, c.b);
        const double got = tanh_difference(c.a, c.b);
        EXPECT_NEAR(got, expected, 4e-16L * std::fabs(expected) + 1e-300L) << c.a << " " << c.b;
        EXPECT_EQ(std::signbit(got), std::signbit(static_cast<double>(expected)) && expected != 0)
            << c.a << " " << c.b;
    }
    EXPECT_TRUE(std::isnan(tanh_difference(NaN, 1.0)));
    EXPECT_TRUE(std::isnan(tanh_difference(1.0, NaN)));
}
