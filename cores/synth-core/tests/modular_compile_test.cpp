// The least compile step: a patch document becomes node rows, spans, cable lists, default
// sources, an order, macros and a key table; documents it cannot lay out are refused.
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/modular/nodes/storage/node_storage_row.hpp"
#include "synth_core/modular/patch/patch_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace modular_compile_test {

namespace {

namespace patch = synth_core::modular::patch;
namespace nodes = synth_core::modular::nodes;
using patch::NodeId;
using patch::NodeKind;
using patch::ParameterId;
using patch::ParameterTag;
using synth_core::modular::compile::compile_patch;
using synth_core::modular::compile::port_counts;
using synth_core::modular::compile::PortCounts;

// Collects each input's default_kind in port order, cabled inputs included, so a position in the
// result is a port number.
std::vector<uint8_t> defaults_of(const synth_core::modular::storage::ProgramNode& node) {
    std::vector<uint8_t> kinds;
    for (const auto& input : node.inputs.inputs()) {
        kinds.push_back(input.default_kind);
    }
    return kinds;
}

// Each input's term sources: slots of the signal vector.
std::vector<std::vector<uint64_t>>
sources_of(const synth_core::modular::storage::ProgramNode& node) {
    // One inner list is added for each input before its terms are read, so an input without cables
    // appears as an empty list and positions still match port numbers.
    std::vector<std::vector<uint64_t>> sources;
    for (const auto& view : node.inputs.views()) {
        sources.emplace_back();
        for (const auto& term : view.terms) {
            sources.back().push_back(term.source);
        }
    }
    return sources;
}

// Many different layout faults share this one text, so a case that expects it relies on its single
// edit to say which rule is being tested.
const std::string INVALID_SHAPE = "synthesis storage does not match a valid construction shape";

patch::PatchNode node(uint32_t id, NodeKind kind, patch::Binary32Parameters values = {}) {
    patch::PatchNode n;
    n.id = NodeId{id};
    n.kind = kind;
    n.parameters = std::move(values);
    return n;
}

// The values 1 and 0 come back as the last two members of each InputConnection expected below.
patch::Cable cable(uint32_t from, uint8_t from_port, uint32_t to, uint8_t to_port) {
    return {{NodeId{from}, from_port},
            {NodeId{to}, to_port},
            patch::ParameterValue::binary32(1.0f),
            patch::ParameterValue::binary32(0.0f)};
}

// saw (10) -> lowpass 2000 Hz (20) -> vca (30) <- envelope (40); vca -> output (50), both
// sides. Listed out of id order.
patch::PatchDocument small_patch() {
    // The nodes are listed as 50, 30, 10, 20, 40 but compile to rows in id order, so 10 is row 0
    // and 50 is row 4. The tests below edit copies of this patch and expect those row numbers, so
    // changing an id here can shift them.
    patch::PatchDocument d;
    d.schema_version = 27;
    d.nodes = {node(50, NodeKind::output()), node(30, NodeKind::vca()),
               node(10, NodeKind::oscillator(patch::Waveform::Saw)),
               node(20, NodeKind::filter(patch::FilterMode::Lowpass),
                    {{ParameterId{ParameterTag::Cutoff}, 2000.0f}}),
               node(40, NodeKind::envelope())};
    d.output = NodeId{50};
    d.cables = {cable(10, 0, 20, 0), cable(20, 0, 30, 0), cable(40, 0, 30, 1), cable(30, 0, 50, 0),
                cable(30, 0, 50, 1)};
    return d;
}

std::string refusal(const patch::PatchDocument& d) {
    const auto compiled = compile_patch(d);
    return compiled ? std::string("compiled") : compiled.error().message();
}

} // namespace

