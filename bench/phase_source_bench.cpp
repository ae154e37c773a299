// The phase sources' prepared plan and kernels: plan build time, the 32-phase sine kernel
// per tier in blocks per second, and one oscillator source rendering a constant tone, a
// sweep and a phase-modulated tone per tier, each stated as a multiple of real time at
// 48 kHz (one block per output frame).
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/sine/kernel/packed.hpp"
#include "synth_core/proven/phase_reconstruction/source/oscillator_source.hpp"

#include "dsp_core/cpu_features.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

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

enum class Controls { Constant = 0, Swept = 1, Modulated = 2 };

// One source per tier; controls: 0 constant 440 Hz, 1 a sweep (new frequency every frame),
// 2 a constant carrier under a 5-radian modulation at 3100 Hz.
void oscillator_render(benchmark::State& state) {
    const auto tier = static_cast<KernelTier>(state.range(0));
    const auto controls = static_cast<Controls>(state.range(1));
    if (!runnable(tier)) {
        state.SkipWithError("the processor cannot run this tier");
        return;
    }
    auto plan = std::make_shared<PhaseSourcePlan>(PhaseSourcePlan::build());
    plan->interpolation_tier = plan->sine_tier = plan->decimator_tier = tier;
    PhaseSource source = PhaseSource::create(48000.0f, 0.0, PhasePlanHandle(std::move(plan)));
    // The modulation over one period of 48000 frames, computed ahead.
    std::vector<double> modulation(48000);
    for (std::size_t n = 0; n < modulation.size(); ++n) {
        modulation[n] =
            5.0 * std::sin(2.0 * 3.141592653589793 * 3100.0 * static_cast<double>(n) / OUTPUT_RATE);
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        SourceControls c{0.0, 440.0f, 1.0f, 0.0f};
        if (controls == Controls::Swept) {
            c.frequency = 100.0f + 0.25f * static_cast<float>(frame);
        } else if (controls == Controls::Modulated) {
            c.frequency = 5000.0f;
            c.phase_modulation = modulation[frame];
        }
        benchmark::DoNotOptimize(OscillatorSource::render_block(source, c));
        frame = frame + 1 == modulation.size() ? 0 : frame + 1;
    }
    report_real_time(state);
}
BENCHMARK(oscillator_render)->ArgNames({"tier", "controls"})->ArgsProduct({{0, 1, 2}, {0, 1, 2}});

} // namespace
