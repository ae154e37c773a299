/*
 * Tests the enclosure arithmetic that bounds Taylor series of wavetable rows and integrates
 * polynomials over panels. One half stores a row's series at an anchor phase and shifts it to
 * nearby centres; the other prepares a workspace of phase powers and a moment table, then projects
 * series through that table. Expected values come from outside the tested code: long double sums,
 * closed forms and rational arithmetic in Python. Further tests compare the scalar and vector
 * paths bit by bit, follow the state of the shared unit table, and count allocations.
 */
#include "synth_core/proven/phase_reconstruction/integration/mixture/anchors/derivatives.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/accumulation/convolution.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/shared/basis.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/workspace.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/testing/python_check.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include "dsp_core/testing/cpu_tier.hpp"
#include "signal_test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace taylor_models_test {

using namespace synth_core::phase_reconstruction;
using dsp_core::enclosure::ComplexPoint;
using dsp_core::enclosure::round_down;
using dsp_core::enclosure::round_up;
using dsp_core::periodic::taylor::TaylorLanes;
using synth_core::wavetable::reconstruction::FrameSpectrum;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

using signal_test_support::contains;
using signal_test_support::same_bits;

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Long double, so that reference values carry more digits than the double enclosures where the
// platform offers them.
constexpr long double TAU = 6.283185307179586476925286766559005768L;
constexpr Enclosure ZERO{0.0, 0.0};

// Lifts the single-enclosure comparison from signal_test_support to arrays, stopping at the first
// difference.
template <std::size_t N>
bool same_bits(const std::array<Enclosure, N>& a, const std::array<Enclosure, N>& b) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!same_bits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// The expected result of one outwardly rounded operation whose exact value is x, such as a product
// with 1.
Enclosure one_step_wider(Enclosure x) {
    return {round_down(x.lower), round_up(x.upper)};
}

const WavetableTemplate& fixture() {
    return synth_core::testing::two_frame_template();
}

// Coefficient n of the Taylor expansion of 2 Re(sum a_k e^(i 2 pi k x)) about x, in turns.
long double taylor_coefficient(const FrameSpectrum& row, std::size_t n, long double x) {
    long double sum = 0.0L;
    long double factorial = 1.0L;
    // Stays at 1 for n = 0 and n = 1; n = 4 gives 24.
    for (std::size_t i = 2; i <= n; ++i) {
        factorial *= static_cast<long double>(i);
    }
    const auto harmonics = row.harmonics();
    // Entry k - 1 holds harmonic k, so the sum has no constant term.
    for (std::size_t k = 1; k <= harmonics.size(); ++k) {
        const long double w = TAU * static_cast<long double>(k);
        const long double turns = static_cast<long double>(k) * x;
        // Each derivative multiplies a harmonic by w and advances its phase by a quarter turn,
        // hence n * TAU / 4 here and w^n below. Whole turns are dropped before scaling by TAU so
        // that a large k does not cost digits in the cosine and sine.
        const long double phase = TAU * (turns - std::floor(turns)) + n * (TAU / 4.0L);
        const long double re = harmonics[k - 1].re;
        const long double im = harmonics[k - 1].im;
        sum += 2.0L * (re * std::cos(phase) - im * std::sin(phase)) * std::pow(w, n);
    }
    return sum / factorial;
}

// Evaluates one row through the batch code with a width of 1. Equal start and end give the series
// at a point; otherwise each coefficient covers the whole cell. An absent row is reported as a
// failure, but the caller carries on.
TaylorCoefficients batch_row(const FrameSpectrum& row, double start, double end) {
    const auto rows = dsp_core::periodic::taylor::evaluate_batch<1>(
        TaylorLanes<1>{std::cref(row.series)}, start, end);
    EXPECT_EQ(rows[0].present, 1u);
    return rows[0].coefficients;
}

// Builds a row from bounds alone: entries below 24 get bound and entry 24 gets the remainder
// bound. The harmonics keep their defaults, so the row suits store and shift but not
// taylor_coefficient.
FrameSpectrum hand_row(double bound, double remainder) {
    FrameSpectrum row;
    row.series.coefficient_bounds.fill(bound);
    row.series.coefficient_bounds[24] = remainder;
    return row;
}

// A panel context filled the way its builder does: m, c and the normalized ends from the
// panel, the phase polynomial given.
AmplitudeContext context_for(double lo, double hi, const std::vector<Enclosure>& phase,
                             SharedUnitBasis* unit, bool vector) {
    AmplitudeContext context;
    context.set_panel(lo, hi);
    for (std::size_t j = 0; j < phase.size(); ++j) {
        // Coefficients past the end of the given list keep the context's defaults.
        context.polynomials[PHASE_CHANNEL][j] = phase[j];
    }
    // The context keeps only a pointer, so the cell must outlive it. With null there is no table
    // to share and a workspace builds its own.
    context.unit_basis = unit;
    context.vector = vector;
    return context;
}

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

} // namespace

