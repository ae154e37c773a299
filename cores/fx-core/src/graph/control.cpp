// Live control, handoff, reset and the silence test of a running effects graph. Everything
// here runs on the audio thread between blocks: linear scans, no allocation.
#include "fx_core/graph/control.hpp"

#include "filter_core/eq/eq_biquad.hpp"
#include "filter_core/silence/silence.hpp"
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/compressor.hpp"
#include "fx_core/graph/processing.hpp"
#include "fx_core/graph/stereo_bus.hpp"
#include "fx_core/modulation/chorus.hpp"
#include "fx_core/modulation/phaser.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace fx_core::graph {

namespace {

using filter_core::eq::EqBiquad;

// The value a slot takes for `value` (finite): clamped into its range, rounded half away
// from zero for integer slots.
double resolve_for_slot(const ParameterSlot& slot, double value) noexcept {
    const EffectParameterSpec& spec = slot.plan.spec;
    // std::clamp is undefined when the minimum exceeds the maximum, so the range is checked first.
    base_core::check(spec.minimum <= spec.maximum, "parameter slot range minimum <= maximum");
    const double clamped = std::clamp(value, spec.minimum, spec.maximum);
    // Rounding comes after the clamp: for a whole-number slot from 1 to 4, 9 becomes 4 and 2.5
    // becomes 3.
    return spec.integer ? std::round(clamped) : clamped;
}

// Compares the whole spec and the planned smoothing time, but not the planned value. Two graphs
// that differ only in a parameter's value therefore still count as the same here.
bool same_slot_specs(const ParameterSlot& a, const ParameterSlot& b) noexcept {
    const EffectParameterSpec& x = a.plan.spec;
    const EffectParameterSpec& y = b.plan.spec;
    return x.key == y.key && x.label == y.label && x.unit == y.unit && x.minimum == y.minimum &&
           x.maximum == y.maximum && x.default_value == y.default_value &&
           x.smoothing_ms == y.smoothing_ms && x.integer == y.integer &&
           a.plan.smoothing_ms == b.plan.smoothing_ms;
}

} // namespace

// The control layout

EffectControlLayout EffectControlLayout::of(const EffectGraphDocument& document) {
    // Records what defines the structure: version, output, node ids and kinds, and connections,
    // all in document order. Parameter values are left out, so documents that differ only in them
    // give equal layouts.
    EffectControlLayout layout{document.schema_version, document.output, {}};
    layout.nodes.reserve(document.nodes.size());
    for (const EffectNodeDocument& node : document.nodes) {
        ControlLayoutNode entry{node.id, NodeKindData::of(node.kind), {}};
        entry.connections.reserve(node.inputs.size());
        for (const EffectConnection& connection : node.inputs) {
            entry.connections.push_back(
                {connection.source, std::bit_cast<uint64_t>(connection.gain)});
        }
        layout.nodes.push_back(std::move(entry));
    }
    return layout;
}

// True when the running graph has the structure the layout describes, in which case a changed
// document may differ only in its parameter values. Nodes and connections are compared by
// position, so the same nodes listed in another order do not match.
bool EffectGraphRuntime::matches_control_layout(const EffectControlLayout& layout) const noexcept {
    const size_t n = nodes_.size();
    // The test for an empty graph must stand before the output node is indexed.
    if (layout.schema_version != schema_version_ || layout.nodes.size() != n || n == 0 ||
        nodes_[output_index_].id != layout.output_id) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const EffectNodeRuntime& node = nodes_[i];
        const ControlLayoutNode& expected = layout.nodes[i];
        const FixedArray<Connection>& connections = connections_[i];
        // Equal connection counts are established here, before the loop below indexes both lists
        // together.
        if (node.kind_data != expected.kind || node.id != expected.id ||
            connections.size() != expected.connections.size()) {
            return false;
        }
        for (size_t c = 0; c < connections.size(); ++c) {
            // The runtime stores sources as node indices and the layout stores ids, so each index
            // is translated back to its node's id.
            if (nodes_[connections[c].source].id != expected.connections[c].source_id ||
                std::bit_cast<uint64_t>(connections[c].gain) != expected.connections[c].gain_bits) {
                return false;
            }
        }
    }
    return true;
}

