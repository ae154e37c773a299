/*
 * Checks an upper bound on the sum of |F_k| a^k from degree 24 on, where F(x) = r(g(x)) times one
 * to three polynomials. tail_bound_at_radius gives the bound for one radius rho above a, and
 * solve_amplitude_bounds_from searches the powers of two up to 2^30 for a small one. A
 * TailPowerCache can be passed to both; it is tied to the first disc radius it sees and may also
 * be shared with the Cauchy bound. The tests cover worked numbers, refused input, the contents of
 * the cache, and random polynomials multiplied out.
 */
#include "dsp_core/proof/cauchy/bounds.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include "enclosure_support.hpp"
#include "moment_reference.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace cell_taylor_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic::cell_taylor;
using namespace enclosure_support;
namespace ref = moment_reference;

namespace {

constexpr double TWO_30 = 1073741824.0;
// Written into the bound before a solve: if it is still there afterwards, the solver refused the
// input without touching the bound.
constexpr double SENTINEL = 12345.0;

// Degrees that are not listed stay exactly zero, and if a degree is listed twice the last value
// wins.
OuterPolynomial outer_with(std::initializer_list<std::pair<int, double>> terms) {
    OuterPolynomial p{};
    for (const auto& [k, v] : terms) {
        p[k] = {v, v};
    }
    return p;
}

SeriesPolynomial series_with(std::initializer_list<std::pair<int, double>> terms) {
    SeriesPolynomial p{};
    for (const auto& [k, v] : terms) {
        p[k] = {v, v};
    }
    return p;
}

// The three parts of F(x) = r(g(x)) p_1(x)...p_n(x): outer is r, inner is g, and factors holds the
// p_i.
struct Example {
    OuterPolynomial outer;
    SeriesPolynomial inner;
    std::vector<SeriesPolynomial> factors;
};

// r(y) = y, g(x) = x^19, p(x) = x^5.
Example first_example() {
    return {outer_with({{1, 1}}), series_with({{19, 1}}), {series_with({{5, 1}})}};
}

// r(y) = y^2, g(x) = x^5, p(x) = 1 + 2^-190 x^19.
Example second_example() {
    return {outer_with({{2, 1}}),
            series_with({{5, 1}}),
            {series_with({{0, 1}, {19, std::ldexp(1.0, -190)}})}};
}

AmplitudeTailBound solve(const Example& e, double a, TailPowerCache* cache) {
    AmplitudeTailBound result;
    result.bound = SENTINEL;
    solve_amplitude_bounds_from(result, e.outer, e.inner, e.factors, a, cache);
    return result;
}

// tail_bound_at_radius takes majorants, while the solver is given the polynomials themselves; this
// converts the factors in order.
std::vector<SeriesMajorant> majorants(const std::vector<SeriesPolynomial>& factors) {
    std::vector<SeriesMajorant> m;
    for (const auto& p : factors) {
        m.push_back(majorant(p));
    }
    return m;
}

// Reads the lower bounds only, so it stands for the polynomial exactly only when the coefficients
// are points, as they are in the random test.
ref::Poly as_poly(std::span<const Enclosure> p) {
    ref::Poly out;
    for (const Enclosure& x : p) {
        out.push_back(x.lower);
    }
    return out;
}

} // namespace

TEST(TailBound, WorkedExamplesMatchBitForBit) {
    struct Case {
        Example example;
        std::vector<std::pair<double, double>> radii; // (rho, answer)
        uint32_t evaluations;
        double bound;
    };
    // The answers follow M(rho) (a/rho)^24 / (1 - a/rho), with M(rho) the size of F at rho, plus a
    // little rounding. For the first example at rho = 1 that is 2^-24 / 0.5 = 2^-23, and at 2^30
    // it is almost 2^-24. For the second at rho = 1024, M = 2^100 (1 + 1) = 2^101, which gives
    // 2^101 * 2^-264 = 2^-163, about 8.55e-50, and it is larger at both 512 and 2048.
    const Case cases[] = {
        {first_example(),
         {{1.0, 1.1920928955078331e-07},
          {TWO_30 / 2, 5.96046448309028e-08},
          {TWO_30, 5.960464480314722e-08}},
         3,
         5.960464480314722e-08},
        {second_example(),
         {{1.0, 1.19209289550783e-07},
          {512.0, 7.013354664612397e-46},
          {1024.0, 8.557025307308502e-50},
          {2048.0, 1.368792319501395e-48},
          {4096.0, 4.379592319234097e-47}},
         5,
         8.557025307308502e-50},
    };
    for (const Case& c : cases) {
        const auto factors = majorants(c.example.factors);
        for (const auto& [rho, answer] : c.radii) {
            const TailAnswer t = tail_bound_at_radius(
                majorant(c.example.outer), majorant(c.example.inner), factors, 0.5, rho, nullptr);
            EXPECT_TRUE(t.ok) << rho;
            EXPECT_EQ(bits(t.value), bits(answer)) << rho;
        }
        TailPowerCache cache;
        // Runs without a cache, with an empty one and with the one just filled; neither the result
        // nor the number of evaluations may depend on it.
        for (TailPowerCache* used : {static_cast<TailPowerCache*>(nullptr), &cache, &cache}) {
            const AmplitudeTailBound result = solve(c.example, 0.5, used);
            EXPECT_EQ(result.found, 1u);
            EXPECT_EQ(result.evaluations, c.evaluations);
            EXPECT_EQ(bits(result.bound), bits(c.bound));
        }
        EXPECT_EQ(cache.keyed, 1u);
    }
}

