/*
 * Compares the packed enclosure kernels, scalar and AVX2, with formulas applied element by
 * element. Random cases carry ordinary, special and tiny values through both paths, and the
 * results must agree bit for bit. A second group checks containment of exact results computed in
 * Quad, and others cover early exits, length checks, lists of terms and allocation. AVX2 kernels
 * do their arithmetic only where the processor has AVX2; elsewhere those comparisons are left out.
 */
#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/enclosure/packed.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "dsp_core/testing/cpu_tier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace packed_test {

using dsp_core::enclosure::Enclosure;
namespace packed = dsp_core::enclosure::packed;
using namespace enclosure_support;

namespace {

constexpr double MAX = std::numeric_limits<double>::max();
// The answer wherever a bound cannot be known, for example after a NaN product.
const Enclosure WHOLE{-INF, INF};

Enclosure A(Enclosure x, Enclosure y) {
    return Enclosure::add_zero_exact(x, y);
}
Enclosure M(Enclosure x, Enclosure y) {
    return Enclosure::mul_zero_exact(x, y);
}

// w (x) S as the kernels define it, written out independently.
Enclosure weighted(double w, Enclosure s) {
    // The comparison also accepts -0.0, so a zero sum of either sign gives positive zeros without
    // rounding. An infinite or NaN weight does not qualify: 0 * INF is NaN and falls through to
    // the whole line.
    if (std::isfinite(w) && s.lower == 0.0 && s.upper == 0.0) {
        return {0.0, 0.0};
    }
    const double p = s.lower * w;
    const double q = s.upper * w;
    if (std::isnan(p) || std::isnan(q)) {
        return WHOLE;
    }
    // A negative weight swaps the bounds: {1, 2} times -3 gives p = -3 and q = -6, so the minimum
    // becomes the lower bound. Rounding then moves both bounds outward.
    return {dsp_core::enclosure::round_down(std::min(p, q)),
            dsp_core::enclosure::round_up(std::max(p, q))};
}

Enclosure special(RandomEnclosures& random) {
    // Covers infinite and half-infinite ranges, NaN in either bound, bounds in the wrong order (by
    // a lot and by one step), zeros of mixed sign, tiny values, and values so large that sums and
    // products overflow.
    const std::array<Enclosure, 14> values{{
        {INF, INF},
        {-INF, 1},
        {-2, INF},
        WHOLE,
        {NAN_VALUE, 1},
        {1, NAN_VALUE},
        {2, 1},
        {1, next_down(1.0)},
        {-0.0, 0.0},
        {0.0, -0.0},
        {TINY, 4 * TINY},
        {-3 * TINY, -TINY},
        {MAX / 2, MAX},
        {-MAX, -MAX / 4},
    }};
    return values[random.integer(0, values.size() - 1)];
}

double special_weight(RandomEnclosures& random) {
    const std::array<double, 6> values{INF, -INF, NAN_VALUE, 0.0, -0.0, TINY};
    return values[random.integer(0, values.size() - 1)];
}

Enclosure plain(RandomEnclosures& random) {
    const double a = random.signed_value();
    // About a third of the elements are points, with equal bounds; the others are sorted so that
    // lower <= upper.
    const double b = random.chance(0.3) ? a : random.signed_value();
    return {std::min(a, b), std::max(a, b)};
}

// An array of ordinary elements (with exact zeros and subnormals spread through it when
// `spread` is set) and special values in one block of four only.
std::vector<Enclosure> make_array(RandomEnclosures& random, std::size_t length, bool spread,
                                  std::size_t special_block) {
    std::vector<Enclosure> values(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Elements 4b to 4b + 3 form block b. As every element is compared later, a special value
        // that disturbs a neighbouring block would show.
        const bool in_block = i / 4 == special_block;
        if (in_block && random.chance(0.5)) {
            values[i] = special(random);
        } else {
            values[i] = spread ? random.any() : plain(random);
        }
    }
    return values;
}

// Inputs for one run of the three kernels: x multiplies in the multiply-accumulate and Horner
// steps, w weights the symmetric sum, and acc is the accumulator before the step. Tests copy acc
// because the kernels overwrite it.
struct Case {
    Enclosure x;
    double w = 0.0;
    std::vector<Enclosure> first;
    std::vector<Enclosure> second;
    std::vector<Enclosure> acc;
};

Case make_case(RandomEnclosures& random, std::size_t length) {
    const bool spread = random.chance(0.5);
    // Length 0 is handled apart because length - 1 would wrap around. For length 33 the block is 0
    // to 8, and block 8 holds only element 32. The three arrays share the block, so special values
    // can meet in one element.
    const std::size_t block =
        length == 0 ? 0 : random.integer(0, static_cast<int>((length - 1) / 4));
    Case c;
    const int operand = random.integer(0, 9);
    // Draws 0 to 6 give an ordinary multiplier, 7 and 8 a special one and 9 an exact zero, that is
    // 70, 20 and 10 percent.
    c.x = operand < 7 ? random.any() : operand < 9 ? special(random) : random.exact_zero();
    c.w = random.chance(0.8) ? random.signed_value() : special_weight(random);
    c.first = make_array(random, length, spread, block);
    c.second = make_array(random, length, spread, block);
    c.acc = make_array(random, length, spread, block);
    return c;
}

bool have_avx2() {
    return dsp_core::avx2_available();
}

// Empty, shorter than one block of four, exactly one block, and one or more blocks with a single
// element left over.
const std::array<std::size_t, 7> LENGTHS{0, 1, 3, 4, 5, 9, 33};

} // namespace

