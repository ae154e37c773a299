// Modulation overlays: building against the storage row, applying and restoring offsets in
// both parameter domains, the kernel choice and the vector kernels against the portable one.
#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "dsp_core/testing/cpu_tier.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace modular_overlay_test {

namespace {

using namespace synth_core::modular::nodes;
using synth_core::modular::patch::FilterMode;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// An expression with a single term that reads sources[source] times scale. The form keeps its
// default, and the term carries no constant offset.
ModulationExpression term(uint64_t source, double scale = 1.0) {
    ModulationExpression e;
    e.term = ModulationTerm{scale, 0.0, false, false, source};
    return e;
}

ModulationExpression sum_of(std::vector<ModulationTerm> terms) {
    ModulationExpression e;
    // The form has to be set along with the list: it marks the expression as a sum over terms,
    // where the default form uses the single term.
    e.form = ExpressionForm::Sum;
    e.terms = std::move(terms);
    return e;
}

// A node of `kind` whose plan is `plan`, with the row's counts set from it.
NodeFixture modulated(NodeFixture fixture, ModulationPlan plan) {
    // The counts are read from the plan before it is moved into the node in the last step; moving
    // it earlier would leave empty lists to count. The old group lengths are cleared so that only
    // those of this plan remain.
    fixture.node.direct_targets = plan.direct.size();
    fixture.node.target_groups.clear();
    for (const TargetGroup& group : plan.groups) {
        fixture.node.target_groups.push_back(group.length);
    }
    fixture.node.expressions = plan.source_count;
    fixture.node.wide_expressions = plan.native_mapping;
    fixture.node.modulation = std::move(plan);
    return fixture;
}

// Each target is a pair of slot and expression index, so {1, 0} sends expression 0 to slot 1.
// Several targets may name the same expression.
ModulationPlan direct_plan(std::vector<DirectTarget> targets,
                           std::vector<ModulationExpression> expressions) {
    ModulationPlan plan;
    plan.direct = std::move(targets);
    // Takes the number of expressions, and must do so before the list is moved away in the next
    // step. A sum over three sources still counts as one here.
    plan.source_count = expressions.size();
    plan.expressions = std::move(expressions);
    return plan;
}

TEST(EffectiveOverlay, OffsetCasesAsATable) {
    struct Case {
        const char* name;
        NodeKind kind;
        float rate;
        float base;    // slot 0's authored value
        double source; // the one source value (unit scale)
        float expected;
    };
    // The bounds depend on the kind and, for the cutoff, on the sample rate: the same offset stops
    // at 20000 at 48 kHz and at 3600 at 8 kHz, while the LFO rate stops at 40 at both of its
    // rates. A zero offset of either sign skips the clamp, so a base of 50000 passes through
    // although it is above the cap.
    const Case cases[] = {
        {"zero keeps a base outside its range", NodeKind::filter(FilterMode::Lowpass), 48000.0f,
         50000.0f, 0.0, 50000.0f},
        {"negative zero counts as zero", NodeKind::filter(FilterMode::Lowpass), 48000.0f, 50000.0f,
         -0.0, 50000.0f},
        {"cutoff capped at 20000 Hz at 48 kHz", NodeKind::filter(FilterMode::Lowpass), 48000.0f,
         1000.0f, 1e6, 20000.0f},
        {"cutoff capped at 3600 Hz at 8 kHz", NodeKind::filter(FilterMode::Lowpass), 8000.0f,
         1000.0f, 1e6, 3600.0f},
        {"cutoff raised to its minimum", NodeKind::filter(FilterMode::Lowpass), 48000.0f, 1000.0f,
         -1e6, 20.0f},
        {"LFO rate keeps 40 at 8 kHz", NodeKind::lfo(LfoShape::Sine), 8000.0f, 1.0f, 100.0, 40.0f},
        {"LFO rate keeps 40 at 384 kHz", NodeKind::lfo(LfoShape::Sine), 384000.0f, 1.0f, 100.0,
         40.0f},
        {"plain sum within range", NodeKind::filter(FilterMode::Lowpass), 48000.0f, 1000.0f, 250.5,
         1250.5f},
        {"NaN propagates", NodeKind::filter(FilterMode::Lowpass), 48000.0f, 1000.0f, NaN,
         std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeFixture fixture = NodeFixture::of(c.kind);
        fixture.sample_rate = c.rate;
        fixture.set(0, c.base);
        // One direct target: slot 0 takes expression 0, which passes the only source through at
        // scale 1, so the table's source value is the offset itself.
        fixture = modulated(fixture, direct_plan({{0, 0}}, {term(0)}));
        NodeStorage storage = fixture.build();
        ASSERT_NE(storage.overlay, nullptr);
        std::vector<float>& values = storage.controls.values;
        // Copied before the offsets go in, because apply writes the effective values into the same
        // table that held the authored ones.
        const std::vector<float> authored = values;
        const double sources[] = {c.source};
        ModulationOffsets::apply_binary32(*storage.overlay, values, fixture.node.modulation,
                                          sources);
        // NaN is unequal to itself, so this case needs its own check.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(values[0]));
        } else {
            EXPECT_EQ(values[0], c.expected);
        }
        EXPECT_TRUE(storage.overlay->applied);
        storage.overlay->restore_bases_binary32(values, fixture.node.modulation);
        // The base has to come back bit for bit, also after NaN or a clamp. It is therefore a
        // stored copy; subtracting the offset again could not recover it.
        EXPECT_EQ(std::bit_cast<uint32_t>(values[0]), std::bit_cast<uint32_t>(authored[0]));
        EXPECT_FALSE(storage.overlay->applied);
    }
}

TEST(EffectiveOverlay, RestoreWithoutApplyAndRepeatedPassesDoNotAccumulate) {
    NodeFixture fixture = modulated(NodeFixture::of(NodeKind::filter(FilterMode::Lowpass)),
                                    direct_plan({{0, 0}, {1, 1}}, {term(0), term(1, 0.5)}));
    fixture.set(0, 1000.0).set(1, 0.25);
    NodeStorage storage = fixture.build();
    std::vector<float>& values = storage.controls.values;
    const ModulationPlan& plan = fixture.node.modulation;
    const std::vector<float> authored = values;
    // With no offsets applied the stored bases mean nothing yet, so a restore must leave the table
    // alone.
    storage.overlay->restore_bases_binary32(values, plan); // nothing applied yet
    EXPECT_EQ(values, authored);

    const double sources[] = {100.0, 0.5};
    base_core::testing::CountAllocations counter;
    // Slot 0 becomes 1000 + 100 = 1100 and slot 1 becomes 0.25 + 0.5 * 0.5 = 0.5. The numbers are
    // exact in binary32, so the checks below can ask for equality.
    ModulationOffsets::apply_binary32(*storage.overlay, values, plan, sources);
    const std::array<float, 2> first = {values[0], values[1]};
    for (int pass = 0; pass < 3; ++pass) {
        // The restore has to come before each new apply. Without it, the three further passes
        // would pile up on slot 0 and leave 1400 instead of 1100.
        storage.overlay->restore_bases_binary32(values, plan);
        ModulationOffsets::apply_binary32(*storage.overlay, values, plan, sources);
    }
    // The counts are read before the checks that follow, so that nothing the test framework
    // allocates is included.
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations + counts.frees, 0u);
    EXPECT_EQ(values[0], 1100.0f);
    EXPECT_EQ(values[1], 0.5f);
    EXPECT_EQ(first[0], values[0]);
    EXPECT_EQ(first[1], values[1]);
}

