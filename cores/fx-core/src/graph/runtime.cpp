/*
 * Builds a runnable effect graph from a storage plan, allocating the nodes, smoothers, processors
 * and connection lists that the processing code later walks. Creation goes through the planned
 * nodes first, then copies the compiled order and connections, and checks that sizes and indexes
 * agree with the plan as it goes. Last, it tests whether the finished graph is one unbranched
 * chain, which decides whether blocks can be processed node by node.
 */
#include "fx_core/graph/runtime.hpp"

#include "filter_core/eq/eq_biquad.hpp"
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/compressor.hpp"
#include "fx_core/graph/processing.hpp"
#include "fx_core/graph/stereo_bus.hpp"
#include "fx_core/modulation/chorus.hpp"
#include "fx_core/modulation/phaser.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "base_core/overloaded.hpp"

#include <algorithm>
#include <bit>

namespace fx_core::graph {

namespace {

using filter_core::eq::EqBand;
using filter_core::eq::EqBiquad;
using filter_core::smoothing::SmoothedParameter;

// Every record and state fits the charge the plan made for it.
static_assert(sizeof(EffectNodeRuntime) <= NODE_RECORD_BYTES);
static_assert(sizeof(StereoFrame) <= NODE_OUTPUT_BYTES);
static_assert(sizeof(Connection) <= CONNECTION_BYTES);
static_assert(sizeof(FixedArray<Connection>) <= CONNECTION_LIST_BYTES);
static_assert(sizeof(uint64_t) <= ORDER_ENTRY_BYTES);
static_assert(sizeof(ParameterSlot) <= PARAMETER_SLOT_BYTES);
static_assert(sizeof(EqBiquad) <= EQUALIZER_BLOCK_BYTES);
static_assert(sizeof(delay::EchoState) <= ECHO_BLOCK_BYTES);
static_assert(sizeof(reverb::PlateReverb) <= REVERB_BLOCK_BYTES);
static_assert(sizeof(float) <= STEREO_WIDTH_BLOCK_BYTES);
static_assert(sizeof(LinkedBusDynamics) <= LINKED_DYNAMICS_BLOCK_BYTES);
static_assert(sizeof(Compressor) <= COMPRESSOR_BLOCK_BYTES);
static_assert(sizeof(SoftClipper) <= SOFT_CLIPPER_BLOCK_BYTES);
static_assert(sizeof(modulation::StereoChorus) <= CHORUS_BLOCK_BYTES);
static_assert(sizeof(modulation::StereoPhaser) <= PHASER_BLOCK_BYTES);

constexpr const char* LAYOUT_PER_NODE = "one validated layout per node";
constexpr const char* PROCESSOR_LAYOUT =
    "the borrowed document retains its validated processor layout";

// The slot counts the kinds' processors read (spec lists always provide them).
size_t slots_needed(const EffectNodeKind& kind) noexcept {
    // The case numbers are positions in the kind's variant, so reordering its alternatives means
    // renumbering here. The results are minimums; a node may have more slots.
    switch (kind.value.index()) {
    case 3: {
        return equalizer_has_gain(std::get<EffectNodeKind::Equalizer>(kind.value).mode) ? 3 : 2;
    }
    case 4:
        return 6;
    case 5:
        return 4;
    case 6:
        return 1;
    case 7:
        return 9;
    case 8:
        return 7;
    case 9:
        return 2;
    case 10:
        return 7;
    case 11:
        return 4;
    default:
        return 0;
    }
}

// Makes the processor for one node from its planned values `p`, read by position in the same order
// as `advance_parameters`. The plan is taken by mutable reference because the reverb case uses up
// its layout.
NodeProcessor build_processor(const EffectNodeKind& kind, NodeStoragePlan& plan,
                              std::span<const double> p, float rate) {
    return std::visit(
        base_core::Overloaded{
            [](const EffectNodeKind::Input&) { return NodeProcessor{InputProcessor{}}; },
            [](const EffectNodeKind::Gain&) { return NodeProcessor{GainProcessor{}}; },
            [](const EffectNodeKind::Mixer&) { return NodeProcessor{MixerProcessor{}}; },
            [&](const EffectNodeKind::Equalizer& eq) {
                const bool has_gain = equalizer_has_gain(eq.mode);
                // A mode without gain has only two values, so the second one goes into the band's
                // third field and the gain is zero, as in the later refreshes.
                const EqBand band =
                    has_gain ? EqBand{p[0], p[1], p[2], eq.mode} : EqBand{p[0], 0.0, p[1], eq.mode};
                return NodeProcessor{std::make_unique<EqBiquad>(EqBiquad::create(rate, band))};
            },
            [&](const EffectNodeKind::Echo&) {
                const delay::EchoSettings settings{p[0], p[1], p[2], p[3], p[4], p[5] >= 0.5};
                // The cached settings start as the values the echo is created with, so the first
                // refresh reconfigures it only if the smoothers supply something different.
                // Leaving them unset could hide a needed change or cause a needless one.
                EchoProcessor echo{{p[0], p[1], p[2], p[3], p[4], p[5]},
                                   std::make_unique<delay::EchoState>(delay::EchoState::create(
                                       plan.ring_length, plan.sample_rate, settings))};
                return NodeProcessor{std::in_place_index<4>, std::move(echo)};
            },
            [&](const EffectNodeKind::Reverb&) {
                // The layout is optional in the plan, so its presence is checked before it is
                // dereferenced.
                base_core::check(plan.reverb_layout.has_value(), PROCESSOR_LAYOUT);
                auto state = std::make_unique<reverb::PlateReverb>(
                    reverb::PlateReverb::create(*plan.reverb_layout));
                // Emptied once used: building a second reverb from the same plan entry would stop
                // at the check above.
                plan.reverb_layout.reset();
                // Creation takes only the layout, so the settings are applied separately, and the
                // same four values then seed the cache.
                state->apply_settings(p[0], p[1], p[2], p[3]);
                return NodeProcessor{std::in_place_index<5>,
                                     ReverbProcessor{{p[0], p[1], p[2], p[3]}, std::move(state)}};
            },
            [&](const EffectNodeKind::StereoWidth&) {
                return NodeProcessor{
                    std::in_place_index<6>,
                    std::make_unique<float>(std::clamp(static_cast<float>(p[0]), 0.0f, 2.0f))};
            },
            [&](const EffectNodeKind::LinkedBusDynamics&) {
                return NodeProcessor{
                    std::make_unique<LinkedBusDynamics>(LinkedBusDynamics::create(rate, p))};
            },
            [&](const EffectNodeKind::Compressor&) {
                return NodeProcessor{std::make_unique<Compressor>(Compressor::create(rate, p))};
            },
            [&](const EffectNodeKind::SoftClipper& clipper) {
                return NodeProcessor{
                    std::make_unique<SoftClipper>(SoftClipper::create(clipper.mode, p[0], p[1]))};
            },
            [&](const EffectNodeKind::Chorus&) {
                return NodeProcessor{std::make_unique<modulation::StereoChorus>(
                    modulation::StereoChorus::create(plan.ring_length, plan.sample_rate, p))};
            },
            [&](const EffectNodeKind::Phaser&) {
                return NodeProcessor{std::make_unique<modulation::StereoPhaser>(
                    modulation::StereoPhaser::create(plan.stages, plan.sample_rate, p))};
            },
        },
        kind.value);
}

} // namespace

// Tells whether the processing order is one line from the input to the output. With order 0, 2, 1,
// where node 2 reads 0, node 1 reads 2 and the output is 1, it is; node numbers need not ascend. A
// node that sums two sources, or an output that is not last, makes it false.
bool EffectGraphRuntime::forms_single_chain(const EffectGraphRuntime& graph) noexcept {
    const size_t n = graph.order_.size();
    // The empty case is tested first because `order_[0]` and `order_[n - 1]` need at least one
    // entry.
    if (n == 0 || graph.nodes_[graph.order_[0]].kind_data.kind != 0 ||
        graph.output_index_ != graph.order_[n - 1]) {
        return false;
    }
    for (size_t k = 1; k < n; ++k) {
        const uint64_t g = graph.order_[k];
        const FixedArray<Connection>& inputs = graph.connections_[g];
        // A second input node is refused because `process_frame` feeds it the graph's input, not
        // its predecessor's output. Exactly one connection, from the node just before, is what
        // allows a block to be handed along in place.
        if (graph.nodes_[g].kind_data.kind == 0 || inputs.size() != 1 ||
            inputs[0].source != graph.order_[k - 1]) {
            return false;
        }
    }
    return true;
}

// Condenses a kind to its tag and the settings that are not smoothed slots. What `parameter` means
// depends on the tag: the bits of a float for an echo, a stage count for a phaser. Kinds without
// such settings keep the default fields.
NodeKindData NodeKindData::of(const EffectNodeKind& kind) noexcept {
    NodeKindData data;
    data.kind = kind.tag();
    if (const auto* eq = std::get_if<EffectNodeKind::Equalizer>(&kind.value)) {
        data.mode = static_cast<uint8_t>(eq->mode);
    } else if (const auto* clipper = std::get_if<EffectNodeKind::SoftClipper>(&kind.value)) {
        data.mode = static_cast<uint8_t>(clipper->mode);
    } else if (const auto* echo = std::get_if<EffectNodeKind::Echo>(&kind.value)) {
        // Keeps the float's exact bits, so it has to be read back with a bit cast; a numeric
        // conversion would give a meaningless number.
        data.parameter = std::bit_cast<uint32_t>(echo->maximum_delay_ms);
    } else if (const auto* phaser = std::get_if<EffectNodeKind::Phaser>(&kind.value)) {
        data.parameter = phaser->stages;
    }
    return data;
}

// Defined here because destroying or moving a `unique_ptr` member may need the processor's
// complete type, which the includes above provide.
EffectNodeRuntime::EffectNodeRuntime() = default;
EffectNodeRuntime::EffectNodeRuntime(EffectNodeRuntime&&) noexcept = default;
EffectNodeRuntime& EffectNodeRuntime::operator=(EffectNodeRuntime&&) noexcept = default;
EffectNodeRuntime::~EffectNodeRuntime() = default;

EffectGraphRuntime::EffectGraphRuntime() = default;
EffectGraphRuntime::EffectGraphRuntime(EffectGraphRuntime&&) noexcept = default;
EffectGraphRuntime& EffectGraphRuntime::operator=(EffectGraphRuntime&&) noexcept = default;
EffectGraphRuntime::~EffectGraphRuntime() = default;

// Takes the plan by value, since building the processors uses up parts of it. A plan that
// contradicts itself fails a check; it is not reported as an error to the caller.
EffectGraphRuntime EffectGraphRuntime::create(EffectStoragePlan plan) {
    const float rate = plan.sample_rate;
    const size_t n = plan.document_nodes.size();
    EffectGraphRuntime runtime;
    runtime.nodes_ = FixedArray<EffectNodeRuntime>(n);
    for (size_t i = 0; i < n; ++i) {
        base_core::check(i < plan.nodes.size(), LAYOUT_PER_NODE);
        NodeStoragePlan& node_plan = plan.nodes[i];
        const PlannedNode& document_node = plan.document_nodes[i];
        // The state plan was chosen for some kind of node; it must be the one this node's kind
        // calls for, or the processor would be built from sizes meant for another.
        base_core::check(node_plan.state == state_plan_of(document_node.kind), PROCESSOR_LAYOUT);
        // `build_processor` indexes its values without testing their number, so a short slot list
        // has to be stopped here.
        base_core::check(node_plan.slots.size() >= slots_needed(document_node.kind),
                         "a node's slots cover its kind's parameters");

        EffectNodeRuntime& record = runtime.nodes_[i];
        // The planned values as planned, before a smoother replaces a non-finite one.
        std::array<double, EffectParameterSpecList::CAPACITY> planned{};
        // Guards the fixed array that the loop below fills, and with it the equally sized one in
        // `advance_parameters`.
        base_core::check(node_plan.slots.size() <= planned.size(),
                         "at most nine parameters per effect kind");
        record.slots = FixedArray<ParameterSlot>(node_plan.slots.size());
        for (size_t s = 0; s < node_plan.slots.size(); ++s) {
            const ParameterSlotPlan& slot_plan = node_plan.slots[s];
            planned[s] = slot_plan.value;
            record.slots[s] =
                ParameterSlot{SmoothedParameter::create(slot_plan.value, slot_plan.smoothing_ms,
                                                        static_cast<double>(rate)),
                              slot_plan};
        }
        // Taken before the processor is built, because building a reverb empties the layout held
        // in the node's plan.
        record.layout = node_plan.state_layout(rate);
        record.processor =
            build_processor(document_node.kind, node_plan,
                            std::span<const double>(planned.data(), node_plan.slots.size()), rate);
        record.kind_data = NodeKindData::of(document_node.kind);
        record.id = document_node.id;
    }

    const CompiledEffectGraph& compiled = plan.compiled;
    runtime.order_ = FixedArray<uint64_t>(plan.order_length);
    for (size_t i = 0; i < runtime.order_.size(); ++i) {
        // The entries are used as indexes into the nodes, connection lists and outputs during
        // processing, so the range is checked once here and not on each frame.
        base_core::check(i < compiled.order.size() && compiled.order[i] < n,
                         "processing order within the graph");
        runtime.order_[i] = compiled.order[i];
    }
    runtime.connections_ = FixedArray<FixedArray<Connection>>(plan.connection_list_count);
    for (size_t i = 0; i < runtime.connections_.size(); ++i) {
        // The list must be as long as the plan counted, so that what is allocated matches what was
        // charged for.
        base_core::check(i < compiled.inputs.size() && i < plan.connection_arrays.size() &&
                             compiled.inputs[i].size() == plan.connection_arrays[i].count,
                         "connection lists as planned");
        FixedArray<Connection> list(compiled.inputs[i].size());
        for (size_t c = 0; c < list.size(); ++c) {
            const ResolvedConnection& resolved = compiled.inputs[i][c];
            base_core::check(resolved.source < n, "connection source within the graph");
            list[c] = Connection{resolved.source, resolved.gain};
        }
        runtime.connections_[i] = std::move(list);
    }
    // Processing looks up a connection list by node number and follows the order from end to end,
    // so both need one entry per node.
    base_core::check(runtime.connections_.size() == n && runtime.order_.size() == n,
                     "one connection list and one order entry per node");
    base_core::check(compiled.output < n, "output node within the graph");
    runtime.outputs_ = FixedArray<StereoFrame>(n);
    runtime.output_index_ = compiled.output;
    // Comes after the nodes, order, connections and output index are filled in, because the test
    // reads all four. A later change to any of them would leave this flag out of date.
    runtime.single_chain_ = forms_single_chain(runtime) ? 1 : 0;
    runtime.history_bytes_ = plan.history_bytes;
    runtime.sample_rate_ = rate;
    runtime.schema_version_ = plan.schema_version;
    return runtime;
}

} // namespace fx_core::graph
