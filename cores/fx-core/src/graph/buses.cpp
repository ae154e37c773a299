/*
 * Builds and checks the set of effect graphs attached to the master and the tracks. Structural
 * checks need only the track count; the full validation runs them first, then adds up the history
 * memory each graph needs at the sample rate and returns the sum. Checking stops at the first
 * error, and the node and history limits apply to the whole set, not to one bus.
 */
#include "fx_core/graph/buses.hpp"

#include <array>

namespace fx_core::graph {

EffectGraphDocument identity_graph() {
    EffectGraphDocument graph;
    graph.schema_version = 1;
    graph.nodes.push_back(EffectNodeDocument::create(0, EffectNodeKind{EffectNodeKind::Input{}}));
    graph.output = 0;
    return graph;
}

EffectBusesDocument EffectBusesDocument::master_only(EffectGraphDocument graph) {
    EffectBusesDocument set;
    // A master graph equal to the identity is stored as no bus at all, so an empty set stands for
    // an untouched master.
    if (graph == identity_graph()) {
        return set;
    }
    set.buses.push_back(EffectBus{EffectBusTarget::master(), std::move(graph)});
    return set;
}

std::expected<void, EffectGraphError>
EffectBusesDocument::validate_bindings(uint32_t track_count) const {
    if (buses.size() > MAX_EFFECT_BUSES) {
        return std::unexpected(EffectGraphError{EffectGraphError::Limit{}});
    }
    // Slot 0 is the master, slot 1 + i track i.
    std::array<bool, MAX_EFFECT_BUSES> seen{};
    size_t nodes = 0;
    for (const EffectBus& bus : buses) {
        const bool is_track = bus.bus.kind == EffectBusKind::Track;
        const size_t slot = is_track ? 1 + size_t{bus.bus.track} : 0;
        if (seen[slot]) {
            return std::unexpected(EffectGraphError::invalid(DUPLICATE_EFFECT_BUS));
        }
        seen[slot] = true;
        if (is_track && bus.bus.track >= track_count) {
            return std::unexpected(EffectGraphError::invalid(UNKNOWN_EFFECT_TRACK));
        }
        if (auto valid = bus.graph.validate(); !valid) {
            return valid;
        }
        // Added only after the graph has passed its own validation; a set exactly at the limit is
        // accepted.
        nodes += bus.graph.nodes.size();
        if (nodes > MAX_BUS_SET_NODES) {
            return std::unexpected(EffectGraphError{EffectGraphError::Limit{}});
        }
    }
    return {};
}

std::expected<uint64_t, EffectGraphError>
EffectBusesDocument::validate(float sample_rate, uint32_t track_count) const {
    if (auto bound = validate_bindings(track_count); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    uint64_t total = 0;
    for (const EffectBus& bus : buses) {
        if (auto valid = bus.graph.validate(); !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        const auto bytes = bus.graph.history_bytes(sample_rate);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        // The overflow test comes first because a wrapped sum could fall below the limit and pass.
        // An empty set returns 0 bytes.
        if (__builtin_add_overflow(total, *bytes, &total) || total > MAX_BUS_SET_HISTORY_BYTES) {
            return std::unexpected(EffectGraphError{EffectGraphError::Limit{}});
        }
    }
    return total;
}

} // namespace fx_core::graph
