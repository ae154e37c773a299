// Changing a running effects graph between blocks: a control request of 256 changes on a
// 64-node graph (all checked, then all set), the state handoff of the studio mix chain, and
// reset and the silence test of a 64-node graph. Times are per call.
#include "fx_core/graph/control.hpp"
#include "fx_core/graph/runtime.hpp"
#include "fx_core/graph/storage_plan.hpp"

#include "fx_core/testing/studio_chain.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace fx_core::graph;
using Kind = EffectNodeKind;

constexpr float RATE = 48000.0f;

// Compiles the document into a plan, then creates the runtime from it. value() insists that
// compiling succeeded, so a document that is refused ends the run instead of being timed.
EffectGraphRuntime build(const EffectGraphDocument& document) {
    return EffectGraphRuntime::create(compile::compile_with_storage_plan(document, RATE).value());
}

// An input and 63 effects in one line, cycling through every kind.
EffectGraphDocument sixty_four_nodes() {
    // 63 effects over 11 kinds make five full rounds and 8 more, so the first eight kinds appear
    // six times and Chorus, Phaser and Mixer five times.
    const Kind kinds[] = {
        Kind{Kind::Gain{}},        Kind{Kind::Equalizer{EqBandType::Peak}},
        Kind{Kind::Echo{50.0f}},   Kind{Kind::Reverb{}},
        Kind{Kind::StereoWidth{}}, Kind{Kind::LinkedBusDynamics{}},
        Kind{Kind::Compressor{}},  Kind{Kind::SoftClipper{SoftClipperMode::Tanh}},
        Kind{Kind::Chorus{}},      Kind{Kind::Phaser{6}},
        Kind{Kind::Mixer{}},
    };
    EffectGraphDocument graph;
    graph.nodes.push_back(EffectNodeDocument::create(0, Kind{Kind::Input{}}));
    for (uint32_t id = 1; id < 64; ++id) {
        // Id 1 takes kinds[0] and id 12 wraps round to it again. Each node reads the one before
        // it, which makes the graph a single chain.
        graph.nodes.push_back(EffectNodeDocument::create(id, kinds[(id - 1) % std::size(kinds)])
                                  .with_input(id - 1, 1.0));
    }
    // The last node is the output, so every node lies on the path to it.
    graph.output = 63;
    return graph;
}

// One entry of the request, drawn before timing starts so that the loop does no random number
// work.
struct Change {
    uint32_t id;
    EffectParameterKey key;
    double value;
};

void BM_ControlRequest256(benchmark::State& state) {
    EffectGraphRuntime runtime = build(sixty_four_nodes());
    // A fixed seed gives the same request on every run, which keeps results comparable.
    std::mt19937 random(1);
    std::vector<Change> changes;
    while (changes.size() < 256) {
        // Picks index 1 to 63, leaving out the first node.
        const auto& node = runtime.nodes()[1 + random() % 63];
        // A node without slots has nothing to change; drawing again still ends with exactly 256
        // changes.
        if (node.slots.empty()) {
            continue;
        }
        const auto& spec = node.slots[random() % node.slots.size()].plan.spec;
        // t reaches a tenth of the range past either end: for a range of 0 to 10 the values run
        // from -1 to 11.
        const double t = std::uniform_real_distribution<double>(-0.1, 1.1)(random);
        changes.push_back({node.id, spec.key, spec.minimum + t * (spec.maximum - spec.minimum)});
    }
    for (auto _ : state) {
        bool accepted = true;
        for (const Change& c : changes) {
            // The && stops calling check_parameter after the first refusal, so the full cost of
            // 256 checks is paid only when all of them pass.
            accepted = accepted && runtime.check_parameter(c.id, c.key, c.value).has_value();
        }
        // Setting waits until the whole request has been checked, so a refused request changes no
        // parameter.
        if (accepted) {
            for (const Change& c : changes) {
                runtime.set_parameter_target(c.id, c.key, c.value);
            }
        }
        benchmark::DoNotOptimize(accepted);
    }
}

void BM_InheritStudioChain(benchmark::State& state) {
    const EffectGraphDocument chain =
        fx_core::testing::studio_chain(static_cast<uint8_t>(state.range(0)));
    // Both runtimes come from the same document, so their nodes correspond. They are built once,
    // outside the timing.
    EffectGraphRuntime a = build(chain);
    EffectGraphRuntime b = build(chain);
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.inherit_state(a)); // the states go back and forth
    }
}

void BM_Reset64Nodes(benchmark::State& state) {
    EffectGraphRuntime runtime = build(sixty_four_nodes());
    for (auto _ : state) {
        // No audio runs between calls, so from the second iteration on this resets a graph that is
        // already reset. ClobberMemory keeps the writes from being optimised away.
        runtime.reset();
        benchmark::ClobberMemory();
    }
}

void BM_IsSilent64Nodes(benchmark::State& state) {
    // The graph has processed no audio, so the test is timed on its freshly built state, not on
    // one with sounding tails.
    EffectGraphRuntime runtime = build(sixty_four_nodes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime.is_silent());
    }
}

} // namespace

BENCHMARK(BM_ControlRequest256);
BENCHMARK(BM_InheritStudioChain)->Arg(0)->Arg(3);
BENCHMARK(BM_Reset64Nodes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsSilent64Nodes);