// --- derivative anchors -------------------------------------------------------------------

// Batch rows and anchored series shifted to nearby centres hold the waveform's Taylor
// coefficients at every phase of their cell or centre.
TEST(DerivativeAnchors, BatchRowsAndShiftedSeriesHoldTheTaylorCoefficients) {
    // The constant seed makes a failing round repeatable; the round number is printed with each
    // failure.
    std::mt19937_64 random(0x94a);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto& frames = fixture().mips[0].frames;
    for (int round = 0; round < 60; ++round) {
        const FrameSpectrum& row = frames[round % frames.size()];
        const double x0 = unit(random);
        // Cells are at most 1/256 of a turn wide and may run past phase 1, which the periodic
        // waveform allows.
        const double x1 = x0 + unit(random) / 256.0;
        const TaylorCoefficients cell = batch_row(row, x0, x1);
        const double a = unit(random);
        DerivativeAnchors anchors;
        ASSERT_TRUE(anchors.store(row, a, a, batch_row(row, a, a)));
        // The centre starts within 1/16 of a turn of the anchor. Every third round it is a single
        // point, otherwise up to 1/1024 wide, and every seventh round it is the anchor itself.
        const double d0 = a + (unit(random) - 0.5) / 8.0;
        const double d1 = round % 3 == 0 ? d0 : d0 + unit(random) / 1024.0;
        const Enclosure centre = round % 7 == 0 ? Enclosure{a, a} : Enclosure{d0, d1};
        const TaylorRow shifted = anchors.shift(row, centre);
        ASSERT_EQ(shifted.present, 1u) << round;
        for (int s = 0; s < 4; ++s) {
            const long double in_cell = x0 + (x1 - x0) * unit(random);
            const long double in_centre =
                centre.lower + (centre.upper - centre.lower) * unit(random);
            // Entries 0 to 23 are series coefficients. Entry 24 is the remainder bound, which must
            // hold the 24th coefficient at any phase sampled.
            for (std::size_t n = 0; n < 25; ++n) {
                // Allows for rounding in the reference sum itself. It grows with the coefficient
                // because high orders carry large powers of w.
                const long double slack =
                    1e-15L * (1.0L + std::fabs(taylor_coefficient(row, n, in_cell)));
                ASSERT_TRUE(contains(cell[n], taylor_coefficient(row, n, in_cell), slack))
                    << round << " " << n;
                ASSERT_TRUE(
                    contains(shifted.coefficients[n], taylor_coefficient(row, n, in_centre), slack))
                    << round << " " << n;
            }
        }
    }
}

