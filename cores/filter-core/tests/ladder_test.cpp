/*
 * Tests a four-stage ladder filter through its public calls: create, update, process, the stage
 * solvers and the slope gain. The usual path is to create a ladder at a rate, give it parameters
 * that are clamped and turned into g, k and an input gain, then process samples, which changes the
 * states s1 to s4 and the outputs y1 to y4. Parameters, coefficients, states and counters are open
 * members, so tests read them after a call or plant values before one. Many cases run in both
 * binary32 and binary64, since one ladder object accepts either kind of update and process.
 * Expected values are mostly worked out here from formulas or small tables rather than stored.
 */
#include "filter_core/ladder/ladder.hpp"
#include "filter_core/ladder/response/slope.hpp"
#include "filter_core/ladder/stage_solver.hpp"

#include "svf_bits.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <variant>

namespace ladder_test {

using namespace filter_core::ladder;
using filter_core::testing::same_bits;

namespace {

constexpr float NaN32 = std::numeric_limits<float>::quiet_NaN();
constexpr float INF32 = std::numeric_limits<float>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// k for the binary32 default resonance 0.2, widened before the product.
constexpr double DEFAULT_K = 0.800000011920929;

// Callers compare this with the ladder's g through EXPECT_EQ, so the product comes before the
// division on purpose: a different order of operations could round to a neighbouring double and
// fail the tests.
double g_for(double cutoff, double rate) {
    return std::tan(cutoff * std::numbers::pi / rate);
}

// The order here must match the expected array in the tap mixing test, which compares by index: 0
// to 3 are the lowpasses, 4 to 7 the highpasses, 8 and 9 the bandpasses.
template <typename T> std::array<T, 10> taps_of(const LadderOutputs<T>& o) {
    return {o.lp1, o.lp2, o.lp3, o.lp4, o.hp1, o.hp2, o.hp3, o.hp4, o.bp2, o.bp4};
}

template <typename T> bool same_outputs(const LadderOutputs<T>& a, const LadderOutputs<T>& b) {
    const std::array<T, 10> x = taps_of(a);
    const std::array<T, 10> y = taps_of(b);
    for (size_t i = 0; i < x.size(); ++i) {
        if (!same_bits(x[i], y[i])) {
            return false;
        }
    }
    return true;
}

// The parameters are a std::variant, whose equality also requires the same alternative, so a
// ladder last updated in binary32 differs from one updated in binary64 even when the numbers
// agree. A field added to the ladder has to be added here too, or the comparison passes over it.
bool same_ladder_bits(const Ladder32& a, const Ladder32& b) {
    return a.parameters == b.parameters && same_bits(a.sample_rate, b.sample_rate) &&
           same_bits(a.g, b.g) && same_bits(a.k, b.k) && same_bits(a.input_gain, b.input_gain) &&
           same_bits(a.s1, b.s1) && same_bits(a.s2, b.s2) && same_bits(a.s3, b.s3) &&
           same_bits(a.s4, b.s4) && same_bits(a.y1, b.y1) && same_bits(a.y2, b.y2) &&
           same_bits(a.y3, b.y3) && same_bits(a.y4, b.y4) &&
           same_bits(a.last_residual, b.last_residual) && a.solver_failures == b.solver_failures &&
           a.stage_clamp_events == b.stage_clamp_events && a.last_iterations == b.last_iterations;
}

} // namespace

TEST(Ladder, CreateAdmitsTheRateAndStartsAtRest) {
    struct Case {
        float rate;
        double expected_rate;
        float expected_cutoff;
    };
    // Non-finite rates, -INF included, fall back to 48000, while finite ones are clamped to
    // 8000..1536000. So -5 becomes 8000 but -INF becomes 48000.
    const Case cases[] = {
        {NaN32, 48000.0, 1200.0f},    {INF32, 48000.0, 1200.0f},
        {-INF32, 48000.0, 1200.0f},   {2000000.0f, 1536000.0, 1200.0f},
        {100.0f, 8000.0, 1200.0f},    {-5.0f, 8000.0, 1200.0f},
        {44100.0f, 44100.0, 1200.0f}, {1536000.0f, 1536000.0, 1200.0f},
        {8000.0f, 8000.0, 1200.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const Ladder32 ladder = Ladder32::create(c.rate);
        EXPECT_EQ(ladder.sample_rate, c.expected_rate);
        // ASSERT rather than EXPECT, because std::get on the next line throws if the other
        // alternative is held.
        ASSERT_TRUE(std::holds_alternative<LadderParameters<float>>(ladder.parameters));
        const LadderParameters<float> p = std::get<LadderParameters<float>>(ladder.parameters);
        EXPECT_EQ(p, (LadderParameters<float>{c.expected_cutoff, 0.2f, 0.0f, 1.0f, 0.0f}));
        EXPECT_EQ(ladder.g, g_for(c.expected_cutoff, c.expected_rate));
        EXPECT_EQ(ladder.k, DEFAULT_K);
        EXPECT_EQ(ladder.input_gain, 1.0);
        for (const double v : {ladder.s1, ladder.s2, ladder.s3, ladder.s4, ladder.y1, ladder.y2,
                               ladder.y3, ladder.y4, ladder.last_residual}) {
            EXPECT_EQ(v, 0.0);
        }
        EXPECT_EQ(ladder.solver_failures, 0u);
        EXPECT_EQ(ladder.stage_clamp_events, 0u);
        EXPECT_EQ(ladder.last_iterations, 0u);
    }
    // A literal value checks g without going through g_for: tan(pi x 1200 / 48000) =
    // tan(0.0785398), about 0.0787017.
    EXPECT_NEAR(Ladder32::create(NaN32).g, 0.0787017, 5e-8);
    EXPECT_EQ(DEFAULT_K, 4.0 * static_cast<double>(0.2f));
}

TEST(Ladder, UpdatesClampParametersAndDeriveCoefficients) {
    struct Case {
        LadderParameters<double> given; // rounded to binary32 for update_f32
        LadderParameters<double> clamped;
        double k;
        double input_gain;
    };
    // The default resonance is the binary32 value of 0.2 in both precisions, so the binary64 clamp
    // has to give the widened float and not the double 0.2.
    const double default_resonance = static_cast<double>(0.2f);
    // At 48000 Hz the cutoff is held to 20..21600 (0.45 x rate), the resonance to 0..1.25, the
    // drive to -24..36 dB and the last two to 0..1, while a non-finite field takes its default.
    // Then k is 4 x resonance. At 0 dB the gain is 1 + compensation x k: resonance 1 with
    // compensation 1 gives 1 + 1 x 4 = 5, and 0.5 with 0.5 gives 1 + 0.5 x 2 = 2.
    const Case cases[] = {
        {{NaN, NaN, NaN, NaN, NaN}, {1200, default_resonance, 0, 1, 0}, DEFAULT_K, 1.0},
        {{INF, -INF, INF, -INF, INF}, {1200, default_resonance, 0, 1, 0}, DEFAULT_K, 1.0},
        {{1000, 2, 0, 1, 0}, {1000, 1.25, 0, 1, 0}, 5.0, 1.0},
        {{1000, -1, 40, 1, 0}, {1000, 0, 36, 1, 0}, 0.0, std::pow(10.0, 36.0 / 20.0)},
        {{1000, 0, -40, 1, 0}, {1000, 0, -24, 1, 0}, 0.0, std::pow(10.0, -24.0 / 20.0)},
        {{30000, 1, 0, 2, 1}, {21600, 1, 0, 1, 1}, 4.0, 5.0},
        {{5, 0.5, 6, -1, -1}, {20, 0.5, 6, 0, 0}, 2.0, std::pow(10.0, 6.0 / 20.0)},
        {{440, 0.5, 0, 0.5, 0.5}, {440, 0.5, 0, 0.5, 0.5}, 2.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.given.cutoff << " " << c.given.resonance << " " << c.given.drive);
        Ladder64 wide = Ladder64::create(48000.0f);
        wide.update_f64(c.given);
        ASSERT_TRUE(std::holds_alternative<LadderParameters<double>>(wide.parameters));
        EXPECT_EQ(std::get<LadderParameters<double>>(wide.parameters), c.clamped);
        EXPECT_EQ(wide.g, g_for(c.clamped.cutoff, 48000.0));
        EXPECT_EQ(wide.k, c.k);
        // Only the gain gets a tolerance, as it goes through a power of ten. It is relative, so
        // the +36 dB row (about 63.1) and the -24 dB row (about 0.063) are held equally tightly.
        EXPECT_NEAR(wide.input_gain, c.input_gain, 1e-15 * c.input_gain);

        // NaN and the infinities survive the cast, so the binary32 update meets the same
        // non-finite rows as the binary64 one.
        const LadderParameters<float> narrow_given{
            static_cast<float>(c.given.cutoff), static_cast<float>(c.given.resonance),
            static_cast<float>(c.given.drive), static_cast<float>(c.given.saturation),
            static_cast<float>(c.given.passband_compensation)};
        Ladder32 narrow = Ladder32::create(48000.0f);
        narrow.update_f32(narrow_given);
        ASSERT_TRUE(std::holds_alternative<LadderParameters<float>>(narrow.parameters));
        const LadderParameters<float> p = std::get<LadderParameters<float>>(narrow.parameters);
        EXPECT_EQ(p.cutoff, static_cast<float>(c.clamped.cutoff));
        EXPECT_EQ(p.resonance, static_cast<float>(c.clamped.resonance));
        EXPECT_EQ(p.drive, static_cast<float>(c.clamped.drive));
        EXPECT_EQ(p.saturation, static_cast<float>(c.clamped.saturation));
        EXPECT_EQ(p.passband_compensation, static_cast<float>(c.clamped.passband_compensation));
        // The binary32 resonance is widened before k = 4 x resonance.
        EXPECT_EQ(narrow.k, 4.0 * static_cast<double>(p.resonance));
        EXPECT_NEAR(narrow.input_gain, c.input_gain, 1e-6 * c.input_gain);
    }

    // The clamps on their own, at another rate: the binary32 cutoff limit is rounded.
    const LadderParameters<float> high = LadderParameters<float>{1e9f, 0, 0, 1, 0}.clamp_f32(44100);
    EXPECT_EQ(high.cutoff, static_cast<float>(0.45 * 44100.0));
    const LadderParameters<double> high64 =
        LadderParameters<double>{1e9, 0, 0, 1, 0}.clamp_f64(44100);
    EXPECT_EQ(high64.cutoff, 0.45 * 44100.0);
    EXPECT_EQ(LadderParameters<double>{}.resonance, 0.20000000298023224);
}

TEST(Ladder, UpdatesComputeOnlyWhatChanged) {
    // Valid parameters cannot produce negative values here: g is the tangent of an angle between 0
    // and 0.45 pi, k is at least 0 and the gain is positive. A sentinel still in place therefore
    // proves that the update did not write that field.
    constexpr double SENTINEL_G = -101.0;
    constexpr double SENTINEL_K = -102.0;
    constexpr double SENTINEL_GAIN = -103.0;
    const auto plant = [&](Ladder32& ladder) {
        ladder.g = SENTINEL_G;
        ladder.k = SENTINEL_K;
        ladder.input_gain = SENTINEL_GAIN;
    };
    const LadderParameters<float> p32{900.0f, 0.6f, 3.0f, 0.5f, 0.25f};
    const LadderParameters<double> p64{900.0, 0.6, 3.0, 0.5, 0.25};

    // Equal updates and saturation-only updates keep all three.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "binary64" : "binary32");
        Ladder32 ladder = Ladder32::create(48000.0f);
        // Both branches take the same float arguments, so a repeated call passes exactly the same
        // numbers in either precision. The drive and compensation stay fixed, which leaves cutoff,
        // resonance and saturation as the only causes of a change.
        const auto update = [&](float saturation, float cutoff, float resonance) {
            if (wide) {
                ladder.update_f64(
                    {cutoff, resonance, p64.drive, saturation, p64.passband_compensation});
            } else {
                ladder.update_f32(
                    {cutoff, resonance, p32.drive, saturation, p32.passband_compensation});
            }
        };
        update(0.5f, 900.0f, 0.6f);
        // The snapshot is taken after the first update, since that one does change the ladder. The
        // repeat must then leave every compared field alone, counters and states included.
        const Ladder32 before = ladder;
        update(0.5f, 900.0f, 0.6f);
        EXPECT_TRUE(same_ladder_bits(ladder, before));
        plant(ladder);
        update(0.5f, 900.0f, 0.6f);
        EXPECT_EQ(ladder.g, SENTINEL_G);
        EXPECT_EQ(ladder.k, SENTINEL_K);
        EXPECT_EQ(ladder.input_gain, SENTINEL_GAIN);
        update(0.0f, 900.0f, 0.6f);
        EXPECT_EQ(ladder.g, SENTINEL_G);
        EXPECT_EQ(ladder.k, SENTINEL_K);
        EXPECT_EQ(ladder.input_gain, SENTINEL_GAIN);
        // A value clamped to the cached one is equal too.
        update(0.0f, 1e9f, 0.6f);
        // Both cutoffs clamp to 21600, so the second call equals the cached parameters. The first
        // call has already replaced the planted g, which is why g is not checked against its
        // sentinel here.
        update(0.0f, 2e9f, 0.6f);
        EXPECT_EQ(ladder.k, SENTINEL_K);
        // A new cutoff rewrites only g; a new resonance k and the gain but not g.
        plant(ladder);
        update(0.0f, 800.0f, 0.6f);
        EXPECT_EQ(ladder.g, g_for(800.0, 48000.0));
        EXPECT_EQ(ladder.k, SENTINEL_K);
        EXPECT_EQ(ladder.input_gain, SENTINEL_GAIN);
        plant(ladder);
        // The gain moves with the resonance because the compensation is 0.25: its factor 1 + 0.25
        // x k goes from 1.6 at k = 2.4 to 1.7 at k = 2.8. With zero compensation the gain would
        // not depend on k.
        update(0.0f, 800.0f, 0.7f);
        EXPECT_EQ(ladder.g, SENTINEL_G);
        EXPECT_NE(ladder.k, SENTINEL_K);
        EXPECT_NE(ladder.input_gain, SENTINEL_GAIN);
    }

    // A switch of precision computes all three, even for numerically equal values.
    Ladder32 ladder = Ladder32::create(48000.0f);
    // 1000 and 0.5 are exact in both formats, so no rounding difference can cause the
    // recomputation below. Only the kind of parameters held changes.
    ladder.update_f32({1000.0f, 0.5f, 0.0f, 1.0f, 0.0f});
    plant(ladder);
    ladder.update_f64({1000.0, 0.5, 0.0, 1.0, 0.0});
    EXPECT_EQ(ladder.g, g_for(1000.0, 48000.0));
    EXPECT_EQ(ladder.k, 2.0);
    EXPECT_EQ(ladder.input_gain, 1.0);
    // Planted again to cover the way back, from binary64 to binary32.
    plant(ladder);
    ladder.update_f32({1000.0f, 0.5f, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(ladder.g, g_for(1000.0, 48000.0));
    EXPECT_EQ(ladder.k, 2.0);
    EXPECT_EQ(ladder.input_gain, 1.0);

    // The next process reads the new saturation: linear stages take no Newton step and
    // give what a ladder linear from the start gives.
    Ladder32 saturated = Ladder32::create(48000.0f);
    Ladder32 linear = Ladder32::create(48000.0f);
    saturated.update_f32(p32);
    linear.update_f32({900.0f, 0.6f, 3.0f, 0.0f, 0.25f});
    saturated.process_f32(0.9f);
    EXPECT_GT(saturated.last_iterations, 0u);
    // The processed sample left nonzero states behind, so a fresh ladder is needed before
    // comparing with one that starts at rest. It takes the saturated update first and then the
    // linear one, so that only the saturation changes between the two.
    saturated = Ladder32::create(48000.0f);
    saturated.update_f32(p32);
    saturated.update_f32({900.0f, 0.6f, 3.0f, 0.0f, 0.25f});
    for (const float x : {0.9f, -0.3f, 0.5f}) {
        EXPECT_TRUE(same_outputs(saturated.process_f32(x), linear.process_f32(x)));
        EXPECT_EQ(saturated.last_iterations, 0u);
    }
}

TEST(Ladder, NonFiniteInputActsAsZero) {
    for (const double x : {NaN, INF, -INF}) {
        Ladder32 ladder = Ladder32::create(48000.0f);
        // High resonance, 12 dB of drive and full compensation would make a leaked input plain to
        // see, whereas a ladder at rest fed zero gives zero on every tap.
        ladder.update_f64({1000.0, 0.9, 12.0, 0.0, 1.0});
        const LadderOutputs<double> wide = ladder.process_f64(x);
        EXPECT_TRUE(same_outputs(wide, LadderOutputs<double>{})) << x;
        ladder.update_f32({1000.0f, 0.9f, 12.0f, 0.0f, 1.0f});
        const LadderOutputs<float> narrow = ladder.process_f32(static_cast<float>(x));
        EXPECT_TRUE(same_outputs(narrow, LadderOutputs<float>{})) << x;
        // A NaN reaching the stages would be zeroed there and counted. A count of 0 shows that the
        // input was replaced before the solve, not that its effects were wiped afterwards.
        EXPECT_EQ(ladder.stage_clamp_events, 0u);
    }
}

TEST(Ladder, ProcessClampsTheInputAndMixesTheTaps) {
    struct Case {
        double input;
        double clamped;
    };
    const Case cases[] = {{1e30, 1e6}, {-1e30, -1e6}, {0.75, 0.75}};
    const LadderParameters<double> p{3000.0, 0.8, -24.0, 1.0, 0.5};
    for (const Case& c : cases) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.input << (wide ? " binary64" : " binary32"));
            // Two ladders run side by side, one fed the raw input and the other the clamped value.
            // Equal outputs over three samples show that the states agree as well, since later
            // samples depend on them.
            Ladder32 big = Ladder32::create(48000.0f);
            Ladder32 limit = Ladder32::create(48000.0f);
            std::array<double, 10> got{};
            for (int n = 0; n < 3; ++n) {
                if (wide) {
                    big.update_f64(p);
                    limit.update_f64(p);
                    const LadderOutputs<double> o = big.process_f64(c.input);
                    EXPECT_TRUE(same_outputs(o, limit.process_f64(c.clamped)));
                    got = taps_of(o);
                } else {
                    const LadderParameters<float> p32{3000.0f, 0.8f, -24.0f, 1.0f, 0.5f};
                    big.update_f32(p32);
                    limit.update_f32(p32);
                    const LadderOutputs<float> o = big.process_f32(static_cast<float>(c.input));
                    EXPECT_TRUE(same_outputs(o, limit.process_f32(static_cast<float>(c.clamped))));
                    for (size_t i = 0; i < 10; ++i) {
                        got[i] = static_cast<double>(taps_of(o)[i]);
                    }
                }
            }
            // The taps from the stored stage outputs and u = x - k y4, x the gained input.
            const double x = c.clamped * big.input_gain;
            const double u = x - big.k * big.y4;
            const double y1 = big.y1, y2 = big.y2, y3 = big.y3, y4 = big.y4;
            // The highpass weights are the signed binomial coefficients of (1 - H)^n, with H one
            // lowpass stage: 1, -4, 6, -4, 1 for hp4. The bandpasses are 4 H^2 (1 - H)^2 and 2 H
            // (1 - H) in the same notation.
            const std::array<double, 10> expected{
                y1,
                y2,
                y3,
                y4,
                u - y1,
                u - 2 * y1 + y2,
                u - 3 * y1 + 3 * y2 - y3,
                u - 4 * y1 + 6 * y2 - 4 * y3 + y4,
                2 * (y1 - y2),
                4 * (y2 - 2 * y3 + y4),
            };
            for (size_t i = 0; i < 10; ++i) {
                // The error of the mix grows with the size of its terms, so the tolerance scales
                // with the gained input. The 1 keeps it above zero for small inputs.
                EXPECT_NEAR(got[i], expected[i], (wide ? 1e-12 : 1e-6) * (1 + std::fabs(x)))
                    << "tap " << i;
            }
            EXPECT_NE(u, x) << "the taps mix the loop input, not the gained input";
        }
    }
}