TEST(TailBound, RefusalsAndShortcuts) {
    const OuterPolynomial zero_outer{};
    const SeriesPolynomial x5 = series_with({{5, 1}});
    const SeriesPolynomial x19 = series_with({{19, 1}});
    SeriesPolynomial infinite = x5;
    infinite[3].upper = INF;
    // The constant of the inner polynomial must be exactly zero. These two miss that by 1e-300 and
    // by the smallest subnormal, and both are refused.
    SeriesPolynomial tiny_constant = x19;
    tiny_constant[0] = {0, 1e-300};
    SeriesPolynomial subnormal_constant = x19;
    subnormal_constant[0] = {0, TINY};
    struct Case {
        const char* name;
        Example example;
        double a;
        uint64_t found;
        uint32_t evaluations;
        double bound; // SENTINEL: untouched
    };
    // The first three rows would have a zero tail but are still refused, so the input is validated
    // before the shortcuts are taken. A shortcut reports found = 1 with bound 0 and no evaluation.
    // In "total degree 23" the degree is 2 * 10 + 1 + 2 = 23, just below the cut at 24.
    const std::vector<Case> cases{
        {"zero outer, a = -1", {zero_outer, x19, {x5}}, -1.0, 0, 0, SENTINEL},
        {"zero outer, infinite factor", {zero_outer, x19, {infinite}}, 0.5, 0, 0, SENTINEL},
        {"zero outer, inner constant", {zero_outer, tiny_constant, {x5}}, 0.5, 0, 0, SENTINEL},
        {"zero outer", {zero_outer, x19, {x5}}, 0.5, 1, 0, 0.0},
        {"zero factor", {outer_with({{1, 1}}), x19, {x5, SeriesPolynomial{}}}, 0.5, 1, 0, 0.0},
        {"total degree 23",
         {outer_with({{2, 1}}),
          series_with({{10, 1}}),
          {series_with({{1, 1}}), series_with({{2, 1}})}},
         0.5,
         1,
         0,
         0.0},
        {"inner constant 5e-324",
         {outer_with({{1, 1}}), subnormal_constant, {x5}},
         0.5,
         0,
         0,
         SENTINEL},
        {"no factor", {outer_with({{1, 1}}), x19, {}}, 0.5, 0, 0, SENTINEL},
        {"four factors", {outer_with({{1, 1}}), x19, {x5, x5, x5, x5}}, 0.5, 0, 0, SENTINEL},
        {"a = 0", first_example(), 0.0, 0, 0, SENTINEL},
        {"a = inf", first_example(), INF, 0, 0, SENTINEL},
        {"a = NaN", first_example(), NAN_VALUE, 0, 0, SENTINEL},
        {"a = 2^30", first_example(), TWO_30, 0, 0, SENTINEL},
    };
    // The bound is compared even for refused input, where it must still hold the sentinel.
    for (const Case& c : cases) {
        const AmplitudeTailBound result = solve(c.example, c.a, nullptr);
        EXPECT_EQ(result.found, c.found) << c.name;
        EXPECT_EQ(result.evaluations, c.evaluations) << c.name;
        EXPECT_EQ(result.bound, c.bound) << c.name;
    }

    Example signed_zero = first_example();
    // An inner constant of [-0, +0] is still exactly zero and is accepted.
    signed_zero.inner[0] = {-0.0, 0.0};
    EXPECT_EQ(solve(signed_zero, 0.5, nullptr).found, 1u);
    // One degree more than the row above, 2 * 10 + 1 + 3 = 24, puts a term in the tail, so at
    // least one radius has to be evaluated.
    Example degree24{outer_with({{2, 1}}),
                     series_with({{10, 1}}),
                     {series_with({{1, 1}}), series_with({{3, 1}})}};
    EXPECT_GE(solve(degree24, 0.5, nullptr).evaluations, 1u);
    // a = 2^30 - 1 leaves 2^30 as the only radius above it, hence a single evaluation.
    EXPECT_EQ(solve(first_example(), 1073741823.0, nullptr).evaluations, 1u);
    // With the smallest subnormal as a, (a / rho)^24 is far below the range of double, and a bound
    // must still be found.
    EXPECT_EQ(solve(first_example(), TINY, nullptr).found, 1u);
    // a < 1 starts at radius 1: slot 0 is the first filled.
    TailPowerCache cache;
    (void)solve(first_example(), 0.75, &cache);
    EXPECT_EQ(cache.powers[0].state, 1u);
}

