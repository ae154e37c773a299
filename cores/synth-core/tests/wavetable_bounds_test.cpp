/*
 * Checks the error bounds and enclosures of the wavetable reconstruction against references
 * computed in long double. A template is built from frames or harmonics, bind_rate turns it into a
 * geometry with one frequency band per mip, and ResolvedMixture::resolve picks the weighted frames
 * for a box of positions and frequencies. The template's read view and the phase trajectory return
 * enclosures directly, which must contain the sampled reference values. Further tests cover
 * refused input, the return of storage leases to their pool and the absence of heap use while
 * reading.
 */
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/reads/enclosure.hpp"
#include "synth_core/proven/wavetable/reconstruction/reads/trajectory.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "signal_test_support.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace wavetable_bounds_test {

using namespace synth_core::wavetable::reconstruction;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::StorageSize;
using synth_core::phase_reconstruction::PhaseTrajectory;
using synth_core::phase_reconstruction::TrajectoryBounds;
using synth_core::phase_reconstruction::WavetablePreparationFailure;
using synth_core::testing::MixtureReference;
using synth_core::testing::WaveformReference;

namespace {

using signal_test_support::contains;

// 1536000, from which binding derives a band edge of 691200. The frequencies written out in the
// tests below, such as 5400 and 10800, follow from this value and change with it.
constexpr double RATE = 48000.0 * 32.0;
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr long double TAU = 6.283185307179586476925286766559005768L;

// The shapes template of the builder test, built once.
const WavetableTemplate& shapes() {
    // Built at the first call, so a failed build is reported inside the test that asked for it.
    // The result is const and lives until the program ends, which lets tests keep references to
    // it.
    static const auto built = [] {
        auto result = WavetableTemplate::from_frames(synth_core::testing::shape_levels());
        EXPECT_TRUE(result.has_value());
        return std::make_shared<const WavetableTemplate>(std::move(*result));
    }();
    return *built;
}

// Takes the template by value: callers that pass an lvalue get a shared copy and keep their own.
// No lease is given for the block.
Shared<WavetableTemplate> share(WavetableTemplate wavetable) {
    return Shared<WavetableTemplate>::create(std::nullopt, std::move(wavetable));
}

MipGeometryRequest request_for(Shared<WavetableTemplate> wavetable, double rate) {
    // Read before the move below. The braces evaluate their members from left to right, so a count
    // taken after `wavetable` was moved from would look into an emptied handle.
    const uint64_t mips = wavetable->mips.size();
    return {true, std::move(wavetable), rate, mips, mips * sizeof(MipBand)};
}

// Each call shares a fresh copy of the template, so two geometries made from one template are
// still distinct objects; ErrorBounds relies on this.
WavetableGeometry bind(const WavetableTemplate& wavetable, double rate = RATE) {
    auto geometry = WavetableGeometry::bind_rate(request_for(share(wavetable), rate), std::nullopt);
    EXPECT_TRUE(geometry.has_value());
    return std::move(*geometry);
}

// A template of `frames` frames per mip, one harmonic each (frame f has amplitude f + 1).
WavetableTemplate simple_template(std::size_t frames, std::vector<uint64_t> divisors) {
    std::vector<MipHarmonics> mips;
    for (const uint64_t d : divisors) {
        // The last member is the number of cells per frame. It is set here because a single
        // harmonic is enough for these tests whatever the divisor says.
        MipHarmonics mip{d, {}, 8};
        for (std::size_t f = 0; f < frames; ++f) {
            // Frames 0, 1 and 2 get the coefficients 0.25, 0.5 and 0.75, so neighbouring frames
            // differ by a constant step.
            mip.frames.push_back({{0.25 * static_cast<double>(f + 1), 0.0}});
        }
        mips.push_back(std::move(mip));
    }
    auto result = WavetableTemplate::from_harmonics(mips);
    EXPECT_TRUE(result.has_value());
    return std::move(*result);
}

// --- the builder -------------------------------------------------------------------------

TEST(WavetableTemplate, FromFramesTakesTheDftHarmonics) {
    const WavetableTemplate& t = shapes();
    ASSERT_EQ(t.mips.size(), 3u);
    const uint64_t limits[] = {64, 32, 16};
    for (std::size_t m = 0; m < 3; ++m) {
        EXPECT_EQ(t.mips[m].divisor, limits[m]);
        EXPECT_EQ(t.mips[m].frame_count, 3u);
        // Sixteen cells per harmonic give 1024, 512 and 256 cells for the three mips.
        EXPECT_EQ(t.read_view.grid[m][0].size(), 16 * limits[m]) << m;
        for (const FrameSpectrum& frame : t.mips[m].frames) {
            EXPECT_EQ(frame.harmonic_count(), limits[m]);
            EXPECT_FALSE(frame.vanishing());
            EXPECT_EQ(frame.series.rows->size(), 64u);
        }
    }
    EXPECT_EQ(t.base_error, 0.0);
    // The last mip has no poorer mip after it to differ from, so its bound is exactly 0.
    EXPECT_EQ(t.mip_values.back(), 0.0);
    EXPECT_FALSE(t.frame_preparations[0][0].moment_tree.has_value());

    // The skip comes after the checks that need no script, so those still count on a machine
    // without numpy.
    if (!signal_test_support::python_has("numpy")) {
        GTEST_SKIP() << "numpy missing";
    }
    const signal_test_support::TempFolder folder;
    const auto levels = synth_core::testing::shape_levels();
    for (std::size_t m = 0; m < levels.size(); ++m) {
        for (std::size_t f = 0; f < levels[m].frames.size(); ++f) {
            // The harmonic limit and the frame index name both files of a pair, so that samples
            // and harmonics of one frame can be matched by name.
            const std::string suffix =
                std::to_string(levels[m].harmonic_limit) + "_" + std::to_string(f);
            signal_test_support::write_f32(folder / ("frame_" + suffix + ".f32"),
                                           levels[m].frames[f]);
            std::vector<double> pairs;
            // Real and imaginary parts alternate in one flat list of doubles.
            for (const ComplexPoint a : t.mips[m].frames[f].harmonics()) {
                pairs.push_back(a.re);
                pairs.push_back(a.im);
            }
            signal_test_support::write_f64(folder / ("harmonics_" + suffix + ".f64"), pairs);
        }
    }
    signal_test_support::expect_script_passes("check_wavetable_template.py", folder);
}

// Samples 64 points in each cell of all three mips and three frames, 344064 points in all. At each
// one the cell polynomial, the hull, the peak, the slope and the step to the next frame are
// compared with the waveform summed from its harmonics.
TEST(WavetableTemplate, BoundsHoldAtSixtyFourPointsPerCell) {
    const WavetableTemplate& t = shapes();
    long double worst_cell = 0.0L;
    for (std::size_t m = 0; m < t.mips.size(); ++m) {
        std::vector<WaveformReference> frames;
        for (const FrameSpectrum& frame : t.mips[m].frames) {
            frames.emplace_back(frame.harmonics());
        }
        const auto& grid = t.read_view.grid[m];
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const auto& cells = grid[f];
            const auto count = static_cast<long double>(cells.size());
            for (std::size_t j = 0; j < cells.size(); ++j) {
                for (int i = 0; i < 64; ++i) {
                    // Midpoints of 64 equal parts, from 1/128 to 127/128, so no sample is aimed at
                    // the border between two cells.
                    const long double s = (static_cast<long double>(i) + 0.5L) / 64.0L;
                    const double x = static_cast<double>((static_cast<long double>(j) + s) / count);
                    // Recomputes the position inside the cell from the rounded x. Polynomial and
                    // reference are then taken at the same point, and the rounding of x does not
                    // show up as cell error.
                    const long double sx =
                        static_cast<long double>(x) * count - static_cast<long double>(j);
                    long double p = 0.0L;
                    // Evaluates the eight coefficients from the highest down by Horner's rule. The
                    // test and decrement in one expression let the unsigned index pass through 0
                    // and stop.
                    for (std::size_t n = 8; n-- > 0;) {
                        p = p * sx + cells[j][n];
                    }
                    const long double v = frames[f].value(x);
                    worst_cell = std::max(worst_cell, std::fabs(p - v));
                    ASSERT_LE(std::fabs(p - v), t.cell_error) << m << " " << f << " " << j;
                    ASSERT_TRUE(contains(t.read_view.hulls[m][f], v));
                    ASSERT_LE(std::fabs(v), t.peak_bound);
                    ASSERT_LE(std::fabs(frames[f].slope(x)), t.phase_slope_bound);
                    // The step bound is about neighbouring frames, so the last frame has nothing
                    // to be compared with.
                    if (f + 1 < frames.size()) {
                        ASSERT_LE(std::fabs(v - frames[f + 1].value(x)), t.frame_step_bound);
                    }
                }
            }
        }
    }
    // Prints how much of the allowed cell error is used; a bound that holds but has become far too
    // loose shows up here and in no assertion.
    std::cout << "largest cell error " << static_cast<double>(worst_cell) << " of Ec "
              << t.cell_error << "\n";
}