// Builds a fresh layout from the document, which allocates. A caller that must not allocate can
// prepare the layout beforehand and use the other overload.
bool EffectGraphRuntime::matches_control_layout(const EffectGraphDocument& document) const {
    return matches_control_layout(EffectControlLayout::of(document));
}

// Parameters

const ParameterSlot* EffectGraphRuntime::find_slot(uint32_t node_id,
                                                   EffectParameterKey key) const noexcept {
    // Two linear scans, first for the node, then for the key among its slots. Null means that the
    // node is unknown or that its kind has no such parameter.
    const auto node =
        std::find_if(nodes_.begin(), nodes_.end(),
                     [node_id](const EffectNodeRuntime& n) { return n.id == node_id; });
    if (node == nodes_.end()) {
        return nullptr;
    }
    const auto slot =
        std::find_if(node->slots.begin(), node->slots.end(),
                     [key](const ParameterSlot& s) { return s.plan.spec.key == key; });
    return slot == node->slots.end() ? nullptr : slot;
}

ParameterSlot* EffectGraphRuntime::find_slot(uint32_t node_id, EffectParameterKey key) noexcept {
    // Casting const away is allowed because this overload runs on a non-const object.
    return const_cast<ParameterSlot*>(std::as_const(*this).find_slot(node_id, key));
}

// Tells which value a set call would store, without storing it. A frequency above the slot's
// maximum comes back as that maximum; an unknown parameter or a non-finite value gives nothing.
std::optional<double> EffectGraphRuntime::check_parameter(uint32_t node_id, EffectParameterKey key,
                                                          double value) const noexcept {
    const ParameterSlot* slot = find_slot(node_id, key);
    if (slot == nullptr || !std::isfinite(value)) {
        return std::nullopt;
    }
    return resolve_for_slot(*slot, value);
}

// Moves only the smoother's target and leaves its current value alone. False means a non-finite
// value or an unknown parameter; a value out of range is clamped and still returns true.
bool EffectGraphRuntime::set_parameter_target(uint32_t node_id, EffectParameterKey key,
                                              double value) noexcept {
    if (!std::isfinite(value)) {
        return false;
    }
    ParameterSlot* slot = find_slot(node_id, key);
    if (slot == nullptr) {
        return false;
    }
    const double v = resolve_for_slot(*slot, value);
    if (std::isfinite(v)) {
        slot->smoother.target = v;
        for (EffectNodeRuntime& node : nodes_) {
            if (node.id == node_id) {
                // Cleared because the target may now differ from the current value, so the node's
                // parameters can no longer be taken as settled.
                node.parameters_at_rest = 0;
            }
        }
    }
    return true;
}

// Sets the target through the normal path, then puts the current value on it, so there is no
// glide.
bool EffectGraphRuntime::set_parameter_now(uint32_t node_id, EffectParameterKey key,
                                           double value) noexcept {
    if (!set_parameter_target(node_id, key, value)) {
        return false;
    }
    // Cannot be null here, as the call above has just found the same slot.
    ParameterSlot* slot = find_slot(node_id, key);
    // Copied from the target and not from the argument, so the clamped and rounded value is used.
    slot->smoother.current = slot->smoother.target;
    return true;
}

// Handoff

