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

namespace ladder_solver_test {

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

// The largest |r_i| / c_i, with a zero residual over a zero scale as 0, any other residual
// over a zero scale as infinite, and infinite when an r_i or c_i is not finite.
double scaled_measure_of(const ScaledStageResiduals& e) {
    double m = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const double r = e.residuals[i];
        const double c = e.scales[i];
        const double q = !std::isfinite(r) || !std::isfinite(c) ? INF
                         : c == 0.0                             ? (r == 0.0 ? 0.0 : INF)
                                                                : std::fabs(r) / c;
        m = std::max(m, q);
    }
    return m;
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
        for (int n = 0; n < CASES; ++n) {
            const auto [in, guess] = random.next(sigma);
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << " case " << n);

            // Every binary64 point meets the scaled criterion, also when the residuals are
            // taken again in long double.
            const LadderSolveResult wide = solve_binary64(in, guess);
            EXPECT_LE(wide.iterations, MAX_NEWTON_STEPS);
            wide_iterations += wide.iterations;
            EXPECT_TRUE(converged_binary64(in, point_of(wide)));
            const LongResiduals exact = long_residuals(in, point_of(wide));
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_LE(std::fabs(exact.r[i]), 0x1p-45L * exact.c[i]) << "stage " << i;
            }

            const LadderSolveResult narrow = solve_binary32(in, guess);
            EXPECT_LE(narrow.iterations, MAX_NEWTON_STEPS);
            double largest = 0.0;
            for (const double r : residual_binary32(in, point_of(narrow)).residuals) {
                largest = std::max(largest, std::fabs(r));
            }
            EXPECT_EQ(narrow.residual, largest);
            EXPECT_LE(narrow.residual, binary32_tolerance(in));
        }
        EXPECT_LT(static_cast<double>(wide_iterations) / CASES, 4.0) << sigma;
    }
}

namespace {

// The solver's own first search on a path.
LadderSolveResult damped_steps(bool wide, const LadderSolveInput& in, const StageValues& guess) {
    return wide ? damped_steps_binary64(in, guess) : damped_steps_binary32(in, guess);
}

// The criterion a caller applies to a solve on each path.
bool passes(bool wide, const LadderSolveInput& in, const LadderSolveResult& r) {
    return wide ? converged_binary64(in, point_of(r))
                : std::isfinite(r.residual) && r.residual <= binary32_tolerance(in);
}

bool same_result_bits(const LadderSolveResult& a, const LadderSolveResult& b) {
    return std::bit_cast<uint64_t>(a.y1) == std::bit_cast<uint64_t>(b.y1) &&
           std::bit_cast<uint64_t>(a.y2) == std::bit_cast<uint64_t>(b.y2) &&
           std::bit_cast<uint64_t>(a.y3) == std::bit_cast<uint64_t>(b.y3) &&
           std::bit_cast<uint64_t>(a.y4) == std::bit_cast<uint64_t>(b.y4) &&
           a.iterations == b.iterations &&
           std::bit_cast<uint64_t>(a.residual) == std::bit_cast<uint64_t>(b.residual);
}

} // namespace

// A solve whose damped steps meet the criterion, within the step limit or at its last
// point, returns exactly what those steps give; the solver searches again only when they
// end short of it, and then its point meets the criterion.
TEST(LadderSolver, ConvergedStepsKeepTheirBits) {
    RandomSolves random;
    int searched_again[2] = {0, 0};
    for (const double sigma : {0.25, 0.6, 1.0}) {
        for (int n = 0; n < 12000; ++n) {
            const auto [in, guess] = random.next(sigma);
            for (const bool wide : {true, false}) {
                SCOPED_TRACE(testing::Message() << (wide ? "binary64" : "binary32") << " sigma "
                                                << sigma << " case " << n);
                const LadderSolveResult steps = damped_steps(wide, in, guess);
                const LadderSolveResult solved =
                    wide ? solve_binary64(in, guess) : solve_binary32(in, guess);
                if (passes(wide, in, steps)) {
                    ASSERT_TRUE(same_result_bits(solved, steps));
                } else {
                    ++searched_again[wide ? 1 : 0];
                    EXPECT_EQ(solved.iterations, MAX_NEWTON_STEPS);
                    EXPECT_TRUE(passes(wide, in, solved));
                }
            }
        }
    }
    // The damped steps alone fall short now and then on the binary64 path.
    EXPECT_GT(searched_again[1], 0);
}