TEST(Ladder, NoisyInputAndParametersStayBounded) {
    std::mt19937_64 engine(77);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(engine);
    };
    // Occasionally a non-finite value; otherwise a value well beyond every range.
    const auto wild = [&](double lo, double hi) {
        const double pick = uniform(0, 1);
        if (pick < 0.02) {
            return NaN;
        }
        if (pick < 0.04) {
            return pick < 0.03 ? INF : -INF;
        }
        return uniform(lo, hi);
    };
    for (const bool wide : {false, true}) {
        // One ladder lives through all 20000 samples of its precision, so a bad value that got
        // into the states would carry on and show up in later samples.
        Ladder32 ladder = Ladder32::create(48000.0f);
        for (int n = 0; n < 20000; ++n) {
            // Braces evaluate their elements from left to right, so the draws are taken in a fixed
            // order. Function call arguments would not promise that.
            const LadderParameters<double> p{wild(-100, 30000), wild(-0.5, 2), wild(-40, 50),
                                             wild(-0.5, 1.5), wild(-0.5, 1.5)};
            const double x = wild(-1e7, 1e7);
            std::array<double, 10> out{};
            if (wide) {
                ladder.update_f64(p);
                out = taps_of(ladder.process_f64(x));
            } else {
                ladder.update_f32({static_cast<float>(p.cutoff), static_cast<float>(p.resonance),
                                   static_cast<float>(p.drive), static_cast<float>(p.saturation),
                                   static_cast<float>(p.passband_compensation)});
                const std::array<float, 10> narrow =
                    taps_of(ladder.process_f32(static_cast<float>(x)));
                std::copy(narrow.begin(), narrow.end(), out.begin());
            }
            for (const double v : out) {
                ASSERT_TRUE(std::isfinite(v)) << n;
                // The outputs need a bound of their own: hp4 sums stage values with weights up to
                // 6, so stages within 1e6 do not by themselves keep it there.
                ASSERT_LE(std::fabs(v), 1e6) << n;
            }
            for (const double v : {ladder.s1, ladder.s2, ladder.s3, ladder.s4, ladder.y1, ladder.y2,
                                   ladder.y3, ladder.y4}) {
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e6) << n;
            }
        }
        EXPECT_GT(ladder.stage_clamp_events, 0u) << "the noise reached the stage limits";
    }
}