bool EffectNodeRuntime::state_matches_layout() const noexcept {
    // These kinds are not compared with their live processor; a handoff relies on their recorded
    // layouts alone.
    if (kind_data.kind <= 5) { // input, gain, mixer, equalizer, echo, reverb
        return true;
    }
    // The kind number doubles as the index of the processor's variant. A mismatch must return
    // here, since std::get would throw inside a noexcept function and end the program.
    if (processor.index() != kind_data.kind) {
        return false;
    }
    // Rebuilds the layout from the live processor: it starts from the block for this kind, the
    // cases fill in what the processor really holds, and the result must equal the layout recorded
    // for the node.
    NodeStateLayout live = NodeStateLayout::block_of(layout.kind);
    switch (kind_data.kind) {
    case 6: // stereo_width
        break;
    case 7:
        live.sample_rate = std::get<7>(processor)->sample_rate;
        break;
    case 8:
        live.sample_rate = std::get<8>(processor)->section.rate;
        break;
    case 9: {
        const SoftClipper& clipper = *std::get<9>(processor);
        const auto mode = static_cast<SoftClipperMode>(kind_data.mode);
        // Both channels must use the curve named by the node's kind. The curve is checked directly
        // and not written into the live layout.
        if (clipper.left.curve != mode || clipper.right.curve != mode) {
            return false;
        }
        break;
    }
    case 10: {
        const modulation::StereoChorus& chorus = *std::get<10>(processor);
        // Delay history lengths and rates are taken per channel, left first, so a difference in
        // either channel shows in the comparison.
        live.ring_lengths = {chorus.left.history.length(), chorus.right.history.length()};
        live.ring_rates = {chorus.left.sample_rate, chorus.right.sample_rate};
        break;
    }
    case 11: {
        const modulation::StereoPhaser& phaser = *std::get<11>(processor);
        // The stage count is held by each channel and by the phaser itself, and all three must
        // agree with the node's kind.
        const uint64_t stages = kind_data.parameter;
        if (phaser.left.stages != stages || phaser.right.stages != stages ||
            phaser.stages != stages) {
            return false;
        }
        live.stages = {static_cast<uint32_t>(phaser.left.stages),
                       static_cast<uint32_t>(phaser.right.stages)};
        break;
    }
    // An unknown kind number is refused, so a new kind takes no part in a handoff until it gets a
    // case here.
    default:
        return false;
    }
    return NodeStateLayout::equals(live, layout);
}

// The node in this graph with the same id and the same kind data. An id that has been reused for
// another kind finds no partner and so inherits nothing.
const EffectNodeRuntime*
EffectGraphRuntime::partner_of(const EffectNodeRuntime& node) const noexcept {
    const auto partner =
        std::find_if(nodes_.begin(), nodes_.end(), [&node](const EffectNodeRuntime& m) {
            return m.id == node.id && m.kind_data == node.kind_data;
        });
    return partner == nodes_.end() ? nullptr : partner;
}

EffectNodeRuntime* EffectGraphRuntime::partner_of(const EffectNodeRuntime& node) noexcept {
    return const_cast<EffectNodeRuntime*>(std::as_const(*this).partner_of(node));
}

// Only nodes that have a partner can block the handoff. New nodes, and running nodes absent from
// this graph, are passed over, so two graphs without shared nodes are compatible if their sample
// rates agree bit for bit.
bool EffectGraphRuntime::is_compatible_with(const EffectGraphRuntime& running) const noexcept {
    if (std::bit_cast<uint32_t>(sample_rate_) != std::bit_cast<uint32_t>(running.sample_rate_)) {
        return false;
    }
    for (const EffectNodeRuntime& n : nodes_) {
        const EffectNodeRuntime* m = running.partner_of(n);
        if (m == nullptr) {
            continue;
        }
        if (!n.state_matches_layout() || !m->state_matches_layout() ||
            n.layout.sample_rate != m->layout.sample_rate ||
            !NodeStateLayout::equals(n.layout, m->layout) || n.slots.size() != m->slots.size()) {
            return false;
        }
        // Slots are compared by position, so both nodes must list the same parameters in the same
        // order.
        for (size_t s = 0; s < n.slots.size(); ++s) {
            if (!same_slot_specs(n.slots[s], m->slots[s])) {
                return false;
            }
        }
    }
    return true;
}

