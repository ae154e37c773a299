// Prepared resources carved from an instrument's reservation, and the per-voice records
// built from prepared settings.
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include "dsp_core/memory/resources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace modular_resources_test {

namespace {

using dsp_core::memory::ResourceLimits;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::StorageSize;
using synth_core::modular::nodes::AdditivePartials;
using synth_core::modular::nodes::CombLayout;
using synth_core::modular::nodes::handle_tag;
using synth_core::modular::nodes::PreparedResources;
using synth_core::modular::nodes::UnisonVoices;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::Waveform;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::StorageRecipe;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

// A program whose source node has the phase-source mode (a wavetable for the staged mode 2,
// an FM operator for mode 1, which wavetables do not take).
ModularProgram program_with(PhaseSourceLaw source) {
    // Whichever law is chosen, the program has three nodes with the comb resonator last, so tests
    // can use node 2 and counts of three throughout.
    NodeFixture table = NodeFixture::of(NodeKind::wavetable({2}));
    table.node.asset_resolved = true;
    NodeFixture operator_node = NodeFixture::of(NodeKind::fm_operator());
    if (source == PhaseSourceLaw::Reconstructed20) {
        operator_node.node.laws.source_law = source;
        return ProgramFixture::of(
                   {operator_node, table, NodeFixture::of(NodeKind::comb_resonator(20, {}))})
            .program;
    }
    table.node.laws.source_law = source;
    return ProgramFixture::of({NodeFixture::oscillator(Waveform::Saw, 0), table,
                               NodeFixture::of(NodeKind::comb_resonator(20, {}))})
        .program;
}

// Goes through each source law with the instrument's whole reservation: the mutable part is split
// off first, and the resources must then use up precisely what remains.
TEST(PreparedResources, ReservedBuildConsumesTheRecipeAndTheLastOwnerGivesItBack) {
    for (const PhaseSourceLaw source :
         {PhaseSourceLaw::LegacyPoint, PhaseSourceLaw::Reconstructed20, PhaseSourceLaw::Moment20}) {
        SCOPED_TRACE(int(source));
        const ModularProgram program = program_with(source);
        const auto recipe = StorageRecipe::build(program, 48000.0f, 4);
        ASSERT_TRUE(recipe.has_value());
        const ResourcePool pool = ResourcePool::create({uint64_t{1} << 40, 1u << 20});
        {
            auto reservation = pool.reserve(recipe->total);
            ASSERT_TRUE(reservation.has_value());
            // The split part stays alive in this scope, which is why the pool still shows the
            // recipe's full total after the build. Without the split, the remaining reservation
            // would be too large and build() would stop.
            auto instrument = reservation->split(recipe->mutable_instrument);
            ASSERT_TRUE(instrument.has_value());
            EXPECT_EQ(reservation->size(), recipe->resources.total);
            // The rate comes from the recipe's own plan. Building at another rate could change the
            // sizes and no longer match the reservation.
            PreparedResources resources = PreparedResources::build(
                program, recipe->plan.internal_rate, std::move(*reservation));
            EXPECT_EQ(pool.used(), recipe->total);
            const bool sourced = source != PhaseSourceLaw::LegacyPoint;
            // Tag 1 marks a resource that was built and tag 2 one that the law does not need: the
            // legacy law has neither tables nor a return plan, and only Moment20 has a prefilter.
            EXPECT_EQ(handle_tag(resources.tables), sourced ? 1 : 2);
            EXPECT_EQ(handle_tag(resources.return_plan), sourced ? 1 : 2);
            EXPECT_EQ(handle_tag(resources.prefilter), source == PhaseSourceLaw::Moment20 ? 1 : 2);
            EXPECT_TRUE(resources.owner.backed_by(pool));
            if (sourced) {
                // The first 24 taps are the halfband's, so index 39 is decimator tap 15, widened
                // from float.
                EXPECT_EQ(resources.return_plan->taps[39], double(0.435f));
            }

            // A twin shares every block and reserves nothing.
            const PreparedResources twin = resources.clone_for_twin({3, 3});
            EXPECT_EQ(pool.used(), recipe->total);
            EXPECT_TRUE(twin.owner.same_block(resources.owner));
            EXPECT_EQ(resources.owner.strong_count(), 2u);
            EXPECT_EQ(twin.comb_layouts, resources.comb_layouts);
            if (sourced) {
                EXPECT_EQ(&*twin.tables, &*resources.tables);
            }
        }
        EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    }
}

// With no reservation the same resources are built in unbacked memory, so a program can be
// prepared where no pool is in use.
TEST(PreparedResources, BuildsWithoutAPool) {
    const PreparedResources resources =
        PreparedResources::build(program_with(PhaseSourceLaw::Moment20), 48000.0f, std::nullopt);
    EXPECT_EQ(handle_tag(resources.prefilter), 1);
    EXPECT_FALSE(resources.owner.has_backing());
    EXPECT_FALSE(resources.tables.is_null());
}

// Delay memory depends on the lowest frequency and the rate, and is planned in two places that
// have to agree.
TEST(CombLayout, CombNodesGetTheirDelayMemoryAndOthersNone) {
    const ModularProgram program = program_with(PhaseSourceLaw::LegacyPoint);
    const auto layouts = CombLayout::plan_for_nodes(3, program, 48000.0f);
    EXPECT_EQ(layouts[0], CombLayout{});
    EXPECT_EQ(layouts[1], CombLayout{});
    // 48000 / 20 is 2400 samples for one period, plus 4 gives 2404, and at 8 bytes each that is
    // 19232 bytes. Doubling the rate gives 4800 + 4 = 4804, so the margin does not grow with it.
    EXPECT_EQ(layouts[2], (CombLayout{1, 48000.0, 2404, 19232, 20}));
    // The node storage row plans the same capacity.
    const auto row = synth_core::modular::nodes::NodeStorageRow::plan(program.nodes[2].compiled,
                                                                      48000.0f, false);
    // If the two plans differed, the node's storage and its comb layout would describe delay lines
    // of different lengths.
    EXPECT_EQ(row->descriptor.layout[1], layouts[2].capacity);
    EXPECT_EQ(CombLayout::plan_for_nodes(3, program, 96000.0f)[2].capacity, 4804u);
}

TEST(GrainWindowTable, FivePointWindowsRiseToTheirPeakAtTheSkew) {
    for (const uint8_t shape : {uint8_t{0}, uint8_t{1}}) {
        synth_core::sample::GrainWindowSpec spec;
        spec.length = 5;
        spec.shape = shape;
        spec.skew = 0.5;
        const auto table = synth_core::modular::nodes::grain_window_table(5, spec);
        const double expected[] = {0.0, 0.5, 1.0, 0.5, 0.0};
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_NEAR(table[k], expected[k], 1e-15) << int(shape) << " " << k;
        }
    }
}

