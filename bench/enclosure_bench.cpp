// Element updates per second of the packed enclosure kernels, with the AVX2 flag clear
// (scalar member) and set (AVX2 member), at the callers' lengths 8, 24, 32 and at 1024.
#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/enclosure/packed.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using dsp_core::enclosure::Enclosure;
namespace packed = dsp_core::enclosure::packed;

namespace {

// Makes n enclosures of width 0.125 whose lower bounds repeat every 17 elements, so values stay in
// a small range at any length. Base -0.5 and step 0.0625 give lower bounds from -0.5 to 0.5, so
// the set includes enclosures on both sides of zero and across it.
std::vector<Enclosure> ramp(std::size_t n, double base, double step) {
    std::vector<Enclosure> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = base + step * static_cast<double>(i % 17);
        values[i] = {v, v + 0.125};
    }
    return values;
}

// Reads the second benchmark argument, so it may be used only by benchmarks registered with two,
// as lengths_and_flags does.
bool flag(const benchmark::State& state) {
    return state.range(1) != 0;
}

// SkipWithError only marks the run as skipped; the caller must return when this yields true.
// Scalar runs go ahead on any processor.
bool skip_without_avx2(benchmark::State& state) {
    if (flag(state) && !dsp_core::avx2_available()) {
        state.SkipWithError("no AVX2");
        return true;
    }
    return false;
}

void multiply_accumulate(benchmark::State& state) {
    if (skip_without_avx2(state)) {
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto source = ramp(n, -0.5, 0.0625);
    auto acc = ramp(n, 1.0, 0.25);
    for (auto _ : state) {
        // acc is carried through all iterations. The tiny factor keeps it near its start: with
        // source bounds between -0.5 and 0.625, a product is at most 1.25e-9 in size.
        packed::multiply_accumulate(flag(state), {1e-9, 2e-9}, source, acc);
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void horner_step(benchmark::State& state) {
    if (skip_without_avx2(state)) {
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto coefficients = ramp(n, -0.5, 0.0625);
    auto acc = ramp(n, 1.0, 0.25);
    for (auto _ : state) {
        // A Horner step multiplies acc by the point and adds the coefficient. With a point no
        // larger than 0.5, repeated steps settle instead of growing towards overflow.
        packed::horner_step(flag(state), {0.25, 0.5}, coefficients, acc);
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void symmetric_accumulate(benchmark::State& state) {
    if (skip_without_avx2(state)) {
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto left = ramp(n, -0.5, 0.0625);
    // The negative step makes right fall from 0.75 to 0.25 while left rises; lower bounds still
    // come first, as the width is added after the step.
    const auto right = ramp(n, 0.75, -0.03125);
    auto acc = ramp(n, 1.0, 0.25);
    for (auto _ : state) {
        packed::symmetric_accumulate(flag(state), 1e-9, left, right, acc);
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void horner_step_per_element(benchmark::State& state) {
    // This kernel is called directly in its AVX2 form with no flag to choose a scalar one, so the
    // processor is checked here whatever the arguments.
    if (!dsp_core::avx2_available()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    // Each element has its own point. The bounds stay between 0.125 and 0.41, below 1, so acc
    // remains bounded here as well.
    const auto x = ramp(n, 0.125, 0.01);
    const auto coefficients = ramp(n, -0.5, 0.0625);
    auto acc = ramp(n, 1.0, 0.25);
    for (auto _ : state) {
        packed::avx2::horner_step_per_element(x, coefficients, acc);
        benchmark::DoNotOptimize(acc.data());
    }
    // Counts elements, not calls, so rates at different lengths can be compared.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// Registers eight runs, with the scalar and AVX2 runs of each length next to each other in the
// output.
void lengths_and_flags(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "avx2"});
    for (int64_t n : {8, 24, 32, 1024}) {
        b->Args({n, 0});
        b->Args({n, 1});
    }
}

} // namespace

BENCHMARK(multiply_accumulate)->Apply(lengths_and_flags);
BENCHMARK(horner_step)->Apply(lengths_and_flags);
BENCHMARK(symmetric_accumulate)->Apply(lengths_and_flags);
BENCHMARK(horner_step_per_element)->ArgNames({"n"})->Arg(8)->Arg(24)->Arg(32)->Arg(1024);