// Loud white noise through saturated stages at a high cutoff: now and then the damped
// Newton steps run out on the binary64 path, and every sample is still solved.
TEST(Ladder, LoudNoiseAtAHighCutoffIsSolvedEverySample) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "binary64" : "binary32");
        std::mt19937_64 engine(7);
        std::uniform_real_distribution<double> noise(-10.0, 10.0);
        Ladder32 ladder = Ladder32::create(48000.0f);
        int at_limit = 0;
        if (wide) {
            ladder.update_f64({15000.0, 0.2, 0.0, 1.0, 0.0});
        } else {
            ladder.update_f32({15000.0f, 0.2f, 0.0f, 1.0f, 0.0f});
        }
        for (int n = 0; n < 100000; ++n) {
            if (wide) {
                ladder.process_f64(noise(engine));
            } else {
                ladder.process_f32(static_cast<float>(noise(engine)));
            }
            // Reaching the step limit is not a failure by itself. A sample can count here while
            // solver_failures stays 0, which is what the checks below rely on.
            at_limit += ladder.last_iterations == MAX_NEWTON_STEPS ? 1 : 0;
        }
        EXPECT_EQ(ladder.solver_failures, 0u);
        EXPECT_EQ(ladder.stage_clamp_events, 0u);
        if (wide) {
            // This depends on the noise: a new seed, range, cutoff or sample count may leave no
            // sample at the limit, and then the test no longer reaches that case.
            EXPECT_GT(at_limit, 0) << "the damped steps alone would have failed these samples";
        }
    }
}

