// Planning a program's shared resources to the byte, building them from exact pieces of one
// reservation, and the generator return plan they carry.
#include "synth_core/modular/nodes/resources/plan.hpp"
#include "synth_core/modular/storage/construction/construction.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/signal/generator_return/plan.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "fx_core/oversample/kernels.hpp"

#include "dsp_core/memory/resources.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <xmmintrin.h>

namespace modular_resource_plan_test {

namespace {

using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageSize;
using synth_core::generator_return::GeneratorReturnPlan;
using synth_core::modular::nodes::GrainWindowEntryKind;
using synth_core::modular::nodes::handle_tag;
using synth_core::modular::nodes::PreparedResources;
using synth_core::modular::nodes::ResourcePlan;
using synth_core::modular::nodes::ResourcePlanError;
using synth_core::modular::nodes::TemplateItem;
using synth_core::modular::nodes::TemplatePlanEntry;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::SampleId;
using synth_core::modular::patch::Waveform;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::ProgramTemplate;
using synth_core::modular::storage::StorageConstruction;
using synth_core::phase_reconstruction::WavetablePreparationFailure;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

// Granular catalog slots.
constexpr std::size_t RATE = 8, SIZE = 9, SIZE_SPREAD = 15, SHAPE = 18, SKEW = 20;

// One granular node whose prepared window follows from its size, skew and the sample rate.
// Changing only the skew is enough to keep two nodes of equal size from sharing a window, which
// the budget case below relies on.
NodeFixture granular(double size_ms, double skew = 0.5, uint8_t grains = 8) {
    NodeFixture node = NodeFixture::of(NodeKind::granular(SampleId{0}, grains));
    node.set(SIZE, size_ms).set(SKEW, skew);
    return node;
}

// The storage construction is derived from the same program and sample rate that the plan
// receives, so the two inputs cannot disagree. The result stays an expected value because the
// limit cases read its error.
std::expected<ResourcePlan, ResourcePlanError> plan_of(const ModularProgram& program,
                                                       float sample_rate) {
    return ResourcePlan::plan(program, sample_rate, StorageConstruction::of(program, sample_rate));
}

// The counts come from the live program, with the node count given twice and the template count
// last. build() stops when the node or template count differs from the program, so tests of a
// successful build take their counts from here.
ResourcePlan::Counts counts_of(const ModularProgram& program) {
    return {program.nodes.size(), program.nodes.size(), program.templates.size()};
}

// A wavetable node with its asset marked as resolved, so that the phase-source law is what sets
// one of these programs apart from another in resource cost.
NodeFixture source(PhaseSourceLaw law) {
    NodeFixture node = NodeFixture::of(NodeKind::wavetable({2}));
    node.node.asset_resolved = true;
    node.node.laws.source_law = law;
    return node;
}

// Covers the refusals first, then the fixed cost of each source law, then grain windows, whose
// bytes are added on top of that fixed cost. Each group uses small programs so that the expected
// total can be worked out by hand.
TEST(ResourcePlan, LimitsCostsAndGrainWindows) {
    // Limits.
    ModularProgram wide;
    // The nodes are default ones, so it is their number that is refused: 129 is over the limit.
    // The same goes for templates below, where 17 empty slots fail and 16 pass, which places that
    // limit exactly.
    wide.nodes.resize(129);
    EXPECT_EQ(plan_of(wide, 48000.0f).error(), ResourcePlanError::Limits);
    ModularProgram templated;
    templated.templates.resize(17);
    EXPECT_EQ(plan_of(templated, 48000.0f).error(), ResourcePlanError::Limits);
    templated.templates.resize(16);
    EXPECT_TRUE(plan_of(templated, 48000.0f).has_value());

    // Fixed costs by source law; the internal rate follows the quality.
    struct Cost {
        // Each size is a running total. The base is one block of 32 bytes. Reconstructed20 adds
        // 39448 bytes in two more blocks, the tables and the return plan, of which the return plan
        // takes 856. Moment20 adds the prefilter as a fourth block of 1576 bytes.
        PhaseSourceLaw law;
        StorageSize size;
    };
    for (const Cost& c : {Cost{PhaseSourceLaw::LegacyPoint, {32, 1}},
                          Cost{PhaseSourceLaw::Reconstructed20, {39480, 3}},
                          Cost{PhaseSourceLaw::Moment20, {39480 + 1576, 4}}}) {
        ModularProgram program = ProgramFixture::of({source(c.law)}).program;
        // Quality 2 multiplies the rate by four, from 48000 to 192000, yet the fixed costs do not
        // depend on it.
        program.quality = 2;
        const auto plan = plan_of(program, 48000.0f);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->total, c.size) << int(c.law);
        EXPECT_EQ(plan->internal_rate, 192000.0f);
    }

