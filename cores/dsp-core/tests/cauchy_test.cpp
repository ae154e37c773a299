/*
 * Checks an upper bound on what a power series loses when it is cut at a given degree: x times the
 * sum of |s_k| r^k over the degrees k left out, where s is the series of e^(i 2 pi d phi) times
 * one to three polynomials. The bound is the least of several candidates, taken at power-of-two
 * radii above r. A PhasePlanCache is built from one phase and remembers what was worked out at a
 * radius, so a new phase needs a new cache; an optional TailPowerCache remembers powers. The tests
 * go from the exponential bound to the cache, then to the whole bound, and compare it with series
 * multiplied out in long double.
 */
#include "dsp_core/proof/cauchy/bounds.hpp"
#include "dsp_core/proof/cauchy/phase_plan.hpp"
#include "dsp_core/proof/spectral_proof/trig.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace cauchy_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::cauchy;
using namespace enclosure_support;

namespace {

// 2^30, the largest radius the caches have a slot for: bit 30 of the slope mask and entry 30 of
// the power cache.
constexpr double TWO_30 = 1073741824.0;
// Kept in long double so that the reference series is more exact than the double bounds it is held
// against.
constexpr long double TAU = 6.283185307179586476925286766559005768L;

// Each value v becomes the zero-width enclosure [v, v], so the expected sums below can be written
// with plain numbers.
std::vector<Enclosure> points(std::initializer_list<double> values) {
    std::vector<Enclosure> p;
    for (double v : values) {
        p.push_back({v, v});
    }
    return p;
}

// value times x^degree, with degree + 1 entries: degree 19 gives 20 entries, the longest factor
// that bounds accepts.
std::vector<Enclosure> monomial(int degree, double value = 1.0) {
    std::vector<Enclosure> p(degree + 1, Enclosure{0, 0});
    p[degree] = {value, value};
    return p;
}

std::size_t used_plans(const PhasePlanCache& cache) {
    std::size_t n = 0;
    for (const PhasePlan& plan : cache.plans) {
        n += plan.state != PhasePlanState::Empty;
    }
    return n;
}

// True only while no part of the cache has been written, which shows that a shortcut returned
// before any radius was evaluated.
bool untouched(const PhasePlanCache& cache) {
    return used_plans(cache) == 0 && cache.slope_mask == 0 && cache.next_plan == 0 &&
           !cache.magnitude_cell.filled;
}

} // namespace

TEST(ExpUpperBound, ValuesAndRefusals) {
    EXPECT_EQ(exp_upper_bound(0.0), 1.0);
    EXPECT_EQ(exp_upper_bound(-0.0), 1.0);
    EXPECT_EQ(bits(*exp_upper_bound(1.0)), bits(2.7182818284591757));
    EXPECT_EQ(bits(*exp_upper_bound(1e-300)), bits(1.0000000000000029));
    EXPECT_EQ(bits(*exp_upper_bound(709.0)), bits(8.218407461961954e307));
    for (double a : {710.0, 1024.0, 1024.5, -1.0, -TINY, NAN_VALUE, INF}) {
        EXPECT_FALSE(exp_upper_bound(a)) << a;
    }
    RandomEnclosures random(0xe0);
    for (int i = 0; i < 20000; ++i) {
        // Half the draws come from [0, 1], which a uniform draw over [0, 709] would hit only about
        // once in 709 times.
        const double a = i % 2 == 0 ? random.uniform(0, 709) : random.uniform(0, 1);
        const auto bound = exp_upper_bound(a);
        ASSERT_TRUE(bound) << a;
        const long double exact = expl(static_cast<long double>(a));
        // The bound may never fall below the exact value, and may exceed it by one part in 10^9 at
        // most.
        ASSERT_TRUE(exact <= *bound && *bound <= exact * (1 + 1e-9L)) << a;
    }
}