TEST(ModularCompile, ASmallPatchBecomesItsRows) {
    const patch::PatchDocument d = small_patch();
    const auto compiled = compile_patch(d);
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto& p = **compiled;
    ASSERT_EQ(p.nodes.size(), 5u);
    const std::vector<uint32_t> ids{10, 20, 30, 40, 50};
    // An offset is the sum of the output counts before it: 0, 1, 2, 3, 4. The output node adds two
    // more signals, which makes the carrier_signals total of 6 checked after the loop.
    const std::vector<uint32_t> offsets{0, 1, 2, 3, 4};
    const std::vector<uint32_t> outputs{1, 1, 1, 1, 2};
    const std::vector<uint32_t> inputs{4, 3, 2, 1, 2};
    for (std::size_t row = 0; row < 5; ++row) {
        const auto& c = p.nodes[row].compiled;
        EXPECT_EQ(p.nodes[row].id, ids[row]);
        EXPECT_EQ(c.output_offset, offsets[row]) << row;
        EXPECT_EQ(c.output_count, outputs[row]) << row;
        EXPECT_EQ(c.input_count, inputs[row]) << row;
        EXPECT_EQ(c.inputs.size(), inputs[row]) << row;
        EXPECT_EQ(c.stochastic_identity, ids[row]) << row; // the seed falls back to the id
        // The stored count is the size of the kind's catalogue, not the number of values authored:
        // only the filter sets one here.
        EXPECT_EQ(p.nodes[row].stored_parameter_count, nodes::parameter_catalog(c.kind).size());
        // Every row plans its voice storage.
        EXPECT_TRUE(nodes::NodeStorageRow::plan(c, 48000.0f, p.precise_control)) << row;
    }
    EXPECT_EQ(p.carrier_signals, 6u);

    // Connections in cable order; the vca's control is the envelope.
    using C = nodes::InputConnection;
    // Connections name the source's row, not its id: the leading 0 is node 10, and the envelope,
    // id 40, appears below as row 3.
    EXPECT_EQ(p.nodes[1].compiled.inputs[0], (std::vector<C>{{0, 0, 1.0f, 0.0f}}));
    EXPECT_EQ(p.nodes[2].compiled.inputs[0], (std::vector<C>{{1, 0, 1.0f, 0.0f}}));
    EXPECT_EQ(p.nodes[2].compiled.inputs[1], (std::vector<C>{{3, 0, 1.0f, 0.0f}}));
    EXPECT_EQ(p.nodes[4].compiled.inputs[0], (std::vector<C>{{2, 0, 1.0f, 0.0f}}));
    EXPECT_EQ(p.nodes[4].compiled.inputs[1], (std::vector<C>{{2, 0, 1.0f, 0.0f}}));
    EXPECT_TRUE(p.nodes[0].compiled.inputs[0].empty());
    // The same cables as terms over the signal slots the source outputs occupy.
    using Slots = std::vector<std::vector<uint64_t>>;
    // Each source here is output 0 of its node, so its slot is simply that row's output offset:
    // the vca reads slots 1 and 3, and the output node reads slot 2 on both sides.
    EXPECT_EQ(sources_of(p.nodes[2]),
              (Slots{{p.nodes[1].compiled.output_offset}, {p.nodes[3].compiled.output_offset}}));
    EXPECT_EQ(sources_of(p.nodes[4]),
              (Slots{{p.nodes[2].compiled.output_offset}, {p.nodes[2].compiled.output_offset}}));

    // Unconnected: the oscillator's pitch follows the voice, the envelope's gate the gate.
    using S = nodes::DefaultSource;
    // DefaultSource needs an explicit cast because the rows keep plain bytes. In the checks below
    // a zero stands both for a cabled input and for an uncabled one without a default source.
    const auto code = [](S s) { return static_cast<uint8_t>(s); };
    EXPECT_EQ(defaults_of(p.nodes[0]), (std::vector<uint8_t>{code(S::Frequency), 0, 0, 0}));
    EXPECT_EQ(defaults_of(p.nodes[3]), (std::vector<uint8_t>{code(S::Gate)}));
    EXPECT_EQ(defaults_of(p.nodes[2]), (std::vector<uint8_t>{0, 0}));

    // Cable order, ties to the lower row: oscillator, filter, envelope, vca, output.
    EXPECT_EQ(p.evaluation_order, (std::vector<uint32_t>{0, 1, 3, 2, 4}));
    EXPECT_TRUE(p.unit_delays.empty());
    EXPECT_EQ(p.output_node, 4u);

    // The filter's column: catalog defaults with the authored cutoff.
    const auto catalog = nodes::parameter_catalog(p.nodes[1].compiled.kind);
    ASSERT_EQ(p.nodes[1].values.size(), catalog.size());
    EXPECT_EQ(p.nodes[1].values[0], patch::ParameterValue::binary32(2000.0f));
    for (std::size_t slot = 1; slot < catalog.size(); ++slot) {
        EXPECT_EQ(p.nodes[1].values[slot],
                  patch::ParameterValue::binary32(catalog[slot].default_value));
    }

    // Equal temperament from A440.
    EXPECT_EQ(p.pitch_mode, synth_core::modular::storage::PitchMode::EqualTempered);
    EXPECT_EQ(p.key_frequencies[69], 440.0);
    // Key 57 is twelve keys below 69, a factor of exactly 2, so it is compared exactly. Key 64 is
    // five keys below, 440 * 2^(-5/12), which has no exact double and needs a tolerance.
    EXPECT_EQ(p.key_frequencies[57], 220.0);
    EXPECT_NEAR(p.key_frequencies[64], 329.6275569, 1e-6);
    EXPECT_EQ(p.reference_hz, 440.0);
    EXPECT_EQ(p.compiled_voice_mode.tag, 3u);
    ASSERT_NE(p.document, nullptr);
    // The kept document still lists its nodes in the authored order although the rows are sorted,
    // so compiling must not sort it in place.
    EXPECT_EQ(*p.document, d); // as authored
}

