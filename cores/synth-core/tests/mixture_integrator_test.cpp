/*
 * Checks how MixtureIntegrator::integrate divides a frame between two routes and how the
 * PhaseMixtureWork record follows it. A trajectory marked uniform is first tried as a whole by the
 * carrier; a glide, or a frame the carrier has declined, goes to the interval driver, which counts
 * on in the same record. The later tests also go one step below: one runs IntervalDriver on a
 * record that already holds counts, the other checks which cells prefill writes into a
 * ControlsTable. held() and gliding() supply the trajectories that select the route.
 */
#include "synth_core/proven/phase_reconstruction/integration/controls/driver/driver.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/integrator/integrator.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "dsp_core/cpu_features.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace mixture_integrator_test {

using namespace synth_core::phase_reconstruction;
using synth_core::wavetable::reconstruction::MipBand;
using synth_core::wavetable::reconstruction::MipGeometryRequest;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::WavetableGeometry;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

using synth_core::testing::bind_geometry;
using synth_core::testing::two_mip_template;

// Knot 9 has phase 0.25 and neighbouring knots lie step turns apart: with step 0.01, knot 0 is at
// 0.16 and knot 19 at 0.35. The uniform flag and the increment state that same spacing, and the
// carrier tries the frame on the strength of them.
PhaseTrajectory held(double step) {
    PhaseTrajectory trajectory;
    for (std::size_t j = 0; j < 20; ++j) {
        trajectory.knots[j] = {0.25 + step * (static_cast<double>(j) - 9.0), 0.0, 0.8, 0.3, 300.0};
    }
    trajectory.uniform = 1;
    trajectory.increment = step;
    return trajectory;
}

PhaseTrajectory gliding() {
    PhaseTrajectory trajectory;
    for (std::size_t j = 0; j < 20; ++j) {
        const double x = static_cast<double>(j) - 9.0;
        trajectory.knots[j] = {0.3 + 0.02 * x + 1e-5 * x * x, 0.2 * std::sin(0.4 * x),
                               0.5 + 0.01 * x, 0.4 + 0.01 * x, 500.0 + 5.0 * x};
    }
    return trajectory;
}

} // namespace

TEST(MixtureIntegrator, CarrierFirstThenThePartition) {
    const WavetableGeometry geometry = bind_geometry(two_mip_template());
    const MixtureBudget budget = MixtureBudget::moment20();
    EXPECT_EQ(budget.mode, dsp_core::avx2_available() ? 1u : 0u);
    EXPECT_EQ(budget, (MixtureBudget{3.75e-07, 0.25, 16384, 81920, 64, 32, budget.mode}));

    // A held note: the carrier integrates the frame.
    PhaseMixtureWork work;
    work.reader_hull_calls = 99; // zeroed first
    const PhaseTrajectory note = held(0.01);
    const auto frame = MixtureIntegrator::integrate(budget, note, geometry, work);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(work.affine_attempts, 1u);
    EXPECT_EQ(work.reader_hull_calls, 0u);
    EXPECT_EQ(frame->candidate_panels, 32u);
    EXPECT_EQ(frame->intervals[31].panels, 1u);

    // A gliding note: the carrier declines before counting, the panel integrates each
    // interval.
    const PhaseTrajectory glide = gliding();
    const auto swept = MixtureIntegrator::integrate(budget, glide, geometry, work);
    ASSERT_TRUE(swept) << swept.error();
    // The record still held one attempt from the held note, so 0 also shows that each call starts
    // it afresh.
    EXPECT_EQ(work.affine_attempts, 0u);
    EXPECT_EQ(swept->candidate_panels, work.candidate_panels);
    uint64_t panels = 0;
    for (const auto& interval : swept->intervals) {
        panels += interval.panels;
    }
    EXPECT_EQ(panels, work.candidate_panels);

    // A NaN knot: invalid, nothing counted.
    PhaseTrajectory broken = glide;
    broken.knots[3].position = std::nan("");
    const auto refused = MixtureIntegrator::integrate(budget, broken, geometry, work);
    ASSERT_FALSE(refused);
    // The error names interval 0 and the whole span from 0 to 1, because the refusal comes before
    // there is a panel to point at.
    EXPECT_EQ(refused.error(),
              (ReconstructionError{ReconstructionError::Integration{
                  {PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, PhaseMixtureWork{}}}}));
    EXPECT_EQ(work, PhaseMixtureWork{});

    // A first row the block phase check refuses.
    WavetableTemplate bad = two_mip_template();
    // The note is the one that passed above, so the tiny negative bound alone causes the refusal,
    // which is still reported as InvalidTrajectory.
    bad.mips[0].frames[0].series.coefficient_bounds[7] = -1e-300;
    const WavetableGeometry bad_geometry = bind_geometry(std::move(bad));
    const auto checked = MixtureIntegrator::integrate(budget, note, bad_geometry, work);
    ASSERT_FALSE(checked);
    EXPECT_EQ(std::get<ReconstructionError::Integration>(checked.error().cause).error.failure,
              PhaseMixtureFailure::InvalidTrajectory);

    // Neither route allocates.
    {
        // The result's own heap block is made before counting starts. The last check sees just the
        // glide's result, since the second assignment overwrites the first.
        auto result = std::make_unique<std::expected<FrameMoments, ReconstructionError>>();
        base_core::testing::CountAllocations counter;
        *result = MixtureIntegrator::integrate(budget, note, geometry, work);
        *result = MixtureIntegrator::integrate(budget, glide, geometry, work);
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_TRUE(*result);
    }
}