// Covers the edges of shift: no movement, rows that were not stored, centres that are not finite,
// a zero row, a shift with a known answer, and a row changed after storing.
TEST(DerivativeAnchors, ShiftRules) {
    const FrameSpectrum& row = fixture().mips[0].frames[0];
    // Shifting must return exactly [-l, l] as entry 24, taken from the row's bound and not moved
    // along with the series.
    const double l = row.derivative_bounds()[24];
    DerivativeAnchors anchors;
    const TaylorCoefficients series = batch_row(row, 0.3, 0.3);
    ASSERT_TRUE(anchors.store(row, 0.3, 0.3, series));

    // At the anchor h is [-5e-324, 5e-324]: the coefficients gain only the outward steps of
    // the register sums (one per register a coefficient passes, at most 24 ulps).
    const TaylorRow same = anchors.shift(row, {0.3, 0.3});
    ASSERT_EQ(same.present, 1u);
    // The shifted enclosure must contain the stored one and may be only slightly wider. The 1e-300
    // leaves room for the outward steps around a coefficient of zero.
    for (std::size_t n = 0; n < 24; ++n) {
        EXPECT_LE(same.coefficients[n].lower, series[n].lower) << n;
        EXPECT_GE(same.coefficients[n].upper, series[n].upper) << n;
        const double width = series[n].upper - series[n].lower;
        EXPECT_LE(same.coefficients[n].upper - same.coefficients[n].lower,
                  width + 1e-13 * dsp_core::enclosure::magnitude(series[n]) + 1e-300)
            << n;
    }
    EXPECT_TRUE(same_bits(same.coefficients[24], Enclosure{-l, l}));

    // A row not stored, or a centre that is not finite: absent.
    EXPECT_EQ(anchors.shift(fixture().mips[0].frames[1], {0.3, 0.3}).present, 0u);
    EXPECT_EQ(anchors.shift(row, {0.3, INF}).present, 0u);
    EXPECT_EQ(anchors.shift(row, {NAN_VALUE, 0.3}).present, 0u);

    // A zero row gives 25 exact zeros wherever the centre is.
    const FrameSpectrum zero_row = hand_row(0.0, 0.0);
    // The centre 1e300 used below would overflow as soon as it is squared, so the zeros must come
    // out without depending on powers of the shift.
    TaylorCoefficients zeros;
    zeros.fill(ZERO);
    ASSERT_TRUE(anchors.store(zero_row, 0.0, 0.0, zeros));
    const TaylorRow zero_shift = anchors.shift(zero_row, {1e300, 1e300});
    EXPECT_EQ(zero_shift.present, 1u);
    EXPECT_TRUE(same_bits(zero_shift.coefficients, zeros));

    // L = 0 and every c_j = 1 (j < 24) shifted by h = 1: q_k = C(24, k + 1).
    const FrameSpectrum polynomial = hand_row(1e9, 0.0);
    // The series is 1 + x + ... + x^23. Shifted by 1, its coefficient k is the sum of C(j, k) for
    // j = k..23, which is C(24, k + 1): for k = 22 that is 1 + 23 = 24. The largest, 2704156,
    // stays under the row's bound of 1e9.
    TaylorCoefficients ones;
    ones.fill({1.0, 1.0});
    ones[24] = ZERO;
    ASSERT_TRUE(anchors.store(polynomial, 0.0, 0.0, ones));
    const TaylorRow moved = anchors.shift(polynomial, {1.0, 1.0});
    ASSERT_EQ(moved.present, 1u);
    long double binomial = 24.0L; // C(24, 1)
    for (std::size_t k = 0; k < 24; ++k) {
        EXPECT_TRUE(contains(moved.coefficients[k], binomial)) << k;
        EXPECT_LT(moved.coefficients[k].upper - moved.coefficients[k].lower,
                  1e-12 * static_cast<double>(binomial))
            << k;
        // Steps from C(24, k + 1) to C(24, k + 2): for k = 0, 24 * 23 / 2 = 276. After the last
        // use it becomes 0.
        binomial = binomial * (24.0L - (k + 1)) / (k + 2);
    }
    EXPECT_TRUE(moved.coefficients[24].is_exact_zero());
    // C(24, 12) written out, as a check that does not rest on the recurrence above.
    EXPECT_TRUE(contains(moved.coefficients[11], 2704156.0L));

    // A remainder bound that turned negative after storing: absent.
    FrameSpectrum changing = hand_row(1.0, 1.0);
    ASSERT_TRUE(anchors.store(changing, 0.0, 0.0, ones));
    // The anchor refers to its row by address, so the row can change under it. Shift must look at
    // the bound again and not rely on the check made when storing.
    changing.series.coefficient_bounds[24] = -1.0;
    EXPECT_EQ(anchors.shift(changing, {0.1, 0.1}).present, 0u);
}