TEST(EffectiveOverlay, BuildAllocatesExactlyItsRow) {
    struct Case {
        const char* name;
        ModulationPlan plan;
        bool binary64;
        uint64_t results;
    };
    ModulationPlan grouped;
    // A group covers consecutive slots: start 0, length 2, and one expression index for each slot.
    grouped.groups = {TargetGroup{0, 2, {0, 1}}};
    grouped.expressions = {term(0), term(1), term(2)};
    grouped.source_count = 3;
    // One expression serves three slots, so its result is worth storing once: this plan gets one
    // result entry, while the grouped plan, with more expressions than targets, gets none.
    ModulationPlan cached = direct_plan({{0, 0}, {1, 0}, {2, 0}}, {term(0)});
    const Case cases[] = {
        {"three expressions and two targets: no results", grouped, false, 0},
        {"one expression for three targets is cached", cached, false, 1},
        {"binary64 domain", cached, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeFixture fixture = modulated(
            NodeFixture::of(NodeKind::filter(FilterMode::Lowpass), {}, c.binary64), c.plan);
        // The row is the storage plan worked out before building. The build must match it in both
        // the number and the bytes of its allocations, and free nothing, which rules out growing
        // vectors and temporary buffers.
        const NodeStorageRow row = fixture.row();
        base_core::testing::CountAllocations counter;
        const NodeStorage storage = fixture.build();
        const auto counts = counter.counts();
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.allocations, row.total.allocations);
        EXPECT_EQ(counts.bytes, row.total.bytes);
        ASSERT_NE(storage.overlay, nullptr);
        EXPECT_EQ(storage.overlay->results.size(), c.results);
        // Bases are kept in one domain only: the binary64 list has one entry per target and the
        // binary32 list is empty, or the other way round.
        EXPECT_EQ(storage.overlay->bases64.size(), c.binary64 ? c.plan.target_count() : 0u);
        EXPECT_EQ(storage.overlay->bases32.size(), c.binary64 ? 0u : c.plan.target_count());
        EXPECT_TRUE(storage.overlay->same_shape(c.plan));
    }
    // Without targets there is no overlay.
    EXPECT_EQ(NodeFixture::of(NodeKind::mixer()).build().overlay, nullptr);
}

