/*
 * Turns an effect graph document, whose nodes refer to each other by id, into a form that refers
 * to them by index, with resolved connections and a processing order. One pass over the nodes
 * checks versions, identities, capacities and parameters and fills the id-to-index map; the output
 * lookup and the connection pass then need that map complete. A topological sort comes last and
 * doubles as the cycle test. The first fault found ends the work, so a document with several
 * faults reports just one.
 */
#include "fx_core/graph/compile.hpp"

#include "fx_core/graph/document.hpp"

#include <cmath>
#include <map>

namespace fx_core::graph {

namespace {

std::unexpected<EffectGraphError> fail(EffectGraphError error) {
    return std::unexpected(std::move(error));
}

std::unexpected<EffectGraphError> fail_invalid(std::string_view text) {
    return std::unexpected(EffectGraphError::invalid(text));
}

// The per-kind capacity rules (echo line, phaser stages); an empty view when they hold.
std::string_view capacity_fault(const EffectNodeKind& kind) {
    if (const auto* echo = std::get_if<EffectNodeKind::Echo>(&kind.value)) {
        const float ms = echo->maximum_delay_ms;
        // The explicit finite test with the negated range turns away NaN as well. Both ends are
        // allowed: 1 ms and 5000 ms pass, 0.5 ms does not.
        if (!(std::isfinite(ms) && ms >= 1.0f && ms <= 5000.0f)) {
            return ECHO_CAPACITY_RANGE;
        }
    }
    if (const auto* phaser = std::get_if<EffectNodeKind::Phaser>(&kind.value)) {
        if (phaser->stages < 2 || phaser->stages > 12) {
            return PHASER_STAGES_RANGE;
        }
    }
    return {};
}

// Judges the stored values against the document-level ranges, before any sample rate is known.
// Values are refused here, not clamped, and a parameter that is absent is no fault.
std::string_view parameter_fault(const EffectNodeDocument& node) {
    const EffectParameterSpecList specs = node.kind.parameter_specs();
    for (const auto& [key, value] : node.parameters) {
        const EffectParameterSpec* spec = specs.find(key);
        if (spec == nullptr) {
            return PARAMETER_NOT_OF_NODE;
        }
        if (!std::isfinite(value) || value < spec->minimum || value > spec->maximum) {
            return PARAMETER_OUTSIDE_DOMAIN;
        }
        // A fraction in a whole-number parameter is refused instead of rounded: 2.5 voices fails,
        // 3.0 passes.
        if (spec->integer && value != std::trunc(value)) {
            return PARAMETER_OUTSIDE_DOMAIN;
        }
    }
    return {};
}

} // namespace

std::expected<CompiledEffectGraph, EffectGraphError>
compile::compile_graph(const EffectGraphDocument& document) {
    if (document.schema_version < MIN_SCHEMA_VERSION ||
        document.schema_version > MAX_SCHEMA_VERSION) {
        return fail({EffectGraphError::UnsupportedSchema{}});
    }
    const size_t node_count = document.nodes.size();
    if (node_count < 1 || node_count > MAX_GRAPH_NODES) {
        return fail({EffectGraphError::Limit{}});
    }

    std::map<uint32_t, size_t> index_of;
    size_t input_nodes = 0;
    size_t connections = 0;
    for (size_t i = 0; i < node_count; ++i) {
        const EffectNodeDocument& node = document.nodes[i];
        // The document must declare a version at least as new as each kind it uses, so a
        // compressor in a version 2 document is refused.
        if (document.schema_version < node.kind.minimum_schema_version()) {
            return fail({EffectGraphError::UnsupportedSchema{}});
        }
        // emplace keeps the first entry and reports false when the id is already taken.
        if (!index_of.emplace(node.id, i).second) {
            return fail_invalid(DUPLICATE_NODE_IDENTITY);
        }
        // Capacity comes before the parameters because the echo's delay range is built from its
        // maximum_delay_ms, which must be proven usable first.
        if (const std::string_view fault = capacity_fault(node.kind); !fault.empty()) {
            return fail_invalid(fault);
        }
        if (const std::string_view fault = parameter_fault(node); !fault.empty()) {
            return fail_invalid(fault);
        }
        if (std::holds_alternative<EffectNodeKind::Input>(node.kind.value)) {
            if (!node.inputs.empty()) {
                return fail_invalid(INPUT_NODE_CONNECTIONS);
            }
            ++input_nodes;
        } else {
            connections += node.inputs.size();
            // Tested on the running sum, so an oversized document stops here before its
            // connections are resolved and sorted.
            if (connections > MAX_GRAPH_CONNECTIONS) {
                return fail({EffectGraphError::Limit{}});
            }
        }
    }
    if (input_nodes != 1) {
        return fail_invalid(EXACTLY_ONE_STEREO_INPUT);
    }

    CompiledEffectGraph compiled;
    const auto output = index_of.find(document.output);
    if (output == index_of.end()) {
        return fail_invalid(UNKNOWN_OUTPUT_IDENTITY);
    }
    compiled.output = output->second;

    // One list per node, at the same index as in document.nodes, including empty lists.
    compiled.inputs.resize(node_count);
    for (size_t i = 0; i < node_count; ++i) {
        for (const EffectConnection& connection : document.nodes[i].inputs) {
            // Negative gains are allowed, since the limit is on the magnitude. NaN needs the
            // finite test because it would pass the comparison.
            if (!std::isfinite(connection.gain) ||
                std::fabs(connection.gain) > MAX_CONNECTION_GAIN) {
                return fail_invalid(CONNECTION_GAIN_RANGE);
            }
            const auto source = index_of.find(connection.source);
            if (source == index_of.end()) {
                return fail_invalid(UNKNOWN_CONNECTION_SOURCE);
            }
            compiled.inputs[i].push_back(ResolvedConnection{source->second, connection.gain});
        }
    }

    // Topological order: of the nodes ready at once, the smallest id goes first.
    std::vector<size_t> pending(node_count);
    std::map<uint32_t, size_t> ready;
    for (size_t i = 0; i < node_count; ++i) {
        pending[i] = compiled.inputs[i].size();
        if (pending[i] == 0) {
            ready.emplace(document.nodes[i].id, i);
        }
    }
    compiled.order.reserve(node_count);
    while (!ready.empty()) {
        const size_t emitted = ready.begin()->second;
        ready.erase(ready.begin());
        compiled.order.push_back(emitted);
        for (size_t j = 0; j < node_count; ++j) {
            for (const ResolvedConnection& connection : compiled.inputs[j]) {
                // Each matching connection takes one off, so a node fed twice by the same source
                // goes 2, 1, 0 and enters the ready map once, on the last step.
                if (connection.source == emitted && --pending[j] == 0) {
                    ready.emplace(document.nodes[j].id, j);
                }
            }
        }
    }
    // Nodes on a cycle, or fed by one, never reach zero pending and stay out of the order. A node
    // connected to itself is caught the same way.
    if (compiled.order.size() < node_count) {
        return fail_invalid(GRAPH_CONTAINS_A_CYCLE);
    }
    return compiled;
}

// Runs the full compile and drops the result, so a document is valid exactly when it compiles.
std::expected<void, EffectGraphError> EffectGraphDocument::validate() const {
    auto compiled = compile::compile_graph(*this);
    if (!compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    return {};
}

} // namespace fx_core::graph