    // Grain windows: the shortest grain, the point budget, sharing and the cases with none.
    struct Case {
        // The vectors run parallel to the nodes and need one entry per node, since the loop below
        // indexes them by node number.
        const char* name;
        std::vector<NodeFixture> nodes;
        float rate;
        std::vector<uint64_t> prepared; // points per node, 0 for none or shared
        std::vector<int> shared;        // the entry shared with, or -1
    };
    // A window's length is its grain size times the rate: 50 ms at 48000 Hz gives 2400 points. In
    // the budget case each node wants 40000 points; the first gets them all, the second gets the
    // remaining 25536 of 65536, and the third gets none. Their skews differ so that sharing cannot
    // hide the shortage. The last three cases get no table because of size spread, triangle shape,
    // or a high rate with few grains.
    std::vector<Case> cases = {
        {"1 ms at 8000 Hz", {granular(1.0)}, 8000.0f, {8}, {-1}},
        {"1 ms at 4000 Hz, raised to 8000", {granular(1.0)}, 4000.0f, {8}, {-1}},
        {"budget",
         {granular(1000, 0.4), granular(1000, 0.5), granular(1000, 0.6)},
         40000.0f,
         {40000, 25536, 0},
         {-1, -1, -1}},
        {"equal windows share",
         {granular(50), NodeFixture::of(NodeKind::mixer()), granular(50)},
         48000.0f,
         {2400, 0, 0},
         {-1, -1, 0}},
        {"size spread", {granular(50).set(SIZE_SPREAD, 0.25)}, 48000.0f, {0}, {-1}},
        {"triangle", {granular(50).set(SHAPE, 1)}, 48000.0f, {0}, {-1}},
        {"dense periodic cloud", {granular(50, 0.5, 4).set(RATE, 1000)}, 8000.0f, {0}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModularProgram program = ProgramFixture::of(c.nodes).program;
        const auto plan = plan_of(program, c.rate);
        ASSERT_TRUE(plan.has_value());
        // Start from the 32-byte owner block, which is planned even when no node gets a window,
        // and add what each prepared entry claims.
        uint64_t bytes = 32;
        uint64_t allocations = 1;
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            const auto& entry = plan->grain_windows[i];
            // Sharing has to be tested first, because a shared entry also has 0 in the prepared
            // column and would otherwise be taken for a node without a window. It costs nothing
            // itself; the entry it points to has paid for the table.
            if (c.shared[i] >= 0) {
                EXPECT_EQ(entry.kind, GrainWindowEntryKind::Shared);
                EXPECT_EQ(entry.shared_with, uint64_t(c.shared[i]));
                EXPECT_EQ(entry.total_bytes, 0u);
            } else if (c.prepared[i] > 0) {
                EXPECT_EQ(entry.kind, GrainWindowEntryKind::Prepared);
                EXPECT_EQ(entry.length, c.prepared[i]);
                // The window may be longer than its table: the budget can cut the number of
                // prepared points without shortening the grain itself.
                EXPECT_GE(entry.window.length, entry.length);
                // Eight bytes per point plus a 96-byte block, in two allocations, one for the
                // block and one for the values. With 2400 points that is 19296 bytes.
                EXPECT_EQ(entry.total_bytes, 8 * c.prepared[i] + 96);
                EXPECT_EQ(entry.total_allocations, 2u);
                bytes += entry.total_bytes;
                allocations += 2;
            } else {
                EXPECT_EQ(entry.kind, GrainWindowEntryKind::None);
            }
        }
        EXPECT_EQ(plan->total, (StorageSize{bytes, allocations}));
        EXPECT_EQ(plan->window_bytes, bytes - 32);
    }
}

// Shows which rate a template is bound at, what a bound template costs, and how planning reacts
// when the thread's floating-point control state is not the default.
TEST(ResourcePlan, TemplatesBindAtTheSubStepRateUnderTheDefaultFloatingPointState) {
    ModularProgram program;
    program.templates.resize(3);
    program.templates[1] =
        ProgramTemplate{Shared<synth_core::wavetable::reconstruction::WavetableTemplate>::create(
            std::nullopt, synth_core::testing::two_mip_template())};
    program.quality = 1;
    const auto plan = plan_of(program, 48000.0f);
    ASSERT_TRUE(plan.has_value());
    EXPECT_FALSE(plan->templates[0].has_value());
    ASSERT_TRUE(plan->templates[1].has_value());
    EXPECT_EQ(plan->templates[1]->wavetable, &*program.templates[1]);
    // Quality 1 doubles 48000 to 96000, and binding uses 32 sub-steps per internal sample, so the
    // rate is 3072000.
    EXPECT_EQ(plan->templates[1]->binding_rate, 96000.0 * 32.0);
    EXPECT_EQ(plan->templates[1]->mip_count, 2u);
    // The owner's 32 bytes, two mips at 32 bytes each, and a 96-byte geometry block: 192 bytes in
    // three allocations. The two empty slots cost nothing.
    EXPECT_EQ(plan->total, (StorageSize{32 + 2 * 32 + 96, 3}));
    EXPECT_FALSE(plan->templates[3].has_value());

    // The control register belongs to the thread, so it is put back straight after planning and
    // before the assertions. A failing ASSERT returns from the test and would otherwise leave
    // later tests flushing small values to zero.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8000); // flush to zero
    const auto flushed = plan_of(program, 48000.0f);
    _mm_setcsr(saved);
    ASSERT_TRUE(flushed.has_value());
    ASSERT_TRUE(flushed->templates[1].has_value());
    // Planning still succeeds, but the entry has no wavetable and carries status 1, and nothing
    // beyond the owner block is reserved for it. The entry is kept so that the reason can reach
    // the template item later.
    EXPECT_EQ(flushed->templates[1]->wavetable, nullptr);
    EXPECT_EQ(flushed->templates[1]->status, 1);
    EXPECT_EQ(flushed->total, (StorageSize{32, 1}));

    // A rate that is not a number does not raise the status: that field reports the floating-point
    // state, which is back to the default here.
    const auto no_rate = plan_of(program, NAN);
    EXPECT_EQ(no_rate->templates[1]->status, 0);
}

// Runs a plan through a real pool: reserve the exact total, let build() split it into pieces, and
// see the pool return to zero when the resources go out of scope. Nodes 1 and 2 are equal so that
// a shared window is part of the accounting.
TEST(ResourcePlan, BuildCarvesExactlyThePlanAndTheLastHandleGivesItBack) {
    ModularProgram program =
        ProgramFixture::of({source(PhaseSourceLaw::Moment20), granular(20), granular(20),
                            granular(30), NodeFixture::of(NodeKind::comb_resonator(40, {}))})
            .program;
    const auto plan = plan_of(program, 48000.0f);
    ASSERT_TRUE(plan.has_value());
    // The pool is far larger than the plan, so a failure here can only come from the sizes and not
    // from the pool's limits.
    const ResourcePool pool = ResourcePool::create({uint64_t{1} << 30, 1000});
    {
        auto reservation = pool.reserve(plan->total);
        ASSERT_TRUE(reservation.has_value());
        const PreparedResources resources =
            plan->build(counts_of(program), std::move(*reservation));
        // Building moves the reservation into the resources without taking or releasing anything,
        // so the use stays at the planned total.
        EXPECT_EQ(pool.used(), plan->total);
        EXPECT_EQ(handle_tag(resources.tables), 1);
        EXPECT_EQ(handle_tag(resources.return_plan), 1);
        EXPECT_EQ(handle_tag(resources.prefilter), 1);
        ASSERT_EQ(resources.grain_windows.size(), 5u);
        EXPECT_TRUE(resources.grain_windows[0].is_null());
        EXPECT_EQ(resources.grain_windows[1].strong_count(), 2u); // node 2 shares it
        EXPECT_EQ(&*resources.grain_windows[1], &*resources.grain_windows[2]);
        const auto& window = *resources.grain_windows[3];
        // 30 ms at 48000 Hz is 1440 points. The capacity must equal the size, since spare room in
        // the vector would use bytes that the plan did not count. With a skew of 0.5 the peak lies
        // halfway, near point 720.
        EXPECT_EQ(window.length, 1440u);
        ASSERT_EQ(window.values.size(), 1440u);
        EXPECT_EQ(window.values.capacity(), 1440u);
        EXPECT_EQ(window.values[0], 0.0);
        EXPECT_GT(window.values[1], 0.0);
        EXPECT_GT(window.values[720], 0.9999);
        // One period of 40 Hz at 48000 Hz is 1200 samples, and four more make 1204.
        EXPECT_EQ(resources.comb_layouts[4].capacity, 1204u);
        // Two tables are paid for, of 960 and 1440 points, although three nodes use one: 19392
        // bytes with their two blocks.
        EXPECT_EQ(resources.window_bytes, 8 * (960 + 1440) + 2 * 96u);
        EXPECT_TRUE(resources.owner.backed_by(pool));
    }
    // Had any piece been kept by something outside the resources, or lost while splitting, the
    // pool would not be back at zero.
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));

    // Without a reservation nothing is backed.
    const PreparedResources loose = plan->build(counts_of(program), std::nullopt);
    EXPECT_FALSE(loose.owner.has_backing());
    EXPECT_EQ(loose.grain_windows[3]->values.size(), 1440u);
}