TEST(EffectiveOverlay, SumsInEachDomain) {
    // Unit scales over 1e16, 1 and -1e16: the binary64 sum is compensated.
    const ModulationExpression sum = sum_of(
        {{1.0, 0.0, false, false, 0}, {1.0, 0.0, false, false, 1}, {1.0, 0.0, false, false, 2}});
    const double sources[] = {1e16, 1.0, -1e16};
    // The last argument selects the binary64 domain. Doubles near 1e16 are 2 apart, so a plain sum
    // gives 1e16 + 1 = 1e16 and then 0. The compensated sum carries the lost 1 along and returns
    // it.
    EXPECT_EQ(evaluate_offset(sum, sources, true), 1.0);
    EXPECT_EQ(evaluate_offset(sum, sources, false), 0.0);
    // Coefficients are used at binary32: 0.1 becomes 0.100000001490116...
    EXPECT_EQ(evaluate_offset(term(0, 0.1), sources, true), static_cast<double>(0.1f) * 1e16);
    ModulationExpression offset = term(1, 2.0);
    // The constant is added after scaling: source 1 is 1.0, so 1.0 * 2.0 + 0.5 = 2.5.
    offset.term.has_offset = true;
    offset.term.offset = 0.5;
    EXPECT_EQ(evaluate_offset(offset, sources, false), 2.5);

    // Through a binary64 node's table, with the render pass and its restore.
    ModulationPlan plan = direct_plan({{0, 0}}, {sum});
    NodeFixture fixture =
        modulated(NodeFixture::of(NodeKind::filter(FilterMode::Lowpass), {}, true), plan);
    fixture.set(0, 1000.0);
    NodeStorage storage = fixture.build();
    ASSERT_TRUE(storage.controls.has_binary64_values);
    // The render pass evaluates the sum as 1.0 and adds it to the authored 1000. The binary64
    // value is written first hand and the binary32 one is its rounding.
    EXPECT_TRUE(storage.controls.render_block(*storage.overlay, plan, sources));
    EXPECT_EQ(storage.controls.values64[0], 1001.0);
    EXPECT_EQ(storage.controls.values[0], 1001.0f);
    // A snap puts authored values back and forgets the bases: the next pass starts clean.
    storage.controls.snap_to_targets(storage.overlay.get());
    EXPECT_FALSE(storage.overlay->applied);
    EXPECT_EQ(storage.controls.values64[0], 1000.0);
    // Zero sources give a zero offset, so the slot has to show the authored 1000 and no trace of
    // the 1001 from the pass before the snap.
    const double none[] = {0.0, 0.0, 0.0};
    EXPECT_TRUE(storage.controls.render_block(*storage.overlay, plan, none));
    EXPECT_EQ(storage.controls.values64[0], 1000.0);
}