TEST(PhasePlanCache, MemoisesPowerOfTwoRadiiOnly) {
    const std::vector<Enclosure> phase = points({0.5, 0.25, -0.125, 0.0625});
    PhasePlanCache cache = PhasePlanCache::create(phase);
    EXPECT_TRUE(untouched(cache));

    const Enclosure at_three = cache.growth(3.0);
    EXPECT_EQ(used_plans(cache), 0u);
    EXPECT_EQ(cache.next_plan, 0u);
    // The growth leaves out the constant 0.5 and takes -0.125 by its magnitude: 0.75 + 1.125 +
    // 1.6875 = 3.5625 at radius 3. As 3 is no power of two, the result is computed but takes up no
    // plan.
    EXPECT_TRUE(at_three.lower <= 0.25 * 3 + 0.125 * 9 + 0.0625 * 27 &&
                0.25 * 3 + 0.125 * 9 + 0.0625 * 27 <= at_three.upper);
    const Enclosure at_four = cache.growth(4.0);
    EXPECT_TRUE(same_bits(cache.growth(4.0), at_four));
    EXPECT_EQ(used_plans(cache), 1u);
    EXPECT_EQ(cache.plans[0].state, PhasePlanState::GrowthOnly);
    EXPECT_EQ(cache.plans[0].exponential, 0.0);
    EXPECT_EQ(cache.plans[0].harmonic, 0u);
    // There are five slots, filled in turn: 4 already has slot 0, then 1, 2, 8 and 16 take slots 1
    // to 4, and 32 wraps round to replace 4. That leaves next_plan at 1.
    for (double rho : {1.0, 2.0, 8.0, 16.0, 32.0}) {
        (void)cache.growth(rho);
    }
    EXPECT_EQ(cache.plans[0].radius, 32.0);
    EXPECT_EQ(cache.plans[1].radius, 1.0);
    EXPECT_EQ(cache.next_plan, 1u);

    (void)cache.growth_slope(2.0 * TWO_30);
    (void)cache.growth_slope(0.5);
    // The two radii just tried, 2^31 and 2^-1, are powers of two but lie outside the memoised
    // range of 2^0 to 2^30.
    EXPECT_EQ(cache.slope_mask, 0u);
    const double slope = cache.growth_slope(8.0);
    EXPECT_EQ(cache.slope_mask, 1u << 3);
    EXPECT_EQ(cache.growth_slope(8.0), slope);
    // The slope weights each term by its degree: 2 + 16 + 96 = 114. These numbers are exact in
    // double, so equality can be asked for.
    EXPECT_EQ(slope, 0.25 * 8 + 2 * 0.125 * 64 + 3 * 0.0625 * 512);

    // Exponential bounds: kept per plan and harmonic, recomputed for another harmonic, not
    // stored without a plan.
    const Enclosure w{6.0, 7.0};
    const auto first = cache.exponential_bound(8.0, 1, w, cache.growth(8.0));
    ASSERT_TRUE(first);
    // The pointer stays useful because the calls below use only radius 8, which has a plan, and
    // radius 3, which gets none, so this slot is not handed to another radius.
    const PhasePlan* plan = nullptr;
    for (const PhasePlan& p : cache.plans) {
        plan = p.radius == 8.0 ? &p : plan;
    }
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->state, PhasePlanState::ExponentialPresent);
    EXPECT_EQ(plan->harmonic, 1u);
    EXPECT_EQ(plan->exponential, *first);
    // The growth at radius 8 is 2 + 8 + 32 = 42, so the exponent reaches at most 7 * 42 = 294 for
    // the first harmonic and 14 * 42 = 588 for this one, both under 709.
    const auto second = cache.exponential_bound(8.0, 2, {12.0, 14.0}, cache.growth(8.0));
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);
    EXPECT_EQ(plan->harmonic, 2u);
    EXPECT_EQ(plan->exponential, *second);
    // An exponent of 4.2e7 is far beyond what the exponential bound takes, and this refusal is
    // stored too.
    const auto huge = cache.exponential_bound(8.0, 3, {1e6, 1e6}, cache.growth(8.0));
    EXPECT_FALSE(huge);
    EXPECT_EQ(plan->state, PhasePlanState::ExponentialAbsent);
    // With {1, 1} the exponent would be only 42, but the stored refusal is answered because the
    // lookup goes by radius and harmonic, not by w. A caller must therefore pass the same w
    // whenever it repeats a harmonic.
    EXPECT_FALSE(cache.exponential_bound(8.0, 3, {1, 1}, cache.growth(8.0)));
    const auto stored_before = cache.plans;
    EXPECT_TRUE(cache.exponential_bound(3.0, 1, w, at_three));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cache.plans[i].state, stored_before[i].state);
        EXPECT_EQ(cache.plans[i].harmonic, stored_before[i].harmonic);
    }

    const std::vector<Enclosure> constant = points({0.3, 0, 0});
    PhasePlanCache flat = PhasePlanCache::create(constant);
    EXPECT_TRUE(same_bits(flat.growth(4.0), {0, 0}));
    EXPECT_EQ(flat.growth_slope(4.0), 0.0);
    // A phase without growth has exponent 0 at whatever harmonic, hence exactly 1 with no rounding
    // margin.
    EXPECT_EQ(flat.exponential_bound(4.0, 5, w, flat.growth(4.0)), 1.0);
}

