// Node storage rows and the storage built against them.
#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace modular_node_storage_test {

namespace {

using dsp_core::memory::StorageLayoutError;
using synth_core::modular::nodes::CompiledNode;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::NodeStorageRow;
using synth_core::modular::nodes::SmootherPrecision;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericPrecision;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::Waveform;
using synth_core::testing::NodeFixture;

// Plans rows for hand-built nodes without building any storage. The first loop compares only the
// kind-state part of the row, and the later blocks look at refusals, control precision and the
// modulation block.
TEST(NodeStorageRow, PlansKindStateParametersAndModulation) {
    struct Case {
        NodeKind kind;
        uint64_t bytes;
        uint64_t allocations;
    };
    // Kind-state parts of the table (the records' own sizes: 136 per partial, 376 for the
    // partial envelope cache, 80 per unison voice and 56 for the unison node).
    for (const Case& c : {Case{NodeKind::additive(3), 408, 1}, Case{NodeKind::additive(4), 920, 2},
                          Case{NodeKind::comb_resonator(20, {}), 19472, 2},
                          Case{NodeKind::unison(Waveform::Saw, 4), 376, 2},
                          Case{NodeKind::noise(), 0, 0}, Case{NodeKind::unit_delay(), 0, 0}}) {
        // The node keeps every other field at its default, so the figures come from the kind
        // alone. Additive with 3 partials gives 3 * 136 = 408 bytes in one block. With 4 partials
        // the envelope cache joins as a second block, 4 * 136 + 376 = 920. Unison of 4 gives 4 *
        // 80 + 56 = 376.
        CompiledNode node;
        node.kind = c.kind;
        const auto row = NodeStorageRow::plan(node, 48000.0f, false);
        ASSERT_TRUE(row.has_value()) << c.kind.debug_text();
        EXPECT_EQ(row->kind_state.bytes, c.bytes) << c.kind.debug_text();
        EXPECT_EQ(row->kind_state.allocations, c.allocations) << c.kind.debug_text();
    }
    CompiledNode comb;
    comb.kind = NodeKind::comb_resonator(20, {});
    // The delay line has room for one period of the lowest frequency plus 4 more entries: 48000 /
    // 20 + 4 = 2404. At 8 bytes each, plus 240, that is the 19472 bytes expected in the table
    // above.
    EXPECT_EQ(NodeStorageRow::plan(comb, 48000.0f, false)->descriptor.layout[1], 2404u);
    // 20 is accepted above, so 19 lies just under the lower bound. 1001 is refused as well, which
    // shows that the minimum frequency is bounded on both sides.
    for (const uint16_t minimum : {uint16_t{19}, uint16_t{1001}}) {
        comb.kind = NodeKind::comb_resonator(minimum, {});
        EXPECT_EQ(NodeStorageRow::plan(comb, 48000.0f, false).error(),
                  StorageLayoutError::InvalidShape);
    }
    CompiledNode wavetable;
    wavetable.kind = NodeKind::wavetable({0});
    // The asset is marked as resolved so that the refusal below can come only from the source law.
    // Under its default law the wavetable needs no kind state on the heap.
    wavetable.asset_resolved = true;
    EXPECT_EQ(NodeStorageRow::plan(wavetable, 48000.0f, false)->kind_state.bytes, 0u);
    wavetable.laws.source_law = PhaseSourceLaw::Reconstructed20;
    EXPECT_FALSE(NodeStorageRow::plan(wavetable, 48000.0f, false).has_value());

    // A binary64 column needs the binary64 law and precise control.
    CompiledNode oscillator;
    oscillator.kind = NodeKind::oscillator(Waveform::Saw);
    // Only the stored precision is widened here while the parameter law stays at its default, so
    // the plan is refused even though precise control is on.
    oscillator.parameter_precision = synth_core::modular::patch::ParameterPrecision::Binary64;
    EXPECT_FALSE(NodeStorageRow::plan(oscillator, 48000.0f, true).has_value());
    oscillator.laws.parameter_law = NumericPrecision::Binary64;
    // Now the law matches, but precise control is off, and that alone is enough for a refusal.
    EXPECT_FALSE(NodeStorageRow::plan(oscillator, 48000.0f, false).has_value());
    // With the law, the stored precision and precise control all in agreement, the plan succeeds.
    oscillator.laws.oscillator_law_code = 3;
    const auto wide = NodeStorageRow::plan(oscillator, 48000.0f, true);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->smoother_precision, SmootherPrecision::Wide);
    EXPECT_EQ(wide->binary32_count, 0u); // the binary64-phase oscillator keeps no binary32 values
    // Seven controls with 32-byte wide smoothers and 8-byte values give 224 + 56 = 280 bytes, in
    // one allocation for each of the two arrays.
    EXPECT_EQ(wide->total.bytes, 7u * 32 + 7u * 8);
    EXPECT_EQ(wide->total.allocations, 2u);