TEST(TailBound, PowerCacheFillsOneSlotPerRadiusForOneDiscRadius) {
    const Example e = first_example();
    const auto factors = majorants(e.factors);
    // Holds the polynomials fixed, so that only the disc radius, the evaluation radius and the
    // cache differ between calls.
    auto at = [&](double a, double rho, TailPowerCache* cache) {
        return tail_bound_at_radius(majorant(e.outer), majorant(e.inner), factors, a, rho, cache);
    };
    TailPowerCache cache;
    const TailAnswer first = at(3, 8, &cache);
    EXPECT_EQ(cache.keyed, 1u);
    EXPECT_EQ(cache.disc_radius, 3.0);
    // Radius 8 = 2^3 belongs to slot 3; the other slots must stay empty.
    for (std::size_t k = 0; k < 31; ++k) {
        EXPECT_EQ(cache.powers[k].state, k == 3 ? 1u : 0u) << k;
    }
    const TailAnswer again = at(3, 8, &cache);
    EXPECT_EQ(bits(first.value), bits(again.value));
    // The filling call, the reading call and a call without a cache must agree to the last bit.
    EXPECT_EQ(bits(first.value), bits(at(3, 8, nullptr).value));

    const TailPowerCache before = cache;
    // Compares the key and the 31 slots by bit pattern, so that even a change in the sign of a
    // zero would show.
    auto unchanged = [&before](const TailPowerCache& now) {
        bool same = now.keyed == before.keyed && bits(now.disc_radius) == bits(before.disc_radius);
        for (std::size_t k = 0; k < 31; ++k) {
            same = same && now.powers[k].state == before.powers[k].state &&
                   same_bits(now.powers[k].power, before.powers[k].power);
        }
        return same;
    };
    // The cache is already tied to disc radius 3. A call with 5 must neither use its powers nor
    // replace them, so it has to give the uncached answer and leave the cache as it was.
    EXPECT_EQ(bits(at(5, 8, &cache).value), bits(at(5, 8, nullptr).value));
    EXPECT_TRUE(unchanged(cache));
    (void)at(3, 3.5, &cache);
    (void)at(3, 2.0 * TWO_30, &cache);
    // The two calls above use a radius that is no power of two and one past 2^30, neither of which
    // has a slot.
    EXPECT_TRUE(unchanged(cache));

    // A slot is filled even when the evaluation at its radius fails.
    const SeriesMajorant huge = majorant(series_with({{19, 1e300}}));
    // 1e300 * 1024^19 is about 1.6e357, which overflows, while the power of 3 / 1024 does not
    // depend on the coefficients and is still stored in slot 10.
    const TailAnswer failed =
        tail_bound_at_radius(majorant(e.outer), huge, factors, 3, 1024, &cache);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(cache.powers[10].state, 1u);
    // Refused radii: at a, and just above it where a / rho rounds up to 1.
    EXPECT_FALSE(at(3, 3, nullptr).ok);
    EXPECT_FALSE(at(next_down(1.0), 1.0, nullptr).ok);
}