TEST(CauchyBounds, ShortcutsRefusalsAndRadii) {
    const std::vector<Enclosure> phase = points({0.3, 0.1, 0.05});
    const std::vector<Enclosure> x5 = monomial(5);
    const std::vector<Enclosure> x19 = monomial(19, 0.5);
    // Zeros of both signs must be recognised as zero, so the bounds are 0 and -0.0.
    const std::vector<Enclosure> zero_factor(4, Enclosure{0, -0.0});
    using Factors = std::vector<std::span<const Enclosure>>;
    // A fresh cache per call keeps one case from being answered out of plans that another left
    // behind.
    auto run = [&phase](const Factors& factors, double x, uint64_t d, double r, uint64_t n) {
        PhasePlanCache cache = PhasePlanCache::create(phase);
        return bounds(cache, factors, x, d, r, n, nullptr);
    };
    EXPECT_EQ(bits(*run({x5}, 0.0, 1, 0.5, 24)), bits(0.0));
    EXPECT_EQ(bits(*run({x5}, 1.0, 1, 0.0, 24)), bits(0.0));
    EXPECT_EQ(bits(*run({x19, zero_factor}, 1.0, 1, 0.5, 24)), bits(0.0));
    {
        PhasePlanCache cache = PhasePlanCache::create(phase);
        // With d = 0 the exponential is the constant 1, so the product is x^5 alone and has
        // nothing at degree 24 or above. The answer is exactly 0 and the cache stays unused.
        EXPECT_EQ(bits(*bounds(cache, Factors{x5}, 1.0, 0, 0.5, 24, nullptr)), bits(0.0));
        EXPECT_TRUE(untouched(cache));
        // Two factors of degree 19 reach degree 38, past the cut at 24, so the same d = 0 now
        // needs a real evaluation.
        const auto full = bounds(cache, Factors{x19, x19}, 1.0, 0, 0.5, 24, nullptr);
        ASSERT_TRUE(full);
        EXPECT_GT(*full, 0.0);
        EXPECT_GT(used_plans(cache), 0u);
    }

    const std::vector<Enclosure> long_factor(21, Enclosure{0.1, 0.1});
    std::vector<Enclosure> infinite = x5;
    infinite[2].upper = INF;
    // Input outside the limits gives no value instead of a weak bound: four factors, a factor of
    // 21 coefficients, no factor at all, an infinite coefficient, a negative x or r, or a cut at
    // degree 0 or 65.
    EXPECT_FALSE(run({x5, x5, x5, x5}, 1.0, 1, 0.5, 24));
    EXPECT_FALSE(run({long_factor}, 1.0, 1, 0.5, 24));
    EXPECT_FALSE(run({}, 1.0, 1, 0.5, 24));
    EXPECT_FALSE(run({infinite}, 1.0, 1, 0.5, 24));
    EXPECT_FALSE(run({x19}, -1.0, 1, 0.5, 24));
    EXPECT_FALSE(run({x19}, 1.0, 1, -0.5, 24));
    EXPECT_FALSE(run({x19}, 1.0, 1, 0.5, 0));
    EXPECT_FALSE(run({x19}, 1.0, 1, 0.5, 65));
    EXPECT_TRUE(run({x19}, -0.0, 1, 0.5, 24));
    // The radius must lie above r, and above 2^30 there is no power of two left to try.
    EXPECT_FALSE(run({x19}, 1.0, 1, TWO_30, 24));
    {
        const std::vector<Enclosure> long_phase(21, Enclosure{0.1, 0.1});
        PhasePlanCache cache = PhasePlanCache::create(long_phase);
        EXPECT_FALSE(bounds(cache, Factors{x19}, 1.0, 1, 0.5, 24, nullptr));
        PhasePlanCache empty = PhasePlanCache::create({});
        EXPECT_FALSE(bounds(empty, Factors{x19}, 1.0, 1, 0.5, 24, nullptr));
    }
    {
        // The largest harmonic passes validation; a constant phase keeps its exponential at 1.
        const std::vector<Enclosure> constant = points({0.3});
        PhasePlanCache cache = PhasePlanCache::create(constant);
        // 2^53 + 1 is the first whole number that a double cannot hold exactly.
        EXPECT_TRUE(bounds(cache, Factors{x19, x19}, 1.0, uint64_t{1} << 53, 0.5, 24, nullptr));
        EXPECT_FALSE(
            bounds(cache, Factors{x19, x19}, 1.0, (uint64_t{1} << 53) + 1, 0.5, 24, nullptr));
    }
    {
        // A disc radius of 2^29 starts at, and only evaluates, 2^30 (a constant phase keeps
        // the exponential finite so that the power is taken too).
        const std::vector<Enclosure> constant = points({0.3});
        PhasePlanCache cache = PhasePlanCache::create(constant);
        TailPowerCache powers;
        (void)bounds(cache, Factors{x19, x19}, 1.0, 1, TWO_30 / 2, 24, &powers);
        EXPECT_EQ(used_plans(cache), 1u);
        EXPECT_EQ(cache.plans[0].radius, TWO_30);
        EXPECT_EQ(cache.slope_mask, 0u);
        // Slot k belongs to radius 2^k, so evaluating 2^30 alone fills only the last of the 31.
        for (std::size_t k = 0; k < 31; ++k) {
            EXPECT_EQ(powers.powers[k].state, k == 30 ? 1u : 0u) << k;
        }
    }
    // The first radius is the least power of two, from 1 up, that is strictly above r: 0.75 starts
    // at 1, but 1 itself starts at 2. Slot 0 shows it as long as no more than five radii are
    // stored.
    for (const auto& [r, first] : {std::pair{0.75, 1.0}, std::pair{1.0, 2.0}}) {
        PhasePlanCache cache = PhasePlanCache::create(phase);
        (void)bounds(cache, Factors{x19}, 1.0, 1, r, 24, nullptr);
        EXPECT_EQ(cache.plans[0].radius, first) << r;
    }
}

