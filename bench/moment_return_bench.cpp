// The proven half of a reconstructed frame after integration: the moment prefilter (point
// and enclosure passes over 32 intervals) and the decimator bound target (the return path in
// enclosure arithmetic), each per output frame with the AVX2 flag off (0) and on (1).
#include "synth_core/proven/phase_reconstruction/decimator/bounds/target.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/moment_prefilter.hpp"

#include "dsp_core/cpu_features.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

using namespace synth_core::phase_reconstruction;

namespace {

// Narrow moment enclosures of a slow sine, as the integration would give them.
std::array<IntervalMoments, SUB_STEPS> sine_intervals() {
    std::array<IntervalMoments, SUB_STEPS> intervals;
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        MomentEnclosures moments;
        for (std::size_t m = 0; m < 8; ++m) {
            const double v = 0.125 * std::sin(0.01 * static_cast<double>(8 * k + m));
            moments[m] = {std::nextafter(v, -1.0), std::nextafter(v, 1.0)};
        }
        intervals[k] = IntervalMoments::from_moments(moments);
    }
    return intervals;
}

bool runnable(benchmark::State& state) {
    if (state.range(0) != 0 && !dsp_core::avx2_available()) {
        state.SkipWithError("the processor has no AVX2");
        return false;
    }
    return true;
}

void prefilter_apply(benchmark::State& state) {
    if (!runnable(state)) {
        return;
    }
    MomentPrefilter prefilter;
    prefilter.kernel = PrefilterKernelHandle(std::make_shared<const MomentPrefilterKernel>(
        MomentPrefilterKernel::build(state.range(0) != 0)));
    const auto intervals = sine_intervals();
    for (auto _ : state) {
        auto block = MomentPrefilter::apply(prefilter, intervals);
        benchmark::DoNotOptimize(block);
        prefilter.ring = block->ring;
        prefilter.enclosure_ring = block->enclosure_ring;
    }
}
BENCHMARK(prefilter_apply)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void bound_target(benchmark::State& state) {
    if (!runnable(state)) {
        return;
    }
    auto plan = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    plan->avx2_flag = state.range(0) != 0 ? 1 : 0;
    auto bounds = std::make_unique<DecimatorBoundsState>();
    std::array<Enclosure, SUB_STEPS> input;
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        const double v = std::sin(0.05 * static_cast<double>(k));
        input[k] = {std::nextafter(v, -2.0), std::nextafter(v, 2.0)};
    }
    for (auto _ : state) {
        auto output = DecimatorBounds::target(*bounds, *plan, input);
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(bound_target)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Target on a copy that is then committed, as a frame does it.
void bound_target_copy_commit(benchmark::State& state) {
    if (!runnable(state)) {
        return;
    }
    auto plan = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    plan->avx2_flag = state.range(0) != 0 ? 1 : 0;
    auto bounds = std::make_unique<DecimatorBoundsState>();
    auto copy = std::make_unique<DecimatorBoundsState>();
    std::array<Enclosure, SUB_STEPS> input;
    input.fill(Enclosure{-0.5, 0.5});
    for (auto _ : state) {
        *copy = *bounds;
        auto output = DecimatorBounds::target(*copy, *plan, input);
        benchmark::DoNotOptimize(output);
        *bounds = *copy;
    }
}
BENCHMARK(bound_target_copy_commit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