// A stage whose guess lies on the far side of zero from its small state keeps the largest
// scaled residual near its bound of 1 along the Newton direction, so the binary64 damped
// steps reject every trial, take the 1/256 step and run out of steps far from the solution.
// In the second case the binary32 steps run out too, crossing the saturated region slowly.
// The solver's second search reaches the solution in both.
TEST(LadderSolver, StalledStepsAreSearchedAgain) {
    struct Case {
        bool wide;
        LadderSolveInput input;
        StageValues guess;
    };
    const Case cases[] = {
        {true,
         {-3.9882438437611833, -9.1467631301490506, -0.00050144442285215973, -9.7057967382445938,
          0.0083314629479895336, 4.2822453224849051, 1.0, -8.2111553688488641},
         {8.9422298570608518, 7.4371263159164478, 0.74618297589185545, 4.6507730503501037}},
        {false,
         {-6.3945299817391303, -2.990427940179007, -5.2731683981762858, 0.32196485511632389,
          5.1777739158669496, 4.8831130030057324, 1.0, -6.2653027246322166},
         {-6.3945592988443076, -0.6024615757120787, 0.72417141017972997, 2.1548763358395577}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wide ? "binary64" : "binary32");
        const LadderSolveInput& in = c.input;
        const LadderSolveResult stalled = damped_steps(c.wide, in, c.guess);
        EXPECT_EQ(stalled.iterations, MAX_NEWTON_STEPS);
        EXPECT_FALSE(passes(c.wide, in, stalled));

        const LadderSolveResult solved =
            c.wide ? solve_binary64(in, c.guess) : solve_binary32(in, c.guess);
        EXPECT_EQ(solved.iterations, MAX_NEWTON_STEPS);
        EXPECT_TRUE(passes(c.wide, in, solved));

        // The true solution, solved in long double from the states.
        std::array<long double, 4> truth{in.s1, in.s2, in.s3, in.s4};
        ASSERT_TRUE(filter_core::testing::solve_stages_long(
            {{in.s1, in.s2, in.s3, in.s4}, in.g, in.k, in.saturation, in.input}, truth));
        const StageValues y = point_of(solved);
        const StageValues x = point_of(stalled);
        long double stalled_distance = 0;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(y[i], static_cast<double>(truth[i]), c.wide ? 1e-12 : 1e-8) << i;
            stalled_distance = std::max(stalled_distance, std::fabs(x[i] - truth[i]));
        }
        EXPECT_GT(stalled_distance, 0.5L) << "the damped steps alone end far away";
    }
}

// Where neither search meets the criterion (gains far beyond any cutoff of the ladder),
// the point with the smaller largest residual is returned, at the step limit.
TEST(LadderSolver, UnconvergedSearchesKeepTheSmallerResidual) {
    // The second search ends nearer.
    const LadderSolveInput nearer{-7.7819996441135819, 17.744835948493716, 11.660107472158986,
                                  6.0074497315211177,  23.398525771326881, 4.3280684374846032,
                                  0.99961108712419378, 24.884113785225193};
    const StageValues nearer_guess{-18.476913320110679, 24.89062445655189, 15.750522080133765,
                                   -16.195249496347184};
    // The damped steps end nearer.
    const LadderSolveInput farther{884.61174493165902,  -861.9502760289854, -343.1072280901256,
                                   330.06318108672099,  1088.0797450340963, 4.8774977833230837,
                                   0.99953704518899633, -877.30318429829617};
    const StageValues farther_guess{-214.41015340153203, 337.56907779898637, 869.37738048119036,
                                    -100.98078455208319};
    for (const PathCase& path : PATHS) {
        SCOPED_TRACE(path.name);
        const bool wide = path.solve == solve_binary64;

        const LadderSolveResult steps = damped_steps(wide, nearer, nearer_guess);
        const LadderSolveResult solved = path.solve(nearer, nearer_guess);
        EXPECT_FALSE(passes(wide, nearer, steps));
        EXPECT_FALSE(passes(wide, nearer, solved));
        EXPECT_EQ(solved.iterations, MAX_NEWTON_STEPS);
        EXPECT_LT(solved.residual, steps.residual);

        const LadderSolveResult kept = path.solve(farther, farther_guess);
        EXPECT_FALSE(passes(wide, farther, kept));
        EXPECT_TRUE(same_result_bits(kept, damped_steps(wide, farther, farther_guess)));
    }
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
        const double measure = scaled_measure_of(residual_binary64(linear, y));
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

} // namespace ladder_solver_test