TEST(CauchyBounds, TheResultIsTheLeastCandidateAndRepeatsExactly) {
    const std::vector<Enclosure> phase = points({0.3, 0.2, -0.1, 0.05});
    const std::vector<Enclosure> f1 = points({1, 0.5, -0.25, 0.125, 0, 0.3});
    const std::vector<Enclosure> f2 = monomial(19, 0.01);
    const std::vector<std::span<const Enclosure>> factors{f1, f2};
    PhasePlanCache cache = PhasePlanCache::create(phase);
    TailPowerCache powers;
    const auto result = bounds(cache, factors, 2.0, 3, 0.6, 24, &powers);
    ASSERT_TRUE(result);
    // The second call finds plans and powers already stored, so equal bits show that reading the
    // caches gives the same result as filling them.
    const auto again = bounds(cache, factors, 2.0, 3, 0.6, 24, &powers);
    ASSERT_TRUE(again);
    EXPECT_EQ(bits(*result), bits(*again));
    const FactorMagnitudes mu = factor_magnitudes(factors);
    const Enclosure w = Enclosure::mul(dsp_core::spectral_proof::trig::two_pi(), {3, 3});
    BoundContext context{cache, 3, 24, nullptr};
    // Looping over a copy keeps the list of radii fixed even if an evaluation changes the cache.
    // The bound must not exceed the candidate at a radius the search has left there.
    for (const PhasePlan& plan : std::array<PhasePlan, 5>(cache.plans)) {
        if (plan.state == PhasePlanState::Empty) {
            continue;
        }
        const auto at = bound_at_radius(mu, 2, 2.0, w, 0.6, plan.radius, context);
        if (at) {
            EXPECT_LE(*result, *at) << plan.radius;
        }
    }
}