// `mip_values[m]` must cover what is lost when mip m is replaced by mip m + 1. Since 997 is prime,
// no sample except x = 0 falls on a border of the power-of-two cells.
TEST(WavetableTemplate, MipValuesBoundTheDifferenceToTheNextMip) {
    const WavetableTemplate& t = shapes();
    for (std::size_t m = 0; m + 1 < t.mips.size(); ++m) {
        for (std::size_t f = 0; f < 3; ++f) {
            const WaveformReference rich(t.mips[m].frames[f].harmonics());
            const WaveformReference poor(t.mips[m + 1].frames[f].harmonics());
            for (int i = 0; i < 997; ++i) {
                const double x = i / 997.0;
                EXPECT_LE(std::fabs(rich.value(x) - poor.value(x)), t.mip_values[m]);
            }
        }
    }
}

// Preparation runs in stages, and the expected error tells which one must refuse: the harmonics
// first, then the Taylor bound, then the reader's cells. Each case is meant to fail for one
// reason, so its other values are kept acceptable.
TEST(WavetableTemplate, RefusesBadHarmonicsBoundsAndCells) {
    const std::vector<ComplexPoint> one{{0.5, 0.0}};
    struct Case {
        const char* name;
        std::vector<MipHarmonics> mips;
        WavetablePreparationFailure expected;
    };
    std::vector<std::vector<ComplexPoint>> many(257, one);
    // At the sixteen cells per harmonic seen above, 5000 harmonics ask for 80000 cells. The next
    // power of two is 131072, the count that the case before it gives explicitly.
    std::vector<ComplexPoint> wide(5000, ComplexPoint{1e-3, 0.0});
    // A third member in a mip sets the cell count: 12 is no power of two, 4 is too small and
    // 131072 too large. In the Taylor case both harmonics are finite, so they pass the first
    // stage, and only the bound computed from them overflows.
    const Case cases[] = {
        {"unequal frame counts",
         {{64, {one, one}}, {32, {one}}},
         WavetablePreparationFailure::HarmonicPreparation},
        {"no frames", {{64, {}}}, WavetablePreparationFailure::HarmonicPreparation},
        {"257 frames", {{64, many}}, WavetablePreparationFailure::HarmonicPreparation},
        {"NaN harmonic",
         {{64, {{{0.5, NAN_VALUE}}}}},
         WavetablePreparationFailure::HarmonicPreparation},
        {"infinite harmonic",
         {{64, {{{INF, 0.0}}}}},
         WavetablePreparationFailure::HarmonicPreparation},
        {"Taylor bound overflows",
         {{64, {{{1e306, 0.0}, {0.0, 1e306}}}}},
         WavetablePreparationFailure::TaylorPreparation},
        {"cells not a power of two",
         {{64, {one}, 12}},
         WavetablePreparationFailure::ReaderPreparation},
        {"too few cells", {{64, {one}, 4}}, WavetablePreparationFailure::ReaderPreparation},
        {"too many cells", {{64, {one}, 131072}}, WavetablePreparationFailure::ReaderPreparation},
        {"default cells too many", {{64, {wide}}}, WavetablePreparationFailure::ReaderPreparation},
    };
    for (const Case& c : cases) {
        const auto result = WavetableTemplate::from_harmonics(c.mips);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }

    const std::vector<float> good(64, 0.25f);
    std::vector<float> nan_sample = good;
    nan_sample[7] = std::numeric_limits<float>::quiet_NaN();
    // Three unusable frames: 48 samples, which is no power of two, a single sample, and 64 samples
    // of which one is NaN. The zero frame further down also has 64 samples and limit 8 and is
    // accepted, so length and limit are not what refuses the NaN case.
    const std::vector<std::vector<synth_core::wavetable::reconstruction::WavetableLevel>> levels = {
        {{8, {std::vector<float>(48, 0.0f)}}},
        {{8, {std::vector<float>(1, 0.0f)}}},
        {{8, {nan_sample}}},
    };
    for (const auto& level : levels) {
        const auto result = WavetableTemplate::from_frames(level);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), WavetablePreparationFailure::HarmonicPreparation);
    }
    // A zero frame has zero harmonics: silent, with zero bounds.
    const auto silent = WavetableTemplate::from_frames(
        std::vector<synth_core::wavetable::reconstruction::WavetableLevel>{
            {8, {std::vector<float>(64, 0.0f)}}});
    ASSERT_TRUE(silent.has_value());
    EXPECT_TRUE(silent->mips[0].frames[0].vanishing());
    EXPECT_EQ(silent->peak_bound, 0.0);
}