TEST(PackedKernels, MembersMatchTheElementFormulaBitForBit) {
    RandomEnclosures random(0x9ac4ed);
    for (std::size_t length : LENGTHS) {
        for (int round = 0; round < 400; ++round) {
            const Case c = make_case(random, length);
            // The copies only give the vectors their size; the loop overwrites every element.
            std::vector<Enclosure> mac(c.acc), horner(c.acc), symmetric(c.acc);
            for (std::size_t i = 0; i < length; ++i) {
                // The roles differ: multiply-accumulate adds x * first to the accumulator, while
                // the Horner step multiplies the accumulator by x and adds first. The symmetric
                // step adds first and second before it applies the weight, so there is a rounding
                // at that sum too.
                mac[i] = A(c.acc[i], M(c.x, c.first[i]));
                horner[i] = A(c.first[i], M(c.x, c.acc[i]));
                symmetric[i] = A(c.acc[i], weighted(c.w, A(c.first[i], c.second[i])));
            }
            struct Run {
                const char* name;
                const std::vector<Enclosure>& expected;
                // Plain function pointers, so the lambdas can capture nothing and receive the case
                // as an argument.
                void (*scalar)(const Case&, std::vector<Enclosure>&);
                void (*vector)(const Case&, std::vector<Enclosure>&);
            };
            const std::array<Run, 3> runs{{
                {"multiply_accumulate", mac,
                 [](const Case& k, std::vector<Enclosure>& acc) {
                     packed::scalar::multiply_accumulate(k.x, k.first, acc);
                 },
                 [](const Case& k, std::vector<Enclosure>& acc) {
                     packed::avx2::multiply_accumulate(k.x, k.first, acc);
                 }},
                {"horner_step", horner,
                 [](const Case& k, std::vector<Enclosure>& acc) {
                     packed::scalar::horner_step(k.x, k.first, acc);
                 },
                 [](const Case& k, std::vector<Enclosure>& acc) {
                     packed::avx2::horner_step(k.x, k.first, acc);
                 }},
                {"symmetric_accumulate", symmetric,
                 [](const Case& k, std::vector<Enclosure>& acc) {
                     packed::scalar::symmetric_accumulate(k.w, k.first, k.second, acc);
                 },
                 [](const Case& k, std::vector<Enclosure>& acc) {
                     packed::avx2::symmetric_accumulate(k.w, k.first, k.second, acc);
                 }},
            }};
            for (const Run& run : runs) {
                // Each path starts from its own copy of the accumulator, since a kernel writes its
                // result there.
                std::vector<Enclosure> scalar(c.acc);
                run.scalar(c, scalar);
                ASSERT_TRUE(same_bits(scalar, run.expected))
                    << run.name << " scalar, length " << length << ", round " << round;
                if (have_avx2()) {
                    std::vector<Enclosure> vector(c.acc);
                    run.vector(c, vector);
                    ASSERT_TRUE(same_bits(vector, run.expected))
                        << run.name << " AVX2, length " << length << ", round " << round;
                }
            }
        }
    }
}