TEST(ModularCompile, KeyTablesMacrosAndUnitDelays) {
    patch::PatchDocument d = small_patch();
    patch::TuningDocument::KeyFrequencies table;
    // Six entries cover keys 0 to 5. A missing, negative, NaN or zero frequency becomes 0 in the
    // compiled table, as do the keys past the end of the list, such as 6 and 127.
    table.frequencies_hz = {std::nullopt, 100.0, -5.0, std::nan(""), 0.0, 250.0};
    d.tuning.value = table;
    // The reference of 432 Hz is passed on but does not rescale the table: keys 1 and 5 keep their
    // 100 and 250 Hz.
    d.tuning_controls.reference_hz = 432.0;
    // Id 5 is listed ahead of id 3, but the compiled macros are sorted by id, so id 3 takes slot 0
    // and id 5 slot 1. The route of id 5 then names row 1 and parameter slot 0, the filter's
    // cutoff, in place of the authored node id and parameter.
    d.macros = {{5,
                 "b",
                 patch::ParameterValue::binary32(0.5f),
                 {{{NodeId{20}, ParameterId{ParameterTag::Cutoff}}, {}}}},
                {3, "a", patch::ParameterValue::binary32(0.25f), {}}};
    // A feedback loop through a unit delay: vca -> delay -> filter's cutoff input.
    d.nodes.push_back(node(60, NodeKind::unit_delay()));
    d.cables.push_back(cable(30, 0, 60, 0));
    d.cables.push_back(cable(60, 0, 20, 1));
    const auto compiled = compile_patch(d);
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto& p = **compiled;
    EXPECT_EQ(p.pitch_mode, synth_core::modular::storage::PitchMode::KeyTable);
    const std::vector<double> expected{0.0, 100.0, 0.0, 0.0, 0.0, 250.0, 0.0};
    for (std::size_t key = 0; key < expected.size(); ++key) {
        EXPECT_EQ(p.key_frequencies[key], expected[key]) << key;
    }
    EXPECT_EQ(p.key_frequencies[127], 0.0);
    EXPECT_EQ(p.reference_hz, 432.0);
    ASSERT_EQ(p.macros.size(), 2u);
    EXPECT_EQ(p.macros[0].slot, 0);
    EXPECT_EQ(p.macros[0].value, patch::ParameterValue::binary32(0.25f)); // id 3
    EXPECT_EQ(p.macros[1].slot, 1);
    EXPECT_EQ(p.macros[0].id, 3u); // the table is looked up by id
    EXPECT_EQ(p.macros[1].id, 5u);
    ASSERT_EQ(p.macros[1].routes.size(), 1u);
    EXPECT_EQ(p.macros[1].routes[0].node, 1u);
    EXPECT_EQ(p.macros[1].routes[0].parameter, 0u);
    EXPECT_EQ(p.unit_delays, (std::vector<uint32_t>{5}));
    // The delay, row 5, has its own list and is absent from this order, so the loop through it
    // does not constrain the other rows. Rows 0 and 3 start ready and the lower goes first; that
    // frees the filter, row 1, which again precedes row 3. The vca, row 2, waits for the envelope,
    // row 3, and the output, row 4, comes last.
    EXPECT_EQ(p.evaluation_order, (std::vector<uint32_t>{0, 1, 3, 2, 4}));
}