// --- binding -----------------------------------------------------------------------------

TEST(WavetableGeometry, BindsBandsToTheRate) {
    const WavetableGeometry geometry = bind(shapes());
    EXPECT_EQ(geometry.rate, RATE);
    // The edge is 0.45 times the rate: 0.45 * 1536000 = 691200.
    EXPECT_EQ(geometry.band_edge, 691200.0);
    ASSERT_EQ(geometry.band_count, 3u);
    const auto bands = geometry.band_list();
    // A band holds its divisor, its lower end, its width and the mip value. For divisor 64 the
    // crossfade ends at 691200 / 64 = 10800 and starts at half of that; the next band starts where
    // this one ends.
    EXPECT_EQ(bands[0], (MipBand{64, 5400.0, 5400.0, shapes().mip_values[0]}));
    EXPECT_EQ(bands[1], (MipBand{32, 10800.0, 10800.0, shapes().mip_values[1]}));
    EXPECT_EQ(bands[2], (MipBand{16, 21600.0, 21600.0, 0.0}));

    const WavetableGeometry one = bind(simple_template(1, {10}));
    ASSERT_EQ(one.band_count, 1u);
    // With one mip the band still runs from half the limit to the limit: 34560 to 69120 for
    // divisor 10.
    EXPECT_EQ(one.bands[0].lower, 691200.0 / 20.0);
    EXPECT_EQ(one.bands[0].lower + one.bands[0].width, 691200.0 / 10.0);

    const WavetableGeometry equal = bind(simple_template(2, {32, 32}));
    // Both mips reach their limit at 691200 / 32 = 21600. The first band ends there, which leaves
    // the second one no room; an empty band is accepted, unlike the falling one in the lease test
    // below.
    EXPECT_EQ(equal.bands[1].width, 0.0);
}

// A lease moves into bind_rate. On success the geometry owns it until it is destroyed, on failure
// it goes back to the pool at once, and `used` makes both visible. Sizes are pairs of bytes and
// allocations.
TEST(WavetableGeometry, LeasesAreTakenAndGivenBack) {
    const ResourcePool pool = ResourcePool::create({1 << 20, 16});
    const auto empty = share(*WavetableTemplate::from_harmonics({}));
    {
        auto lease = pool.reserve({0, 0});
        ASSERT_TRUE(lease.has_value());
        base_core::testing::CountAllocations counter;
        auto geometry = WavetableGeometry::bind_rate(request_for(empty, RATE), std::move(*lease));
        // Counted directly after binding, so the 0 covers the request as well: a template without
        // mips needs no band list and no heap.
        EXPECT_EQ(counter.counts().allocations, 0u);
        ASSERT_TRUE(geometry.has_value());
        EXPECT_EQ(geometry->band_count, 0u);
        EXPECT_TRUE(geometry->band_list().empty());
        // A lease for nothing is still a claim, and the geometry has to keep it as it keeps any
        // other.
        EXPECT_TRUE(geometry->lease.holds_claim());
    }

    // In a reserved shared block, with the band list's own lease.
    const auto wavetable = share(shapes());
    {
        auto block = pool.reserve(Shared<WavetableGeometry>::block_size());
        // Three bands of 32 bytes in one allocation. The shared block has a lease of its own,
        // since it is a separate allocation.
        auto lease = pool.reserve({3 * 32, 1});
        ASSERT_TRUE(block && lease);
        auto geometry =
            WavetableGeometry::bind_rate(request_for(wavetable, RATE), std::move(*lease));
        ASSERT_TRUE(geometry.has_value());
        EXPECT_EQ(wavetable.strong_count(), 2u); // ours and the geometry's
        const auto shared =
            Shared<WavetableGeometry>::create(std::move(*block), std::move(*geometry));
        // 96 bytes for the three bands and 96 for the shared block, in two allocations. Moving the
        // geometry into the block moves its lease along without counting it twice.
        EXPECT_EQ(pool.used(), (StorageSize{96 + 96, 2}));
        EXPECT_NE(WavetableGeometry::frame_cells(*shared, 2, 2), nullptr);
    }
    // Leaving the scope destroys the geometry, which drops its reference to the template and
    // returns both leases.
    EXPECT_EQ(wavetable.strong_count(), 1u);
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));

    // A larger divisor after a smaller one: NonfiniteBounds, the lease given back.
    const auto rising = share(simple_template(1, {16, 32}));
    {
        auto lease = pool.reserve({64, 1});
        ASSERT_TRUE(lease.has_value());
        const auto geometry =
            WavetableGeometry::bind_rate(request_for(rising, RATE), std::move(*lease));
        ASSERT_FALSE(geometry.has_value());
        EXPECT_EQ(geometry.error(), WavetablePreparationFailure::NonfiniteBounds);
        // `lease` is still in scope here, so the empty pool shows that the claim had moved into
        // the failed call and was given back there. Divisor 32 after 16 would put the end of the
        // second band, 21600, below the end of the first, 43200.
        EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    }
    // A zero divisor and a non-finite rate end the same way.
    for (const auto& [wavetable_case, rate] :
         {std::pair{share(simple_template(1, {0})), RATE}, std::pair{rising, NAN_VALUE}}) {
        // Dividing the edge by a zero divisor gives infinity, and a NaN rate makes the edge itself
        // NaN; neither can form a band.
        const auto geometry =
            WavetableGeometry::bind_rate(request_for(wavetable_case, rate), std::nullopt);
        ASSERT_FALSE(geometry.has_value());
        EXPECT_EQ(geometry.error(), WavetablePreparationFailure::NonfiniteBounds);
    }
    // Flush-to-zero: UnsupportedArithmetic, the lease given back.
    {
        auto lease = pool.reserve({3 * 32, 1});
        ASSERT_TRUE(lease.has_value());
        // Declared outside the flush scope so that the result can be examined under normal
        // arithmetic. The initial error differs from the expected one, so a result that was not
        // assigned cannot pass.
        std::expected<WavetableGeometry, WavetablePreparationFailure> geometry =
            std::unexpected(WavetablePreparationFailure::InvalidRate);
        {
            // While this object lives, subnormal results become zero, which the outward rounding
            // of the bounds cannot allow for. The failure must also return the lease.
            const synth_core::testing::FlushToZeroScope flush;
            EXPECT_FALSE(default_float_control());
            geometry =
                WavetableGeometry::bind_rate(request_for(wavetable, RATE), std::move(*lease));
        }
        // The scope has ended and must have restored the control word; otherwise later tests in
        // the same process would run with altered arithmetic.
        EXPECT_TRUE(default_float_control());
        ASSERT_FALSE(geometry.has_value());
        EXPECT_EQ(geometry.error(), WavetablePreparationFailure::UnsupportedArithmetic);
        EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    }
    // A slot whose planning failed passes its failure on.
    MipGeometryRequest failed{true, WavetablePreparationFailure::InvalidRate, RATE, 0, 0};
    const auto passed = WavetableGeometry::bind_rate(failed, std::nullopt);
    ASSERT_FALSE(passed.has_value());
    EXPECT_EQ(passed.error(), WavetablePreparationFailure::InvalidRate);
}

