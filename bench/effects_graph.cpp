// The studio mix chain as a running effects graph: one second of 48 kHz stereo (48,000
// frames) in 256-frame blocks, and the time to plan and build the graph. The real-time
// factor is one second divided by the time per iteration.
#include "fx_core/graph/runtime.hpp"
#include "fx_core/graph/storage_plan.hpp"

#include "fx_core/testing/studio_chain.hpp"
#include "stereo_signal.hpp"

#include <benchmark/benchmark.h>

#include <span>
#include <vector>

namespace {

constexpr int FRAMES = 48000;
// 48,000 is not a multiple of 256: a pass is 187 full blocks and a last one of 128 frames.
constexpr size_t BLOCK = 256;
constexpr float RATE = 48000.0f;

// The plan is moved into the runtime, so it serves for one runtime only.
fx_core::graph::EffectGraphRuntime build_chain(uint8_t profile) {
    auto plan = fx_core::graph::compile::compile_with_storage_plan(
        fx_core::testing::studio_chain(profile), RATE);
    return fx_core::graph::EffectGraphRuntime::create(std::move(*plan));
}

void BM_StudioChain(benchmark::State& state) {
    const auto profile = static_cast<uint8_t>(state.range(0));
    // Built once for all iterations: delay lines and tails carry over from one pass to the next,
    // and construction is not timed.
    fx_core::graph::EffectGraphRuntime runtime = build_chain(profile);
    const std::vector<float> signal = bench_support::make_stereo_signal(FRAMES);
    std::vector<float> left(FRAMES), right(FRAMES);
    for (auto _ : state) {
        // process_block overwrites left and right, so they are filled again before each pass;
        // otherwise the chain would be fed its own output. The copy, which also splits the
        // interleaved signal, is kept out of the timing.
        state.PauseTiming();
        for (int i = 0; i < FRAMES; ++i) {
            left[i] = signal[2 * i];
            right[i] = signal[2 * i + 1];
        }
        state.ResumeTiming();
        for (size_t start = 0; start < FRAMES; start += BLOCK) {
            // FRAMES - start is converted to size_t, which gives std::min two arguments of one
            // type. It shortens the final block so that the spans stay within the vectors.
            const size_t count = std::min(BLOCK, FRAMES - start);
            (void)runtime.process_block(std::span(left).subspan(start, count),
                                        std::span(right).subspan(start, count));
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
    // Passes per measured second, which equals seconds of audio rendered per second; the paused
    // refill does not count.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StudioChainPlanAndBuild(benchmark::State& state) {
    const auto profile = static_cast<uint8_t>(state.range(0));
    const auto document = fx_core::testing::studio_chain(profile);
    for (auto _ : state) {
        // Planned anew each time because create consumes the plan. Both objects die at the end of
        // the iteration, so their destruction is timed too, while making the document is not.
        auto plan = fx_core::graph::compile::compile_with_storage_plan(document, RATE);
        auto runtime = fx_core::graph::EffectGraphRuntime::create(std::move(*plan));
        benchmark::DoNotOptimize(runtime);
    }
}

} // namespace

BENCHMARK(BM_StudioChain)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StudioChainPlanAndBuild)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