    // Modulation: targets without expressions beyond the target count.
    CompiledNode modulated;
    modulated.kind = NodeKind::oscillator(Waveform::Saw);
    // Two direct targets and one from the group make 3 targets. The 3 expressions do not exceed
    // that number, so the block plans none of them and its form stays 0.
    modulated.direct_targets = 2;
    modulated.target_groups = {1};
    modulated.expressions = 3;
    const auto block = NodeStorageRow::plan(modulated, 48000.0f, false)->modulation;
    EXPECT_EQ(block.form, 0);
    EXPECT_EQ(block.expressions, 0u);
    // Beyond the overlay record itself, the 3 targets take 12 + 24 = 36 bytes in two arrays, which
    // makes three allocations in all.
    EXPECT_EQ(block.size.bytes, sizeof(synth_core::modular::nodes::EffectiveOverlay) + 12 + 24);
    EXPECT_EQ(block.size.allocations, 3u);
}

// Compares a built storage with the plan it was built from. Only allocations still held at the end
// are matched here, so temporary ones are tolerated; BuildsExactlyTheBytesItsRowCounts is the
// stricter check.
TEST(NodeStorage, BuildsExactlyWhatItsRowPlans) {
    NodeLaws binary64_signal;
    binary64_signal.signal_law = NumericPrecision::Binary64;
    NodeFixture cases[] = {
        NodeFixture::oscillator(Waveform::Saw, 0),  NodeFixture::oscillator(Waveform::Pulse, 1),
        NodeFixture::oscillator(Waveform::Sine, 2), NodeFixture::oscillator(Waveform::Triangle, 3),
        NodeFixture::of(NodeKind::noise()),         NodeFixture::of(NodeKind::unit_delay()),
    };
    // This must be set before the loop, because both the row and the build are taken from the
    // fixture. The index refers to the sine oscillator, so reordering the array would move the
    // setting to another kind.
    cases[2].precise_control = true; // binary64 smoothers
    for (const NodeFixture& fixture : cases) {
        SCOPED_TRACE(fixture.node.kind.debug_text());
        const NodeStorageRow row = fixture.row();
        // The counter starts after the row has been planned, so only the allocations of the build
        // are counted.
        base_core::testing::CountAllocations counter;
        const NodeStorage storage = fixture.build();
        // The counts are read while the storage is alive and before any expectation runs.
        // Otherwise frees from its destruction or allocations by the test framework could enter
        // the difference below.
        const auto counts = counter.counts();
        EXPECT_EQ(storage.controls_footprint(), row.total);
        EXPECT_EQ(counts.allocations - counts.frees, row.total.allocations);
        EXPECT_EQ(storage.controls.smoother_count(), row.smoother_count);
        EXPECT_EQ(storage.state.kind, row.descriptor.kind);
    }
}