TEST(Ladder, StagesAreZeroedOrLimitedAndCounted) {
    // A NaN state: on the binary64 path every stage value is NaN, so each stage is zeroed
    // and counted, and the solve fails its check.
    Ladder64 wide = Ladder64::create(48000.0f);
    wide.update_f64({1000.0, 0.5, 0.0, 0.0, 0.0});
    wide.s1 = NaN;
    const LadderOutputs<double> o = wide.process_f64(1.0);
    EXPECT_EQ(wide.stage_clamp_events, 4u);
    EXPECT_EQ(wide.solver_failures, 1u);
    EXPECT_EQ(wide.last_residual, INF);
    for (const double v :
         {wide.y1, wide.y2, wide.y3, wide.y4, wide.s1, wide.s2, wide.s3, wide.s4}) {
        EXPECT_TRUE(same_bits(v, 0.0));
    }
    // With zero drive and compensation the gain is 1, so u = 1 - 2 x 0 = 1 and hp1 = u - y1 = 1.
    EXPECT_EQ(o.hp1, 1.0) << "u is the gained input once y4 is zeroed";

    // Counters already at their largest value stay there.
    wide.s1 = NaN;
    wide.solver_failures = U64_MAX;
    wide.stage_clamp_events = U64_MAX;
    wide.process_f64(1.0);
    EXPECT_EQ(wide.solver_failures, U64_MAX);
    EXPECT_EQ(wide.stage_clamp_events, U64_MAX);

    // Loud linear stages beyond +-1e6: outputs and states limited, each stage counted.
    for (const SolvePath path : {SolvePath::Binary32, SolvePath::Binary64}) {
        Ladder32 loud = Ladder32::create(48000.0f);
        loud.update_f64({20000.0, 0.0, 0.0, 0.0, 0.0});
        // Calling solve_stages directly avoids the input limit of 1e6 that the process calls
        // apply, which lets 5e7 reach the stages.
        const StageTaps taps = solve_stages(loud, 5e7, path);
        EXPECT_EQ(loud.stage_clamp_events, 4u);
        EXPECT_EQ(taps.y1, 1e6);
        EXPECT_EQ(loud.y4, 1e6);
        // u itself is not limited. Resonance 0 makes k zero, so it stays 5e7 although every stage
        // is held at 1e6.
        EXPECT_EQ(taps.u, 5e7 - loud.k * 1e6);
        for (const double s : {loud.s1, loud.s2, loud.s3, loud.s4}) {
            // The state follows 2 x y - s, so a stage output of 1e6 from rest would leave 2e6. The
            // states therefore need their own limit, and a stage with both its output and its
            // state limited still counts once.
            EXPECT_EQ(s, 1e6);
        }
    }

    // Tiny values: the binary32 path flushes them to 0, the binary64 path keeps them.
    for (const SolvePath path : {SolvePath::Binary32, SolvePath::Binary64}) {
        Ladder32 quiet = Ladder32::create(48000.0f);
        quiet.update_f64({1000.0, 0.0, 0.0, 0.0, 0.0});
        // 1e-35 is still a normal binary32 number, the smallest being about 1.18e-38. The zero
        // expected below thus comes from a deliberate threshold in the binary32 path and not from
        // float underflow.
        quiet.s1 = quiet.s2 = quiet.s3 = quiet.s4 = 1e-35;
        solve_stages(quiet, 0.0, path);
        if (path == SolvePath::Binary32) {
            EXPECT_EQ(quiet.y1, 0.0);
            EXPECT_EQ(quiet.s1, 0.0);
        } else {
            EXPECT_GT(quiet.y1, 0.0);
            EXPECT_NE(quiet.s1, 0.0);
        }
        EXPECT_EQ(quiet.stage_clamp_events, 0u);
        EXPECT_EQ(quiet.solver_failures, 0u);
    }
}

