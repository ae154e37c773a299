#pragma once

#include "fx_core/graph/document.hpp"

#include <cstdint>
#include <utility>

// Small effects-graph documents for the tests.
namespace fx_core_test {

inline fx_core::graph::EffectNodeDocument node(uint32_t id, fx_core::graph::EffectNodeKind kind) {
    return fx_core::graph::EffectNodeDocument::create(id, kind);
}

inline fx_core::graph::EffectNodeKind input() {
    return fx_core::graph::EffectNodeKind{fx_core::graph::EffectNodeKind::Input{}};
}

// Input 0 feeding `effect` (which should have id 1) with gain 1; the effect is the output.
inline fx_core::graph::EffectGraphDocument single(fx_core::graph::EffectNodeDocument effect,
                                                  uint32_t schema = 3) {
    fx_core::graph::EffectGraphDocument graph;
    graph.schema_version = schema;
    graph.nodes.push_back(node(0, input()));
    graph.nodes.push_back(std::move(effect).with_input(0, 1.0));
    graph.output = 1;
    return graph;
}

inline fx_core::graph::EffectGraphDocument single(fx_core::graph::EffectNodeKind kind,
                                                  uint32_t schema = 3) {
    return single(node(1, kind), schema);
}

} // namespace fx_core_test
