// A frame's controls as proven polynomials: trajectory validation with the controls build
// (a uniform phase with constant controls, and a swept window where every column moves),
// and the re-expansion of all four channels at a sub-step (the packed AVX2 sweep and the
// one-by-one path), with warm caches and with the frame's cells reset every call.
#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"

#include "dsp_core/cpu_features.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace synth_core::phase_reconstruction;

namespace {

PhaseTrajectory window(bool swept) {
    PhaseTrajectory t;
    t.uniform = swept ? 0 : 1;
    t.increment = 0.01;
    for (std::size_t j = 0; j < t.knots.size(); ++j) {
        const double x = static_cast<double>(j);
        t.knots[j] = {0.3 + 0.01 * (x - 9.0) + (swept ? 1e-5 * x * x : 0.0),
                      swept ? 0.1 * std::sin(x) : 0.0, swept ? 0.5 + 0.01 * x : 0.5,
                      swept ? 0.2 + 0.02 * x : 0.2, swept ? 440.0 + x : 440.0};
    }
    return t;
}

void controls_build(benchmark::State& state) {
    const PhaseTrajectory t = window(state.range(0) != 0);
    for (auto _ : state) {
        const auto bounds = CardinalBounds::build(t);
        auto record = ValidatedControls::build(*bounds);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(controls_build)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void expand_all(benchmark::State& state) {
    const bool vector = state.range(0) != 0;
    const bool cold = state.range(1) != 0;
    if (vector && !dsp_core::avx2_available()) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    const PhaseTrajectory t = window(true);
    const auto bounds = CardinalBounds::build(t);
    const auto record = ValidatedControls::build(*bounds);
    auto table = std::make_unique<ControlsTable>();
    const ValidatedControls controls = ValidatedControls::over(*record, *table);
    uint64_t k = 0;
    for (auto _ : state) {
        if (cold) {
            *table = ControlsTable{};
        }
        auto expansion = controls.expand_all(k, 0.25, 0.75, 0.5, vector);
        benchmark::DoNotOptimize(expansion);
        k = (k + 1) % 32;
    }
}
BENCHMARK(expand_all)
    ->ArgNames({"vector", "cold"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

void panel_weights(benchmark::State& state) {
    double a = 0.0;
    for (auto _ : state) {
        a = a + 0.0371 > 0.9 ? 0.0 : a + 0.0371;
        auto m = mass::panel_weights(a, a + 0.05);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(panel_weights)->Unit(benchmark::kMicrosecond);

} // namespace