// Four slots are filled in turn, each keyed by the address of its row. A new row takes slot next
// and advances it; a refused store must change neither the slots nor next.
TEST(DerivativeAnchors, StoreRefusesBadInputsAndCyclesThroughTheSlots) {
    TaylorCoefficients series;
    series.fill({-1.0, 1.0});
    // All six rows exist before the first store, so the vector never reallocates and the addresses
    // kept in the slots stay valid.
    std::vector<FrameSpectrum> rows(6, hand_row(1.0, 1.0));
    DerivativeAnchors anchors;
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(anchors.store(rows[i], 0.1 * i, 0.1 * i, series));
        EXPECT_EQ(anchors.next, (i + 1) % 4);
    }
    // The fifth row evicts the first: slot 0 is overwritten and next moves on to 1.
    ASSERT_TRUE(anchors.store(rows[4], 0.5, 0.5, series));
    EXPECT_EQ(anchors.slots[0].row, &rows[4]);
    EXPECT_EQ(anchors.next, 1u);
    ASSERT_TRUE(anchors.store(rows[5], 0.6, 0.6, series));
    EXPECT_EQ(anchors.slots[1].row, &rows[5]);
    EXPECT_EQ(anchors.next, 2u);
    // Re-storing an anchored row overwrites its slot and keeps the next index.
    ASSERT_TRUE(anchors.store(rows[4], 0.7, 0.7, series));
    EXPECT_EQ(anchors.slots[0].anchor, 0.7);
    EXPECT_EQ(anchors.next, 2u);
    // -0.0 is allowed as a bound.
    FrameSpectrum negative_zero = hand_row(-0.0, -0.0);
    // Negative zero is not less than zero, so a sign test by comparison lets it through where a
    // test of the sign bit would not.
    EXPECT_TRUE(anchors.store(negative_zero, 0.0, 0.0, series));

    FrameSpectrum negative_remainder = hand_row(1.0, -1.0);
    FrameSpectrum negative_bound = hand_row(1.0, 1.0);
    negative_bound.series.coefficient_bounds[3] = -0.5;
    FrameSpectrum infinite_bound = hand_row(1.0, 1.0);
    infinite_bound.series.coefficient_bounds[7] = INF;
    TaylorCoefficients infinite_series = series;
    infinite_series[12].upper = INF;
    // None of the rows tried below holds a slot (rows[0] lost its slot to rows[4]), so a store
    // accepted by mistake would advance next and show up against this copy.
    const DerivativeAnchors before = anchors;
    EXPECT_FALSE(anchors.store(negative_remainder, 0.0, 0.0, series));
    EXPECT_FALSE(anchors.store(negative_bound, 0.0, 0.0, series));
    EXPECT_FALSE(anchors.store(infinite_bound, 0.0, 0.0, series));
    EXPECT_FALSE(anchors.store(rows[0], 0.0, 0.0, infinite_series));
    EXPECT_FALSE(anchors.store(rows[0], NAN_VALUE, 0.0, series));
    EXPECT_FALSE(anchors.store(rows[0], 0.0, INF, series));
    EXPECT_EQ(anchors.next, before.next);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(anchors.slots[i].row, before.slots[i].row);
    }
    anchors.clear();
    EXPECT_EQ(anchors.next, 0u);
    // rows[4] was still anchored at 0.7 before the clear, so an absent result shows that its slot
    // was forgotten.
    EXPECT_EQ(anchors.shift(rows[4], {0.7, 0.7}).present, 0u);
}

// --- products and the moment basis ----------------------------------------------------------

TEST(TaylorAccumulation, PowersProductsAndProjection) {
    // 0.375 is exact in binary. With p1 as the only phase coefficient, power row i has a single
    // entry, 0.375^i at degree i.
    const Enclosure p1{0.375, 0.375};
    // Without AVX2 both passes take the scalar path.
    for (bool vector : {false, dsp_core::avx2_available()}) {
        TaylorWorkspace workspace;
        const AmplitudeContext only_p1 = context_for(0.25, 0.5, {ZERO, p1}, nullptr, vector);
        ASSERT_TRUE(TaylorWorkspace::prepare(only_p1, workspace));
        long double power = 1.0L;
        for (std::size_t i = 0; i < 24; ++i) {
            for (std::size_t n = 0; n < 24; ++n) {
                if (n == i) {
                    EXPECT_TRUE(contains(workspace.powers[i][n], power)) << i;
                } else {
                    EXPECT_TRUE(same_bits(workspace.powers[i][n], ZERO)) << i << " " << n;
                }
            }
            power *= 0.375L;
        }
        // Lowest degree 2i: rows 12..23 vanish.
        const AmplitudeContext only_p2 =
            context_for(0.25, 0.5, {{5.0, 5.0}, ZERO, {0.5, 0.75}}, nullptr, vector);
        ASSERT_TRUE(TaylorWorkspace::prepare(only_p2, workspace));
        // Row i starts at degree 2i, and 2 * 12 = 24 is past the last kept degree, 23; row 11
        // still reaches 22. The constant term 5 must stay out of the powers, or every row would
        // have low-degree entries.
        for (std::size_t i = 12; i < 24; ++i) {
            for (const Enclosure& x : workspace.powers[i]) {
                EXPECT_TRUE(same_bits(x, ZERO)) << i;
            }
        }
        EXPECT_FALSE(workspace.powers[11][22].is_exact_zero());
    }

    // The series 1, so the product should give back q with one rounding step on each side.
    std::array<Enclosure, 25> unit{};
    unit[0] = {1.0, 1.0};
    std::array<Enclosure, 20> q{};
    for (std::size_t j = 0; j < 20; ++j) {
        q[j] = {0.1 * j - 0.05, 0.1 * j + 0.05};
    }
    // An exact zero in the middle of the list must stay bitwise zero and not be widened by a
    // rounding step.
    q[3] = ZERO;
    const auto widened = convolution::product25(unit, q);
    for (std::size_t j = 0; j < 25; ++j) {
        EXPECT_TRUE(
            same_bits(widened[j], j < 20 && !q[j].is_exact_zero() ? one_step_wider(q[j]) : ZERO))
            << j;
    }
    // Two degree-19 lists: powers up to 24 kept, the rest dropped.
    const auto square = convolution::product25(q, q);
    long double top = 0.0L;
    // Degree 24 pairs i with 24 - i, and both must be at most 19, so i runs from 5 to 19. The
    // entry zeroed at 3 would need a partner at 21 and takes no part. The terms are the midpoints
    // 0.1 * i of the enclosures.
    for (std::size_t i = 5; i < 20; ++i) {
        top += (0.1L * i) * (0.1L * (24 - i));
    }
    EXPECT_TRUE(contains(square[24], top, 1e-3L));
    EXPECT_FALSE(square[24].is_exact_zero());
    // The shorter product must match the longer one bit for bit in the 24 degrees they share.
    const auto square24 = convolution::product24(q, q);
    for (std::size_t j = 0; j < 24; ++j) {
        EXPECT_TRUE(same_bits(square24[j], square[j])) << j;
    }

    // Projection of (1, 0, ...) is column 0, one step wider; the unit table's column 0 holds
    // the Bernstein masses 1/8.
    SharedUnitBasis cell;
    const AmplitudeContext whole = context_for(0.0, 1.0, {}, &cell, false);
    TaylorWorkspace workspace;
    const auto view = TaylorWorkspace::prepare(whole, workspace);
    ASSERT_TRUE(view);
    Series24 first{};
    first[0] = {1.0, 1.0};
    const auto projected = convolution::project(false, first, *view->basis);
    for (std::size_t r = 0; r < 8; ++r) {
        EXPECT_TRUE(same_bits(projected[r], one_step_wider((*view->basis)[r][0]))) << r;
        EXPECT_TRUE(contains((*view->basis)[r][0], 0.125L)) << r;
        EXPECT_LT((*view->basis)[r][0].upper - (*view->basis)[r][0].lower, 1e-13) << r;
    }
}