TEST(Ladder, SolveStagesReadsTheSaturationInThePathsPrecision) {
    // A binary64 saturation that binary32 cannot hold: the binary32 path solves with it
    // rounded, the binary64 path with it as it is.
    const double sigma = 0.3;
    const double sigma32 = static_cast<double>(static_cast<float>(sigma));
    for (const SolvePath path : {SolvePath::Binary32, SolvePath::Binary64}) {
        Ladder32 ladder = Ladder32::create(48000.0f);
        // The binary64 update keeps 0.3 as a double even on a Ladder32, so the choice of path
        // decides whether the solver sees 0.3 or its float rounding, about 0.300000012.
        ladder.update_f64({2000.0, 0.7, 6.0, sigma, 0.0});
        ladder.s1 = 0.4;
        ladder.s3 = -0.2;
        // The 1.7 goes in without the 6 dB of drive because solve_stages takes an input that
        // already has its gain. The remaining fields copy the ladder's states and coefficients as
        // they are before the solve.
        const LadderSolveInput in{
            0.4, 0.0, -0.2, 0.0, ladder.g, ladder.k, path == SolvePath::Binary32 ? sigma32 : sigma,
            1.7};
        const LadderSolveResult expected =
            path == SolvePath::Binary32 ? solve_binary32(in, {}) : solve_binary64(in, {});
        const StageTaps taps = solve_stages(ladder, 1.7, path);
        EXPECT_EQ(taps.y1, expected.y1);
        EXPECT_EQ(taps.y4, expected.y4);
        EXPECT_EQ(ladder.last_iterations, expected.iterations);
        EXPECT_EQ(ladder.last_residual, expected.residual);
        // The state moves by the trapezoidal rule, twice the new output minus the old state, with
        // 0.4 being the s1 planted above.
        EXPECT_EQ(ladder.s1, 2.0 * expected.y1 - 0.4);
    }
}