TEST(EffectiveOverlay, NativePairsRoundOnce) {
    // 2^-53 + 2^-110 onto 1.0: the legacy sum rounds the offset to 2^-53 first and the tie
    // goes to 1.0; the native pair keeps the low part and the sum rounds up once.
    const std::vector<ModulationTerm> terms = {{0x1p-53, 0.0, false, true, 0},
                                               {0x1p-110, 0.0, false, true, 0}};
    ModulationPlan native = direct_plan({{1, 0}}, {sum_of(terms)});
    native.native_mapping = true;
    // Both plans share targets and terms; the flag alone decides whether the offset is a pair or a
    // single double.
    ModulationPlan legacy = native;
    legacy.native_mapping = false;
    legacy.expressions[0].terms[1].scale = 0x1p-110; // exact in binary32 too
    // The one source is 1.0, so each term contributes exactly its scale.
    const double sources[] = {1.0};
    for (const bool is_native : {true, false}) {
        SCOPED_TRACE(is_native ? "native" : "legacy");
        const ModulationPlan& plan = is_native ? native : legacy;
        NodeFixture fixture =
            modulated(NodeFixture::of(NodeKind::filter(FilterMode::Lowpass), {}, true), plan);
        fixture.set(1, 1.0);
        NodeStorage storage = fixture.build();
        // Ranges are indexed by target and not by slot: entry 0 belongs to the target on slot 1.
        // The interval from 0 to 4 leaves room for a result just above 1.0, so no clamp hides the
        // rounding under test.
        storage.overlay->ranges[0] = TargetRange{0.0f, 4.0f};
        EXPECT_EQ(storage.overlay->pairs, is_native);
        std::vector<double>& values = storage.controls.values64;
        base_core::testing::CountAllocations counter;
        ModulationOffsets::apply_binary64(*storage.overlay, values, plan, sources);
        EXPECT_EQ(counter.counts().allocations, 0u);
        // 1 + 2^-53 lies midway between 1 and 1 + 2^-52. The extra 2^-110 lifts the sum over the
        // middle, but only if it survives until the final addition.
        EXPECT_EQ(values[1], is_native ? 1.0 + 0x1p-52 : 1.0);
        storage.overlay->restore_bases_binary64(values, plan);
        EXPECT_EQ(values[1], 1.0);
    }
}

TEST(ModulationPlan, KernelChoiceFollowsTheWidestGroupAndTheFeatures) {
    using dsp_core::CpuFeatures;
    const CpuFeatures none{};
    // The second flag is AVX2 and the third AVX-512F, which makes the last set a processor that
    // reports AVX-512F without AVX2.
    const CpuFeatures avx2{true, true, false};
    const CpuFeatures avx512{true, true, true};
    const CpuFeatures avx512_only{true, false, true};
    struct Case {
        uint32_t widest;
        CpuFeatures features;
        OffsetKernel kernel;
    };
    // Groups narrower than 4 stay portable, 4 to 7 take AVX2 and 8 or more take AVX-512 where
    // available, falling back to AVX2. AVX-512F without AVX2 counts as portable, even for 64
    // targets.
    const Case cases[] = {
        {0, avx512, OffsetKernel::Portable}, {3, avx512, OffsetKernel::Portable},
        {4, none, OffsetKernel::Portable},   {4, avx2, OffsetKernel::Avx2},
        {7, avx512, OffsetKernel::Avx2},     {8, avx512, OffsetKernel::Avx512},
        {8, avx2, OffsetKernel::Avx2},       {64, avx512_only, OffsetKernel::Portable},
        {64, none, OffsetKernel::Portable},
    };
    for (const Case& c : cases) {
        // A group of two always comes first, so a choice based on the first group instead of the
        // widest would fail. A widest of 0 stands for a plan with no groups.
        std::vector<TargetGroup> groups = {TargetGroup{0, 2, {}}, TargetGroup{2, c.widest, {}}};
        if (c.widest == 0) {
            groups.clear();
        }
        EXPECT_EQ(ModulationPlan::select_kernel(groups, c.features), c.kernel)
            << c.widest << " " << c.features.avx2 << c.features.avx512f;
    }
}

