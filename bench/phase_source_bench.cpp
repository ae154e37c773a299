// The phase sources' prepared plan and kernels: plan build time, and the 32-phase sine
// kernel per tier in blocks per second, stated as a multiple of real time at 48 kHz (one
// block per output frame).
#include "synth_core/synth/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/synth/phase_reconstruction/sine/kernel/packed.hpp"

#include "dsp_core/cpu_features.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

using namespace synth_core::phase_reconstruction;

namespace {

constexpr double OUTPUT_RATE = 48000.0;

// Frames per second rendered, as a multiple of one real-time 48 kHz stream.
void report_real_time(benchmark::State& state) {
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / OUTPUT_RATE, benchmark::Counter::kIsRate);
}

bool runnable(KernelTier tier) {
    const dsp_core::CpuFeatures& features = dsp_core::cpu_features();
    return tier == KernelTier::Portable || (tier == KernelTier::Avx && features.avx) ||
           (tier == KernelTier::Avx512 && features.avx512f);
}

void plan_build(benchmark::State& state) {
    auto plan = std::make_unique<PhaseSourcePlan>();
    for (auto _ : state) {
        *plan = PhaseSourcePlan::build();
        benchmark::DoNotOptimize(plan->final_taps[0]);
    }
}
BENCHMARK(plan_build)->Unit(benchmark::kMillisecond);

void sine_kernel(benchmark::State& state) {
    const auto tier = static_cast<KernelTier>(state.range(0));
    if (!runnable(tier)) {
        state.SkipWithError("the processor cannot run this tier");
        return;
    }
    const auto plan = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    std::array<double, SUB_STEPS> phases{};
    std::array<double, SUB_STEPS> out{};
    double phase = 0.1234;
    const double increment = 440.0 / (OUTPUT_RATE * 32.0);
    for (auto _ : state) {
        for (double& x : phases) {
            x = phase;
            phase += increment;
        }
        phase -= phase >= 1.0 ? 1.0 : 0.0;
        SineKernel::evaluate(tier, out, phases, plan->sine_table);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report_real_time(state);
}
BENCHMARK(sine_kernel)->ArgName("tier")->DenseRange(0, 2);

} // namespace