TEST(LadderSlope, InterpolatesBetweenNeighbouringTaps) {
    // The columns stand for slopes of 6, 12, 18 and 24. The entries are exact in binary32 and the
    // results can be compared with EXPECT_EQ.
    const std::array<std::array<float, 4>, 2> table{
        {{1.0f, 2.0f, 4.0f, 8.0f}, {-3.0f, 0.5f, 1.5f, -7.0f}}};
    std::array<std::array<double, 4>, 2> wide_table{};
    for (size_t r = 0; r < 2; ++r) {
        for (size_t i = 0; i < 4; ++i) {
            wide_table[r][i] = static_cast<double>(table[r][i]);
        }
    }
    struct Case {
        float slope;
        uint8_t row;
        float expected;
    };
    // A slope between columns is blended linearly: 7.5 in row 1 lies a quarter of the way from 6
    // to 12, so -3 + 0.25 x 3.5 = -2.125. Slopes below 6 take the first column and those above 24
    // the last. Non-finite slopes take the last column too, even -INF.
    const Case cases[] = {
        {3.0f, 0, 1.0f},   {6.0f, 0, 1.0f},   {12.0f, 0, 2.0f},   {12.0f, 1, 0.5f},
        {15.0f, 1, 1.0f},  {15.0f, 0, 3.0f},  {18.0f, 1, 1.5f},   {21.0f, 0, 6.0f},
        {24.0f, 1, -7.0f}, {100.0f, 0, 8.0f}, {NaN32, 1, -7.0f},  {INF32, 0, 8.0f},
        {-INF32, 0, 8.0f}, {9.0f, 0, 1.5f},   {7.5f, 1, -2.125f}, {23.25f, 0, 7.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slope << " row " << int{c.row});
        EXPECT_EQ(response::slope_gain(table, c.row, c.slope), c.expected);
        EXPECT_EQ(response::slope_gain_f64(wide_table, c.row, static_cast<double>(c.slope)),
                  static_cast<double>(c.expected));
    }
}