TEST(PackedKernels, PerElementHornerStepEqualsOneElementHornerSteps) {
    if (!have_avx2()) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2);
    }
    RandomEnclosures random(0x4e1e);
    for (std::size_t length : LENGTHS) {
        for (int round = 0; round < 400; ++round) {
            const Case c = make_case(random, length);
            // The block for xs is drawn apart from the one in the case, so a special multiplier
            // can meet ordinary elements. When the length is a multiple of four the block may lie
            // past the end, and xs then holds no special block.
            std::vector<Enclosure> xs = make_array(random, length, random.chance(0.5),
                                                   random.integer(0, static_cast<int>(length / 4)));
            std::vector<Enclosure> expected(c.acc);
            for (std::size_t i = 0; i < length; ++i) {
                // The reference takes one element at a time on the scalar path, each with its own
                // multiplier.
                packed::horner_step(false, xs[i], std::span(c.first).subspan(i, 1),
                                    std::span(expected).subspan(i, 1));
            }
            std::vector<Enclosure> actual(c.acc);
            packed::avx2::horner_step_per_element(xs, c.first, actual);
            ASSERT_TRUE(same_bits(actual, expected)) << "length " << length << ", round " << round;
        }
    }
}

TEST(PackedKernels, EarlyExitsAndTheWorkedValueOnBothPaths) {
    for (bool avx2 : {false, true}) {
        if (avx2 && !have_avx2()) {
            continue;
        }
        SCOPED_TRACE(avx2 ? "AVX2" : "scalar");
        const std::vector<Enclosure> source(5, {3, 4});
        const std::vector<Enclosure> nan_acc(5, {NAN_VALUE, NAN_VALUE});
        for (Enclosure zero : {Enclosure{0.0, 0.0}, Enclosure{-0.0, 0.0}}) {
            std::vector<Enclosure> acc(nan_acc);
            // A zero multiplier of either sign must leave the accumulator as it was, NaN bits
            // included.
            packed::multiply_accumulate(avx2, zero, source, acc);
            EXPECT_TRUE(same_bits(acc, nan_acc));
        }

        const std::vector<Enclosure> coefficients{{1, 2}, {-3, -2}, {0, 0}, {-0.0, 5}, {7, 7}};
        for (Enclosure zero : {Enclosure{0.0, 0.0}, Enclosure{-0.0, -0.0}}) {
            std::vector<Enclosure> acc(nan_acc);
            // With x zero the result is the coefficients alone. The NaN accumulator must not leak
            // in, and the -0.0 in the fourth coefficient must survive.
            packed::horner_step(avx2, zero, coefficients, acc);
            EXPECT_TRUE(same_bits(acc, coefficients));
        }

        const std::vector<Enclosure> start(5, {1, 2});
        std::vector<Enclosure> acc(start);
        // A zero weight adds nothing and must not widen the accumulator by a rounding step.
        packed::symmetric_accumulate(avx2, -0.0, coefficients, coefficients, acc);
        EXPECT_TRUE(same_bits(acc, start));

        const std::vector<Enclosure> zeros(5, {0.0, -0.0});
        // The infinite weight turns the zero sums into NaN products, so the zero shortcut must not
        // apply here.
        packed::symmetric_accumulate(avx2, INF, zeros, zeros, acc);
        EXPECT_TRUE(same_bits(acc, std::vector<Enclosure>(5, WHOLE)));

        std::vector<Enclosure> ones(5, {1, 1});
        // 2 * 3 + 1 is 7, but each operation rounds outward by one step. Doubles near 7 are about
        // 8.9e-16 apart, so the product and the sum together move each bound by about 1.8e-15.
        packed::multiply_accumulate(avx2, {2, 2}, std::vector<Enclosure>(5, {3, 3}), ones);
        EXPECT_TRUE(
            same_bits(ones, std::vector<Enclosure>(5, {6.999999999999998, 7.000000000000002})));
    }
}

