#pragma once

#include "fx_core/graph/document.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <vector>

// Which effects graphs run where in the mix: at most one on the master bus and one per track.
namespace fx_core::graph {

inline constexpr size_t MAX_EFFECT_BUSES = 257;                  // the master and 256 tracks
inline constexpr size_t MAX_BUS_SET_NODES = 1024;                // all graphs together
inline constexpr uint64_t MAX_BUS_SET_HISTORY_BYTES = 0x8000000; // 128 MiB

enum class EffectBusKind : uint8_t {
    Master = 0,
    Track = 1,
};

// Ordered master first, then tracks by ascending index.
struct EffectBusTarget {
    EffectBusKind kind = EffectBusKind::Master;
    uint8_t track = 0; // meaningful for track targets only

    static EffectBusTarget master() noexcept { return {}; }
    static EffectBusTarget track_bus(uint8_t index) noexcept {
        return {EffectBusKind::Track, index};
    }

    bool operator==(const EffectBusTarget& other) const noexcept {
        return kind == other.kind && (kind == EffectBusKind::Master || track == other.track);
    }
    std::strong_ordering operator<=>(const EffectBusTarget& other) const noexcept {
        if (kind != other.kind) {
            return kind <=> other.kind;
        }
        return kind == EffectBusKind::Master ? std::strong_ordering::equal : track <=> other.track;
    }
};

struct EffectBus {
    EffectBusTarget bus;
    EffectGraphDocument graph;

    bool operator==(const EffectBus&) const = default;
};

struct EffectBusesDocument {
    std::vector<EffectBus> buses;

    // Empty when the graph is the identity graph (schema 1, one input node with id 0 and
    // nothing else, output 0); otherwise one master bus holding the graph.
    static EffectBusesDocument master_only(EffectGraphDocument graph);

    // Bus count, distinct targets, known tracks, each graph's compile, and the node total.
    std::expected<void, EffectGraphError> validate_bindings(uint32_t track_count) const;

    // The bindings, then every graph's history at `sample_rate`; gives the total history
    // bytes of the set.
    std::expected<uint64_t, EffectGraphError> validate(float sample_rate,
                                                       uint32_t track_count) const;

    bool operator==(const EffectBusesDocument&) const = default;
};

// The graph that does nothing: schema 1, a single input node 0, output 0.
EffectGraphDocument identity_graph();

} // namespace fx_core::graph