TEST(ModularCompile, RefusalsAndTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(patch::PatchDocument&)> change;
        std::string text;
    };
    const auto shape = [](const char* what, std::function<void(patch::PatchDocument&)> change) {
        return Case{what, std::move(change), INVALID_SHAPE};
    };
    // Each edit starts from the working small patch. The cycle case runs a cable straight from 30
    // back to 20, the same loop that the test above compiles when a unit delay sits in it.
    const std::vector<Case> cases{
        {"a wavetable asset whose frame is too short",
         [](auto& d) {
             // No node reads this wavetable, yet the patch is refused: assets are checked whether
             // or not they are used.
             d.wavetables.push_back({patch::WavetableId{1}, {{0.0f, 1.0f}}});
         },
         "invalid modular patch: wavetable 1 has a frame whose length is not a power of two "
         "from 4 to 65536 samples"},
        {"a node naming a sample the patch lacks",
         [](auto& d) { d.nodes.push_back(node(70, NodeKind::sample_player({1}))); },
         "invalid sampled source: node 70 reads sample 1, which the patch does not hold"},
        {"a scale tuning without steps",
         [](auto& d) { d.tuning.value = patch::TuningDocument::Scale{}; },
         "invalid tuning: the scale has no steps"},
        shape("129 nodes",
              [](auto& d) {
                  // Ids 100 to 223 are 124 nodes, which with the patch's own five make 129. None
                  // of them repeats an id, so the count is the fault.
                  for (uint32_t id = 100; id < 224; ++id) {
                      d.nodes.push_back(node(id, NodeKind::constant()));
                  }
              }),
        shape("9 macros",
              [](auto& d) {
                  d.schema_version = 29;
                  for (uint32_t id = 0; id < 9; ++id) {
                      d.macros.push_back({id, "m", patch::ParameterValue::binary32(0.0f), {}});
                  }
              }),
        shape("a repeated id", [](auto& d) { d.nodes.push_back(node(40, NodeKind::lfo({}))); }),
        shape("an output that is no Output node", [](auto& d) { d.output = NodeId{30}; }),
        shape("a missing output", [](auto& d) { d.output = NodeId{99}; }),
        shape("a cable from a missing node",
              [](auto& d) { d.cables.push_back(cable(99, 0, 30, 0)); }),
        shape("a cable into a missing port",
              [](auto& d) { d.cables.push_back(cable(10, 0, 30, 2)); }),
        shape("a cable from a missing port",
              [](auto& d) { d.cables.push_back(cable(10, 1, 30, 0)); }),
        shape("a parameter the kind lacks",
              [](auto& d) {
                  d.nodes.push_back(
                      node(70, NodeKind::vca(), {{ParameterId{ParameterTag::Cutoff}, 1.0f}}));
              }),
        shape("a route to a missing slot",
              [](auto& d) {
                  d.modulations.push_back(
                      {{NodeId{40}, 0}, {NodeId{30}, ParameterId{ParameterTag::Cutoff}}, {}, {}});
              }),
        shape("a macro route to a missing node",
              [](auto& d) {
                  d.macros.push_back({1,
                                      "m",
                                      patch::ParameterValue::binary32(0.0f),
                                      {{{NodeId{99}, ParameterId{ParameterTag::Gain}}, {}}}});
              }),
        shape("a cycle without a unit delay",
              [](auto& d) { d.cables.push_back(cable(30, 0, 20, 1)); }),
        {"an invalid patch",
         [](auto& d) {
             d.schema_version = 20;
             d.nodes[1].stochastic_identity = 4;
         },
         "invalid modular patch: schema before 28 cannot contain stochastic-origin semantics"},
    };
    for (const Case& c : cases) {
        patch::PatchDocument d = small_patch();
        c.change(d);
        EXPECT_EQ(refusal(d), c.text) << c.what;
    }
    // A modulation route to a slot that exists counts one target and one expression.
    patch::PatchDocument routed = small_patch();
    routed.modulations.push_back(
        {{NodeId{40}, 0}, {NodeId{30}, ParameterId{ParameterTag::Gain}}, {}, {}});
    const auto compiled = compile_patch(routed);
    ASSERT_TRUE(compiled) << compiled.error().message();
    // The envelope is also cabled into this vca, but a cable is not counted here: the single
    // target comes from the modulation route.
    EXPECT_EQ((*compiled)->nodes[2].compiled.direct_targets, 1u);
    EXPECT_EQ((*compiled)->nodes[2].compiled.expressions, 1u);
}