// Runs a table of nodes through the planner. An empty error means that the plan must succeed with
// the given state size; otherwise the refusal must carry exactly that error. The end of the test
// covers the parameter mask when it outgrows one word.
TEST(NodeStorageRow, EdgeCasesRefusalsAndOverflows) {
    struct Case {
        const char* name;
        CompiledNode node;
        float rate;
        bool precise;
        std::optional<StorageLayoutError> error;
        uint64_t state_bytes;
        uint64_t state_allocations;
    };
    // Sets the kind first and then applies the change, so each table entry can alter a default
    // node in a single expression.
    const auto of = [](NodeKind kind, auto&& change) {
        CompiledNode node;
        node.kind = kind;
        change(node);
        return node;
    };
    const auto same = [](CompiledNode&) {};
    const auto resolved = [](CompiledNode& n) { n.asset_resolved = true; };
    // Resolves the asset as well as choosing the law, so a refused entry built with it is refused
    // because of the law and not because of a missing asset.
    const auto source = [](PhaseSourceLaw law) {
        return [law](CompiledNode& n) {
            n.asset_resolved = true;
            n.laws.source_law = law;
        };
    };
    // Granular state takes 152 bytes per grain plus 368, so 3 grains give 824. From 4 grains on,
    // two more blocks appear, which explains the jump from 2 to 4 allocations. The comb at 1536000
    // Hz follows the same rule as at 48000 Hz, with 1536000 / 20 + 4 = 76804 entries. Wavetable
    // and FM operator accept opposite laws: the wavetable takes Moment20 and refuses
    // Reconstructed20, the operator the reverse.
    const Case cases[] = {
        {"granular of 3 grains",
         of(NodeKind::granular({1}, 3), resolved),
         48000,
         false,
         {},
         824,
         2},
        {"granular of 4 grains",
         of(NodeKind::granular({1}, 4), resolved),
         48000,
         false,
         {},
         152 * 4 + 368 + 24 * 4 + 10112,
         4},
        {"unresolved granular", of(NodeKind::granular({1}, 3), same), 48000, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"granular of 65 grains", of(NodeKind::granular({1}, 65), resolved), 48000, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"wavetable mode 0", of(NodeKind::wavetable({0}), resolved), 48000, false, {}, 0, 0},
        {"wavetable mode 1", of(NodeKind::wavetable({0}), source(PhaseSourceLaw::Reconstructed20)),
         48000, false, StorageLayoutError::InvalidShape, 0, 0},
        {"wavetable mode 2",
         of(NodeKind::wavetable({0}), source(PhaseSourceLaw::Moment20)),
         48000,
         false,
         {},
         31072,
         4},
        {"fm operator mode 2", of(NodeKind::fm_operator(), source(PhaseSourceLaw::Moment20)), 48000,
         false, StorageLayoutError::InvalidShape, 0, 0},
        {"fm operator mode 1",
         of(NodeKind::fm_operator(), source(PhaseSourceLaw::Reconstructed20)),
         48000,
         false,
         {},
         10312,
         2},
        {"comb at 7999 Hz", of(NodeKind::comb_resonator(20, {}), same), 7999, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"comb at NaN", of(NodeKind::comb_resonator(20, {}), same), NAN, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"comb at 1536000 Hz",
         of(NodeKind::comb_resonator(20, {}), same),
         1536000,
         false,
         {},
         8 * (76800 + 4) + 240,
         2},
        {"unison of 17", of(NodeKind::unison(Waveform::Saw, 17), same), 48000, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"function generator of 0", of(NodeKind::function_generator(0, {}), same), 48000, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"spectral morph unresolved", of(NodeKind::spectral_morph(4, {0}, {}), same), 48000, false,
         StorageLayoutError::InvalidShape, 0, 0},
        {"2^63 bytes of modulation",
         of(NodeKind::oscillator(Waveform::Saw),
            [](CompiledNode& n) { n.direct_targets = uint64_t{1} << 60; }),
         48000, false, StorageLayoutError::CapacityOverflow, 0, 0},
        {"2^63 bytes of expressions",
         of(NodeKind::oscillator(Waveform::Saw),
            [](CompiledNode& n) {
                // The target sum is 2^61 + 2^61 = 2^62, which still fits in 64 bits. The overflow
                // therefore has to be caught when counts are turned into bytes, not when the
                // targets are added.
                n.direct_targets = uint64_t{1} << 61;
                n.target_groups = {uint64_t{1} << 61};
                n.expressions = (uint64_t{1} << 59);
                n.wide_expressions = true;
            }),
         48000, false, StorageLayoutError::CapacityOverflow, 0, 0},
        {"overflowing target sum",
         of(NodeKind::oscillator(Waveform::Saw),
            [](CompiledNode& n) {
                // Adding the group's single target to the largest 64-bit value wraps to 0. An
                // unchecked sum would look like a node without modulation and pass, so the
                // addition itself must be checked.
                n.direct_targets = ~uint64_t{0};
                n.target_groups = {1};
            }),
         48000, false, StorageLayoutError::CapacityOverflow, 0, 0},
    };
    for (const Case& c : cases) {
        const auto row = NodeStorageRow::plan(c.node, c.rate, c.precise);
        // A refused plan has no row to read, and the zeros in the size columns of such entries are
        // mere fillers. That is why the loop moves on before comparing sizes.
        if (c.error) {
            ASSERT_FALSE(row.has_value()) << c.name;
            EXPECT_EQ(row.error(), *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(row.has_value()) << c.name;
        EXPECT_EQ(row->kind_state.bytes, c.state_bytes) << c.name;
        EXPECT_EQ(row->kind_state.allocations, c.state_allocations) << c.name;
    }

    // 64 parameters keep their mask inline; 67 need one extra word and its allocation.
    CompiledNode sixty_four;
    // Going from 18 to 19 adds three parameters, 64 to 67. The count 18 therefore fills one 64-bit
    // mask word exactly, and 19 is the first that spills over.
    sixty_four.kind = NodeKind::function_generator(18, {});
    CompiledNode sixty_seven;
    sixty_seven.kind = NodeKind::function_generator(19, {});
    const auto inline_mask = NodeStorageRow::plan(sixty_four, 48000.0f, false);
    const auto extra_mask = NodeStorageRow::plan(sixty_seven, 48000.0f, false);
    EXPECT_EQ(inline_mask->parameter_count, 64u);
    EXPECT_EQ(inline_mask->extra_words, 0u);
    // The 3 parameters past the inline 64 share a single extra word, which accounts for the 8
    // bytes in the total below.
    EXPECT_EQ(extra_mask->extra_words, 1u);
    EXPECT_EQ(extra_mask->total.allocations,
              1u + 1u + 1u + extra_mask->kind_state.allocations); // words, values, smoothers
    // Controls alone come to 8 + 67 * 4 + 67 * 12 = 8 + 268 + 804 = 1080 bytes; the generator's
    // own state is added on top.
    EXPECT_EQ(extra_mask->total.bytes, 8u + 67u * 4 + 67u * 12 + extra_mask->kind_state.bytes);
}

// Holds the build to the row byte for byte, and allows no temporary allocations. It uses kinds
// without kind state on the heap, so the whole total belongs to the controls.
TEST(NodeStorage, BuildsExactlyTheBytesItsRowCounts) {
    using synth_core::modular::patch::LfoShape;
    using synth_core::modular::patch::SlewMode;
    NodeFixture cases[] = {
        NodeFixture::oscillator(Waveform::Saw, 0),
        NodeFixture::oscillator(Waveform::Pulse, 1),
        NodeFixture::oscillator(Waveform::Sine, 2),
        NodeFixture::oscillator(Waveform::Triangle, 3),
        NodeFixture::of(NodeKind::noise()),
        NodeFixture::of(NodeKind::unit_delay()),
        NodeFixture::of(NodeKind::constant()),
        NodeFixture::of(NodeKind::mixer()),
        NodeFixture::of(NodeKind::wavefolder()),
        NodeFixture::of(NodeKind::slew(SlewMode{})),
        NodeFixture::of(NodeKind::lfo(LfoShape::Sine)),
        NodeFixture::of(NodeKind::sample_hold()),
    };
    // Precise control is switched on for the sine oscillator and for the constant, so wide
    // smoothers are counted for two different kinds. Both indices depend on the order of the array
    // above.
    cases[2].precise_control = true;
    cases[6].precise_control = true;
    for (const NodeFixture& fixture : cases) {
        SCOPED_TRACE(fixture.node.kind.debug_text());
        const NodeStorageRow row = fixture.row();
        // Guards the choice of kinds: one that gained heap state would no longer test the controls
        // alone, so the test stops here.
        ASSERT_EQ(row.kind_state.bytes, 0u);
        base_core::testing::CountAllocations counter;
        const NodeStorage storage = fixture.build();
        const auto counts = counter.counts();
        // Without any frees, the byte count equals what the storage still holds, so it can be
        // compared directly with the planned total.
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.allocations, row.total.allocations);
        EXPECT_EQ(counts.bytes, row.total.bytes);
    }
}

// A unit delay has no parameters, so each part of its controls must stay empty and no overlay may
// be created.
TEST(NodeStorage, UnitDelayBuildsEmpty) {
    const NodeStorage storage = NodeFixture::of(NodeKind::unit_delay()).build();
    EXPECT_EQ(storage.state.kind, CompiledNodeKind::UnitDelay);
    EXPECT_EQ(storage.controls.smoother_count(), 0u);
    EXPECT_TRUE(storage.controls.values.empty());
    EXPECT_TRUE(storage.controls.extra_words.empty());
    EXPECT_EQ(storage.controls.mask, 0u);
    EXPECT_EQ(storage.controls.summary, 0u);
    EXPECT_EQ(storage.overlay, nullptr);
}

TEST(NodeStorage, Binary64ValuesGiveRoundedBinary32Controls) {
    NodeFixture fixture = NodeFixture::oscillator(Waveform::Saw, 2);
    fixture.node.laws.parameter_law = NumericPrecision::Binary64;
    fixture.node.parameter_precision = synth_core::modular::patch::ParameterPrecision::Binary64;
    fixture.precise_control = true;
    // Every value is widened to binary64 to match the precision declared above. The loop expects
    // each one to hold a float, since std::get throws on another alternative.
    for (auto& value : fixture.values) {
        value = synth_core::modular::patch::ParameterValue::binary64(std::get<float>(value.value));
    }
    // Neither number has an exact binary form, so their binary32 and binary64 copies differ. A
    // value that had passed through float on its way would fail the exact comparison with 1.0 /
    // 3.0.
    fixture.set(3, 1.0 / 3.0).set(4, 0.3);
    const NodeStorage storage = fixture.build();
    ASSERT_TRUE(storage.controls.has_binary64_values);
    EXPECT_EQ(storage.controls.values64[3], 1.0 / 3.0);
    EXPECT_EQ(storage.controls.values[3], static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(storage.controls.values[4], 0.3f);
    EXPECT_EQ(storage.controls.precision, SmootherPrecision::Wide);
    // The smoother must aim at the unrounded value. Taking its target from the binary32 copy would
    // miss 1.0 / 3.0.
    EXPECT_EQ(storage.controls.wide[3].target, 1.0 / 3.0);
}

TEST(NodeStorage, SeedsAreOddAndDifferPerVoice) {
    using synth_core::modular::nodes::node_seed;
    // Even voice 0 with a second argument of 0 gives a nonzero seed.
    EXPECT_EQ(node_seed(0, 0), 0x9E3779B9u);
    EXPECT_NE(node_seed(0, 7), node_seed(1, 7));
    EXPECT_EQ(node_seed(3, 7), node_seed(3, 7));
    // The lowest bit must be set for each of the 64 voices tried, whatever the mixing does to the
    // other bits.
    for (uint32_t voice = 0; voice < 64; ++voice) {
        EXPECT_EQ(node_seed(voice, 0x12345678u) & 1u, 1u);
    }
}

using NodeStorageDeathTest = ::testing::Test;

// Passes build_node a row that disagrees with the node or its values. Each case must end the
// process with the message of its own check, so the patterns tell the checks apart.
TEST(NodeStorageDeathTest, MismatchedRowsEndTheProgram) {
    // In this style the child process runs the test again from its start instead of carrying on
    // from a bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const NodeFixture unison5 = NodeFixture::of(NodeKind::unison(Waveform::Saw, 5));
    NodeFixture unison4 = NodeFixture::of(NodeKind::unison(Waveform::Saw, 4));
    const NodeStorageRow row4 = unison4.row();
    // The node has 5 oscillators and the row was planned for 4, so the 4 in the message shows that
    // it names the row's kind. The braces are escaped because the text is a regular expression.
    EXPECT_DEATH(NodeStorage::build_node(unison5.node, 48000.0f, 1, unison5.values, {}, row4),
                 "node storage kind.*Unison \\{ waveform: Saw, oscillators: 4 \\}");

    NodeFixture oscillator = NodeFixture::oscillator(Waveform::Saw, 0);
    const NodeStorageRow row = oscillator.row();
    // The law changes only after the row was taken, so the row still says LegacyPoint while the
    // node says Moment20. The pattern expects them in that order.
    oscillator.node.laws.source_law = PhaseSourceLaw::Moment20;
    EXPECT_DEATH(NodeStorage::build_node(oscillator.node, 48000.0f, 1, oscillator.values, {}, row),
                 "node storage source law.*LegacyPoint.*Moment20");

    // A row whose control count matches the values but not the kind's catalog.
    NodeFixture short_values = NodeFixture::of(NodeKind::noise());
    ASSERT_GE(short_values.values.size(), 1u);
    short_values.values.pop_back();
    // The row comes from a fresh fixture, because the other one has already lost a value. Both
    // counts are then lowered together to agree with the shortened list, which lets the build get
    // as far as the catalog check.
    NodeStorageRow short_row = NodeFixture::of(NodeKind::noise()).row();
    short_row.binary32_count = short_values.values.size();
    short_row.smoother_count = short_values.values.size();
    EXPECT_DEATH(
        NodeStorage::build_node(short_values.node, 48000.0f, 1, short_values.values, {}, short_row),
        "complete smoother catalog");
    NodeStorageRow wrong_count = NodeFixture::oscillator(Waveform::Saw, 0).row();
    // Here the values are complete and only the row's binary32 count is wrong, which must be
    // reported by a different check than the one for smoothers.
    wrong_count.binary32_count = 6;
    const NodeFixture full = NodeFixture::oscillator(Waveform::Saw, 0);
    EXPECT_DEATH(NodeStorage::build_node(full.node, 48000.0f, 1, full.values, {}, wrong_count),
                 "complete control catalog");
}

} // namespace

} // namespace modular_node_storage_test
