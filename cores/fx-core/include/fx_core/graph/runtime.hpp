#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "fx_core/graph/error.hpp"
#include "fx_core/graph/storage_plan.hpp"

#include "base_core/check.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace filter_core::eq {
struct EqBiquad;
}
namespace fx_core::delay {
struct EchoState;
}
namespace fx_core::reverb {
struct PlateReverb;
}
namespace fx_core::modulation {
struct StereoChorus;
struct StereoPhaser;
} // namespace fx_core::modulation

// The running effects graph: built once off the audio thread from a storage plan, it then
// processes stereo frames through every node without allocating or freeing.
namespace fx_core::graph {

struct Compressor;
struct EffectControlLayout;
struct LinkedBusDynamics;
struct SoftClipper;

// An owned array of fixed length: one heap block, none when empty.
template <class T> class FixedArray {
public:
    FixedArray() = default;
    explicit FixedArray(size_t size)
        : items_(size != 0 ? std::make_unique<T[]>(size) : nullptr), size_(size) {}

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* begin() noexcept { return items_.get(); }
    T* end() noexcept { return items_.get() + size_; }
    const T* begin() const noexcept { return items_.get(); }
    const T* end() const noexcept { return items_.get() + size_; }
    T& operator[](size_t index) noexcept {
        base_core::check(index < size_, "index within a fixed array");
        return items_[index];
    }
    const T& operator[](size_t index) const noexcept {
        base_core::check(index < size_, "index within a fixed array");
        return items_[index];
    }
    std::span<T> span() noexcept { return {items_.get(), size_}; }
    std::span<const T> span() const noexcept { return {items_.get(), size_}; }

private:
    std::unique_ptr<T[]> items_;
    size_t size_ = 0;
};

struct ParameterSlot {
    filter_core::smoothing::SmoothedParameter smoother;
    ParameterSlotPlan plan;
};

// The processor of each kind; the alternative's index is the kind number.
struct InputProcessor {};
struct GainProcessor {};
struct MixerProcessor {};
struct EchoProcessor {
    std::array<double, 6>
        cached_settings{}; // delay_ms, feedback, mix, damping_hz, slew_ms, ping_pong
    std::unique_ptr<delay::EchoState> state;
};
struct ReverbProcessor {
    std::array<double, 4> cached_settings{}; // decay, damping, mix, predelay_ms
    std::unique_ptr<reverb::PlateReverb> state;
};
using NodeProcessor = std::variant<
    InputProcessor, GainProcessor, MixerProcessor, std::unique_ptr<filter_core::eq::EqBiquad>,
    EchoProcessor, ReverbProcessor, std::unique_ptr<float>, std::unique_ptr<LinkedBusDynamics>,
    std::unique_ptr<Compressor>, std::unique_ptr<SoftClipper>,
    std::unique_ptr<modulation::StereoChorus>, std::unique_ptr<modulation::StereoPhaser>>;

// The node's kind as the document gives it: the kind number, the mode of an equalizer or soft
// clipper, and an echo's maximum_delay_ms (binary32 bits) or a phaser's stages.
struct NodeKindData {
    uint8_t kind = 0;
    uint8_t mode = 0;
    uint32_t parameter = 0;

    static NodeKindData of(const EffectNodeKind& kind) noexcept;
    bool operator==(const NodeKindData&) const = default;
};

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const StereoFrame&) const = default;
};

struct EffectNodeRuntime {
    NodeProcessor processor;
    NodeStateLayout layout; // for the handoff's comparison
    NodeKindData kind_data;
    FixedArray<ParameterSlot> slots;
    uint32_t id = 0;
    // 1 when every slot's smoother is at its target and the processor holds those values,
    // so that stepping the smoothers would change nothing: `advance_parameters` then skips
    // the per-frame refresh. Whatever moves a slot's target or current value clears it.
    uint8_t parameters_at_rest = 0;

    EffectNodeRuntime();
    EffectNodeRuntime(EffectNodeRuntime&&) noexcept;
    EffectNodeRuntime& operator=(EffectNodeRuntime&&) noexcept;
    ~EffectNodeRuntime();

    // Whether every slot's smoother sits on its target.
    bool slots_at_target() const noexcept;

    // Steps every slot's smoother once and refreshes the processor from the new values
    // (nothing to do while the parameters are at rest).
    void advance_parameters() noexcept;

    // One frame through the node's processor, reading the slots' current values.
    StereoFrame process(StereoFrame input) noexcept;

    // Frames through the node in place, each exactly as `advance_parameters` then `process`
    // would take it; a node whose parameters rest runs its processor over the whole span.
    void process_span(std::span<float> left, std::span<float> right) noexcept;

    // Whether the live state still has the recorded layout (always for the kinds whose
    // layout cannot change: input, gain, mixer, equalizer, echo, reverb).
    bool state_matches_layout() const noexcept;

    // Clears the sounding state; slots are not touched.
    void reset() noexcept;

    // Whether nothing sounding is left (values below the smallest normal count as silent).
    bool is_silent() const noexcept;
};

struct Connection {
    uint64_t source = 0; // node index
    double gain = 1.0;
};

// Where a chain is cut into parts that may run on threads of their own, a block behind each
// other: the parts are [0, at[0]), [at[0], at[1]), ... [at[count - 1], the chain's end).
struct ChainCuts {
    static constexpr size_t MOST_PARTS = 4;
    std::array<size_t, MOST_PARTS - 1> at{};
    size_t count = 0;

    size_t parts() const noexcept { return count + 1; }
    // Part `k`'s first node and its end, for a chain of `nodes` nodes.
    size_t first(size_t k) const noexcept { return k == 0 ? 0 : at[k - 1]; }
    size_t end(size_t k, size_t nodes) const noexcept { return k < count ? at[k] : nodes; }
    bool operator==(const ChainCuts&) const = default;
};

