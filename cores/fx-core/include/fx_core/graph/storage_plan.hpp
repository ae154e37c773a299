#pragma once

#include "dsp_core/memory/resources.hpp"
#include "fx_core/graph/compile.hpp"
#include "fx_core/graph/document.hpp"
#include "fx_core/reverb/plate_reverb_layout.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

// The exact memory plan of a running effects graph: every block the build will allocate, with
// its bytes, so the engine can admit the whole graph against its memory pool before it exists.
namespace fx_core::graph {

// The fixed charges the running graph's records must fit.
inline constexpr uint64_t NODE_RECORD_BYTES = 288;
inline constexpr uint64_t NODE_OUTPUT_BYTES = 8;
inline constexpr uint64_t ORDER_ENTRY_BYTES = 8;
inline constexpr uint64_t CONNECTION_BYTES = 16;
inline constexpr uint64_t CONNECTION_LIST_BYTES = 24;
inline constexpr uint64_t PARAMETER_SLOT_BYTES = 112;

// State blocks by kind.
inline constexpr uint64_t EQUALIZER_BLOCK_BYTES = 144;
inline constexpr uint64_t ECHO_BLOCK_BYTES = 168;
inline constexpr uint64_t REVERB_BLOCK_BYTES = 776;
inline constexpr uint64_t STEREO_WIDTH_BLOCK_BYTES = 4;
inline constexpr uint64_t LINKED_DYNAMICS_BLOCK_BYTES = 100;
inline constexpr uint64_t COMPRESSOR_BLOCK_BYTES = 72;
inline constexpr uint64_t SOFT_CLIPPER_BLOCK_BYTES = 32;
inline constexpr uint64_t CHORUS_BLOCK_BYTES = 240;
inline constexpr uint64_t PHASER_BLOCK_BYTES = 280;

// The tag of a node's state storage.
enum class NodeStatePlan : uint8_t {
    None = 0, // input, gain, mixer
    Equalizer = 1,
    Echo = 2,
    Reverb = 3,
    StereoWidth = 4,
    LinkedBusDynamics = 5,
    Compressor = 6,
    SoftClipper = 7,
    Chorus = 8,
    Phaser = 9,
};

// The state storage a node kind needs.
NodeStatePlan state_plan_of(const EffectNodeKind& kind) noexcept;

// What a node's state storage looks like: compared by the handoff between graph generations,
// never used for processing. The fields beyond the block description belong to the kinds
// named beside them.
struct NodeStateLayout {
    NodeStatePlan kind = NodeStatePlan::None;
    uint32_t block_bytes = 0;
    uint32_t block_alignment = 0;
    float sample_rate = 0.0f;                  // echo, reverb, dynamics, compressor
    std::array<uint64_t, 2> ring_lengths{};    // echo (one ring length), chorus per channel
    std::array<float, 2> ring_rates{};         // chorus per channel
    std::array<uint32_t, 2> stages{};          // phaser per channel
    std::array<uint64_t, 14> reverb_lengths{}; // the reverb's base lengths
    uint64_t reverb_predelay_length = 0;
    uint64_t reverb_excursion = 0;
    std::array<float, 4> reverb_increments{};

    // The kind with its fixed block description (bytes and alignment) and nothing else.
    static NodeStateLayout block_of(NodeStatePlan kind) noexcept;

    // The same kind and, by kind, the same storage (see the fields).
    static bool equals(const NodeStateLayout& a, const NodeStateLayout& b) noexcept;
};

// One parameter of one node as the running graph will hold it.
struct ParameterSlotPlan {
    double value = 0.0;        // the resolved starting value
    double smoothing_ms = 0.0; // the parameter's own, except 0 for an echo's feedback and mix
    EffectParameterSpec spec;  // adapted to the sample rate

    // The document's value for the parameter's key (or its default), resolved at the rate.
    static std::expected<ParameterSlotPlan, EffectGraphError>
    build(const EffectNodeDocument& node, const EffectParameterSpec& spec, float sample_rate);

    // One slot per parameter, in the kind's order; the first error of `build`.
    static std::expected<std::vector<ParameterSlotPlan>, EffectGraphError>
    collect(const EffectNodeDocument& node, const EffectParameterSpecList& specs,
            float sample_rate);

    bool operator==(const ParameterSlotPlan&) const = default;
};

struct NodeStoragePlan {
    NodeStatePlan state = NodeStatePlan::None;
    // Echo: ring length c + 4, its bytes per channel and for both channels. Chorus: F + 8 and
    // the same. Phaser: the stage count and 4 x stages bytes per array.
    uint64_t ring_length = 0;
    uint64_t ring_bytes = 0;
    uint64_t history_bytes = 0;
    uint64_t stages = 0;
    float sample_rate = 0.0f; // echo, chorus, phaser
    std::optional<reverb::PlateReverbLayout> reverb_layout;
    std::vector<ParameterSlotPlan> slots;
    uint64_t slot_bytes = 0; // 112 per slot

    // The layout of the state the build makes from this plan at the graph's rate.
    NodeStateLayout state_layout(float graph_sample_rate) const noexcept;
};

// What the build reads of a document node.
struct PlannedNode {
    uint32_t id = 0;
    EffectNodeKind kind;

    bool operator==(const PlannedNode&) const = default;
};

struct ConnectionArrayPlan {
    uint64_t count = 0;
    uint64_t bytes = 0; // 16 per connection

    bool operator==(const ConnectionArrayPlan&) const = default;
};

struct EffectStoragePlan {
    CompiledEffectGraph compiled;
    std::vector<NodeStoragePlan> nodes;                 // document order
    std::vector<ConnectionArrayPlan> connection_arrays; // document order
    // The document's nodes as the build needs them, and its schema version (the plan does not
    // refer to the document, which may be gone by the build).
    std::vector<PlannedNode> document_nodes;
    uint32_t schema_version = 0;
    uint64_t node_count = 0;
    uint64_t node_record_bytes = 0; // 288 per node
    uint64_t output_count = 0;
    uint64_t output_bytes = 0; // 8 per node
    uint64_t order_length = 0;
    uint64_t order_bytes = 0; // 8 per entry
    uint64_t connection_list_count = 0;
    uint64_t connection_list_bytes = 0; // 24 per list
    uint64_t history_bytes = 0;
    dsp_core::memory::StorageSize total; // every byte and allocation of the running graph
    float sample_rate = 0.0f;
};

namespace compile {

// Compiles the document, sizes its histories at the rate (refusing a rate outside
// 8000..=384000 Hz) and charges every record of the running graph.
std::expected<EffectStoragePlan, EffectGraphError>
compile_with_storage_plan(const EffectGraphDocument& document, float sample_rate);

} // namespace compile

} // namespace fx_core::graph