// A program can be asked which pool its memory came from. A second pool with the same limits does
// not count as its backing, and a program compiled without a pool is not backed by the first one
// either.
TEST(ModularCompile, PoolsBackTheProgramBlock) {
    const auto pool = dsp_core::memory::ResourcePool::create({1 << 20, 16});
    const auto in_pool = compile_patch(small_patch(), pool);
    ASSERT_TRUE(in_pool);
    EXPECT_TRUE(in_pool->backed_by(pool));
    const auto elsewhere = dsp_core::memory::ResourcePool::create({1 << 20, 16});
    EXPECT_FALSE(in_pool->backed_by(elsewhere));
    EXPECT_FALSE(compile_patch(small_patch())->backed_by(pool));
    // Eight bytes cannot hold the program, so compiling ends in an error, and nothing may stay
    // claimed in the pool afterwards.
    const auto tiny = dsp_core::memory::ResourcePool::create({8, 1});
    const auto refused = compile_patch(small_patch(), tiny);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(tiny.used().bytes, 0u);
}

// The kinds built with a number are checked for that number alone, while performance and output
// take none. Output's {2, 2} agrees with the two inputs and two outputs that its row has in the
// small patch.
TEST(ModularCompile, PortCountsFollowTheKindsMembers) {
    EXPECT_EQ(port_counts(NodeKind::unison(patch::Waveform::Saw, 5)), (PortCounts{6, 7}));
    EXPECT_EQ(port_counts(NodeKind::sample_hold_bank(3)), (PortCounts{12, 14}));
    EXPECT_EQ(port_counts(NodeKind::trigger_delay(2)), (PortCounts{8, 8}));
    EXPECT_EQ(port_counts(NodeKind::sequential_switch(4)), (PortCounts{8, 8}));
    EXPECT_EQ(port_counts(NodeKind::control_sequencer(8)), (PortCounts{15, 18}));
    EXPECT_EQ(port_counts(NodeKind::performance()), (PortCounts{0, 8}));
    EXPECT_EQ(port_counts(NodeKind::output()), (PortCounts{2, 2}));
}

} // namespace modular_compile_test