TEST(PackedKernels, AnAccumulatorInvertedByOneStepGivesTheWholeLineOnBothPaths) {
    // The rounded sum would look ordered again; the scalar rule sees the unordered sum.
    for (bool avx2 : {false, true}) {
        if (avx2 && !have_avx2()) {
            continue;
        }
        // Adding about 2^-60 changes neither bound, so the sum is still 1 over next_down(1).
        // Rounding outward would turn this into next_down(1) and 1, which looks like a valid
        // range; the order must therefore be tested before rounding.
        std::vector<Enclosure> acc(4, {1, next_down(1.0)});
        packed::multiply_accumulate(avx2, {1, 1}, std::vector<Enclosure>(4, {0x1p-60, 0x1p-60}),
                                    acc);
        EXPECT_TRUE(same_bits(acc, std::vector<Enclosure>(4, WHOLE))) << avx2;
    }
}

TEST(PackedKernels, RandomAccumulatorsHoldTheExactCorners) {
    RandomEnclosures random(0xc0de);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = random.integer(0, 12);
        std::vector<Enclosure> first(length), second(length), start(length);
        for (std::size_t i = 0; i < length; ++i) {
            first[i] = random.any();
            second[i] = random.any();
            start[i] = random.any();
        }
        const Enclosure x = random.any();
        // One weight in ten is a zero, so the early exit is held to the same containment check.
        const double w = random.chance(0.1) ? random.zero() : random.signed_value();
        for (bool avx2 : {false, true}) {
            if (avx2 && !have_avx2()) {
                continue;
            }
            std::vector<Enclosure> mac(start), horner(start), symmetric(start);
            packed::multiply_accumulate(avx2, x, first, mac);
            packed::horner_step(avx2, x, first, horner);
            packed::symmetric_accumulate(avx2, w, first, second, symmetric);
            for (std::size_t i = 0; i < length; ++i) {
                auto corners = [](Enclosure p, Enclosure q) {
                    // Each factor is widened to Quad before multiplying, so the product is not
                    // first rounded to double. For {-1, 2} and {3, 4} the corners are -3, -4, 6
                    // and 8, giving the range -4 to 8.
                    const Quad v[] = {Quad(p.lower) * q.lower, Quad(p.lower) * q.upper,
                                      Quad(p.upper) * q.lower, Quad(p.upper) * q.upper};
                    return std::pair{*std::min_element(std::begin(v), std::end(v)),
                                     *std::max_element(std::begin(v), std::end(v))};
                };
                const auto [m_lo, m_hi] = corners(x, first[i]);
                ASSERT_TRUE(holds(mac[i], start[i].lower + m_lo, start[i].upper + m_hi))
                    << "multiply_accumulate, round " << round;
                // The Horner step multiplies the old accumulator, so its corners come from start
                // and first is what gets added.
                const auto [h_lo, h_hi] = corners(x, start[i]);
                ASSERT_TRUE(holds(horner[i], first[i].lower + h_lo, first[i].upper + h_hi))
                    << "horner_step, round " << round;
                const Quad s_lo = Quad(first[i].lower) + second[i].lower;
                const Quad s_hi = Quad(first[i].upper) + second[i].upper;
                // The sign of w decides which product is smaller, hence the min and max below.
                const Quad p = s_lo * w, q = s_hi * w;
                ASSERT_TRUE(holds(symmetric[i], start[i].lower + std::min(p, q),
                                  start[i].upper + std::max(p, q)))
                    << "symmetric_accumulate, round " << round;
            }
        }
    }
}

