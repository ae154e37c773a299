// The per-sample costs of the modular node laws. Samples per second are the iteration rate
// (times the terms for the input sums).
#include "synth_core/synth/modular/nodes/adapters/inputs.hpp"
#include "synth_core/synth/modular/nodes/comb/comb_node.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

using namespace synth_core::modular;

namespace {

// ---- Comb resonator and node input sums ----

void BM_CombFrame(benchmark::State& state) {
    nodes::CombNode comb = nodes::CombNode::create(
        nodes::CombLayout{1, 48000.0, 2404, 2404 * 8, 20}, patch::CombMode::Feedback);
    std::array<float, 9> inputs{1.0f, 220.0f, 0, 0, 0, 0, 0, 0, 0};
    const std::array<float, 9> slots{1.0f, 0.0f, 0.0f, 0.9f, 0.25f, 1.0f, 1.0f, 1.0f, 0.0f};
    std::array<float, 10> outputs{};
    for (auto _ : state) {
        comb.render(inputs, slots, outputs);
        benchmark::DoNotOptimize(outputs.data());
        inputs[0] = 0.0f;
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CombFrame);

// Eight inputs of four terms each, summed plainly (argument 0) or exactly (argument 1).
void BM_WideInputSums(benchmark::State& state) {
    const bool precise = state.range(0) != 0;
    std::vector<double> signals(64);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        signals[i] = 0.37 * static_cast<double>(i) - 3.0;
    }
    std::vector<nodes::CompiledTerm> terms(32);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        terms[i].gain_form = 1;
        terms[i].gain64 = 0.1 * static_cast<double>(i + 1);
        terms[i].offset64 = 0.01;
        terms[i].offset_form = 1;
        terms[i].source = (i * 7) % signals.size();
    }
    std::array<nodes::CompiledInput, 8> inputs;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        inputs[k].terms = std::span(terms).subspan(4 * k, 4);
    }
    std::array<double, 8> out{};
    for (auto _ : state) {
        nodes::NodeInputs::evaluate_wide(inputs, signals, {}, precise, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["terms_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 32.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WideInputSums)->Arg(0)->Arg(1);

void BM_Binary32InputSums(benchmark::State& state) {
    std::vector<float> signals(64);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        signals[i] = 0.37f * static_cast<float>(i) - 3.0f;
    }
    std::vector<nodes::CompiledTerm> terms(32);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        terms[i].gain = 0.1f * static_cast<float>(i + 1);
        terms[i].source = (i * 7) % signals.size();
    }
    std::array<nodes::CompiledInput, 8> inputs;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        inputs[k].terms = std::span(terms).subspan(4 * k, 4);
    }
    std::array<float, 8> out{};
    for (auto _ : state) {
        nodes::NodeInputs::evaluate_binary32(inputs, signals, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["terms_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 32.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Binary32InputSums);

} // namespace
