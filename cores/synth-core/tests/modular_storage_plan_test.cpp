// The storage plan of a modular program, its recipe and its parameter matrices.
#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace modular_storage_plan_test {

namespace {

// A pool slot: the voice record, its flag byte, identity entry, note counter and holds.
constexpr uint64_t VOICE_SLOT_BYTES = synth_core::modular::storage::MODULAR_VOICE_BYTES + 28;

namespace storage = synth_core::modular::storage;
using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;
using storage::ModularProgram;
using storage::VoiceStoragePlan;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::VoiceMode;
using synth_core::modular::patch::Waveform;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

const VoiceMode POLY{VoiceMode::Polyphonic{}};
const VoiceMode MONO{VoiceMode::Monophonic{}};

// The carrier counts are set by hand to 9 signals and 5 inputs, replacing whatever the fixture
// derived, so the sums below can use fixed numbers. The two differ, so the wide shape check tells
// them apart. Node order matters too: later tests reach the additive node as index 1 and the comb
// as index 2.
ModularProgram small_program() {
    ProgramFixture fixture = ProgramFixture::of(
        {NodeFixture::oscillator(Waveform::Saw, 0), NodeFixture::of(NodeKind::additive(4)),
         NodeFixture::of(NodeKind::comb_resonator(20, {})), NodeFixture::of(NodeKind::output())});
    fixture.program.carrier_signals = 9;
    fixture.program.carrier_inputs = 5;
    return fixture.program;
}

// Plans with the defaults that the tests share: 48 kHz, 8 voices, polyphonic. A refused plan is
// reported as a non-fatal failure and replaced by a default-constructed one, so the caller's later
// checks run on a valid object instead of reading a missing value.
VoiceStoragePlan plan_of(const ModularProgram& program, float rate = 48000.0f, uint64_t voices = 8,
                         const VoiceMode& mode = POLY) {
    auto plan = VoiceStoragePlan::compute(program, rate, voices, mode);
    EXPECT_TRUE(plan.has_value());
    return plan.value_or(VoiceStoragePlan{});
}

// Rebuilds each total from its parts with plain arithmetic and compares it with the plan, bytes
// and allocation counts together. The order follows the nesting: node rows first, then one voice,
// one matrix, the voice bank, the instrument and finally the twin.
TEST(VoiceStoragePlan, TotalsFollowTheirSumsForASmallProgram) {
    const ModularProgram program = small_program();
    const VoiceStoragePlan plan = plan_of(program);
    const uint64_t q = program.nodes.size();
    uint64_t row_bytes = 0;
    uint64_t row_allocations = 0;
    uint64_t parameters = 0;
    uint64_t rows_with_parameters = 0;
    for (std::size_t i = 0; i < q; ++i) {
        // A fatal check, because the next lines dereference the row.
        ASSERT_TRUE(plan.rows[i].has_value());
        row_bytes += plan.rows[i]->total.bytes;
        row_allocations += plan.rows[i]->total.allocations;
        const uint64_t p =
            synth_core::modular::nodes::parameter_catalog(program.nodes[i].compiled.kind).size();
        parameters += p;
        // The comparison adds 1 for a node with parameters and 0 otherwise, since a row without
        // parameters takes no allocation of its own.
        rows_with_parameters += p > 0;
        EXPECT_EQ(plan.layouts[i].parameter_count, p);
        // The matrix is binary32 here, so a row takes 4 bytes a parameter.
        EXPECT_EQ(plan.layouts[i].row_bytes, 4 * p);
    }
    // The row and layout tables reach past the node count. The first entry behind the last node
    // must be empty and its layout Absent, which is how later code recognises an index without a
    // node.
    EXPECT_FALSE(plan.rows[q].has_value());
    EXPECT_EQ(plan.layouts[q].precision, storage::RowPrecision::Absent);
    // One voice holds the node records, 4 x 9 = 36 bytes of signals, 4 x 5 = 20 bytes of inputs,
    // the stereo output and the nodes' own rows. The first three areas take one allocation each
    // and the output takes three.
    const StorageSize v{storage::NODE_RUNTIME_BYTES * q + 4 * 9 + 4 * 5 +
                            storage::STEREO_OUTPUT_SIZE.bytes + row_bytes,
                        1 + 1 + 1 + 3 + row_allocations};
    EXPECT_EQ(plan.per_voice, v);
    // A matrix is one block with 32 bytes for each node, plus one block of 4-byte values for each
    // node that has parameters.
    const StorageSize m{32 * q + 4 * parameters, 1 + rows_with_parameters};
    EXPECT_EQ(plan.matrix, m);
    // The bank's bytes grow with the voices, but its five allocations do not: each block holds the
    // entries of all 8 slots.
    EXPECT_EQ(plan.voice_bank, (StorageSize{VOICE_SLOT_BYTES * 8, 5}));
    // The instrument multiplies the voice by 8 but counts the bank once, since the bank total
    // already covers 8 slots. Two matrices and two per-node tables, together 56 bytes a node, are
    // shared by the voices and so are not multiplied.
    const StorageSize t{v.bytes * 8 + VOICE_SLOT_BYTES * 8 + 2 * m.bytes + 56 * q,
                        v.allocations * 8 + 5 + 2 * m.allocations + 2};
    EXPECT_EQ(plan.instrument, t);
    // The twin is a second full instrument plus one block of 3888 bytes. It is planned even when
    // no node is staged, but then stays out of the total.
    EXPECT_EQ(plan.cold_twin, (StorageSize{t.bytes + 3888, t.allocations + 1}));
    EXPECT_EQ(plan.total, t); // no staged node
}

TEST(VoiceStoragePlan, EdgeCases) {
    const ModularProgram program = small_program();
    // Voices and rates.
    struct RateCase {
        float rate;
        float planned;
    };
    // Finite rates are rounded to whole hertz and held between 8000 and 384000. Infinities are not
    // clamped to the nearer end: like NaN they fall back to 48000.
    for (const RateCase c : {RateCase{44100.4f, 44100.0f},
                             {7999.0f, 8000.0f},
                             {400000.0f, 384000.0f},
                             {NAN, 48000.0f},
                             {INFINITY, 48000.0f},
                             {-INFINITY, 48000.0f}}) {
        EXPECT_EQ(plan_of(program, c.rate).sample_rate, c.planned) << c.rate;
    }
    struct VoiceCase {
        uint64_t requested;
        VoiceMode mode;
        uint64_t voices;
    };
    // Polyphonic requests are clamped to 1 through 64, so 0 still plans one voice. Monophonic mode
    // plans one voice whatever the request, here for both 12 and 0.
    for (const VoiceCase& c :
         {VoiceCase{0, POLY, 1}, {65, POLY, 64}, {64, POLY, 64}, {12, MONO, 1}, {0, MONO, 1}}) {
        const VoiceStoragePlan plan = plan_of(program, 48000.0f, c.requested, c.mode);
        EXPECT_EQ(plan.voices, c.voices) << c.requested;
        // The record bytes must follow the clamped voice count, not the requested one: a request
        // for 65 pays for 64 records.
        EXPECT_EQ(plan.voice_record_bytes, storage::MODULAR_VOICE_BYTES * c.voices);
    }
    const VoiceStoragePlan mono = plan_of(program, 48000.0f, 12, MONO);
    EXPECT_EQ(mono.voice_bank, (StorageSize{storage::MONO_BANK_BYTES, 1}));
    EXPECT_EQ(mono.mono_glide, (StorageSize{storage::MONO_GLIDE_BYTES, 1}));
    // The polyphonic plan is taken with one voice, so the mode is the only difference between the
    // two. The glide area is then the whole gap in bytes.
    EXPECT_EQ(mono.per_voice.bytes,
              plan_of(program, 48000.0f, 1).per_voice.bytes + storage::MONO_GLIDE_BYTES);

    // Quality 2 plans the nodes at four times the output rate: the comb's capacity grows.
    ModularProgram quality = program;
    quality.quality = 2;
    const VoiceStoragePlan fast = plan_of(quality);
    EXPECT_EQ(fast.internal_rate, 192000.0f);
    // Row 2 is the comb, built for a lowest frequency of 20 Hz. Its capacity is one period at the
    // internal rate plus 4 extra samples, 9600 + 4, so planning it at the output rate would make
    // it too short.
    EXPECT_EQ(fast.rows[2]->descriptor.layout[1], 9604u); // ceil(192000 / 20) + 4

    // 129 nodes are refused; 0 nodes plan no node records, matrix or tables.
    ProgramFixture big;
    // 129 is one above the limit. Removing a single node below leaves 128, which must be accepted,
    // so both sides of the boundary are covered.
    for (int i = 0; i < 129; ++i) {
        big.add(NodeFixture::of(NodeKind::constant()));
    }
    EXPECT_EQ(VoiceStoragePlan::compute(big.program, 48000.0f, 1, POLY).error(),
              StorageLayoutError::InvalidShape);
    big.program.nodes.pop_back();
    EXPECT_TRUE(VoiceStoragePlan::compute(big.program, 48000.0f, 1, POLY).has_value());
    const VoiceStoragePlan empty = plan_of(ModularProgram{});
    // An area of zero bytes must also count zero allocations. The instrument sum further down
    // depends on it: only the three output blocks a voice and the five bank blocks remain, 3 x 8 +
    // 5 = 29.
    EXPECT_EQ(empty.node_records, (StorageSize{0, 0}));
    EXPECT_EQ(empty.matrix, (StorageSize{0, 0}));
    EXPECT_EQ(empty.node_table_bytes + empty.node_index_bytes, 0u);
    EXPECT_EQ(empty.per_voice, storage::STEREO_OUTPUT_SIZE);
    EXPECT_EQ(empty.instrument,
              (StorageSize{(storage::STEREO_OUTPUT_SIZE.bytes + VOICE_SLOT_BYTES) * 8, 3 * 8 + 5}));

    // Without reconstructed sources the output area ignores the timing plan.
    ModularProgram timed = program;
    timed.timing = storage::WideTimingPlan{6, 10};
    const VoiceStoragePlan timed_plan = plan_of(timed);
    EXPECT_EQ(timed_plan.output_area, storage::STEREO_OUTPUT_SIZE);
    // Six timing entries of 4 bytes give 24. They are planned as soon as the program has a timing
    // plan, even while the output area does not use it.
    EXPECT_EQ(timed_plan.timing_entries, (StorageSize{24, 1}));

    // A reconstructed source takes the return output with its gain-delay slots.
    ModularProgram sourced = timed;
    sourced.nodes[0].compiled.laws.source_law = PhaseSourceLaw::Reconstructed20;
    // The second number of the timing plan counts the gain-delay slots: 10 slots of 4 bytes are
    // the 40 bytes on top of the return output, in a block of their own.
    EXPECT_EQ(plan_of(sourced).output_area, (StorageSize{storage::RETURN_OUTPUT_BYTES + 40, 2}));
    // A reconstructed source changes the output area but does not make the program staged, so the
    // instrument is not doubled.
    EXPECT_FALSE(plan_of(sourced).staged);

    // A staged node doubles the instrument and adds the staged block store.
    NodeFixture staged_node = NodeFixture::of(NodeKind::wavetable({3}));
    staged_node.node.asset_resolved = true;
    staged_node.node.laws.source_law = PhaseSourceLaw::Moment20;
    ModularProgram staged = ProgramFixture::of({staged_node}).program;
    const VoiceStoragePlan staged_plan = plan_of(staged);
    EXPECT_TRUE(staged_plan.staged);
    // This equals the instrument plus its cold twin: the twin is one instrument with the extra
    // 3888-byte block, and a staged program carries both.
    EXPECT_EQ(staged_plan.total, (StorageSize{2 * staged_plan.instrument.bytes + 3888,
                                              2 * staged_plan.instrument.allocations + 1}));

    // A stored parameter count other than the catalog's is refused.
    ModularProgram miscounted = program;
    // The count stored with a node must agree with the catalog of its kind. One too many is a
    // shape error, not a capacity error.
    miscounted.nodes[1].stored_parameter_count += 1;
    EXPECT_EQ(VoiceStoragePlan::compute(miscounted, 48000.0f, 1, POLY).error(),
              StorageLayoutError::InvalidShape);
}

// A wide program replaces the binary32 carrier areas with one carrier block. The counts 9, 5 and 7
// are chosen apart from each other, so a count used in the wrong place changes the result.
TEST(VoiceStoragePlan, WideCarrierCountsItsBlock) {
    ModularProgram program = small_program();
    program.wide_carrier = true;
    program.nodes[1].wide_count = 3;
    // The block is sized for the widest node, so the 7 counts and the 3 on the additive node adds
    // nothing.
    program.nodes[2].wide_count = 7; // R
    program.timing = storage::WideTimingPlan{5, 2};
    const VoiceStoragePlan poly = plan_of(program);
    // The bytes add up to 200 + 72 + 40 + 20 + 28 + 40 = 400, in 6 allocations. Signals and inputs
    // take 8 bytes an entry here, twice their binary32 size.
    EXPECT_EQ(poly.wide_carrier,
              (StorageSize{200 + 8 * 9 + 8 * 5 + 4 * 5 + 4 * 7 + 8 * 5, 1 + 1 + 2 + 1 + 0 + 1}));
    // Signals, inputs, the widest node, the ring; no section without transport metadata.
    EXPECT_EQ(poly.wide_shape, (storage::WideCarrierShape{9, 5, 7, 5, 0}));
    // The binary32 areas must be empty once the wide block holds the carrier, or the same signals
    // would be paid for twice.
    EXPECT_EQ(poly.carrier_signals, (StorageSize{0, 0}));
    EXPECT_EQ(poly.mono_glide, (StorageSize{0, 0}));
    const VoiceStoragePlan mono = plan_of(program, 48000.0f, 1, MONO);
    // In monophonic mode the glide state of a wide program is part of the wide block, 112 bytes in
    // one more allocation. The separate glide area therefore stays empty, unlike in a binary32
    // program.
    EXPECT_EQ(mono.wide_carrier.bytes, poly.wide_carrier.bytes + 112);
    EXPECT_EQ(mono.wide_carrier.allocations, poly.wide_carrier.allocations + 1);
    EXPECT_EQ(mono.mono_glide, (StorageSize{0, 0}));
}

TEST(VoiceStoragePlan, OverflowsAreRefused) {
    struct Case {
        const char* name;
        void (*change)(ModularProgram&);
    };
    // Five of the cases reach 2^63 bytes in a single area: 4 x 2^61, 8 x 2^60, 16 x 2^59, 4 x 2^61
    // and 8 x 2^60. That still fits an unsigned 64-bit number, so checking for wrap-around alone
    // would not be enough. The last case stays below that in one voice, at 2^62 - 4 bytes, and
    // only grows too large when multiplied by 64 voices.
    const Case cases[] = {
        {"binary32 carrier of 2^61 entries",
         [](ModularProgram& p) { p.carrier_signals = uint64_t{1} << 61; }},
        {"wide carrier of 2^60 entries",
         [](ModularProgram& p) {
             p.wide_carrier = true;
             p.carrier_inputs = uint64_t{1} << 60;
         }},
        {"2^59 templates", [](ModularProgram& p) { p.template_count = uint64_t{1} << 59; }},
        {"timing entries of 2^61",
         [](ModularProgram& p) {
             p.timing = storage::WideTimingPlan{uint64_t{1} << 61, 0};
         }},
        {"a node of 2^63 modulation bytes",
         [](ModularProgram& p) { p.nodes[0].compiled.direct_targets = uint64_t{1} << 60; }},
        {"voices times a huge voice",
         [](ModularProgram& p) {
             p.carrier_signals = (uint64_t{1} << 60) - 1; // 2^62 bytes a voice, 64 voices
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh program, so one oversized count cannot hide the next.
        ModularProgram program = small_program();
        c.change(program);
        const auto plan = VoiceStoragePlan::compute(program, 48000.0f, 64, POLY);
        ASSERT_FALSE(plan.has_value()) << c.name;
        // The kind of error matters: an oversized count must be reported as an overflow, not as
        // the InvalidShape that bad node or parameter counts give.
        EXPECT_EQ(plan.error(), StorageLayoutError::CapacityOverflow) << c.name;
    }
    ModularProgram fits = small_program();
    // The plan only reads the count, at 16 bytes a template, so 1000 templates without any slots
    // are accepted here. StorageRecipe is the step that compares the count with the slots.
    fits.template_count = 1000;
    EXPECT_EQ(plan_of(fits, 48000.0f, 1).template_table_bytes, 16000u);
}

// The program is built before the counter starts, so only the planning itself is measured.
TEST(VoiceStoragePlan, PlanningAllocatesNothing) {
    const ModularProgram program = small_program();
    base_core::testing::CountAllocations counter;
    const auto plan = VoiceStoragePlan::compute(program, 48000.0f, 16, POLY);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(plan.has_value());
}

// The recipe is the plan's total plus the resource blocks. The resource sums below grow step by
// step: the owner marker alone, then the blocks of a reconstructed source, then one more for a
// staged node.
TEST(StorageRecipe, AddsTheFixedResourceBlocksAndTheStagedTwin) {
    using storage::StorageRecipe;
    ModularProgram program = small_program();
    const auto plain = StorageRecipe::build(program, 48000.0f, 8);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->mutable_instrument, plain->plan.total);
    EXPECT_EQ(plain->resources.total, (StorageSize{32, 1})); // only the owner marker
    EXPECT_EQ(plain->total,
              (StorageSize{plain->plan.total.bytes + 32, plain->plan.total.allocations + 1}));
    // The last argument asks for a twin although no node is staged, and the result has the same
    // form as the total of a staged program.
    const auto with_twin = StorageRecipe::build(program, 48000.0f, 8, true);
    EXPECT_EQ(with_twin->mutable_instrument,
              (StorageSize{2 * plain->plan.instrument.bytes + 3888,
                           2 * plain->plan.instrument.allocations + 1}));

    program.nodes[0].compiled.laws.source_law = PhaseSourceLaw::Reconstructed20;
    // Two blocks join the 32-byte owner marker: 38592 + 856 + 32 = 39480 bytes in 3 allocations.
    EXPECT_EQ(StorageRecipe::build(program, 48000.0f, 8)->resources.total,
              (StorageSize{38592 + 856 + 32, 3}));
    NodeFixture staged_node = NodeFixture::of(NodeKind::wavetable({3}));
    staged_node.node.asset_resolved = true;
    staged_node.node.laws.source_law = PhaseSourceLaw::Moment20;
    const auto staged =
        StorageRecipe::build(ProgramFixture::of({staged_node}).program, 48000.0f, 8);
    // The staged node needs the same two blocks and one more of 1576 bytes, 41056 in total.
    EXPECT_EQ(staged->resources.total, (StorageSize{38592 + 856 + 1576 + 32, 4}));

    // A template adds its geometry block and band list; a count without its slots is refused.
    ModularProgram templated = small_program();
    templated.template_count = 1;
    EXPECT_EQ(StorageRecipe::build(templated, 48000.0f, 8).error(),
              StorageLayoutError::InvalidShape);
    templated.templates.push_back(storage::ProgramTemplate{
        dsp_core::memory::Shared<synth_core::wavetable::reconstruction::WavetableTemplate>::create(
            std::nullopt, synth_core::testing::two_mip_template())});
    const auto with_template = StorageRecipe::build(templated, 48000.0f, 8);
    ASSERT_TRUE(with_template.has_value());
    // The template has two bands of 32 bytes, so the sum is 32 + 96 + 64 = 192 bytes: marker,
    // geometry and band list, one allocation each.
    EXPECT_EQ(with_template->resources.total, (StorageSize{32 + 96 + 2 * 32, 3}));
}

// Three nodes cover three kinds of row: an oscillator with one value out of range and one NaN, a
// constant left at its defaults, and a unit delay whose row is empty. Both precision flags are
// switched together.
ModularProgram matrix_program(bool binary64) {
    ProgramFixture fixture = ProgramFixture::of({NodeFixture::oscillator(Waveform::Saw, 0),
                                                 NodeFixture::of(NodeKind::constant()),
                                                 NodeFixture::of(NodeKind::unit_delay())});
    fixture.program.nodes[0].values[0] = ParameterValue::binary32(30000.0f); // above the bound
    fixture.program.nodes[0].values[1] = ParameterValue::binary32(NAN);
    fixture.program.matrix_binary64 = binary64;
    fixture.program.mapping_binary64 = binary64;
    return fixture.program;
}

TEST(ParameterMatrix, InitialAndEffectiveRowsFollowTheLawsAndTheirPlan) {
    for (const bool binary64 : {false, true}) {
        SCOPED_TRACE(binary64);
        ModularProgram program = matrix_program(binary64);
        const auto depth =
            binary64 ? ParameterValue::binary64(2.0) : ParameterValue::binary32(2.0f);
        const auto value =
            binary64 ? ParameterValue::binary64(0.125) : ParameterValue::binary32(0.125f);
        // The macro routes to node 1, slot 0, which is the constant's value. The oscillator has no
        // route and serves as the control.
        program.macros = {synth_core::modular::laws::Macro{value, 2, {{depth, 1, 0}}}};
        const VoiceStoragePlan plan = plan_of(program);
        const auto macros =
            synth_core::modular::laws::MacroValues::select(binary64, program.macros);

        base_core::testing::CountAllocations counter;
        const auto initial =
            storage::ParameterMatrix::initial(plan.layouts, plan.node_count, program, 48000.0f);
        // The counts are taken before the effective matrix is built, so they cover one matrix
        // only, which is what the plan's matrix entry describes.
        const auto counts = counter.counts();
        EXPECT_EQ(counts.allocations, plan.matrix.allocations);
        EXPECT_EQ(counts.bytes, plan.matrix.bytes);
        const auto effective = storage::ParameterMatrix::effective(
            plan.layouts, plan.node_count, program, initial, macros, 48000.0f);
        ASSERT_EQ(initial.rows.size(), 3u);
        EXPECT_EQ(initial.rows[2].size(), 0u);
        for (std::size_t node = 0; node < 2; ++node) {
            const auto catalog =
                synth_core::modular::nodes::parameter_catalog(program.nodes[node].compiled.kind);
            ASSERT_EQ(initial.rows[node].size(), catalog.size());
            for (std::size_t k = 0; k < catalog.size(); ++k) {
                // The expected value is constrained from the stored binary32 value and only then
                // widened, so a binary64 matrix holds the same numbers as a binary32 one, not
                // newly rounded ones.
                ParameterValue law = synth_core::modular::laws::ControlLaw::constrain(
                    catalog[k], program.nodes[node].values[k], 48000.0f);
                if (binary64) {
                    law = ParameterValue::binary64(
                        std::visit([](auto v) { return double(v); }, law.value));
                }
                EXPECT_EQ(initial.rows[node].at(k), law) << node << "/" << k;
                // Without a route the effective row must equal the initial one, so the law applied
                // a second time leaves a constrained value unchanged.
                if (node == 0) {
                    EXPECT_EQ(effective.rows[node].at(k), initial.rows[node].at(k));
                }
            }
        }
        // Slot 1 was set to NaN, and the law replaces it with the catalog default.
        const float slot1_default =
            synth_core::modular::nodes::parameter_catalog(program.nodes[0].compiled.kind)[1]
                .default_value;
        EXPECT_EQ(initial.rows[0].at(1), binary64 ? ParameterValue::binary64(slot1_default)
                                                  : ParameterValue::binary32(slot1_default));
        // The routed constant gains 2 x 0.125 before its law.
        const double base =
            std::visit([](auto v) { return double(v); }, initial.rows[1].at(0).value);
        const double routed =
            std::visit([](auto v) { return double(v); }, effective.rows[1].at(0).value);
        // Both macro numbers are powers of two, so their product 0.25 is exact in either precision
        // and no tolerance is needed.
        EXPECT_EQ(routed, base + 0.25);
    }
}

// Copying into a wider layout keeps each value exactly, since every binary32 number is also a
// binary64 number.
TEST(ParameterMatrix, CopiesWidenBinary32Rows) {
    const ModularProgram program = matrix_program(false);
    const VoiceStoragePlan plan = plan_of(program);
    const auto owner =
        storage::ParameterMatrix::initial(plan.layouts, plan.node_count, program, 48000.0f);
    auto layouts = plan.layouts;
    for (auto& layout : layouts) {
        // Absent layouts stay Absent: they stand for entries without a row, and giving them a
        // precision would claim a row that the matrix lacks.
        if (layout.precision != storage::RowPrecision::Absent) {
            layout.precision = storage::RowPrecision::Binary64;
        }
    }
    const auto wide =
        storage::ParameterMatrix::copy_for_layout(layouts, plan.node_count, owner.rows);
    for (std::size_t node = 0; node < owner.rows.size(); ++node) {
        for (std::size_t k = 0; k < owner.rows[node].size(); ++k) {
            EXPECT_EQ(wide.rows[node].at(k),
                      ParameterValue::binary64(std::get<float>(owner.rows[node].at(k).value)));
        }
    }
    // With unchanged layouts the copy equals its source. The comparison can hold because the NaN
    // was replaced when the matrix was built.
    EXPECT_EQ(storage::ParameterMatrix::copy_for_layout(plan.layouts, plan.node_count, owner.rows),
              owner);
}

using ParameterMatrixDeathTest = ::testing::Test;

// Each statement runs in a child process, so the matrix can be used again after an expected abort.
// The suite name ends in DeathTest, which makes GoogleTest run it ahead of the ordinary suites.
TEST(ParameterMatrixDeathTest, NarrowingRowsAndMissingLayoutsEndTheProgram) {
    const ModularProgram wide_program = matrix_program(true);
    const VoiceStoragePlan wide_plan = plan_of(wide_program);
    const auto wide = storage::ParameterMatrix::initial(wide_plan.layouts, wide_plan.node_count,
                                                        wide_program, 48000.0f);
    const VoiceStoragePlan narrow_plan = plan_of(matrix_program(false));
    EXPECT_DEATH(storage::ParameterMatrix::copy_for_layout(narrow_plan.layouts,
                                                           narrow_plan.node_count, wide.rows),
                 "a binary32 matrix row holds binary32 values");
    // The plan has three nodes, so a node count of 4 reaches a layout that is Absent.
    EXPECT_DEATH(storage::ParameterMatrix::initial(wide_plan.layouts, 4, wide_program, 48000.0f),
                 "compiled matrix row");
    auto short_layouts = wide_plan.layouts;
    // The layout now promises one value more than the row holds, and the copy must stop before
    // reading past the row's end.
    short_layouts[0].parameter_count += 1;
    EXPECT_DEATH(
        storage::ParameterMatrix::copy_for_layout(short_layouts, wide_plan.node_count, wide.rows),
        "matrix copy row length matches its layout");
}

} // namespace

} // namespace modular_storage_plan_test