// The whole graph is checked before the first swap, so a refusal leaves both graphs untouched.
// After success the running graph holds this graph's former processors and smoothers and no longer
// its own state.
bool EffectGraphRuntime::inherit_state(EffectGraphRuntime& running) noexcept {
    if (!is_compatible_with(running)) {
        return false;
    }
    for (EffectNodeRuntime& n : nodes_) {
        EffectNodeRuntime* m = running.partner_of(n);
        if (m == nullptr) {
            continue;
        }
        // Swapping exchanges ownership without allocating or freeing, and the replaced processors
        // live on until the running graph is destroyed.
        std::swap(n.processor, m->processor);
        // Both sides receive other smoothers below, so neither may keep its old mark.
        n.parameters_at_rest = 0;
        m->parameters_at_rest = 0;
        for (ParameterSlot& s : n.slots) {
            const auto t =
                std::find_if(m->slots.begin(), m->slots.end(), [&s](const ParameterSlot& x) {
                    return x.plan.spec.key == s.plan.spec.key;
                });
            if (t == m->slots.end()) {
                continue;
            }
            // The swap brings over the current value, and the target is then set from this graph's
            // plan. A level gliding at 0.6 towards 1, with 0.2 planned here, continues from 0.6
            // down to 0.2 instead of jumping.
            std::swap(s.smoother, t->smoother);
            if (std::isfinite(s.plan.value)) {
                s.smoother.target = s.plan.value;
            }
        }
    }
    return true;
}

// Reset and silence

void EffectNodeRuntime::reset() noexcept {
    // Clears the processors that have a reset; the other alternatives fall to the last handler,
    // which does nothing. Parameter smoothers are not touched, so a glide goes on after a reset.
    std::visit(base_core::Overloaded{
                   [](std::unique_ptr<EqBiquad>& eq) { eq->reset(); },
                   [](EchoProcessor& echo) { echo.state->reset(); },
                   [](ReverbProcessor& reverb) { reverb.state->reset(); },
                   [](std::unique_ptr<LinkedBusDynamics>& bus) { bus->reset(); },
                   [](std::unique_ptr<Compressor>& compressor) { compressor->reset(); },
                   [](std::unique_ptr<modulation::StereoChorus>& chorus) { chorus->reset(); },
                   [](std::unique_ptr<modulation::StereoPhaser>& phaser) { phaser->reset(); },
                   [](auto&) {}, // input, gain, mixer, stereo width, soft clipper
               },
               processor);
}

bool EffectNodeRuntime::is_silent() const noexcept {
    return std::visit(base_core::Overloaded{
                          [](const std::unique_ptr<EqBiquad>& eq) { return eq->is_silent(); },
                          [](const EchoProcessor& echo) { return echo.state->is_silent(); },
                          [](const ReverbProcessor& reverb) { return reverb.state->is_silent(); },
                          [](const std::unique_ptr<SoftClipper>& clipper) {
                              // The clipper is judged by its gains alone. They must be finite,
                              // since zero input times an infinite gain gives NaN and not silence.
                              return std::isfinite(clipper->left.drive_gain) &&
                                     std::isfinite(clipper->left.level) &&
                                     std::isfinite(clipper->right.drive_gain) &&
                                     std::isfinite(clipper->right.level);
                          },
                          [](const std::unique_ptr<modulation::StereoChorus>& chorus) {
                              return chorus->is_silent();
                          },
                          [](const std::unique_ptr<modulation::StereoPhaser>& phaser) {
                              return phaser->is_silent();
                          },
                          [](const auto&) { return true; }, // input, gain, mixer, width, dynamics
                      },
                      processor);
}

void EffectGraphRuntime::reset() noexcept {
    for (EffectNodeRuntime& node : nodes_) {
        node.reset();
    }
    // The last output frames are cleared too, otherwise old audio would remain in them after the
    // processors are empty.
    std::fill(outputs_.begin(), outputs_.end(), StereoFrame{});
}

// One node that is not silent is enough to keep the whole graph active. Only the nodes are asked;
// the stored output frames are not examined.
bool EffectGraphRuntime::is_silent() const noexcept {
    return std::all_of(nodes_.begin(), nodes_.end(),
                       [](const EffectNodeRuntime& node) { return node.is_silent(); });
}

} // namespace fx_core::graph