TEST(LadderSlopeDeathTest, RowOutsideTheTableStops) {
    // Each row asked for below is the first one past the end, 2 of 2 and 1 of 1, which is where an
    // off-by-one in the bound check would show.
    const std::array<std::array<float, 4>, 2> table{};
    const std::array<std::array<double, 4>, 1> wide_table{};
    EXPECT_DEATH(response::slope_gain(table, 2, 12.0f), "ladder slope row outside its table");
    EXPECT_DEATH(response::slope_gain_f64(wide_table, 1, 12.0),
                 "ladder slope row outside its table");
}

TEST(Ladder, NothingAllocatesOnTheAudioPath) {
    Ladder32 ladder = Ladder32::create(48000.0f);
    const std::array<std::array<float, 4>, 2> table{};
    const std::array<std::array<double, 4>, 2> wide_table{};
    double sum = 0.0;
    // The ladder and the tables are built before the counter, so only the calls in the loop are
    // measured. Anything added between here and the reading of the counts must not allocate.
    base_core::testing::CountAllocations counter;
    for (int n = 0; n < 500; ++n) {
        const float cutoff = 200.0f + static_cast<float>(n);
        // The moving cutoff and the alternation of precisions make every update recompute its
        // coefficients, so the measured path is not the one where nothing changed.
        ladder.update_f32({cutoff, 1.1f, 12.0f, 1.0f, 0.5f});
        sum += static_cast<double>(ladder.process_f32(std::sin(0.05f * static_cast<float>(n))).lp4);
        ladder.update_f64({static_cast<double>(cutoff), 0.3, 0.0, 0.5, 0.0});
        sum += ladder.process_f64(0.5).hp2;
        const LadderSolveInput in{0.1, 0.2, 0.3, 0.4, 0.5, 4.0, 1.0, 3.0};
        sum += solve_binary64(in, {}).y4 + solve_binary32(in, {}).y4;
        // Damped steps that stall at their limit, and the second search after them.
        const LadderSolveInput stalling{-3.9882438437611833,
                                        -9.1467631301490506,
                                        -0.00050144442285215973,
                                        -9.7057967382445938,
                                        0.0083314629479895336,
                                        4.2822453224849051,
                                        1.0,
                                        -8.2111553688488641};
        sum += solve_binary64(stalling, {8.9422298570608518, 7.4371263159164478,
                                         0.74618297589185545, 4.6507730503501037})
                   .y1;
        sum += residual_binary64(in, {1, 2, 3, 4}).scales[0];
        sum += residual_binary32(in, {1, 2, 3, 4}).residuals[0];
        sum += static_cast<double>(response::slope_gain(table, 1, 13.0f));
        sum += response::slope_gain_f64(wide_table, 0, 13.0);
        sum += solve_stages(ladder, 0.25, SolvePath::Binary64).u;
    }
    // The counts are read before the checks, because the test framework may allocate when it
    // reports.
    const base_core::testing::AllocationCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    // Using the sum after the loop keeps the results of the calls needed, so the compiler cannot
    // drop them, and it also catches a NaN or infinity from any of them.
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace ladder_test