// Follows the shared table from its first build to its reuse, then checks which panels may use it.
// The returned view points into the cell or the workspace, so both must outlive it.
TEST(TaylorWorkspace, UnitPanelsShareOneTableOthersBuildTheirOwn) {
    SharedUnitBasis cell;
    TaylorWorkspace workspace;
    // Set by hand so that the NOT_OWNED seen below must have been written by prepare.
    workspace.state = TaylorWorkspace::UNINITIALISED;
    const AmplitudeContext whole = context_for(0.0, 1.0, {ZERO, {0.25, 0.25}}, &cell, false);
    const auto shared = TaylorWorkspace::prepare(whole, workspace);
    ASSERT_TRUE(shared);
    EXPECT_EQ(cell.state, SharedUnitBasis::State::Built);
    EXPECT_EQ(shared->basis, &cell.table);
    EXPECT_EQ(workspace.state, TaylorWorkspace::NOT_OWNED);
    EXPECT_EQ(shared->powers, workspace.powers.data());
    // A second unit panel reuses the table without building it again.
    cell.table[0][0] = {-7.0, 7.0};
    // The false entry planted above works as a marker: if it survives, the table was reused and
    // not rebuilt.
    const auto again = TaylorWorkspace::prepare_cell(whole, workspace);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->basis, &cell.table);
    EXPECT_TRUE(same_bits(cell.table[0][0], Enclosure{-7.0, 7.0}));
    // Marking the cell empty makes the next prepare rebuild it, which removes the marker before
    // the table is copied as the reference.
    cell.state = SharedUnitBasis::State::Empty;
    ASSERT_TRUE(TaylorWorkspace::prepare(whole, workspace));
    const MomentBasisTable unit_table = cell.table;

    // [1e-300, 1] rounds to the unit panel's m, c and ends, but still builds its own.
    struct Case {
        // equal_to_unit tells whether the panel's own table should still match the unit table bit
        // for bit.
        double lo, hi;
        bool equal_to_unit;
    };
    // Only the exact ends 0.0 and 1.0 select the shared table. -0.0 equals 0.0 as a number but
    // still gets its own table, so the choice has to tell their bits apart. Moving the upper end
    // by one step below 1 changes the table's contents as well.
    for (const Case& c :
         {Case{1e-300, 1.0, true}, Case{0.0, 0.9999999999999999, false}, Case{-0.0, 1.0, true}}) {
        const AmplitudeContext panel = context_for(c.lo, c.hi, {ZERO, {0.25, 0.25}}, &cell, false);
        const auto own = TaylorWorkspace::prepare(panel, workspace);
        ASSERT_TRUE(own) << c.lo << " " << c.hi;
        EXPECT_EQ(own->basis, &workspace.owned);
        EXPECT_EQ(workspace.state, TaylorWorkspace::OWNED);
        bool equal = true;
        for (std::size_t r = 0; r < 8; ++r) {
            equal = equal && same_bits(workspace.owned[r], unit_table[r]);
        }
        EXPECT_EQ(equal, c.equal_to_unit) << c.lo << " " << c.hi;
    }

    // A power row that overflows fails the cell preparation only.
    const AmplitudeContext steep = context_for(0.25, 0.5, {ZERO, {1e200, 1e200}}, &cell, false);
    // 1e200 squared is beyond the range of a double, so row 2 is the first that is not finite.
    // prepare hands the rows back unchecked, while prepare_cell inspects them.
    EXPECT_TRUE(TaylorWorkspace::prepare(steep, workspace));
    const auto refused = TaylorWorkspace::prepare_cell(steep, workspace);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), 2);

    // A stored failure is returned as it is.
    SharedUnitBasis failed;
    // The panel [0, 1] would build without trouble, so getting the error back shows that a failed
    // cell is not tried again.
    failed.state = SharedUnitBasis::State::Failed;
    failed.code = 2;
    const auto stored =
        TaylorWorkspace::prepare(context_for(0.0, 1.0, {}, &failed, false), workspace);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), 2);

    // A panel centre outside [0, 1] cannot be expanded: code 2.
    const auto outside = basis::build_table(context_for(1.5, 2.0, {}, nullptr, false));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), basis::TABLE_FAILED);

    // The helpers over chains of lists.
    const std::array<double, 3> good{0.0, -0.0, 1.0};
    // -0.0 passes and -1e-300 does not. NaN compares false with everything, so a test for less
    // than zero alone would miss it.
    const std::array<double, 2> negative{1.0, -1e-300};
    const std::array<double, 1> nan{NAN_VALUE};
    EXPECT_FALSE(any_nonfinite_or_negative({good, good}));
    EXPECT_TRUE(any_nonfinite_or_negative({good, negative}));
    EXPECT_TRUE(any_nonfinite_or_negative({nan}));
    const std::array<Enclosure, 2> finite{Enclosure{-1, 1}, ZERO};
    const std::array<Enclosure, 1> open{Enclosure{0, INF}};
    EXPECT_FALSE(any_nonfinite({finite}));
    EXPECT_TRUE(any_nonfinite({finite, open}));
    std::array<PowerRow, 2> rows{};
    EXPECT_FALSE(first_nonfinite_row({rows}));
    // The result counts single entries across the chained lists, not rows: row 1, entry 5 is 24 +
    // 5 = 29. The first list already holds it, so the second copy does not matter.
    rows[1][5] = {NAN_VALUE, 0.0};
    EXPECT_EQ(first_nonfinite_row({rows, rows}), std::optional<std::size_t>(29));
}