// Sharing works because a stored power depends on the disc radius, the evaluation radius and the
// degree of the cut, not on the polynomials or the phase. Both sides use disc radius 0.5 and
// degree 24 here.
TEST(TailBound, APowerCacheServesTheCauchyBoundAndTheTailKernelAlike) {
    const Example e = first_example();
    const std::vector<Enclosure> phase{{0, 0}, {0.1, 0.1}, {0.05, 0.05}};
    const std::vector<Enclosure> f1(e.factors[0].begin(), e.factors[0].end());
    const std::vector<Enclosure> f2(e.inner.begin(), e.inner.end());
    const std::vector<std::span<const Enclosure>> factors{f1, f2};

    // Filled by the Cauchy bound, read by the tail kernel.
    TailPowerCache cache;
    auto plans = dsp_core::cauchy::PhasePlanCache::create(phase);
    ASSERT_TRUE(dsp_core::cauchy::bounds(plans, factors, 1.0, 1, 0.5, 24, &cache));
    int filled = 0;
    // Only filled slots are compared, since an empty one would just be computed anew; the count
    // afterwards shows that there was at least one.
    for (std::size_t k = 0; k < 31; ++k) {
        if (cache.powers[k].state == 1) {
            ++filled;
            const double rho = std::ldexp(1.0, static_cast<int>(k));
            const auto with = tail_bound_at_radius(majorant(e.outer), majorant(e.inner),
                                                   majorants(e.factors), 0.5, rho, &cache);
            const auto without = tail_bound_at_radius(majorant(e.outer), majorant(e.inner),
                                                      majorants(e.factors), 0.5, rho, nullptr);
            EXPECT_EQ(bits(with.value), bits(without.value)) << k;
        }
    }
    EXPECT_GT(filled, 0);

    // Filled by the tail kernel, read by the Cauchy bound.
    TailPowerCache tail_cache;
    (void)solve(e, 0.5, &tail_cache);
    // Each call gets its own phase cache, so the power cache is the only thing that differs
    // between them.
    auto plans_a = dsp_core::cauchy::PhasePlanCache::create(phase);
    auto plans_b = dsp_core::cauchy::PhasePlanCache::create(phase);
    const auto cached = dsp_core::cauchy::bounds(plans_a, factors, 1.0, 1, 0.5, 24, &tail_cache);
    const auto fresh = dsp_core::cauchy::bounds(plans_b, factors, 1.0, 1, 0.5, 24, nullptr);
    ASSERT_TRUE(cached && fresh);
    EXPECT_EQ(bits(*cached), bits(*fresh));
}

// Multiplies F out for random polynomials and checks that its true tail never exceeds the bound.
TEST(TailBound, RandomBoundsHoldTheTail) {
    RandomEnclosures random(0x7a11);
    int found = 0;
    for (int round = 0; round < 400; ++round) {
        Example e{};
        const int outer_degree = random.integer(1, 7);
        for (int k = 0; k <= outer_degree; ++k) {
            e.outer[k] = Enclosure::point(random.uniform(-1, 1));
        }
        const int inner_degree = random.integer(1, 19);
        // Starts at degree 1 because an inner polynomial with a nonzero constant would be refused.
        for (int k = 1; k <= inner_degree; ++k) {
            e.inner[k] = Enclosure::point(random.chance(0.3) ? 0.0 : random.uniform(-1, 1));
        }
        // The leading coefficient is drawn again, away from zero, so that g cannot vanish and
        // really has the chosen degree.
        e.inner[inner_degree] = Enclosure::point(random.uniform(0.1, 1));
        const int count = random.integer(1, 3);
        for (int i = 0; i < count; ++i) {
            SeriesPolynomial p{};
            const int degree = random.integer(0, 19);
            for (int k = 0; k <= degree; ++k) {
                p[k] = Enclosure::point(random.uniform(-1, 1));
            }
            e.factors.push_back(p);
        }
        const double a = random.uniform(0.01, 2.0);
        const AmplitudeTailBound result = solve(e, a, nullptr);
        // Refused rounds are skipped; the count after the loop keeps the test from passing on
        // refusals alone.
        if (result.found == 0) {
            continue;
        }
        ++found;
        // F = r(g(x)) p_1(x)...p_n(x) multiplied out.
        const ref::Poly g = as_poly(e.inner);
        ref::Poly composite{0.0L};
        // Horner's scheme: multiply by g, then add the next lower coefficient of r. For r(y) = r_0
        // + r_1 y the last two steps give r_1 and then r_1 g + r_0.
        for (int k = 7; k >= 0; --k) {
            composite = ref::multiply(composite, g);
            composite[0] += e.outer[k].lower;
        }
        for (const auto& p : e.factors) {
            composite = ref::multiply(composite, as_poly(p));
        }
        long double tail = 0.0L;
        // F is a polynomial of degree at most 7 * 19 + 3 * 19 = 190, so this sum is its whole tail
        // and nothing is cut off.
        for (std::size_t k = 24; k < composite.size(); ++k) {
            tail += std::fabs(composite[k]) *
                    std::pow(static_cast<long double>(a), static_cast<long double>(k));
        }
        // The small allowance is for rounding in the long double reference, not for the bound.
        ASSERT_LE(tail, result.bound * (1 + 1e-12L)) << "round " << round;
    }
    EXPECT_GT(found, 300);
}

// Covers bound_polynomial with its eight coefficients as well as the solver. The example, which
// owns a vector, is built before counting starts.
TEST(TailBound, AllocatesNothing) {
    const Example e = second_example();
    TailPowerCache cache;
    base_core::testing::CountAllocations counter;
    AmplitudeTailBound result;
    solve_amplitude_bounds_from(result, e.outer, e.inner, e.factors, 0.5, &cache);
    const auto cell = bound_polynomial({1, 2, 3, 4, 5, 6, 7, 8}, 0.25, 0.5);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(result.found == 1 && cell);
}

} // namespace cell_taylor_test
