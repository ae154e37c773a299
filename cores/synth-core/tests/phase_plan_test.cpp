/*
 * Checks a precomputed plan for phase reconstruction, the sine kernel that reads the plan's table,
 * and the handle that shares a plan between owners. One plan, built on first use, is the
 * reference: its matrix is compared with values worked out separately, and rebuilt plans must
 * equal it once the tier bytes are levelled. The kernel tests feed blocks of SUB_STEPS phases to
 * each tier the processor supports and compare the results with the table or the portable tier.
 * The handle test follows reference counts and pool usage from creation to the last drop, so its
 * steps depend on their order.
 */
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/sine/kernel/packed.hpp"
#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"

#include "signal_test_support.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace phase_plan_test {

using namespace synth_core::phase_reconstruction;
using dsp_core::CpuFeatures;
using dsp_core::memory::ResourceLimits;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageSize;
using signal_test_support::supported_tiers;
using signal_test_support::tier_name;
using signal_test_support::tier_supported;

namespace {

// Kept on the heap because a plan takes tens of kilobytes; its shared block in the handle test is
// 38592 bytes.
const PhaseSourcePlan& plan() {
    static const auto built = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    return *built;
}

// The step from |x| to the next larger double: 2^-52 for 1.0 and 2^-54 for 0.25.
double ulp(double x) {
    return std::nextafter(std::abs(x), INFINITY) - std::abs(x);
}

std::array<double, SUB_STEPS> sine_block(KernelTier tier, const std::array<double, SUB_STEPS>& x) {
    std::array<double, SUB_STEPS> out{};
    SineKernel::evaluate(tier, out, x, plan().sine_table);
    return out;
}

TEST(PhaseSourcePlan, MatrixReproducesKnotsAndConstants) {
    // Row k belongs to the knot at k - 9 and column j to the time (j + 1) / 32, so the columns run
    // from 1/32 to 1 and leave out 0.
    const InterpolationMatrix& m = plan().interpolation_matrix;
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        // t = 1 is node 1: row 10 is exactly 1 there and every other row exactly zero.
        EXPECT_EQ(m[k][31], k == 10 ? 1.0 : 0.0) << k;
    }
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        // The basis polynomials sum to 1 at each time, so a constant signal comes through the
        // interpolation unchanged.
        double sum = 0.0;
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            sum += m[k][j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14) << j;
    }
    // Each row against the basis polynomial evaluated independently in long double.
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            long double t = (j + 1) / 32.0L;
            long double numerator = 1.0L;
            long double denominator = 1.0L;
            for (std::size_t n = 0; n < INTERPOLATION_KNOTS; ++n) {
                // Skipping n == k keeps a zero factor out of the denominator. The knot offset of 9
                // cancels there, and the casts come before the subtraction because k - n on
                // std::size_t would wrap for n > k.
                if (n != k) {
                    numerator *= t - (static_cast<long double>(n) - 9);
                    denominator *= static_cast<long double>(k) - static_cast<long double>(n);
                }
            }
            const long double expected = numerator / denominator;
            // The tolerance is absolute for values up to 1 in size and relative for larger ones.
            EXPECT_LE(std::abs(static_cast<long double>(m[k][j]) - expected),
                      1e-14L * std::max(1.0L, std::abs(expected)))
                << k << ", " << j;
        }
    }
}

TEST(PhaseSourcePlan, TapsHaveUnitGainAndBuildsRepeat) {
    const PhaseSourcePlan& p = plan();
    double halfband = 0.0;
    for (const double tap : p.halfband_taps) {
        halfband += tap;
    }
    EXPECT_LE(std::abs(halfband - 0.25), ulp(0.25));
    double off_centre = 0.0;
    // final_taps holds one side of the filter and its centre at index 64, so the first 64 count
    // twice: 129 taps in full, with a total gain of 1.
    for (std::size_t k = 0; k < 64; ++k) {
        off_centre += p.final_taps[k];
    }
    EXPECT_LE(std::abs(2.0 * off_centre + p.final_taps[64] - 1.0), ulp(1.0));
    // Symmetric designs: the largest taps sit next to the centre.
    EXPECT_GT(p.halfband_taps[15], 0.3);
    EXPECT_NEAR(p.final_taps[64], 0.435, 1e-3);

    const auto again = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    EXPECT_TRUE(*again == p);
    EXPECT_EQ(p.avx2_flag, dsp_core::cpu_features().avx2 ? 1 : 0);
}