// Random runs of 4-64 targets with NaN, infinities, zeros of both signs and values near the
// bounds: every kernel the processor has gives the portable bits.
TEST(OffsetKernels, VectorKernelsGiveThePortableBits) {
    const dsp_core::CpuFeatures& features = dsp_core::cpu_features();
    if (!features.avx2) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2);
    }
    // The fixed seed makes each run draw the same rounds, so a reported round and target can be
    // reproduced.
    std::mt19937_64 random(106);
    // Half of the draws are special values: NaN, the two infinities and the two zeros, one in ten
    // each. The rest come from the given distribution.
    const auto pick = [&](std::uniform_real_distribution<double>& d) {
        switch (random() % 10) {
        case 0:
            return NaN;
        case 1:
            return INF;
        case 2:
            return -INF;
        case 3:
            return 0.0;
        case 4:
            return -0.0;
        default:
            return d(random);
        }
    };
    std::uniform_real_distribution<double> wide(-3000.0, 3000.0);
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 4 to 64. Many are no multiple of 4 or 8, so the targets left over after
        // the full vectors are compared as well.
        const std::size_t n = 4 + random() % 61;
        std::vector<double> offsets(n);
        std::vector<TargetRange> ranges(n);
        std::vector<float> start32(n);
        std::vector<double> start64(n);
        for (std::size_t i = 0; i < n; ++i) {
            offsets[i] = pick(wide);
            const float a = static_cast<float>(wide(random));
            const float b = static_cast<float>(wide(random));
            // Sorting the two draws keeps the lower bound at or below the upper one.
            ranges[i] = TargetRange{std::min(a, b), std::max(a, b)};
            start64[i] = pick(wide) * 1.0000001;
            start32[i] = static_cast<float>(start64[i]);
        }
        // The kernels overwrite the values they are given, so each one works on its own copy of
        // the same start.
        std::vector<float> portable32 = start32;
        std::vector<double> portable64 = start64;
        offset_kernels::portable32(portable32.data(), offsets.data(), ranges.data(), n);
        offset_kernels::portable64(portable64.data(), offsets.data(), ranges.data(), n);
        const auto check = [&](auto kernel32, auto kernel64, const char* name) {
            std::vector<float> v32 = start32;
            std::vector<double> v64 = start64;
            kernel32(v32.data(), offsets.data(), ranges.data(), n);
            kernel64(v64.data(), offsets.data(), ranges.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // Bits are compared, not numbers: NaN would never equal itself, and 0.0 would pass
                // for -0.0. The kernels must agree in both cases.
                ASSERT_EQ(std::bit_cast<uint32_t>(v32[i]), std::bit_cast<uint32_t>(portable32[i]))
                    << name << " round " << round << " target " << i;
                ASSERT_EQ(std::bit_cast<uint64_t>(v64[i]), std::bit_cast<uint64_t>(portable64[i]))
                    << name << " round " << round << " target " << i;
            }
        };
        check(offset_kernels::avx2_32, offset_kernels::avx2_64, "AVX2");
        if (features.avx512f) {
            check(offset_kernels::avx512_32, offset_kernels::avx512_64, "AVX-512F");
        } else if (round == 0) {
            // Printed in the first round only, and not as a test skip, because the AVX2
            // comparisons of all rounds still count.
            std::cout
                << "skip: OffsetKernels.VectorKernelsGiveThePortableBits: the AVX-512 kernels ("
                << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx512) << ")\n";
        }
    }
}

// A group of 64 targets applied through the overlay with each kernel gives one table.
TEST(OffsetKernels, GroupsThroughEveryKernelAgree) {
    const dsp_core::CpuFeatures& features = dsp_core::cpu_features();
    ModulationPlan plan;
    // The group starts at slot 6 and covers nine slots, 6 to 14. Nine is one more than a full
    // vector of 8 doubles, so one target is left over for the end of the run.
    TargetGroup group{6, 9, {}};
    for (uint32_t k = 0; k < group.length; ++k) {
        // The expressions repeat as 0, 1, 2 along the group. With the sources below their offsets
        // are 300 * 0.5 = 150, 0 and 5000 * -2 = -10000.
        group.expressions.push_back(k % 3);
    }
    plan.groups = {group};
    plan.expressions = {term(0, 0.5), term(1), term(2, -2.0)};
    plan.source_count = 3;
    const NodeFixture fixture = modulated(NodeFixture::of(NodeKind::filter_bank()), plan);
    const double sources[] = {300.0, 0.0, 5000.0};
    std::vector<float> reference;
    for (const OffsetKernel kernel :
         {OffsetKernel::Portable, OffsetKernel::Avx2, OffsetKernel::Avx512}) {
        // A kernel may only run if the processor has its instructions; calling it regardless would
        // end in an illegal instruction.
        if ((kernel == OffsetKernel::Avx2 && !features.avx2) ||
            (kernel == OffsetKernel::Avx512 && !features.avx512f)) {
            const auto tier =
                kernel == OffsetKernel::Avx2 ? dsp_core::CpuTier::Avx2 : dsp_core::CpuTier::Avx512;
            std::cout << "skip: OffsetKernels.GroupsThroughEveryKernelAgree: a kernel ("
                      << dsp_core::testing::cpu_tier_missing(tier) << ")\n";
            continue;
        }
        NodeStorage storage = fixture.build();
        // Replaces the kernel chosen at build time, so that each pass runs a known one over the
        // same plan.
        storage.overlay->kernel = kernel;
        std::vector<float>& values = storage.controls.values;
        const std::vector<float> authored = values;
        ModulationOffsets::apply_binary32(*storage.overlay, values, plan, sources);
        // The portable kernel comes first in the list and is never skipped, so its table becomes
        // the reference for the vector kernels. It must differ from the authored table, or the
        // agreement would prove nothing.
        if (reference.empty()) {
            reference = values;
            EXPECT_NE(reference, authored);
            EXPECT_EQ(values[7], authored[7]); // source 1 is zero: slot kept
        }
        EXPECT_EQ(values, reference) << static_cast<int>(kernel);
        storage.overlay->restore_bases_binary32(values, plan);
        EXPECT_EQ(values, authored);
    }
}