// Two bands need exactly 64 bytes in one allocation. The first lease has too few bytes, the second
// the right bytes but two allocations, and both must stop the program. The statements run in a
// child process, so the pool of this process keeps its state.
TEST(WavetableGeometryDeathTest, AWrongLeaseStops) {
    const ResourcePool pool = ResourcePool::create({1 << 20, 16});
    const auto wavetable = share(simple_template(1, {64, 32}));
    EXPECT_DEATH(
        {
            auto lease = pool.reserve({32, 1});
            (void)WavetableGeometry::bind_rate(request_for(wavetable, RATE), std::move(*lease));
        },
        "rate binding geometry lease mismatch");
    EXPECT_DEATH(
        {
            auto lease = pool.reserve({64, 2});
            (void)WavetableGeometry::bind_rate(request_for(wavetable, RATE), std::move(*lease));
        },
        "rate binding geometry lease mismatch");
}

TEST(WavetableGeometry, FrameCellsNeedAPositiveRateAndValidIndexes) {
    WavetableGeometry geometry = bind(shapes());
    const auto* cells = WavetableGeometry::frame_cells(geometry, 1, 2);
    ASSERT_NE(cells, nullptr);
    // Compares the contents and not the address, because bind gave the geometry its own copy of
    // the template.
    EXPECT_EQ(*cells, shapes().read_view.grid[1][2]);
    EXPECT_EQ(cells->size(), 512u);
    EXPECT_EQ(WavetableGeometry::frame_cells(geometry, 3, 0), nullptr);
    EXPECT_EQ(WavetableGeometry::frame_cells(geometry, 0, 3), nullptr);
    for (const double rate : {0.0, -1.0, NAN_VALUE, INF}) {
        // Changes the rate after a valid binding, which shows that the lookup tests the rate
        // itself and does not rely on bind_rate having done so.
        geometry.rate = rate;
        EXPECT_EQ(WavetableGeometry::frame_cells(geometry, 0, 0), nullptr) << rate;
    }
    // The smallest positive double passes, so the condition is strictly greater than zero with no
    // lower limit above that.
    geometry.rate = std::numeric_limits<double>::denorm_min();
    EXPECT_NE(WavetableGeometry::frame_cells(geometry, 0, 0), nullptr);
}

// --- mixture components ------------------------------------------------------------------

struct ExpectedTerm {
    uint64_t mip;
    uint64_t frame;
    // The weight is slope * position + offset. With five frames the frame coordinate is 4 *
    // position, so between frames 1 and 2 the weights are 2 - 4x and 4x - 1; at x = 0.375 both are
    // 0.5.
    double slope;  // of the frame weight
    double offset; // of the frame weight
};