TEST(PackedKernels, AllocateNothing) {
    std::vector<Enclosure> a(33, {0.5, 0.75}), b(33, {-0.25, 0.5}), acc(33, {1, 2});
    base_core::testing::CountAllocations counter;
    // Without AVX2 the list is {false, false}, so the scalar path simply runs twice.
    for (bool avx2 : {false, have_avx2()}) {
        packed::multiply_accumulate(avx2, {0.5, 1}, a, acc);
        packed::horner_step(avx2, {0.5, 1}, a, acc);
        packed::symmetric_accumulate(avx2, 0.5, a, b, acc);
        if (avx2) {
            packed::avx2::horner_step_per_element(a, b, acc);
        }
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

TEST(PackedKernelsDeathTest, UnequalLengthsStopTheProgram) {
    std::vector<Enclosure> three(3), four(4), five(5);
    EXPECT_DEATH(packed::multiply_accumulate(false, {1, 1}, three, four),
                 "packed enclosure arrays differ in length: 3 != 4");
    // Passing true is allowed on any processor here, because the length check has to stop the
    // program before a kernel runs.
    EXPECT_DEATH(packed::horner_step(true, {1, 1}, five, four),
                 "packed enclosure arrays differ in length: 5 != 4");
    EXPECT_DEATH(packed::symmetric_accumulate(false, 1.0, three, four, four),
                 "packed enclosure arrays differ in length: 3 != 4");
    // Each source is measured against the accumulator: first matches with 4, and second is
    // reported as 5 against 4.
    EXPECT_DEATH(packed::symmetric_accumulate(true, 1.0, four, five, four),
                 "packed enclosure arrays differ in length: 5 != 4");
    // The length test comes before the early exit.
    EXPECT_DEATH(packed::multiply_accumulate(false, {0, 0}, three, four),
                 "packed enclosure arrays differ in length: 3 != 4");
}

TEST(PackedKernels, TermKernelsGiveTheOneTermStepsInOrderOnBothPaths) {
    RandomEnclosures random(0x7e57);
    for (std::size_t length : LENGTHS) {
        for (int round = 0; round < 200; ++round) {
            const std::vector<Enclosure> start = make_case(random, length).acc;
            // May be zero terms, in which case the accumulator has to come back unchanged.
            std::vector<Case> terms(static_cast<std::size_t>(random.integer(0, 9)));
            std::vector<Enclosure> scales;
            std::vector<double> weights;
            std::vector<const Enclosure*> firsts, seconds;
            std::vector<Enclosure> mac(start), symmetric(start);
            for (Case& term : terms) {
                term = make_case(random, length);
                scales.push_back(term.x);
                weights.push_back(term.w);
                // The pointers are taken after the assignment and stay valid because terms is
                // never resized or changed afterwards.
                firsts.push_back(term.first.data());
                seconds.push_back(term.second.data());
                // The reference applies the terms one by one in list order. Each step rounds, so a
                // term kernel that summed in another order would give different bits.
                packed::multiply_accumulate(false, term.x, term.first, mac);
                packed::symmetric_accumulate(false, term.w, term.first, term.second, symmetric);
            }
            for (bool avx2 : {false, true}) {
                if (avx2 && !have_avx2()) {
                    continue;
                }
                std::vector<Enclosure> mac_terms(start), symmetric_terms(start);
                packed::multiply_accumulate_terms(avx2, scales, firsts, mac_terms);
                packed::symmetric_accumulate_terms(avx2, weights, firsts, seconds, symmetric_terms);
                ASSERT_TRUE(same_bits(mac_terms, mac))
                    << "multiply_accumulate_terms " << avx2 << ", length " << length << ", round "
                    << round;
                ASSERT_TRUE(same_bits(symmetric_terms, symmetric))
                    << "symmetric_accumulate_terms " << avx2 << ", length " << length << ", round "
                    << round;
            }
        }
    }
}

TEST(PackedKernelsDeathTest, UnequalTermListsStopTheProgram) {
    std::vector<Enclosure> four(4);
    const std::array<Enclosure, 2> scales{};
    const std::array<double, 2> weights{};
    const std::array<const Enclosure*, 3> sources{four.data(), four.data(), four.data()};
    // The lists of terms are compared before any array is read: two scales against three sources.
    EXPECT_DEATH(packed::multiply_accumulate_terms(false, scales, sources, four),
                 "packed enclosure arrays differ in length: 2 != 3");
    EXPECT_DEATH(packed::symmetric_accumulate_terms(true, weights, sources, sources, four),
                 "packed enclosure arrays differ in length: 2 != 3");
}

} // namespace packed_test