TEST(TaylorWorkspaceDeathTest, ReentrantFillsAndBadRowsStop) {
    SharedUnitBasis cell;
    // Imitates a fill that calls itself. It must stop the process, since the table is only partly
    // written at that point.
    cell.state = SharedUnitBasis::State::Filling;
    const AmplitudeContext whole = context_for(0.0, 1.0, {}, &cell, false);
    EXPECT_DEATH(basis::init_shared_unit_table(cell, whole), "reentrant init");
    basis::BernsteinRows t{};
    basis::PowerMoments mu{};
    // Valid rows are 0 to 7, so 8 is the first index past the end.
    EXPECT_DEATH(basis::table_row(t, mu, ZERO, 8), "index out of bounds for 8");
}

// Every table entry and the projection of random polynomials hold the exact integrals of
// B_r(s) u(s)^j, recomputed in rational arithmetic by an independent script.
TEST(MomentBasisTable, HoldsTheExactIntegrals) {
    if (!base_core::testing::python_imports("fractions")) {
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    }
    std::mt19937_64 random(0x151);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string table_lines;
    std::string project_lines;
    for (int panel = 0; panel < 16; ++panel) {
        // The exponent falls from 0 to -40 over the 16 panels (integer division: panel 1 gives
        // -2), so widths run from about 1 down to about 2^-41.
        const double width = std::ldexp(0.5 + 0.5 * unit(random), -(panel * 40) / 15);
        double lo = 0.0;
        double hi = 1.0;
        // The panels take turns touching 0, touching 1 and lying somewhere in between.
        switch (panel % 3) {
        case 0:
            lo = 0.0, hi = width;
            break;
        case 1:
            lo = 1.0 - width, hi = 1.0;
            break;
        default:
            lo = (1.0 - width) * unit(random), hi = lo + width;
            break;
        }
        if (!(lo < hi)) {
            continue;
        }
        const AmplitudeContext context =
            context_for(lo, hi, {}, nullptr, panel % 2 == 0 && dsp_core::avx2_available());
        const auto table = basis::build_table(context);
        ASSERT_TRUE(table) << lo << " " << hi;
        // The context's own rounded m and c are passed on because they define u = (s - m) / c.
        // Deriving them again in the script could give a slightly different variable and other
        // integrals.
        const std::string head =
            hex(lo) + " " + hex(hi) + " " + hex(context.m) + " " + hex(context.c);
        for (std::size_t r = 0; r < 8; ++r) {
            for (std::size_t j = 0; j < 24; ++j) {
                table_lines += head + " " + std::to_string(r) + " " + std::to_string(j) + " " +
                               hex((*table)[r][j].lower) + " " + hex((*table)[r][j].upper) + "\n";
            }
        }
        Series24 v{};
        std::string coefficients;
        for (std::size_t i = 0; i < 24; ++i) {
            // Every fifth coefficient is an exact zero so that the handling of zeros is covered;
            // the rest lie in [-1, 1).
            const double value = i % 5 == 3 ? 0.0 : 2.0 * unit(random) - 1.0;
            v[i] = {value, value};
            coefficients += " " + hex(value);
        }
        const auto projected = convolution::project(context.vector, v, *table);
        // Each line holds the panel, r, the two ends and then the 24 coefficients, which the
        // script reads from field 7 on. Keep both sides in step when changing the order.
        for (std::size_t r = 0; r < 8; ++r) {
            project_lines += head + " " + std::to_string(r) + " " + hex(projected[r].lower) + " " +
                             hex(projected[r].upper) + coefficients + "\n";
        }
    }
    base_core::testing::TemporaryFolder folder("tavrin-basis");
    folder.write("table.txt", table_lines);
    folder.write("project.txt", project_lines);
    // Expands each degree 7 Bernstein polynomial in u and integrates it against u^j in fractions,
    // so no rounding enters the reference. The table file must be read first: it fills the cache
    // of integrals that the projection pass only looks up.
    const std::string script = R"(
import sys
from fractions import Fraction as F
from math import comb

def integrals(lo, hi, m, c, r, top):
    # u = (s - m) / c; B_r(m + c u) expanded in u, then integrated against u^j.
    x, y = (lo - m) / c, (hi - m) / c
    s_poly = [m, c]
    def mul(p, q):
        out = [F(0)] * (len(p) + len(q) - 1)
        for i, pi in enumerate(p):
            for k, qk in enumerate(q):
                out[i + k] += pi * qk
        return out
    b = [F(comb(7, r))]
    for _ in range(r):
        b = mul(b, s_poly)
    for _ in range(7 - r):
        b = mul(b, [1 - m, -c])
    return [c * sum(bk * (y ** (j + k + 1) - x ** (j + k + 1)) / (j + k + 1)
                    for k, bk in enumerate(b)) for j in range(top)]

def value(text):
    return F(float.fromhex(text))

bad = 0
cache = {}
for line in open(sys.argv[1]):
    w = line.split()
    lo, hi, m, c = map(value, w[:4])
    r, j = int(w[4]), int(w[5])
    key = (w[0], w[1], r)
    if key not in cache:
        cache[key] = integrals(lo, hi, m, c, r, 24)
    exact = cache[key][j]
    if not (value(w[6]) <= exact <= value(w[7])):
        bad += 1
        print('table', line.strip())
for line in open(sys.argv[2]):
    w = line.split()
    lo, hi, m, c = map(value, w[:4])
    r = int(w[4])
    v = [value(t) for t in w[7:]]
    key = (w[0], w[1], r)
    exact = sum(vi * ii for vi, ii in zip(v, cache[key]))
    if not (value(w[5]) <= exact <= value(w[6])):
        bad += 1
        print('project', line.strip()[:80])
print('outside', bad)
sys.exit(1 if bad else 0)
)";
    const auto run = base_core::testing::run_python(
        folder.path(), script,
        {(folder / "table.txt").string(), (folder / "project.txt").string()});
    EXPECT_EQ(run.status, 0) << run.output;
}