// A mixture exists only where one affine formula per term holds over the whole box. Boxes that
// cross a frame or a band edge, or hold a value that is not finite, give none, and the caller has
// to divide them.
TEST(ResolvedMixture, ResolvesPositionsAndFrequencies) {
    const WavetableGeometry three = bind(simple_template(3, {64, 32, 16}));
    const WavetableGeometry many = bind(simple_template(256, {64, 32, 16}));
    const WavetableGeometry five = bind(simple_template(5, {64, 32, 16}));
    // 1000 lies below the first crossfade, which starts at 5400, so mip 0 carries the full weight
    // and the cases differ in position alone.
    const Enclosure low_frequency{1000.0, 1000.0};
    struct Case {
        const char* name;
        const WavetableGeometry* geometry;
        Enclosure position;
        // Set when the position is one known point. The weights then become constants with slope
        // 0, and a point that falls on a frame needs one term instead of two.
        std::optional<double> point;
        std::vector<ExpectedTerm> terms; // empty: none
    };
    // With three frames, position 0.25 is frame coordinate 0.5 and gives two halves. With five,
    // [0.2, 0.3] covers 0.8 to 1.2 and crosses frame 1, so there is no mixture, while [0.3, 0.45]
    // covers 1.2 to 1.8 and fits between two frames. Positions beyond either end are held at the
    // first or last frame.
    const Case cases[] = {
        {"point 0.5, F = 3", &three, {0.5, 0.5}, 0.5, {{0, 1, 0.0, 1.0}}},
        {"point 0.25, F = 3", &three, {0.25, 0.25}, 0.25, {{0, 0, -0.0, 0.5}, {0, 1, 0.0, 0.5}}},
        {"point 1.0, F = 256", &many, {1.0, 1.0}, 1.0, {{0, 255, 0.0, 1.0}}},
        {"[0.2, 0.3], F = 5", &five, {0.2, 0.3}, std::nullopt, {}},
        {"[0.3, 0.45], F = 5",
         &five,
         {0.3, 0.45},
         std::nullopt,
         {{0, 1, -4.0, 2.0}, {0, 2, 4.0, -1.0}}},
        {"below 0, F = 5", &five, {-2.0, -1.0}, std::nullopt, {{0, 0, 0.0, 1.0}}},
        {"above 1, F = 5", &five, {1.0, 3.0}, std::nullopt, {{0, 4, 0.0, 1.0}}},
        {"point outside", &five, {0.2, 0.3}, 0.31, {}},
    };
    for (const Case& c : cases) {
        const auto mixture = ResolvedMixture::resolve(*c.geometry, c.position, low_frequency,
                                                      low_frequency, c.point, 1000.0);
        if (c.terms.empty()) {
            EXPECT_FALSE(mixture.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(mixture.has_value()) << c.name;
        ASSERT_EQ(mixture->count, c.terms.size()) << c.name;
        for (std::size_t i = 0; i < c.terms.size(); ++i) {
            const MixtureTerm& term = mixture->terms[i];
            EXPECT_EQ(term.mip, c.terms[i].mip) << c.name;
            EXPECT_EQ(term.frame, c.terms[i].frame) << c.name;
            EXPECT_EQ(term.frame_weight.selector, SELECT_POSITION);
            EXPECT_TRUE(contains(term.frame_weight.slope, c.terms[i].slope)) << c.name;
            EXPECT_TRUE(contains(term.frame_weight.offset, c.terms[i].offset)) << c.name;
            // Containing the exact value is not enough, since a very wide interval would do so as
            // well; the offset must also be tight.
            EXPECT_LE(term.frame_weight.offset.upper - term.frame_weight.offset.lower, 1e-15);
            EXPECT_EQ(term.mip_weight, (AffineWeight{{0.0, 0.0}, {1.0, 1.0}, SELECT_FREQUENCY}));
        }
    }

    // Frequencies: below the first band, above the last edge, in a crossfade, straddling 0.
    const Enclosure half{0.5, 0.5};
    // 100 is under the crossfade that starts at 5400, so mip 0 remains; 9e4 is above 43200, where
    // the last band ends, so mip 2 remains.
    const auto below =
        ResolvedMixture::resolve(three, half, {100.0, 100.0}, {100.0, 100.0}, 0.5, 100.0);
    ASSERT_TRUE(below && below->count == 1);
    EXPECT_EQ(below->terms[0].mip, 0u);
    const auto above = ResolvedMixture::resolve(three, half, {9e4, 9e4}, {9e4, 9e4}, 0.5, 9e4);
    ASSERT_TRUE(above && above->count == 1);
    EXPECT_EQ(above->terms[0].mip, 2u);
    EXPECT_EQ(above->band, 2u);
    const auto fade = ResolvedMixture::resolve(three, half, {7000.0, 7500.0}, {7000.0, 7500.0}, 0.5,
                                               std::nullopt);
    // Between 5400 and 10800 the weight of mip 1 is (f - 5400) / 5400, which is slope 1/5400 and
    // offset -1, and mip 0 has the rest, with offset 2. At 7020 the weights are 0.3 and 0.7.
    ASSERT_TRUE(fade && fade->count == 2);
    EXPECT_EQ(fade->terms[1].mip, 1u);
    EXPECT_TRUE(contains(fade->terms[1].mip_weight.slope, 1.0L / 5400.0L));
    EXPECT_TRUE(contains(fade->terms[1].mip_weight.offset, -1.0L));
    EXPECT_TRUE(contains(fade->terms[0].mip_weight.offset, 2.0L));
    // The bands apply to the magnitude of the frequency, so on the negative side the slope changes
    // its sign and the pair of mips stays the same.
    const auto negative = ResolvedMixture::resolve(three, half, {-7500.0, -7000.0},
                                                   {-7500.0, -7000.0}, 0.5, std::nullopt);
    ASSERT_TRUE(negative && negative->count == 2);
    EXPECT_TRUE(contains(negative->terms[1].mip_weight.slope, -1.0L / 5400.0L));
    // The magnitude bends at 0, so no single slope covers a box with both signs.
    EXPECT_FALSE(ResolvedMixture::resolve(three, half, {-100.0, 7000.0}, {-100.0, 7000.0}, 0.5,
                                          std::nullopt));
    EXPECT_FALSE(ResolvedMixture::resolve(three, half, {10000.0, 12000.0}, {10000.0, 12000.0}, 0.5,
                                          std::nullopt)); // crosses a band edge
    EXPECT_FALSE(ResolvedMixture::resolve(three, {0.0, NAN_VALUE}, low_frequency, low_frequency,
                                          std::nullopt, 1000.0));
}

// The control error bound adds one term per control: phase slope times phase error, frame step
// times frame slope times position error, and mip value times mip slope times frequency error,
// plus the template's base error.
TEST(ResolvedMixture, ErrorBounds) {
    const WavetableTemplate wavetable = simple_template(5, {64, 32, 16});
    const WavetableGeometry geometry = bind(wavetable);
    // Has the same contents as `geometry` but is another object. A mixture belongs to the geometry
    // that resolved it, and the check below expects a refusal here.
    const WavetableGeometry other = bind(wavetable);
    const auto points = ResolvedMixture::resolve(geometry, {0.3, 0.3}, {7000.0, 7000.0},
                                                 {7000.0, 7000.0}, 0.3, 7000.0);
    ASSERT_TRUE(points.has_value());
    const double e = 1e-9;
    // Position and frequency errors are given, but for a point mixture the weights have slope 0,
    // so only the phase term and the base error remain.
    const auto h = ResolvedMixture::control_error_bound(geometry, *points, e, 1e-3, 50.0);
    ASSERT_TRUE(h.has_value());
    // up([Lp, Lp] x [e, e] + [E0, E0]) with exact zeros (E0 is 0 here).
    const Enclosure expected = Enclosure::add_zero_exact(
        Enclosure::mul(Enclosure::point(wavetable.phase_slope_bound), Enclosure::point(e)),
        Enclosure::point(wavetable.base_error));
    // Exact equality is possible because the expected value uses the same interval operations in
    // the same order.
    EXPECT_EQ(*h, expected.upper);
    EXPECT_FALSE(ResolvedMixture::control_error_bound(other, *points, e, 0.0, 0.0));
    EXPECT_FALSE(ResolvedMixture::control_error_bound(geometry, *points, -1.0, 0.0, 0.0));
    EXPECT_FALSE(ResolvedMixture::control_error_bound(geometry, *points, NAN_VALUE, 0.0, 0.0));
    // Negative zero is no negative error: it is accepted and gives a bound of exactly 0.
    EXPECT_EQ(*ResolvedMixture::control_error_bound(geometry, *points, -0.0, 0.0, 0.0), 0.0);

    // Boxes add the frame and crossfade terms.
    const auto box = ResolvedMixture::resolve(geometry, {0.3, 0.45}, {7000.0, 7500.0},
                                              {7000.0, 7500.0}, std::nullopt, std::nullopt);
    ASSERT_TRUE(box.has_value());
    const auto wide = ResolvedMixture::control_error_bound(geometry, *box, e, 1e-3, 50.0);
    ASSERT_TRUE(wide.has_value());
    const long double phase_term = wavetable.phase_slope_bound * static_cast<long double>(e);
    // The factor 4 is the frame slope for five frames. In the mip term below, 1/5400 is the slope
    // of the first crossfade.
    const long double frame_term = wavetable.frame_step_bound * 4.0L * 1e-3L;
    const long double mip_term = geometry.bands[0].value * 50.0L / 5400.0L;
    const long double sum = phase_term + frame_term + mip_term;
    EXPECT_GE(*wide, sum);
    // The result must not fall below the exact sum and may exceed it only by rounding, so a bound
    // padded by a larger factor fails too.
    EXPECT_LE(*wide, sum * (1 + 1e-9L) + 1e-12L);

    const SignalErrorBound s = ResolvedMixture::signal_error_bound({0.0, 0.0}, {-1e-6, 1e-6},
                                                                   {-0.5, 0.25}, 2.0, 1e-9, 0.0);
    EXPECT_TRUE(s.valid);
    // The amplitude error 1e-6 multiplies the signal limit plus its error, and the largest
    // amplitude magnitude, 0.5 from the interval -0.5 to 0.25, multiplies the signal error 1e-9.
    // Together that is about 2.0005e-6.
    EXPECT_GE(s.bound, 1e-6 * (2.0 + 1e-9) + 0.5 * 1e-9);
    EXPECT_LE(s.bound, 1e-6 * (2.0 + 1e-9) * 1.0001 + 0.5 * 1e-9 * 1.0001);
    // An infinite input is reported through `valid`, so a caller must look at it before using
    // `bound`.
    EXPECT_FALSE(
        ResolvedMixture::signal_error_bound({0.0, 0.0}, {-1e-6, 1e-6}, {-0.5, 0.25}, INF, 1e-9, 0.0)
            .valid);
}

TEST(ResolvedMixture, WeightsSumToOneAtSampledPoints) {
    const WavetableGeometry geometry = bind(simple_template(7, {64, 32, 16}));
    std::mt19937_64 random(92);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int resolved = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const double a0 = unit(random);
        // The product of two random numbers favours narrow boxes. With seven frames the gap
        // between frames is 1/6, and wide boxes would mostly be refused.
        const double a1 = a0 + 0.2 * unit(random) * unit(random);
        const double sign = unit(random) < 0.3 ? -1.0 : 1.0;
        const double c0 = 45000.0 * unit(random);
        const double c1 = c0 + 3000.0 * unit(random) * unit(random);
        // Mirroring swaps the ends, so that the lower one stays the smaller.
        const Enclosure frequency = sign > 0 ? Enclosure{c0, c1} : Enclosure{-c1, -c0};
        const auto mixture = ResolvedMixture::resolve(geometry, {a0, a1}, frequency, frequency,
                                                      std::nullopt, std::nullopt);
        if (!mixture) {
            continue;
        }
        ++resolved;
        for (int s = 0; s < 8; ++s) {
            const double x = a0 + (a1 - a0) * unit(random);
            const double f = frequency.lower + (frequency.upper - frequency.lower) * unit(random);
            long double sum = 0.0L;
            for (const MixtureTerm& term : mixture->valid_terms()) {
                // Uses the middle of each coefficient's enclosure. Both ends are halved before
                // adding.
                const auto weight = [](const AffineWeight& w, double v) {
                    const long double slope = 0.5L * w.slope.lower + 0.5L * w.slope.upper;
                    const long double offset = 0.5L * w.offset.lower + 0.5L * w.offset.upper;
                    return slope * v + offset;
                };
                // Each term is a frame weight times a mip weight. With two frames and two mips the
                // four products add up to (a + b) * (c + d), which is 1 when both pairs sum to 1.
                sum += weight(term.frame_weight, x) * weight(term.mip_weight, f);
            }
            ASSERT_NEAR(static_cast<double>(sum), 1.0, 1e-15) << a0 << " " << a1 << " " << f;
        }
    }
    // Refused boxes are skipped, so this keeps the test from passing with next to nothing checked:
    // more than a quarter of the trials must resolve.
    EXPECT_GT(resolved, 5000);
}

// --- reads -------------------------------------------------------------------------------

TEST(WavetableReads, OneFrameNegativeFrequenciesBandsAndHulls) {
    const WavetableTemplate one_frame = simple_template(1, {64, 32, 16});
    const auto& view = one_frame.read_view;
    const auto frame0 = view.mip_enclosure(0, 0.1, 0.2, 0.0, 0.0);
    ASSERT_TRUE(frame0.found);
    // With one frame there is no neighbour to blend in, so the position must have no effect, even
    // outside 0 to 1.
    for (const double q : {-1.0, 0.3, 1.0, 7.0}) {
        const auto read = view.mip_enclosure(0, 0.1, 0.2, q, q + 0.5);
        ASSERT_TRUE(read.found);
        EXPECT_EQ(read.value, frame0.value) << q;
    }
    const WavetableTemplate& t = shapes();
    // The interval -3 to 5 has magnitudes from 0 to 5, so both reads must agree exactly and not
    // just overlap.
    const auto negative = t.read_view.enclosure(0.1, 0.15, 0.2, 0.3, -3.0, 5.0, RATE);
    const auto positive = t.read_view.enclosure(0.1, 0.15, 0.2, 0.3, 0.0, 5.0, RATE);
    ASSERT_TRUE(negative && positive);
    EXPECT_EQ(*negative, *positive);

    // In the first band (bottom 5400, top 10800) the weight runs from mip 0 to mip 1.
    const auto mip0 = t.read_view.mip_enclosure(0, 0.3, 0.3, 0.5, 0.5);
    const auto mip1 = t.read_view.mip_enclosure(1, 0.3, 0.3, 0.5, 0.5);
    const auto bottom = t.read_view.enclosure(0.3, 0.3, 0.5, 0.5, 5400.0, 5400.0, RATE);
    const auto top = t.read_view.enclosure(0.3, 0.3, 0.5, 0.5, 10800.0, 10800.0, RATE);
    // 8100 is halfway from 5400 to 10800, where both mips weigh one half.
    const auto middle = t.read_view.enclosure(0.3, 0.3, 0.5, 0.5, 8100.0, 8100.0, RATE);
    ASSERT_TRUE(bottom && top && middle);
    EXPECT_NEAR(bottom->lower, mip0.value.lower, 1e-14);
    EXPECT_NEAR(top->upper, mip1.value.upper, 1e-14);
    const double mid0 = 0.5 * (mip0.value.lower + mip0.value.upper);
    const double mid1 = 0.5 * (mip1.value.lower + mip1.value.upper);
    EXPECT_TRUE(contains(*middle, 0.5L * mid0 + 0.5L * mid1, 1e-12L));

    // Across two bands the read holds both bands' crossfades.
    const auto across = t.read_view.enclosure(0.3, 0.3, 0.5, 0.5, 9000.0, 12000.0, RATE);
    // The same box cut at 10800, the border of the two bands. Unlike ResolvedMixture::resolve,
    // which gives nothing for a box across an edge, the read joins both sides, and its ends must
    // equal the outermost ends of the parts.
    const auto first = t.read_view.enclosure(0.3, 0.3, 0.5, 0.5, 9000.0, 10800.0, RATE);
    const auto second = t.read_view.enclosure(0.3, 0.3, 0.5, 0.5, 10800.0, 12000.0, RATE);
    ASSERT_TRUE(across && first && second);
    EXPECT_EQ(across->lower, std::min(first->lower, second->lower));
    EXPECT_EQ(across->upper, std::max(first->upper, second->upper));

    // Refusals.
    EXPECT_FALSE(t.read_view.enclosure(0.1, NAN_VALUE, 0.2, 0.3, 0.0, 5.0, RATE));
    EXPECT_FALSE(t.read_view.enclosure(0.1, 0.2, 0.2, 0.3, 0.0, 5.0, 0.0));
    EXPECT_FALSE(t.read_view.enclosure(0.1, 0.2, 0.2, 0.3, 0.0, INF, RATE));
    // A default view has no mips to read, so it must answer with nothing and not touch its empty
    // tables.
    EXPECT_FALSE(WavetableReadView{}.enclosure(0.1, 0.2, 0.2, 0.3, 0.0, 5.0, RATE));
    // Phases over more than one turn fall back to the frame hulls.
    const auto turns = t.read_view.mip_enclosure(0, 0.1, 2.7, 0.0, 0.0);
    const Enclosure hull = t.read_view.hulls[0][0];
    EXPECT_LE(turns.value.lower, hull.lower);
    EXPECT_GE(turns.value.upper, hull.upper);
    // The interval covers 2.6 turns, so every phase occurs and the hull of the frame is already
    // the tightest answer; the read may add only rounding.
    EXPECT_NEAR(turns.value.upper - turns.value.lower, hull.upper - hull.lower, 1e-12);
}

TEST(WavetableReads, RandomBoxesContainTheCrossfadedWaveform) {
    const WavetableTemplate& t = shapes();
    const MixtureReference reference(t, RATE);
    std::mt19937_64 random(9292);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Reads enclose the cell polynomials, but the reference sums the harmonics. The two may differ
    // by the cell error, which therefore has to be allowed for on top of rounding.
    const long double slack = t.cell_error + 1e-15L;
    int present = 0;
    for (int trial = 0; trial < 100000; ++trial) {
        // Every third trial takes phases up to 1000 turns from zero, where reducing to one turn
        // loses the most digits; the others stay within 3 turns.
        const double p0 = (unit(random) - 0.5) * (trial % 3 == 0 ? 2000.0 : 6.0);
        const double shape = unit(random);
        // One box in five is a single phase, half are at most 0.01 wide and the rest up to 1.5
        // turns, which also reaches the case of more than one turn.
        const double p_width =
            shape < 0.2 ? 0.0 : (shape < 0.7 ? 1e-2 * unit(random) : 1.5 * unit(random));
        const double q0 = 1.2 * unit(random) - 0.1;
        const double q1 = q0 + (unit(random) < 0.2 ? 0.0 : 0.5 * unit(random) * unit(random));
        // Reaches 50000 on both sides of zero, beyond 43200 where the last band ends, so the boxes
        // meet every band, both signs and the plain ranges outside.
        const double f0 = 100000.0 * (unit(random) - 0.5);
        const double f1 = f0 + (unit(random) < 0.2 ? 0.0 : 8000.0 * unit(random) * unit(random));
        const double p1 = p0 + p_width;
        const auto read = t.read_view.enclosure(p0, p1, q0, q1, f0, f1, RATE);
        if (!read) {
            continue;
        }
        ++present;
        for (int s = 0; s < 16; ++s) {
            // The first eight samples are the corners of the box, chosen by the bits of s: s = 5
            // takes the upper phase, the lower position and the upper frequency. The other eight
            // are random points inside.
            const auto pick = [&](double lo, double hi, int bit) {
                return s < 8 ? ((s >> bit) & 1 ? hi : lo) : lo + (hi - lo) * unit(random);
            };
            const double p = pick(p0, p1, 0);
            const double q = pick(q0, q1, 1);
            const double f = pick(f0, f1, 2);
            const long double v = reference.value(p, q, f);
            ASSERT_TRUE(contains(*read, v, slack))
                << trial << ": " << *read << " at " << p << ", " << q << ", " << f << " -> "
                << static_cast<double>(v);
        }
    }
    // More than half the boxes must give a read, or the loop would prove little by skipping.
    EXPECT_GT(present, 50000);
}

// --- trajectory evaluation ---------------------------------------------------------------

PhaseTrajectory uniform_trajectory(double increment, double knot9_phase) {
    // The flag selects a straight phase line driven by `increment`. The knots are still filled to
    // agree with it, since the other controls are interpolated from them.
    PhaseTrajectory trajectory;
    trajectory.uniform = 1;
    trajectory.increment = increment;
    for (std::size_t j = 0; j < trajectory.knots.size(); ++j) {
        // Twenty knots sit at times -9 to 10, so knot 9 is time 0 and knot 10 time 1. With
        // increment 0.25 and phase 10 at knot 9, knot 10 has 10.25 and time 0.5 gives 10.125.
        trajectory.knots[j] = {knot9_phase + increment * (static_cast<double>(j) - 9.0), 0.0, 0.5,
                               0.25, 440.0};
    }
    return trajectory;
}

TEST(TrajectoryEvaluation, UniformAndConstantCases) {
    const PhaseTrajectory forward = uniform_trajectory(0.25, 10.0);
    const TrajectoryBounds at_half = forward.evaluate({0.5, 0.5});
    EXPECT_TRUE(contains(at_half.phase, 10.125L));
    EXPECT_TRUE(contains(at_half.phase_rate, 0.25L));
    EXPECT_EQ(at_half.frequency, (Enclosure{440.0, 440.0}));

    const PhaseTrajectory backward = uniform_trajectory(-0.25, 10.0);
    const TrajectoryBounds whole = backward.evaluate({0.0, 1.0});
    EXPECT_TRUE(whole.phase.is_finite()) << whole.phase;
    EXPECT_TRUE(contains(whole.phase, 10.0L));
    EXPECT_TRUE(contains(whole.phase, 9.75L));
    // The phase falls by 0.25 over the whole interval, so the enclosure may be no wider than that
    // plus rounding.
    EXPECT_LT(whole.phase.upper - whole.phase.lower, 0.25 + 1e-12);

    PhaseTrajectory flat;
    for (auto& knot : flat.knots) {
        knot = {3.0, 1.5, 0.75, 0.125, 220.0};
    }
    const TrajectoryBounds b = flat.evaluate({0.25, 0.75});
    EXPECT_EQ(b.frequency, (Enclosure{220.0, 220.0}));
    EXPECT_EQ(b.amplitude, (Enclosure{0.75, 0.75}));
    EXPECT_EQ(b.position, (Enclosure{0.125, 0.125}));
    for (const Enclosure rate : {b.frequency_rate, b.amplitude_rate, b.position_rate}) {
        // Equal knots must give a rate of exactly zero; an enclosure merely close to zero would
        // fail.
        EXPECT_TRUE(rate.is_exact_zero()) << rate;
    }
    EXPECT_TRUE(contains(b.phase_rate, 0.0L));
    // Phase counts turns while the modulation is in radians, so 1.5 is divided by tau: 3 + 0.2387.
    EXPECT_TRUE(contains(b.phase, 3.0L + 1.5L / TAU));
}

// The Lagrange interpolant of the knots (nodes -9..10) and its derivative, in long double.
std::pair<long double, long double> lagrange(const std::array<long double, 20>& values,
                                             long double t) {
    long double value = 0.0L;
    long double rate = 0.0L;
    for (int j = 0; j < 20; ++j) {
        long double w = 1.0L;
        long double dw = 0.0L;
        for (int k = 0; k < 20; ++k) {
            if (k == j) {
                continue;
            }
            const long double u = (t - (k - 9)) / static_cast<long double>(j - k);
            // Product rule for multiplying by u, whose derivative is 1 / (j - k). It needs the
            // weight from before this factor, so `dw` must be updated ahead of `w`.
            dw = dw * u + w / static_cast<long double>(j - k);
            w *= u;
        }
        value += w * values[j];
        rate += dw * values[j];
    }
    return {value, rate};
}

TEST(TrajectoryEvaluation, RandomKnotsContainTheInterpolant) {
    std::mt19937_64 random(921);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        PhaseTrajectory trajectory;
        // The remainders mix special cases into the random ones: every fourth trajectory is
        // uniform, every third has no phase modulation and every fifth a constant position. Their
        // periods differ, so the cases also occur together.
        trajectory.uniform = trial % 4 == 0 ? 1 : 0;
        trajectory.increment = unit(random) - 0.5;
        std::array<std::array<long double, 20>, 5> columns{};
        for (std::size_t j = 0; j < 20; ++j) {
            auto& knot = trajectory.knots[j];
            // Phases of the other trajectories rise by 0.1 per knot with a jitter of at most 0.01,
            // so the interpolant follows a steady course that is not quite a line.
            knot.phase = trajectory.uniform
                             ? 5.0 + trajectory.increment * (static_cast<double>(j) - 9.0)
                             : 5.0 + 0.1 * static_cast<double>(j) + 0.01 * unit(random);
            knot.phase_modulation = trial % 3 == 0 ? 0.0 : unit(random) - 0.5;
            knot.level = unit(random);
            knot.position = trial % 5 == 0 ? 0.5 : unit(random);
            knot.frequency = 440.0 + 10.0 * unit(random);
            columns[0][j] = knot.phase;
            columns[1][j] = knot.phase_modulation;
            columns[2][j] = knot.level;
            columns[3][j] = knot.position;
            columns[4][j] = knot.frequency;
        }
        const double t0 = unit(random);
        // Stays within 0 to 1, the stretch between knots 9 and 10 in the middle of the twenty.
        const double t1 = std::min(1.0, t0 + 0.1 * unit(random));
        const TrajectoryBounds b = trajectory.evaluate({t0, t1});
        for (int s = 0; s < 8; ++s) {
            // The first two samples are the ends of the interval, where an enclosure rounded the
            // wrong way would fail first.
            const double t = s == 0 ? t0 : (s == 1 ? t1 : t0 + (t1 - t0) * unit(random));
            std::array<std::pair<long double, long double>, 5> exact;
            for (std::size_t c = 0; c < 5; ++c) {
                exact[c] = lagrange(columns[c], t);
            }
            // A uniform trajectory follows its increment and not the interpolant, so the reference
            // takes the same line from knot 9. The knots themselves carry rounding errors that the
            // interpolant would pass on.
            if (trajectory.uniform) {
                exact[0] = {static_cast<long double>(trajectory.knots[9].phase) +
                                static_cast<long double>(trajectory.increment) * t,
                            trajectory.increment};
            }
            const long double slack = 1e-12L;
            // The modulation counts in radians, so it is divided by tau for the phase and, below,
            // for the phase rate as well.
            EXPECT_TRUE(contains(b.phase, exact[0].first + exact[1].first / TAU, slack)) << trial;
            EXPECT_TRUE(contains(b.phase_rate, exact[0].second + exact[1].second / TAU, slack));
            EXPECT_TRUE(contains(b.amplitude, exact[2].first, slack)) << trial;
            EXPECT_TRUE(contains(b.amplitude_rate, exact[2].second, slack)) << trial;
            EXPECT_TRUE(contains(b.position, exact[3].first, slack)) << trial;
            EXPECT_TRUE(contains(b.position_rate, exact[3].second, slack)) << trial;
            EXPECT_TRUE(contains(b.frequency, exact[4].first, slack)) << trial;
            EXPECT_TRUE(contains(b.frequency_rate, exact[4].second, slack)) << trial;
        }
    }
}