// Voices are spread evenly from -1 to 1, and a single voice sits at 0, where a plain division by
// the count less one would divide by zero.
TEST(UnisonVoices, SpreadsAndRates) {
    EXPECT_EQ(UnisonVoices::build(1, 48000.0f, 2)[0].spread, 0.0);
    const auto three = UnisonVoices::build(3, 48000.0f, 2);
    EXPECT_EQ(three[0].spread, -1.0);
    EXPECT_EQ(three[1].spread, 0.0);
    EXPECT_EQ(three[2].spread, 1.0);
    EXPECT_EQ(three[1].waveform, 2);
    EXPECT_EQ(three[0].normalised_rate, 440.0f / 48000.0f);
    // The rate term is 440 / 48000, about 0.00917, and a quarter of it is taken from 1, about
    // 0.9977. The expression keeps to float arithmetic so that exact comparison holds.
    EXPECT_EQ(three[0].smoothing, 1.0f - (440.0f / 48000.0f) / 4.0f);
    const auto slow = UnisonVoices::build(2, 100.0f, 0); // raised to 8000
    EXPECT_EQ(slow[0].sample_rate, 8000.0f);
    EXPECT_EQ(slow[1].normalised_rate, 440.0f / 8000.0f);
    // Not a number ends at the same floor of 8000 as a rate that is too low, so it cannot spread
    // into the rates derived from it.
    const auto nan_rate = UnisonVoices::build(1, NAN, 0);
    EXPECT_EQ(nan_rate[0].sample_rate, 8000.0f);
}

// Each partial takes 14 values, with its nine stage settings at offsets 4 to 12. The first partial
// gets 10 to 18 and the second gets out-of-range values, so clamping is seen per stage and per
// partial.
TEST(AdditivePartials, SettingsAreSanitisedAndTheRateBounded) {
    std::vector<float> values(28, 0.0f);
    for (int k = 0; k < 9; ++k) {
        values[4 + k] = 10.0f + k;
    }
    values[14 + 4] = NAN;      // delay: 0
    values[14 + 5] = 50000.0f; // attack: 20000
    values[14 + 8] = 3.0f;     // sustain: 1
    values[14 + 12] = -20.0f;  // curvature: -8
    const auto states = AdditivePartials::build_states(2, values, INFINITY);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].stages[0], 10.0);
    EXPECT_EQ(states[0].stages[4], 1.0); // sustain 14 clamps to 1
    EXPECT_EQ(states[1].stages[0], 0.0);
    EXPECT_EQ(states[1].stages[1], 20000.0);
    EXPECT_EQ(states[1].stages[4], 1.0);
    EXPECT_EQ(states[1].stages[8], -8.0);
    // An infinite rate falls back to 48000, while a finite one that is too high, such as 2000000,
    // is cut to 1536000.
    EXPECT_EQ(states[0].sample_rate, 48000.0);
    EXPECT_EQ(AdditivePartials::build_states(1, values, 2e6)[0].sample_rate, 1536000.0);
    EXPECT_EQ(states[1].run, (std::array<double, 7>{}));
}

using PreparedResourcesDeathTest = ::testing::Test;

// These mismatches stop the program at once, before resources with wrong sizes or counts can be
// used.
TEST(PreparedResourcesDeathTest, MismatchedTwinsAndLeftoverReservationsEndTheProgram) {
    const ModularProgram program = program_with(PhaseSourceLaw::LegacyPoint);
    const PreparedResources resources = PreparedResources::build(program, 48000.0f, std::nullopt);
    EXPECT_DEATH(resources.clone_for_twin({3, 2}), "cold twin uses its owner's comb layouts");
    const ResourcePool pool = ResourcePool::create({1u << 20, 100});
    EXPECT_DEATH(
        {
            auto reservation = pool.reserve({64, 2});
            PreparedResources::build(program, 48000.0f, std::move(*reservation));
        },
        "resource reservation matches the plan's totals");
    // A rate of 7000 is refused here, whereas the unison voices raise a low rate to 8000: the comb
    // layout expects its caller to have bounded the rate already.
    EXPECT_DEATH(CombLayout::plan_for_nodes(3, program, 7000.0f),
                 "prepared comb construction and bounded internal sample rate");
}

} // namespace

} // namespace modular_resources_test