// Draws random phases and factors and computes the left-out terms independently, which tests the
// bound as a whole and not just its parts.
TEST(CauchyBounds, RandomBoundsHoldTheTaylorTail) {
    RandomEnclosures random(0xca);
    int found = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<Enclosure> phase(random.integer(1, 4));
        for (Enclosure& c : phase) {
            c = Enclosure::point(random.uniform(-0.3, 0.3));
        }
        std::vector<std::vector<Enclosure>> factor_storage(random.integer(1, 3));
        for (auto& f : factor_storage) {
            f.resize(random.integer(1, 20));
            for (Enclosure& c : f) {
                c = Enclosure::point(random.chance(0.3) ? 0.0 : random.uniform(-1, 1));
            }
        }
        const std::vector<std::span<const Enclosure>> factors(factor_storage.begin(),
                                                              factor_storage.end());
        const uint64_t d = random.integer(0, 4);
        const double r = random.uniform(0.01, 1.5);
        const double x = random.uniform(0.5, 2);
        PhasePlanCache cache = PhasePlanCache::create(phase);
        const auto result = bounds(cache, factors, x, d, r, 24, nullptr);
        // A refusal is allowed here; the count at the end makes sure that enough rounds were
        // really compared.
        if (!result) {
            continue;
        }
        ++found;
        // The series of e^(i 2 pi d (phi - phi_0)), times the factors, to degree 399.
        constexpr int DEGREE = 400;
        std::vector<std::complex<long double>> psi(phase.size(), 0.0L);
        // psi_0 stays 0 because the constant of the phase only turns the series by a factor of
        // modulus 1, which leaves the magnitudes of the coefficients alone.
        for (std::size_t k = 1; k < phase.size(); ++k) {
            psi[k] = std::complex<long double>(0.0L, TAU * d * phase[k].lower);
        }
        std::vector<std::complex<long double>> series(DEGREE, 0.0L);
        series[0] = 1.0L;
        // Since s' = psi' s, comparing coefficients gives k s_k = sum of j psi_j s_(k-j). With
        // psi_1 alone, s_1 = psi_1 and s_2 = psi_1 s_1 / 2 = psi_1^2 / 2, as in the exponential
        // series.
        for (int k = 1; k < DEGREE; ++k) {
            std::complex<long double> sum = 0.0L;
            for (int j = 1; j < static_cast<int>(psi.size()) && j <= k; ++j) {
                sum += static_cast<long double>(j) * psi[j] * series[k - j];
            }
            series[k] = sum / static_cast<long double>(k);
        }
        // Multiplying by one factor at a time is exact up to degree 399 despite the cut, because
        // coefficient k needs only coefficients up to k.
        for (const auto& f : factor_storage) {
            std::vector<std::complex<long double>> product(DEGREE, 0.0L);
            for (int k = 0; k < DEGREE; ++k) {
                for (std::size_t j = 0; j < f.size() && j <= static_cast<std::size_t>(k); ++j) {
                    product[k] += static_cast<long double>(f[j].lower) * series[k - j];
                }
            }
            series = product;
        }
        long double tail = 0.0L;
        for (int k = 24; k < DEGREE; ++k) {
            tail += std::abs(series[k]) *
                    std::pow(static_cast<long double>(r), static_cast<long double>(k));
        }
        // Stopping at degree 399 can only make the tail smaller, so a failure here still means the
        // bound is too low. The factor 1 + 1e-12 leaves room for rounding in the reference sum.
        ASSERT_LE(x * tail, *result * (1 + 1e-12L)) << "round " << round;
    }
    EXPECT_GT(found, 150);
}

// The vectors are built before counting starts, while creating the cache is counted. The count is
// checked before the result, so that only the work under test comes before it.
TEST(CauchyBounds, AllocateNothing) {
    const std::vector<Enclosure> phase = points({0.3, 0.2, -0.1});
    const std::vector<Enclosure> f = monomial(19, 0.5);
    const std::vector<std::span<const Enclosure>> factors{f, f, f};
    base_core::testing::CountAllocations counter;
    PhasePlanCache cache = PhasePlanCache::create(phase);
    TailPowerCache powers;
    const auto result = bounds(cache, factors, 1.0, 2, 0.5, 24, &powers);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(result);
}

} // namespace cauchy_test