TEST(EffectiveOverlay, CopyFromTakesTheTwinsBasesAndFlag) {
    const ModulationPlan plan = direct_plan({{0, 0}, {1, 0}, {2, 0}}, {term(0)});
    NodeFixture fixture = modulated(NodeFixture::of(NodeKind::filter(FilterMode::Lowpass)), plan);
    fixture.set(0, 700.0);
    NodeStorage played = fixture.build();
    NodeStorage twin = fixture.build();
    const double sources[] = {0.125};
    ModulationOffsets::apply_binary32(*played.overlay, played.controls.values, plan, sources);
    // After the apply, the first overlay holds bases and a raised flag that the untouched twin
    // lacks. This makes sure that the copy below has a difference to remove.
    ASSERT_NE(*twin.overlay, *played.overlay);
    base_core::testing::CountAllocations counter;
    // Both overlays were built from the same plan, so the copy fits into the lists the twin
    // already has and needs no memory. It concerns the overlay only; the twin's control values are
    // a separate table.
    twin.overlay->copy_from(*played.overlay);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(*twin.overlay, *played.overlay);
    EXPECT_TRUE(twin.overlay->same_shape(plan));
}

using EffectiveOverlayDeathTest = ::testing::Test;

TEST(EffectiveOverlayDeathTest, ShapesThatDisagreeEndTheProgram) {
    // In this style the child process runs the test again from its start up to the statement that
    // should die, instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const NodeFixture fixture = modulated(NodeFixture::of(NodeKind::filter(FilterMode::Lowpass)),
                                          direct_plan({{0, 0}}, {term(0)}));
    const NodeStorageRow row = fixture.row();
    // Each case changes one thing in an otherwise matching setup, so the expected message belongs
    // to that one disagreement. Here the row plans no modulation although the node has a target.
    NodeStorageRow none = row;
    none.modulation = ModulationBlockPlan{};
    EXPECT_DEATH(NodeStorage::build_node(fixture.node, 48000.0f, 1, fixture.values, {}, none),
                 "modulation storage topology");
    NodeStorageRow more = row;
    // The row now announces two binary32 targets while the plan has one.
    more.modulation.binary32_count = 2;
    EXPECT_DEATH(NodeStorage::build_node(fixture.node, 48000.0f, 1, fixture.values, {}, more),
                 "modulation target count");
    NodeFixture beyond = fixture;
    // The plan has a single expression, so index 1 is the first one out of range. The build must
    // stop before anything reads through it.
    beyond.node.modulation.direct[0].expression = 1;
    EXPECT_DEATH(beyond.build(), "modulation expression index");

    NodeStorage storage = fixture.build();
    // The same plan on a binary64 node keeps its bases as doubles. Copying them into a binary32
    // overlay is refused, although the target counts agree.
    const NodeStorage wide =
        modulated(NodeFixture::of(NodeKind::filter(FilterMode::Lowpass), {}, true),
                  fixture.node.modulation)
            .build();
    EXPECT_DEATH(storage.overlay->copy_from(*wide.overlay),
                 "checkpoint modulation parameter domain");
    // Marks the overlay as one that works with native pairs. The binary32 apply uses single
    // offsets, so it has to end the program when the flag is set.
    storage.overlay->pairs = true;
    const double sources[] = {1.0};
    EXPECT_DEATH(ModulationOffsets::apply_binary32(*storage.overlay, storage.controls.values,
                                                   fixture.node.modulation, sources),
                 "compiled legacy offset owner");
}

} // namespace

} // namespace modular_overlay_test