TEST(MixtureIntegrator, DeclinedCarrierCountsCarryIntoTheDriver) {
    // A base error too large for the carrier's pad: it charges its 32 panels and declines;
    // the driver counts on in the same record.
    WavetableTemplate loose = two_mip_template();
    loose.base_error = 1e-3;
    const WavetableGeometry geometry = bind_geometry(std::move(loose));
    PhaseMixtureWork work;
    const auto frame =
        MixtureIntegrator::integrate(MixtureBudget::moment20(), held(0.01), geometry, work);
    EXPECT_EQ(work.affine_attempts, 1u);
    EXPECT_GT(work.candidate_panels, 32u);
    // The carrier's 32 panels must also be entered as stable or boundary panels, or this sum would
    // fall short.
    EXPECT_EQ(work.candidate_panels, work.stable_panels + work.boundary_panels);
    EXPECT_FALSE(frame);

    // The driver gives each interval an equal share of the panels counted before it.
    const WavetableGeometry plain = bind_geometry(two_mip_template());
    auto controls = std::make_unique<synth_core::testing::ControlsFrame>();
    controls->trajectory = gliding();
    ASSERT_TRUE(controls->build());
    PhaseMixtureWork driven;
    // 70 panels over 32 intervals give each a whole share of 2; the remaining 6 stay in the frame
    // total but in no interval's count.
    driven.candidate_panels = 70;
    const PanelRequest request{&plain, &controls->view, nullptr, MixtureBudget::moment20()};
    const auto result = IntervalDriver::run(request, controls->trajectory, driven);
    ASSERT_TRUE(result) << result.error();
    uint64_t own = 0;
    for (const auto& interval : result->intervals) {
        EXPECT_GE(interval.panels, 3u);
        own += interval.panels - 2;
    }
    EXPECT_EQ(own, driven.candidate_panels - 70u);
    EXPECT_EQ(result->candidate_panels, driven.candidate_panels);
}

TEST(MixtureIntegrator, PrefillSetsKnownCellsOnce) {
    const PhaseTrajectory glide = gliding();
    const auto bounds = CardinalBounds::build(glide);
    ASSERT_TRUE(bounds);
    const auto record = ValidatedControls::build(*bounds);
    ASSERT_TRUE(record);
    auto table = std::make_unique<ControlsTable>();
    const ValueCache none{};
    prefill(*table, *record, none);
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        const uint64_t degree = record->channels[c].degree;
        // With degree 0 a channel would have no slope cells, and the loop below would prove
        // nothing about them.
        EXPECT_GT(degree, 0u);
        for (uint64_t r = 0; r < 20; ++r) {
            for (uint64_t k = 0; k <= r; ++k) {
                const bool slope = k == 1 && r >= 1 && r <= degree;
                // The table is a packed triangle in which row r starts at r(r+1)/2, so row 3,
                // order 1 is cell 7 and must hold slope_cells[2]. Other orders, and rows above the
                // degree, stay unset.
                const auto& cell = table->groups[c][r * (r + 1) / 2 + k];
                EXPECT_EQ(cell.is_set(), slope) << c << " " << r << " " << k;
                if (slope) {
                    EXPECT_EQ(cell.value, record->channels[c].slope_cells[r - 1].value);
                }
            }
        }
    }
    // The carrier's value cells go to the amplitude group's order-0 cells.
    ValueCache values{};
    values[3].set({0.5, 0.75});
    auto second = std::make_unique<ControlsTable>();
    prefill(*second, *record, values);
    // Value 3 belongs to row 3, order 0, which is cell 3 * 4 / 2 = 6.
    EXPECT_TRUE(second->groups[AMPLITUDE_CHANNEL][6].is_set());
    EXPECT_EQ(second->groups[AMPLITUDE_CHANNEL][6].value, (Enclosure{0.5, 0.75}));
    // Cells refuse a second write, even of the same value, so each prefill needs a fresh table.
    EXPECT_DEATH(prefill(*second, *record, values), "channel cell set twice");
}

} // namespace mixture_integrator_test