TEST(PhaseSourcePlan, BesselSeriesMatchesLibrary) {
    for (const double x : {0.0, 0.5, 1.0, 3.7, 7.0, 10.0}) {
        // The function takes x squared over 4 and not x, so x = 10 goes in as 25.
        const double series = detail::bessel_i0_quarter_square(x * x / 4.0);
        // The library's own value is good to a few units in the last place.
        EXPECT_NEAR(series, std::cyl_bessel_i(0.0, x), 4e-15 * std::cyl_bessel_i(0.0, x)) << x;
    }
    EXPECT_EQ(detail::kaiser10(0.0), 1.0);
    EXPECT_NEAR(detail::kaiser10(1.0), 1.0 / std::cyl_bessel_i(0.0, 10.0), 1e-18);
}

TEST(PhaseSourcePlan, TiersFollowFeatures) {
    using K = KernelTier;
    struct Case {
        CpuFeatures features;
        PlanTiers tiers;
    };
    // avx2 without avx512f changes just the flag. avx512f without avx2 lifts two of the three
    // tiers and leaves the middle one at Avx; that one needs both features.
    const Case cases[] = {
        {{false, false, false}, {K::Portable, K::Portable, K::Portable, 0}},
        {{true, false, false}, {K::Avx, K::Avx, K::Avx, 0}},
        {{true, true, false}, {K::Avx, K::Avx, K::Avx, 1}},
        {{true, false, true}, {K::Avx512, K::Avx, K::Avx512, 0}},
        {{true, true, true}, {K::Avx512, K::Avx512, K::Avx512, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.features.avx << c.features.avx2 << c.features.avx512f);
        EXPECT_EQ(choose_tiers(c.features), c.tiers);
        const auto built =
            std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build_for(c.features));
        EXPECT_EQ(built->interpolation_tier, c.tiers.interpolation);
        EXPECT_EQ(built->sine_tier, c.tiers.sine);
        EXPECT_EQ(built->decimator_tier, c.tiers.decimator);
        EXPECT_EQ(built->avx2_flag, c.tiers.avx2_flag);
        EXPECT_EQ(PhaseInterpolationMatrix::build_for(c.features).tier, c.tiers.interpolation);
        // Only the tier bytes depend on the processor.
        built->interpolation_tier = plan().interpolation_tier;
        built->sine_tier = plan().sine_tier;
        built->decimator_tier = plan().decimator_tier;
        built->avx2_flag = plan().avx2_flag;
        EXPECT_TRUE(*built == plan());
    }
}

class SineKernelTier : public testing::TestWithParam<KernelTier> {
protected:
    // Skipping in SetUp keeps the test body from running, so a kernel with instructions this
    // processor lacks is never called.
    void SetUp() override {
        if (!tier_supported(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << tier_name(GetParam())
                         << " sine kernel";
        }
    }
};

TEST_P(SineKernelTier, EdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::array<double, SUB_STEPS> x{};
    // Phases count turns: 0.25 gives 1, and 3.25 must give the same bits. 1e300 has no fraction,
    // and -1e-20 wraps to 1 - 1e-20, which rounds to a full turn, so both must give +0.0, as NaN
    // and the infinities do.
    const std::array<double, 9> special{0.25, -0.25, 3.25, 1e300, -1e-20, nan, inf, -inf, 0.0};
    for (std::size_t j = 0; j < special.size(); ++j) {
        x[j] = special[j];
    }
    const auto y = sine_block(GetParam(), x);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], -1.0);
    // A phase of -0.25 is the same as 0.75, which starts cell 0.75 * 1024 = 768.
    EXPECT_EQ(y[1], plan().sine_table[768].c0);
    EXPECT_EQ(std::bit_cast<uint64_t>(y[2]), std::bit_cast<uint64_t>(y[0]));
    for (std::size_t j = 3; j < special.size(); ++j) {
        EXPECT_EQ(std::bit_cast<uint64_t>(y[j]), std::bit_cast<uint64_t>(0.0)) << special[j];
    }

    // Every cell start gives its stored sample exactly.
    for (std::size_t base = 0; base < SINE_CELLS; base += SUB_STEPS) {
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            x[j] = static_cast<double>(base + j) / 1024.0;
        }
        const auto starts = sine_block(GetParam(), x);
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            ASSERT_EQ(starts[j], plan().sine_table[base + j].c0) << base + j;
            // The order of the multiplications matters: scaling by 2^-10 is exact, which leaves
            // one rounding, in the product with 2 pi, and the comparison allows no error.
            ASSERT_EQ(starts[j],
                      std::sin((static_cast<double>(base + j) * 0x1p-10) * 6.283185307179586));
        }
    }
}

