/*
 * Draws effects-graph documents from one seeded generator, so tests can feed many shapes of graph,
 * valid and faulty, from a reproducible stream. A call to next walks the nodes by index, gives
 * each a kind, parameters and connections to lower indices, then shuffles the nodes and chooses an
 * output. The helpers draw from the same engine, so adding, removing or reordering a draw changes
 * what follows it for a given seed.
 */
#pragma once

#include "fx_core/graph/document.hpp"

#include "graph_documents.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

// Random effects-graph documents, valid and not: a valid skeleton (acyclic, in-range values,
// up to ten nodes) with a few faults mixed in (odd schema versions, repeated ids, parameters
// outside their domain or of another kind, bad connection gains, unknown sources, back edges,
// an unknown output).
namespace fx_core_test {

class RandomDocuments {
public:
    explicit RandomDocuments(uint32_t seed) : random_(seed) {}

    // Callers that draw from this engine advance the same stream, so their draws change the
    // documents that next returns afterwards.
    std::mt19937& engine() noexcept { return random_; }

    fx_core::graph::EffectGraphDocument next() {
        using namespace fx_core::graph;
        EffectGraphDocument document;
        document.schema_version = chance(0.05) ? pick(5) : 1 + pick(2);
        const uint32_t node_count = chance(0.03) ? pick(70) : 1 + pick(9);
        // Distinct ids in a random order; index 0 is the input.
        std::vector<uint32_t> ids(node_count);
        for (uint32_t i = 0; i < node_count; ++i) {
            // Multiples of 7 stay distinct even with the high offset, which wraps from index 37
            // on: 37 * 7 = 259 becomes 3, and wrapped values are not multiples of 7. The rare pick
            // of 0 to 3 is what can repeat an id.
            ids[i] = chance(0.02) ? pick(3) : i * 7 + (chance(0.5) ? 0xFFFFFF00u : 0u);
        }
        for (uint32_t i = 0; i < node_count; ++i) {
            EffectNodeKind kind = i == 0 ? input() : random_kind();
            EffectNodeDocument n = node(ids[i], kind);
            for (const EffectParameterSpec& spec : kind.parameter_specs()) {
                if (chance(0.5)) {
                    const double t = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
                    double value = spec.minimum + t * (spec.maximum - spec.minimum);
                    if (spec.integer) {
                        value = std::trunc(value);
                    }
                    n = std::move(n).with_parameter(spec.key, value);
                }
            }
            if (chance(0.05)) {
                n = std::move(n).with_parameter(static_cast<EffectParameterKey>(pick(33)),
                                                odd_value());
            }
            if (i > 0) {
                // Sources come from indices below i, which keeps the skeleton acyclic. Index 0 is
                // left out because pick(i - 1) would wrap. One source may be drawn twice.
                for (uint32_t c = 1 + pick(2); c > 0; --c) {
                    n = std::move(n).with_input(ids[pick(i - 1)], chance(0.05) ? odd_value() : 0.5);
                }
            }
            if (chance(0.03)) { // a fault: unknown source, back edge or a self loop
                // The random number may also hit an existing id, giving a forward or a back edge
                // rather than an unknown source.
                n = std::move(n).with_input(chance(0.5) ? pick(node_count * 8) : ids[i], 1.0);
            }
            document.nodes.push_back(std::move(n));
        }
        // Connections name ids, so the shuffle leaves the graph itself alone and takes away the
        // topological order of the list.
        std::shuffle(document.nodes.begin(), document.nodes.end(), random_);
        // The node_count test comes first: an empty document has no id to pick, and node_count - 1
        // would wrap.
        document.output = node_count > 0 && !chance(0.03) ? ids[pick(node_count - 1)] : pick(99);
        return document;
    }

private:
    // The bound is inclusive: pick(9) gives 0 to 9.
    uint32_t pick(uint32_t bound) {
        return std::uniform_int_distribution<uint32_t>(0, bound)(random_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    double odd_value() {
        constexpr double INF = std::numeric_limits<double>::infinity();
        const double values[] = {
            -1.0, 2.5,  1e9,       -1e9, std::numeric_limits<double>::quiet_NaN(),
            INF,  -INF, 4.0000001, 0.5};
        // Nine entries, so pick(8) reaches the last. Some values, such as 0.5, are ordinary for
        // many parameters, so a draw is not always a fault.
        return values[pick(8)];
    }

    fx_core::graph::EffectNodeKind random_kind() {
        using Kind = fx_core::graph::EffectNodeKind;
        using fx_core::graph::EqBandType;
        using fx_core::graph::SoftClipperMode;
        // Eleven cases plus the default, which is reached at 11 and adds a further input node.
        switch (pick(11)) {
        case 0:
            return Kind{Kind::Gain{}};
        case 1:
            return Kind{Kind::Mixer{}};
        case 2:
            return Kind{Kind::Equalizer{static_cast<EqBandType>(pick(5))}};
        case 3:
            return Kind{Kind::Echo{chance(0.1) ? static_cast<float>(odd_value())
                                               : static_cast<float>(1 + pick(4999))}};
        case 4:
            return Kind{Kind::Reverb{}};
        case 5:
            return Kind{Kind::StereoWidth{}};
        case 6:
            return Kind{Kind::LinkedBusDynamics{}};
        case 7:
            return Kind{Kind::Compressor{}};
        case 8:
            return Kind{Kind::SoftClipper{static_cast<SoftClipperMode>(pick(4))}};
        case 9:
            return Kind{Kind::Chorus{}};
        case 10:
            return Kind{Kind::Phaser{chance(0.1) ? pick(20) : 2 + pick(10)}};
        default:
            return input();
        }
    }

    std::mt19937 random_;
};

} // namespace fx_core_test
