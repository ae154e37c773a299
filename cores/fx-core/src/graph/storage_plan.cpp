/*
 * Works out the memory an effect graph needs before it is built. compile_with_storage_plan
 * compiles the document, charges the graph-wide arrays, then charges each node's parameter slots
 * and processing state to one running total of bytes and separate blocks. plan_state records ring
 * lengths and other sizes in the node's plan as it charges them. state_layout later turns that
 * plan into a NodeStateLayout, and equals compares two such layouts field by field. The first
 * error ends the planning, and no partial plan is returned.
 */
#include "fx_core/graph/storage_plan.hpp"

#include "fx_core/history/line_sizes.hpp"

#include "base_core/overloaded.hpp"

#include <cmath>

namespace fx_core::graph {

namespace {

using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;

constexpr uint64_t MAX_SIGNED = (uint64_t{1} << 63) - 1;
// Echo state costs 8 * capacity + 200 bytes. At this limit that is exactly 2^64, so a smaller
// capacity cannot wrap the sum.
constexpr uint64_t ECHO_CAPACITY_LIMIT = (uint64_t{1} << 61) - 25;
// A ring of this length makes 8 * ring_length equal 2^64 - 248, which leaves room for a state
// block of up to 247 bytes before the sum wraps.
constexpr uint64_t CHORUS_RING_LIMIT = (uint64_t{1} << 61) - 31;

std::unexpected<EffectGraphError> layout_error(StorageLayoutError error) {
    return std::unexpected(EffectGraphError{EffectGraphError::Layout{error}});
}

std::unexpected<EffectGraphError> overflow() {
    return layout_error(StorageLayoutError::CapacityOverflow);
}

bool admitted_rate(float rate) noexcept {
    return std::isfinite(rate) && rate >= MIN_SAMPLE_RATE && rate <= MAX_SAMPLE_RATE;
}

// Adds `size` to `total`; false on overflow of either count.
[[nodiscard]] bool add(StorageSize& total, StorageSize size) noexcept {
    // The two empty sizes fill the remaining terms. The total is written only after success, so a
    // failed add leaves it unchanged.
    const auto sum = StorageSize::checked_total(total, size, {}, {});
    if (!sum) {
        return false;
    }
    total = *sum;
    return true;
}

// The node's state storage: what it charges, and the sizes the build needs.
std::expected<StorageSize, EffectGraphError> plan_state(const EffectNodeKind& kind, float rate,
                                                        NodeStoragePlan& plan) {
    // The kind is recorded before any size is checked, because state_layout later switches on it
    // to choose which fields to read.
    plan.state = state_plan_of(kind);
    switch (plan.state) {
    case NodeStatePlan::None:
        return StorageSize{0, 0};
    case NodeStatePlan::Equalizer:
        return StorageSize{EQUALIZER_BLOCK_BYTES, 1};
    case NodeStatePlan::StereoWidth:
        return StorageSize{STEREO_WIDTH_BLOCK_BYTES, 1};
    case NodeStatePlan::LinkedBusDynamics:
        return StorageSize{LINKED_DYNAMICS_BLOCK_BYTES, 1};
    case NodeStatePlan::Compressor:
        return StorageSize{COMPRESSOR_BLOCK_BYTES, 1};
    case NodeStatePlan::SoftClipper:
        return StorageSize{SOFT_CLIPPER_BLOCK_BYTES, 1};
    case NodeStatePlan::Echo: {
        // This std::get cannot throw, since state_plan_of returns Echo only for the Echo
        // alternative. The Phaser case relies on the same pairing.
        const float maximum_delay_ms = std::get<EffectNodeKind::Echo>(kind.value).maximum_delay_ms;
        const uint64_t capacity = history::echo_line_capacity(maximum_delay_ms, rate);
        if (capacity >= ECHO_CAPACITY_LIMIT) {
            return overflow();
        }
        plan.ring_length = capacity + history::ECHO_RING_PADDING;
        plan.ring_bytes = 4 * plan.ring_length;
        plan.history_bytes = 2 * plan.ring_bytes;
        plan.sample_rate = rate;
        // Eight bytes per frame are one float in each of two rings, and the three blocks are the
        // state block and those rings. A capacity of 48000 is charged 384200 bytes.
        return StorageSize{8 * capacity + 200, 3};
    }
    case NodeStatePlan::Reverb: {
        auto layout = reverb::PlateReverbLayout::create(rate);
        if (!layout) {
            return layout_error(layout.error());
        }
        const StorageSize lines = layout->total;
        plan.reverb_layout = *layout;
        // The delay lines are charged on top of the node's own block, through add, because their
        // total comes from the layout and could overflow either count.
        StorageSize size{REVERB_BLOCK_BYTES, 1};
        if (!add(size, lines)) {
            return overflow();
        }
        return size;
    }
    case NodeStatePlan::Chorus: {
        // The rate is tested before the length is computed: a NaN rate would otherwise turn into
        // zero frames instead of an error.
        if (!admitted_rate(rate)) {
            return layout_error(StorageLayoutError::InvalidShape);
        }
        const uint64_t frames = history::chorus_line_frames(rate);
        // The padding is subtracted from the limit rather than added to frames, because frames may
        // be saturated at UINT64_MAX and the addition would wrap.
        if (frames > CHORUS_RING_LIMIT - history::CHORUS_RING_PADDING) {
            return overflow();
        }
        plan.ring_length = frames + history::CHORUS_RING_PADDING;
        plan.ring_bytes = 4 * plan.ring_length;
        plan.history_bytes = 2 * plan.ring_bytes;
        plan.sample_rate = rate;
        // At 48000 Hz the line is 2880 frames plus padding, held once per channel. An empty ring
        // would need no block of its own, which leaves just the state block.
        return StorageSize{8 * plan.ring_length + CHORUS_BLOCK_BYTES,
                           plan.ring_length != 0 ? 3u : 1u};
    }
    case NodeStatePlan::Phaser: {
        const uint32_t stages = std::get<EffectNodeKind::Phaser>(kind.value).stages;
        if (!admitted_rate(rate) || stages < 2 || stages > 12) {
            return layout_error(StorageLayoutError::InvalidShape);
        }
        plan.stages = stages;
        plan.ring_bytes = 4 * uint64_t{stages};
        plan.sample_rate = rate;
        // The charge is eight arrays of one float per stage, plus the state block, hence nine
        // blocks. Six stages take 8 * 24 = 192 bytes beside the block.
        return StorageSize{32 * uint64_t{stages} + PHASER_BLOCK_BYTES, 9};
    }
    }
    return StorageSize{0, 0};
}

} // namespace

// An exact lambda wins over the generic one, so a kind without its own lambda here still compiles
// and is planned as None, with no state storage. A new kind that keeps state needs an entry here,
// in plan_state, in block_of and in equals.
NodeStatePlan state_plan_of(const EffectNodeKind& kind) noexcept {
    return std::visit(
        base_core::Overloaded{
            [](const EffectNodeKind::Equalizer&) { return NodeStatePlan::Equalizer; },
            [](const EffectNodeKind::Echo&) { return NodeStatePlan::Echo; },
            [](const EffectNodeKind::Reverb&) { return NodeStatePlan::Reverb; },
            [](const EffectNodeKind::StereoWidth&) { return NodeStatePlan::StereoWidth; },
            [](const EffectNodeKind::LinkedBusDynamics&) {
                return NodeStatePlan::LinkedBusDynamics;
            },
            [](const EffectNodeKind::Compressor&) { return NodeStatePlan::Compressor; },
            [](const EffectNodeKind::SoftClipper&) { return NodeStatePlan::SoftClipper; },
            [](const EffectNodeKind::Chorus&) { return NodeStatePlan::Chorus; },
            [](const EffectNodeKind::Phaser&) { return NodeStatePlan::Phaser; },
            [](const auto&) { return NodeStatePlan::None; },
        },
        kind.value);
}

// ParameterSlotPlan

std::expected<ParameterSlotPlan, EffectGraphError>
ParameterSlotPlan::build(const EffectNodeDocument& node, const EffectParameterSpec& spec,
                         float sample_rate) {
    const auto given = node.parameters.find(spec.key);
    // A parameter the node leaves out takes the default, which then goes through the same resolve
    // step as a given value and can fail the same way.
    const double value = given != node.parameters.end() ? given->second : spec.default_value;
    auto resolved = spec.resolve(node.id, spec.key, value, sample_rate);
    if (!resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    auto adapted = spec.for_sample_rate(sample_rate);
    if (!adapted) {
        return std::unexpected(std::move(adapted.error()));
    }
    // The echo smooths its feedback and mix itself.
    const bool echo_smooths =
        std::holds_alternative<EffectNodeKind::Echo>(node.kind.value) &&
        (spec.key == EffectParameterKey::Feedback || spec.key == EffectParameterKey::Mix);
    // A smoothing time of zero here keeps those two echo values from being smoothed twice. Other
    // slots take the time from their spec.
    return ParameterSlotPlan{*resolved, echo_smooths ? 0.0 : spec.smoothing_ms, *adapted};
}

// Slots come out in the order of the specs, so slot i belongs to spec i. The first parameter that
// fails discards the slots gathered so far.
std::expected<std::vector<ParameterSlotPlan>, EffectGraphError>
ParameterSlotPlan::collect(const EffectNodeDocument& node, const EffectParameterSpecList& specs,
                           float sample_rate) {
    std::vector<ParameterSlotPlan> slots;
    slots.reserve(specs.size());
    for (const EffectParameterSpec& spec : specs) {
        auto slot = build(node, spec, sample_rate);
        if (!slot) {
            return std::unexpected(std::move(slot.error()));
        }
        slots.push_back(*slot);
    }
    return slots;
}

// NodeStoragePlan

NodeStateLayout NodeStateLayout::block_of(NodeStatePlan kind) noexcept {
    const auto block = [kind](uint64_t bytes, uint32_t alignment) {
        return NodeStateLayout{kind, static_cast<uint32_t>(bytes), alignment};
    };
    switch (kind) {
    case NodeStatePlan::None:
        break;
    case NodeStatePlan::Equalizer:
        return block(EQUALIZER_BLOCK_BYTES, 8);
    case NodeStatePlan::Echo:
        return block(ECHO_BLOCK_BYTES, 8);
    case NodeStatePlan::Reverb:
        return block(REVERB_BLOCK_BYTES, 8);
    case NodeStatePlan::StereoWidth:
        return block(STEREO_WIDTH_BLOCK_BYTES, 4);
    case NodeStatePlan::LinkedBusDynamics:
        return block(LINKED_DYNAMICS_BLOCK_BYTES, 4);
    case NodeStatePlan::Compressor:
        return block(COMPRESSOR_BLOCK_BYTES, 4);
    case NodeStatePlan::SoftClipper:
        return block(SOFT_CLIPPER_BLOCK_BYTES, 4);
    case NodeStatePlan::Chorus:
        return block(CHORUS_BLOCK_BYTES, 8);
    case NodeStatePlan::Phaser:
        return block(PHASER_BLOCK_BYTES, 8);
    }
    // A kind without state gets a layout with only its kind filled in; the remaining fields keep
    // their defaults.
    return NodeStateLayout{kind};
}

// Starts from the fixed block size and alignment, then adds what depends on the rate or the
// settings. Sizes are copied from the plan, not computed again, so plan_state must have run first.
NodeStateLayout NodeStoragePlan::state_layout(float graph_sample_rate) const noexcept {
    NodeStateLayout layout = NodeStateLayout::block_of(state);
    switch (state) {
    case NodeStatePlan::Echo:
        layout.sample_rate = sample_rate;
        layout.ring_lengths = {ring_length, ring_length};
        break;
    case NodeStatePlan::Reverb:
        // Without a stored reverb layout the reverb fields stay at their defaults.
        if (reverb_layout) {
            layout.sample_rate = reverb_layout->sample_rate;
            layout.reverb_lengths = reverb_layout->base_lengths;
            layout.reverb_predelay_length = reverb_layout->predelay_length;
            layout.reverb_excursion = reverb_layout->excursion;
            layout.reverb_increments = reverb_layout->modulation_increments;
        }
        break;
    case NodeStatePlan::LinkedBusDynamics:
    case NodeStatePlan::Compressor:
        // plan_state stores no rate for these two kinds, as their block size does not depend on
        // it, so the graph's rate is passed in.
        layout.sample_rate = graph_sample_rate;
        break;
    case NodeStatePlan::Chorus:
        layout.ring_lengths = {ring_length, ring_length};
        layout.ring_rates = {sample_rate, sample_rate};
        break;
    case NodeStatePlan::Phaser:
        layout.stages = {static_cast<uint32_t>(stages), static_cast<uint32_t>(stages)};
        break;
    default:
        break;
    }
    return layout;
}

// Compares only the fields that matter for the shared kind, so differences in other fields are
// ignored. Rates are compared as floats, which means a NaN rate never equals itself. A field added
// to state_layout must be added here too, or two different layouts will count as equal.
bool NodeStateLayout::equals(const NodeStateLayout& a, const NodeStateLayout& b) noexcept {
    if (a.kind != b.kind) {
        return false;
    }
    const bool same_block =
        a.block_bytes == b.block_bytes && a.block_alignment == b.block_alignment;
    switch (a.kind) {
    case NodeStatePlan::None:
        return true;
    case NodeStatePlan::StereoWidth:
    case NodeStatePlan::Equalizer:
    case NodeStatePlan::SoftClipper:
        return same_block;
    case NodeStatePlan::LinkedBusDynamics:
    case NodeStatePlan::Compressor:
        return same_block && a.sample_rate == b.sample_rate;
    case NodeStatePlan::Echo:
        return a.sample_rate == b.sample_rate && a.ring_lengths == b.ring_lengths;
    case NodeStatePlan::Chorus:
        return same_block && a.ring_lengths == b.ring_lengths && a.ring_rates == b.ring_rates;
    case NodeStatePlan::Phaser:
        return same_block && a.stages == b.stages;
    case NodeStatePlan::Reverb:
        return a.sample_rate == b.sample_rate && a.reverb_lengths == b.reverb_lengths &&
               a.reverb_predelay_length == b.reverb_predelay_length &&
               a.reverb_excursion == b.reverb_excursion &&
               a.reverb_increments == b.reverb_increments;
    }
    return false;
}

// The plan

std::expected<EffectStoragePlan, EffectGraphError>
compile::compile_with_storage_plan(const EffectGraphDocument& document, float sample_rate) {
    // Compiling comes first, so an error in the graph itself is reported ahead of any storage
    // error, and the order and input lists are ready to be measured.
    auto compiled = compile_graph(document);
    if (!compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    const auto history = document.history_bytes(sample_rate);
    if (!history) {
        return std::unexpected(history.error());
    }
    const uint64_t n = document.nodes.size();
    // Dividing the limit avoids the multiplication that could wrap; past this check
    // NODE_RECORD_BYTES * n fits a signed 64-bit integer.
    if (n > MAX_SIGNED / NODE_RECORD_BYTES) {
        return overflow();
    }

    EffectStoragePlan plan;
    plan.schema_version = document.schema_version;
    plan.sample_rate = sample_rate;
    plan.history_bytes = *history;
    plan.node_count = n;
    plan.node_record_bytes = NODE_RECORD_BYTES * n;
    plan.output_count = n;
    plan.output_bytes = NODE_OUTPUT_BYTES * n;
    plan.order_length = compiled->order.size();
    plan.order_bytes = ORDER_ENTRY_BYTES * plan.order_length;
    plan.connection_list_count = compiled->inputs.size();
    plan.connection_list_bytes = CONNECTION_LIST_BYTES * plan.connection_list_count;

    // The base charge: connection arrays, node records with their outputs, the order and the
    // connection list headers.
    StorageSize total;
    uint64_t nodes_with_connections = 0;
    for (const auto& inputs : compiled->inputs) {
        const ConnectionArrayPlan array{inputs.size(), CONNECTION_BYTES * inputs.size()};
        plan.connection_arrays.push_back(array);
        // A node without inputs needs no connection array, so it adds no block. The blocks are
        // tallied here and charged together in the base below, which is why each add passes a
        // count of 0.
        nodes_with_connections += array.count != 0 ? 1 : 0;
        if (!add(total, {array.bytes, 0})) {
            return overflow();
        }
    }
    // Node records and outputs are two blocks, the order and the list headers one each, and empty
    // arrays none. Three nodes with three input lists, two of them filled, and a non-empty order
    // make 2 + 1 + 2 + 1 = 6 blocks.
    const StorageSize base{(NODE_RECORD_BYTES + NODE_OUTPUT_BYTES) * n + plan.order_bytes +
                               plan.connection_list_bytes,
                           nodes_with_connections + (plan.order_length != 0 ? 1 : 0) +
                               (n != 0 ? 2 : 0) + (plan.connection_list_count != 0 ? 1 : 0)};
    if (!add(total, base)) {
        return overflow();
    }

    plan.nodes.reserve(n);
    plan.document_nodes.reserve(n);
    for (const EffectNodeDocument& node : document.nodes) {
        NodeStoragePlan node_plan;
        auto slots = ParameterSlotPlan::collect(node, node.kind.parameter_specs(), sample_rate);
        if (!slots) {
            return std::unexpected(std::move(slots.error()));
        }
        node_plan.slots = std::move(*slots);
        node_plan.slot_bytes = PARAMETER_SLOT_BYTES * node_plan.slots.size();
        if (node_plan.slot_bytes > MAX_SIGNED ||
            !add(total, {node_plan.slot_bytes, node_plan.slots.empty() ? 0u : 1u})) {
            return overflow();
        }
        // plan_state also writes ring sizes and the reverb layout into node_plan, so it has to run
        // before node_plan is moved into the plan.
        const auto state = plan_state(node.kind, sample_rate, node_plan);
        if (!state) {
            return std::unexpected(state.error());
        }
        if (!add(total, *state)) {
            return overflow();
        }
        plan.nodes.push_back(std::move(node_plan));
        // Both vectors grow together in document order, so an index names the same node in each.
        plan.document_nodes.push_back(PlannedNode{node.id, node.kind});
    }
    plan.total = total;
    // The compiled graph is moved last, after its order and inputs have been read for the sizes
    // above.
    plan.compiled = std::move(*compiled);
    return plan;
}

} // namespace fx_core::graph