// The wavetable itself lives in a block without a reservation, so the pool figures in the tests
// below cover only what is built from the plan.
ProgramTemplate two_mip_slot() {
    return ProgramTemplate{Shared<synth_core::wavetable::reconstruction::WavetableTemplate>::create(
        std::nullopt, synth_core::testing::two_mip_template())};
}

// Follows a template from its plan entry to a bound item, then to a twin that borrows it, with
// empty slots on either side to show that item positions match template positions.
TEST(ResourcePlan, TemplateItemsBindFromTheReservationAndTwinsShareThem) {
    ModularProgram program;
    program.templates.resize(3);
    program.templates[1] = two_mip_slot();
    program.template_count = 3;
    const auto plan = plan_of(program, 48000.0f);
    ASSERT_TRUE(plan.has_value());
    const ResourcePool pool = ResourcePool::create({uint64_t{1} << 30, 1000});
    {
        const PreparedResources resources =
            plan->build(counts_of(program), std::move(*pool.reserve(plan->total)));
        EXPECT_EQ(pool.used(), plan->total);
        ASSERT_EQ(resources.template_items.size(), 3u);
        EXPECT_EQ(resources.template_items[0].tag(), TemplateItem::ABSENT);
        EXPECT_EQ(resources.template_items[2].tag(), TemplateItem::ABSENT);
        const TemplateItem& bound = resources.template_items[1];
        ASSERT_EQ(bound.tag(), TemplateItem::SHARED_BLOCK);
        EXPECT_EQ(bound.geometry()->band_count, 2u);
        // The quality is left at its default here, so the binding rate is 48000 times 32, without
        // the doubling seen at quality 1.
        EXPECT_EQ(bound.geometry()->rate, 48000.0 * 32.0);

        // A twin shares the geometry and reserves nothing.
        const PreparedResources twin = resources.clone_for_twin({0, 0, 3});
        // Comparing addresses shows that it is the same geometry object and not an equal copy,
        // which is why the pool's use does not move.
        EXPECT_EQ(&*twin.template_items[1].geometry(), &*bound.geometry());
        EXPECT_EQ(twin.template_items[0].tag(), TemplateItem::ABSENT);
        EXPECT_EQ(pool.used(), plan->total);
    }
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));

    // Without a reservation the geometry is built all the same, in an unbacked block.
    const PreparedResources loose = plan->build(counts_of(program), std::nullopt);
    EXPECT_EQ(loose.template_items[1].tag(), TemplateItem::SHARED_BLOCK);
    EXPECT_EQ(loose.template_items[1].geometry()->band_count, 2u);
}