class EffectGraphRuntime {
public:
    EffectGraphRuntime();
    EffectGraphRuntime(EffectGraphRuntime&&) noexcept;
    EffectGraphRuntime& operator=(EffectGraphRuntime&&) noexcept;
    ~EffectGraphRuntime();

    // Builds exactly what the plan describes. A plan that does not fit its own node list is a
    // broken invariant and stops the program; everything else was checked by the plan.
    static EffectGraphRuntime create(EffectStoragePlan plan);

    // Processes both arrays in place, with the same result as `process_frame` on every frame
    // in turn; arrays of unequal length are refused and left untouched. A graph that is one
    // chain (see `is_single_chain`) runs node by node over the arrays.
    std::expected<void, EffectGraphError> process_block(std::span<float> left,
                                                        std::span<float> right) noexcept;

    // One frame through every node in processing order; gives the output node's frame.
    StereoFrame process_frame(float left, float right) noexcept;

    // Live control. A node is the first record with the id, a slot the first of its slots
    // with the key. The value must be finite; it is clamped into the slot's range and rounded
    // half away from zero for integer slots.
    //
    // The value the slot would take, or none for an unknown node or key or a non-finite
    // value. Changes nothing.
    std::optional<double> check_parameter(uint32_t node_id, EffectParameterKey key,
                                          double value) const noexcept;
    // Sets the slot's target: the value glides at the slot's smoothing time.
    bool set_parameter_target(uint32_t node_id, EffectParameterKey key, double value) noexcept;
    // Sets target and current: the value arrives in the next frame without a glide.
    bool set_parameter_now(uint32_t node_id, EffectParameterKey key, double value) noexcept;

    // Whether the graph has exactly this structure (parameter values aside).
    bool matches_control_layout(const EffectControlLayout& layout) const noexcept;
    bool matches_control_layout(const EffectGraphDocument& document) const;

    // Handoff from a running graph to this replacement. Nodes pair by id and kind (with mode,
    // echo capacity and stages). Compatible: the same sample rate and, for every pair, the
    // same state layout and parameter specs.
    bool is_compatible_with(const EffectGraphRuntime& running) const noexcept;
    // When compatible, every paired node takes the running node's processor (tails, filter
    // memories, envelopes) and smoother positions, gliding from there to its own planned
    // values; the running graph is left with the fresh states. Nothing is copied, allocated
    // or freed.
    bool inherit_state(EffectGraphRuntime& running) noexcept;

    // Clears every node's sounding state and the node outputs; slots keep gliding.
    void reset() noexcept;
    bool is_silent() const noexcept;

    // Whether the graph is one chain: the input first in processing order, then every node
    // fed by the one before it alone, the last one the output.
    bool is_single_chain() const noexcept { return single_chain_ != 0; }

    // For a graph that is one chain: the chain's nodes [first, end) in processing order over
    // the arrays in place, as `process_block` runs them (it runs them all). The part from
    // `first` on takes the arrays as the node before it left them, so a caller may run the
    // front of the chain on one block while the back runs on the block before. Arrays of
    // unequal length are refused and left untouched; a graph that is not one chain, or a
    // range outside it, is a broken invariant.
    std::expected<void, EffectGraphError> process_chain_part(std::span<float> left,
                                                             std::span<float> right, size_t first,
                                                             size_t end) noexcept;
    // Where to cut the chain into at most `most_parts` parts (at most ChainCuts::MOST_PARTS)
    // so that the heaviest part has the least work, by the rough cost per frame of each kind
    // of node, the front part carrying `front_extra` and the back part `back_extra` besides
    // (in the same units: an equalizer is 1); no more parts than lower the heaviest one's
    // work. No cut when the graph is not one chain or has nothing worth cutting.
    ChainCuts balanced_chain_cuts(size_t most_parts, double front_extra,
                                  double back_extra) const noexcept;

    std::span<const uint64_t> processing_order() const noexcept { return order_.span(); }
    std::span<const Connection> connections(size_t node) const noexcept {
        return connections_[node].span();
    }
    uint64_t output_index() const noexcept { return output_index_; }
    std::span<EffectNodeRuntime> nodes() noexcept { return nodes_.span(); }
    std::span<const EffectNodeRuntime> nodes() const noexcept { return nodes_.span(); }
    std::span<const StereoFrame> node_outputs() const noexcept { return outputs_.span(); }
    uint64_t history_bytes() const noexcept { return history_bytes_; }
    float sample_rate() const noexcept { return sample_rate_; }
    uint32_t schema_version() const noexcept { return schema_version_; }

private:
    static bool forms_single_chain(const EffectGraphRuntime& graph) noexcept;
    ParameterSlot* find_slot(uint32_t node_id, EffectParameterKey key) noexcept;
    const ParameterSlot* find_slot(uint32_t node_id, EffectParameterKey key) const noexcept;
    // The running node `node` pairs with, or null.
    const EffectNodeRuntime* partner_of(const EffectNodeRuntime& node) const noexcept;
    EffectNodeRuntime* partner_of(const EffectNodeRuntime& node) noexcept;

    FixedArray<uint64_t> order_;
    FixedArray<FixedArray<Connection>> connections_;
    uint64_t output_index_ = 0;
    FixedArray<EffectNodeRuntime> nodes_;
    FixedArray<StereoFrame> outputs_;
    uint64_t history_bytes_ = 0;
    float sample_rate_ = 0.0f;
    uint32_t schema_version_ = 0;
    uint8_t single_chain_ = 0;
};

} // namespace fx_core::graph
