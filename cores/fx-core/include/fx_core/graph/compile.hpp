#pragma once

#include "fx_core/graph/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

namespace fx_core::graph {

struct EffectGraphDocument;

inline constexpr size_t MAX_GRAPH_NODES = 64;
inline constexpr size_t MAX_GRAPH_CONNECTIONS = 256;
inline constexpr double MAX_CONNECTION_GAIN = 4.0;

struct ResolvedConnection {
    size_t source = 0; // index into the document's nodes
    double gain = 1.0;

    bool operator==(const ResolvedConnection&) const = default;
};

struct CompiledEffectGraph {
    std::vector<size_t> order;                           // node indices in processing order
    std::vector<std::vector<ResolvedConnection>> inputs; // per node, in document order
    size_t output = 0;                                   // index of the output node

    bool operator==(const CompiledEffectGraph&) const = default;
};

namespace compile {

// Checks every rule of the format, resolves ids to indices and fixes the processing order
// (ready nodes by ascending id). The first failing rule decides the error.
std::expected<CompiledEffectGraph, EffectGraphError>
compile_graph(const EffectGraphDocument& document);

} // namespace compile

} // namespace fx_core::graph