// Both settings of the vector flag give the same bits, exact zeros and non-finite entries
// included.
TEST(TaylorAccumulation, VectorFlagGivesIdenticalBits) {
    if (!dsp_core::avx2_available()) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2);
    }
    std::mt19937_64 random(0x6151);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Mixes ordinary narrow enclosures with exact zeros (one draw in 16 and every seventh index),
    // half-infinite ones and NaN, since these are the values where scalar and vector code most
    // easily part ways.
    const auto draw = [&](std::size_t i) -> Enclosure {
        const std::size_t pick = random() % 16;
        if (pick == 0 || i % 7 == 6) {
            return ZERO;
        }
        if (pick == 1) {
            return {-INF, 1.0};
        }
        if (pick == 2) {
            return {NAN_VALUE, NAN_VALUE};
        }
        const double a = unit(random);
        return {a, a + std::fabs(unit(random)) * 1e-9};
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Enclosure> phase(20);
        for (std::size_t j = 0; j < 20; ++j) {
            // Even rounds use wide finite coefficients above degree 0, so the powers are not
            // swamped by NaN and infinity as they can be in odd rounds.
            phase[j] = round % 2 == 0 && j > 0 ? Enclosure{unit(random), unit(random)} : draw(j);
            if (phase[j].lower > phase[j].upper) {
                std::swap(phase[j].lower, phase[j].upper);
            }
        }
        // The panel [lo, 0.75] is never the unit panel, so each workspace fills its own table, and
        // plain.owned can serve the projection below.
        const double lo = 0.5 * std::fabs(unit(random));
        TaylorWorkspace plain;
        TaylorWorkspace packed;
        const auto a =
            TaylorWorkspace::prepare(context_for(lo, 0.75, phase, nullptr, false), plain);
        const auto b =
            TaylorWorkspace::prepare(context_for(lo, 0.75, phase, nullptr, true), packed);
        ASSERT_EQ(a.has_value(), b.has_value());
        for (std::size_t i = 0; i < 24; ++i) {
            ASSERT_TRUE(same_bits(plain.powers[i], packed.powers[i])) << round << " " << i;
        }
        // The left list is longer than 24 entries, so cutting off the high degrees is compared
        // too.
        std::array<Enclosure, 30> left;
        std::array<Enclosure, 20> right;
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = draw(i);
        }
        for (std::size_t i = 0; i < right.size(); ++i) {
            right[i] = draw(i);
        }
        ASSERT_TRUE(same_bits(convolution::accumulate24(false, left, right),
                              convolution::accumulate24(true, left, right)))
            << round;
        Series24 v;
        for (std::size_t i = 0; i < 24; ++i) {
            v[i] = draw(i);
        }
        // Both calls read the same table, so a difference can only come from the projection
        // itself.
        ASSERT_TRUE(same_bits(convolution::project(false, v, plain.owned),
                              convolution::project(true, v, plain.owned)))
            << round;
    }
}