// A million phases of every kind give the portable form's bits.
TEST_P(SineKernelTier, MatchesPortableBits) {
    // The fixed seed repeats the same phases on each run, so a failure can be reproduced.
    std::mt19937_64 random(86);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::array<double, 8> odd{std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    -1e-20,
                                    -0x1p-60,
                                    1e300,
                                    -0.0,
                                    std::numeric_limits<double>::denorm_min()};
    std::array<double, SUB_STEPS> x{};
    for (int block = 0; block < 1'000'000 / static_cast<int>(SUB_STEPS); ++block) {
        for (double& phase : x) {
            const double u = unit(random);
            switch (random() % 6) {
            case 0:
            case 1:
                phase = u;
                break;
            case 2:
                phase = -u * 100.0;
                break;
            case 3:
                phase = u * 1e6;
                break;
            case 4:
                // Adding 1 to so small a negative number gives exactly 1, since half the spacing
                // of doubles just below 1 is about 5.6e-17. These phases test the wrap at a full
                // turn.
                phase = -u * 1e-17;
                break;
            default:
                // One draw in four takes a special value. The others reach up to 1e18, and doubles
                // above 2^53, about 9e15, are whole numbers with no fraction left.
                phase = random() % 4 == 0 ? odd[random() % odd.size()] : u * 1e18;
                break;
            }
        }
        const auto expected = sine_block(KernelTier::Portable, x);
        const auto got = sine_block(GetParam(), x);
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(expected[j]))
                << "phase " << x[j];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, SineKernelTier, testing::ValuesIn(signal_test_support::ALL_TIERS),
                         [](const auto& info) { return tier_name(info.param); });