// Three entries cover the outcomes of claiming: one binds, one has its pieces split off but fails
// while binding, and one was already rejected during planning and claims nothing.
TEST(ResourcePlan, AnUnboundTemplateGivesItsPiecesBackAtOnceAndKeepsItsCode) {
    ModularProgram program;
    program.templates.resize(3);
    program.templates[0] = two_mip_slot();
    // The 64 is the band storage, 32 bytes for each of the two mips; the 96-byte geometry block
    // comes on top, which gives the 160 bytes in two allocations used below.
    const TemplatePlanEntry good{&*program.templates[0], 48000.0 * 32.0, 2, 64, 0};
    TemplatePlanEntry failing = good;
    failing.binding_rate = NAN; // a band edge that is not finite
    const std::optional<TemplatePlanEntry> entries[] = {good, failing,
                                                        TemplatePlanEntry{nullptr, 0.0, 0, 0, 1}};
    const StorageSize one{96 + 64, 2};
    const ResourcePool pool = ResourcePool::create({uint64_t{1} << 30, 1000});
    {
        // Room for exactly two items, as the third entry must not draw on it. The optional is a
        // named variable because the claim takes pieces out of it and its remainder is checked
        // afterwards.
        std::optional<dsp_core::memory::Reservation> reservation =
            std::move(*pool.reserve({2 * one.bytes, 2 * one.allocations}));
        const auto items = ResourcePlan::claim_item_reservations(3, entries, reservation, program);
        // Nothing is left to split, yet the pool holds only one item's worth: the failing item did
        // take its 160 bytes and released them before the call returned.
        EXPECT_EQ(reservation->size(), (StorageSize{0, 0}));
        EXPECT_EQ(pool.used(), one); // the failing item's pieces are back already
        EXPECT_EQ(items[0].tag(), TemplateItem::SHARED_BLOCK);
        EXPECT_EQ(items[1].tag(), TemplateItem::UNBOUND);
        EXPECT_EQ(items[1].code(), WavetablePreparationFailure::NonfiniteBounds);
        EXPECT_TRUE(items[1].geometry().is_null());
        EXPECT_EQ(items[2].tag(), TemplateItem::UNBOUND);
        // The planned status 1 becomes this code, while a failed binding reports its own cause, so
        // the two reasons stay distinguishable.
        EXPECT_EQ(items[2].code(), WavetablePreparationFailure::UnsupportedArithmetic);
    }
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

using ResourcePlanDeathTest = ::testing::Test;

// Each EXPECT_DEATH body runs in a child process, so reservations taken inside it do not change
// the pool of the test itself.
TEST(ResourcePlanDeathTest, ReservationsAndCountsOffThePlanEndTheProgram) {
    const ModularProgram program = ProgramFixture::of({granular(20)}).program;
    const auto plan = plan_of(program, 48000.0f);
    const ResourcePool pool = ResourcePool::create({uint64_t{1} << 30, 1000});
    EXPECT_DEATH(
        {
            auto reservation = pool.reserve({plan->total.bytes + 8, plan->total.allocations});
            plan->build(counts_of(program), std::move(*reservation));
        },
        "resource reservation matches the plan's totals");
    // The program has one node and no templates. The first call gets only the template count wrong
    // and the second only the node counts, so each message belongs to one check.
    EXPECT_DEATH(plan->build({1, 1, 1}, std::nullopt),
                 "compiled template count matches the program");
    EXPECT_DEATH(plan->build({2, 2, 0}, std::nullopt), "compiled node count matches the program");

    ModularProgram templated;
    templated.templates.resize(1);
    templated.templates[0] = two_mip_slot();
    // The entry needs 160 bytes in two allocations, but the reservation below offers 96 in one, so
    // splitting off the pieces cannot succeed.
    const std::optional<TemplatePlanEntry> entries[] = {
        TemplatePlanEntry{&*templated.templates[0], 48000.0 * 32.0, 2, 64, 0}};
    EXPECT_DEATH(
        {
            std::optional<dsp_core::memory::Reservation> reservation =
                std::move(*pool.reserve({96, 1}));
            ResourcePlan::claim_item_reservations(1, entries, reservation, templated);
        },
        "consumed resource layout split");
    // Without a reservation there is nothing to split, which leaves the wrong count, two against
    // one template, as the cause of the stop.
    std::optional<dsp_core::memory::Reservation> none;
    EXPECT_DEATH(ResourcePlan::claim_item_reservations(2, entries, none, templated),
                 "template item count matches the program");
    // Built for one template, then cloned for none: a twin cannot be given a different number of
    // items than its owner has.
    const PreparedResources resources =
        plan_of(templated, 48000.0f)->build({0, 0, 1}, std::nullopt);
    EXPECT_DEATH(resources.clone_for_twin({0, 0, 0}), "cold twin uses its owner's template items");
    const std::array<float, 27> values{};
    EXPECT_DEATH(synth_core::modular::nodes::granular_window_plan(48000.0f, 65, values),
                 "compiled grain capacity is valid");
}

// Pins the layout of the return plan: 24 halfband taps followed by 79 decimator taps, stored as
// doubles. Exact comparison is right because every finite float converts to double without
// rounding.
TEST(GeneratorReturnPlan, HoldsTheWidenedTapsInTwoIdenticalBlocks) {
    const auto halfband = fx_core::oversample::halfband_kernel();
    const auto taps = fx_core::oversample::decimator_kernel();
    const ModularProgram program =
        ProgramFixture::of({source(PhaseSourceLaw::Reconstructed20)}).program;
    const auto plan = plan_of(program, 48000.0f);
    const PreparedResources first = plan->build(counts_of(program), std::nullopt);
    const PreparedResources second = plan->build(counts_of(program), std::nullopt);
    // The two plans must be separate objects, or the byte comparison below would compare a block
    // with itself.
    ASSERT_NE(&*first.return_plan, &*second.return_plan);
    const GeneratorReturnPlan& built = *first.return_plan;
    for (std::size_t k = 0; k < 103; ++k) {
        const float tap = k < 24 ? halfband[k] : taps[k - 24];
        EXPECT_EQ(built.at(k), static_cast<double>(tap)) << k;
    }
    // Comparing raw bytes also covers any padding, so the whole object has to be the same on each
    // build and not just the taps.
    EXPECT_EQ(std::memcmp(&built, &*second.return_plan, sizeof(GeneratorReturnPlan)), 0);
    // The 103 doubles take 824 bytes, and the shared block adds 32.
    EXPECT_EQ(Shared<GeneratorReturnPlan>::BLOCK_BYTES, 856u);
}

} // namespace

} // namespace modular_resource_plan_test