// Everything that may allocate, such as the fixture and the vectors passed to context_for, is set
// up before the counter starts. The two contexts cover both the shared table and a table the
// workspace builds itself.
TEST(TaylorModels, AllocateNothing) {
    const FrameSpectrum& row = fixture().mips[0].frames[0];
    const TaylorCoefficients series = batch_row(row, 0.2, 0.2);
    std::array<Enclosure, 25> acc{};
    SharedUnitBasis cell;
    TaylorWorkspace workspace;
    const bool vector = dsp_core::avx2_available();
    const AmplitudeContext whole = context_for(0.0, 1.0, {ZERO, {0.25, 0.25}}, &cell, vector);
    const AmplitudeContext panel = context_for(0.25, 0.5, {ZERO, {0.25, 0.25}}, &cell, vector);
    Series24 v{};
    v[0] = {1.0, 1.0};
    base_core::testing::CountAllocations counter;
    DerivativeAnchors anchors;
    const auto finished = dsp_core::periodic::taylor::batch::finish_row<1>(
        TaylorLanes<1>{std::cref(row.series)}, ZERO, acc, 0);
    const bool stored = anchors.store(row, 0.2, 0.2, series);
    const TaylorRow shifted = anchors.shift(row, {0.21, 0.22});
    const auto a = TaylorWorkspace::prepare(whole, workspace);
    const auto b = TaylorWorkspace::prepare(panel, workspace);
    const auto c = TaylorWorkspace::prepare_cell(panel, workspace);
    const auto projected = convolution::project(vector, v, workspace.owned);
    // The count is read before the results are examined, so the later checks cannot add to it.
    // Those checks then show that the calls did real work and did not return early.
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(finished.present, 1u);
    EXPECT_TRUE(stored);
    EXPECT_EQ(shifted.present, 1u);
    EXPECT_TRUE(a && b && c);
    EXPECT_FALSE(projected[0].is_exact_zero());
}

} // namespace taylor_models_test