TEST(PlanHandle, BothTagsReachTheValueAndBalanceCounts) {
    auto pooled = std::make_shared<const PhaseSourcePlan>(PhaseSourcePlan::build());
    PlanHandle<PhaseSourcePlan> ordinary(pooled);
    EXPECT_EQ(ordinary.tag(), 0);
    // The two references are pooled itself and the copy inside the handle.
    EXPECT_EQ(ordinary.strong_count(), 2u);

    ResourcePool pool = ResourcePool::create(ResourceLimits{1 << 20, 4});
    // Storage is reserved before the block is made, and the reservation is moved into it, so the
    // pool counts the bytes until the last handle goes.
    auto reservation = pool.reserve(Shared<PhaseSourcePlan>::block_size());
    ASSERT_TRUE(reservation.has_value());
    PlanHandle<PhaseSourcePlan> checked(Shared<PhaseSourcePlan>::create_with(
        std::move(*reservation), [] { return PhaseSourcePlan::build(); }));
    EXPECT_EQ(checked.tag(), 1);
    EXPECT_EQ(pool.used(), (StorageSize{38592, 1}));
    EXPECT_TRUE(checked.get() == ordinary.get());
    EXPECT_EQ(checked->final_taps, ordinary->final_taps);

    {
        base_core::testing::CountAllocations counter;
        std::vector<PlanHandle<PhaseSourcePlan>> copies;
        // Space for the 8 handles is set aside before the count is read, so vector growth cannot
        // be mistaken for an allocation by clone().
        copies.reserve(8);
        const auto before = counter.counts().allocations;
        for (int i = 0; i < 4; ++i) {
            copies.push_back(checked.clone());
            copies.push_back(ordinary.clone());
        }
        EXPECT_EQ(counter.counts().allocations, before);
        EXPECT_EQ(checked.strong_count(), 5u);
        EXPECT_EQ(ordinary.strong_count(), 6u);
        EXPECT_EQ(&copies[0].get(), &checked.get());
        EXPECT_EQ(&copies[1].get(), &ordinary.get());
        EXPECT_EQ(copies[0].tag(), 1);
        EXPECT_EQ(copies[1].tag(), 0);
        // Keeps checked, ordinary, checked: 1 + 2 = 3 references to the first plan and 2 + 1 = 3
        // to the second. Neither count reaches zero and the vector keeps its capacity, so nothing
        // is freed.
        copies.resize(3);
        EXPECT_EQ(counter.counts().frees, 0u);
        EXPECT_EQ(checked.strong_count(), 3u);
        EXPECT_EQ(ordinary.strong_count(), 3u);
    }
    EXPECT_EQ(checked.strong_count(), 1u);

    // Moving hands the reference over; the last drop frees the block and its reservation.
    PlanHandle<PhaseSourcePlan> moved = std::move(checked);
    EXPECT_TRUE(checked.is_null());
    EXPECT_EQ(moved.strong_count(), 1u);
    moved = PlanHandle<PhaseSourcePlan>();
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    ordinary = PlanHandle<PhaseSourcePlan>();
    EXPECT_EQ(pooled.use_count(), 1);
}

TEST(SineKernel, AllocatesNothing) {
    std::array<double, SUB_STEPS> x{};
    std::array<double, SUB_STEPS> y{};
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        x[j] = 0.03 * static_cast<double>(j) - 0.4;
    }
    // Tiers and table are fetched before counting starts, because the first call to plan()
    // allocates.
    const auto tiers = supported_tiers();
    const SineTable& table = plan().sine_table;
    base_core::testing::CountAllocations counter;
    for (const KernelTier tier : tiers) {
        SineKernel::evaluate(tier, y, x, table);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// numpy designs the taps again, measures both filters and compares the kernel's sine.
TEST(PhaseSourcePlan, IndependentCheck) {
    if (!signal_test_support::python_has("numpy")) {
        GTEST_SKIP() << "python3-numpy is not installed";
    }
    const signal_test_support::TempFolder folder;
    signal_test_support::write_f64(folder / "halfband_taps.f64", plan().halfband_taps);
    signal_test_support::write_f64(folder / "final_taps.f64", plan().final_taps);

    // 0.25 s of a 440 Hz phase ramp at 48000 x 32 sub-steps.
    const std::size_t count = 12000 * SUB_STEPS;
    // The length is a multiple of SUB_STEPS, so the fixed-size spans below never run past the end.
    std::vector<double> phases(count);
    const double increment = 440.0 / (48000.0 * 32.0);
    double phase = 0.0;
    for (double& x : phases) {
        x = phase;
        phase += increment;
        // One subtraction is enough, since the increment is about 0.000286; it keeps phase in [0,
        // 1).
        phase -= phase >= 1.0 ? 1.0 : 0.0;
    }
    signal_test_support::write_f64(folder / "phases.f64", phases);
    for (const KernelTier tier : supported_tiers()) {
        std::vector<double> out(count);
        for (std::size_t i = 0; i < count; i += SUB_STEPS) {
            SineKernel::evaluate(tier, std::span<double, SUB_STEPS>(&out[i], SUB_STEPS),
                                 std::span<const double, SUB_STEPS>(&phases[i], SUB_STEPS),
                                 plan().sine_table);
        }
        signal_test_support::write_f64(
            folder / ("sine_tier" + std::to_string(static_cast<int>(tier)) + ".f64"), out);
    }
    // The script works on the files in the folder, so it must run after the taps, the phases and
    // each tier's output are written.
    signal_test_support::expect_script_passes("check_phase_plan.py", folder);
}

} // namespace

} // namespace phase_plan_test