// --- allocation and the control word ----------------------------------------------------

TEST(WavetableReads, ReadsEvaluationAndResolutionAllocateNothing) {
    const WavetableTemplate& t = shapes();
    const WavetableGeometry geometry = bind(t);
    const PhaseTrajectory trajectory = uniform_trajectory(0.01, 0.3);
    // Counting starts after the template, the geometry and the trajectory exist, since building
    // them allocates; `shapes` does so if this is the first test to call it.
    base_core::testing::CountAllocations counter;
    // Collects something from every result so that the work cannot be dropped as unused. The final
    // check also shows that the calls did return values.
    double sink = 0.0;
    for (int i = 0; i < 10; ++i) {
        const TrajectoryBounds b = trajectory.evaluate({0.1, 0.2});
        const auto read =
            t.read_view.enclosure(b.phase.lower, b.phase.upper, 0.3, 0.4, 7000.0, 7200.0, RATE);
        const auto mixture = ResolvedMixture::resolve(geometry, {0.3, 0.35}, {7000.0, 7200.0},
                                                      {7000.0, 7200.0}, std::nullopt, std::nullopt);
        sink += read ? read->upper : 0.0;
        sink += mixture ? static_cast<double>(mixture->count) : 0.0;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    EXPECT_GT(sink, 0.0);
}

} // namespace

} // namespace wavetable_bounds_test
