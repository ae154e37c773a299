// The grain cloud rendering 8, 32 and 64 overlapping 100 ms Hann grains at rate 1.37 over one
// second of stereo noise, read through the process's windowed-sinc table: window values
// through the memo and value cache, or from a prepared window table. Frames per second, and
// as a multiple of real time at 48 kHz.
#include "synth_core/signal/sample/grain/voices/cloud.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace synth_core::sample;

namespace {

constexpr double OUTPUT_RATE = 48000.0;
constexpr std::size_t FRAMES = 48000;
constexpr uint64_t GRAIN_FRAMES = 4800; // 100 ms

std::vector<float> noise(uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(FRAMES);
    for (float& x : out) {
        x = value(generator);
    }
    return out;
}

PlanHandle<PreparedSample> prepared() {
    auto base = synth_core::instrument::SampleData::from_channels(noise(1), noise(2), 48000);
    return PlanHandle<PreparedSample>(std::make_shared<const PreparedSample>(
        PreparedSample::create(std::move(*base), SampleEdge::Periodic, {})));
}

PlanHandle<GrainWindow> hann_table() {
    GrainWindowSpec spec;
    spec.length = GRAIN_FRAMES;
    GrainWindow table{{}, GRAIN_FRAMES, 0.5, 0.5, spec.key, 0};
    for (uint64_t k = 0; k < GRAIN_FRAMES; ++k) {
        table.values.push_back(spec.value_at(k));
    }
    return PlanHandle<GrainWindow>(std::make_shared<const GrainWindow>(std::move(table)));
}

// Arguments: overlapping grains; 1 for the prepared window table.
void render(benchmark::State& state) {
    const auto grains = static_cast<float>(state.range(0));
    const bool table = state.range(1) != 0;
    GrainCloud cloud =
        GrainCloud::create(prepared(), static_cast<float>(OUTPUT_RATE), {64, 8, 4096, 4095}, 17,
                           table ? std::optional(hann_table()) : std::nullopt);
    GrainCloudParameters p;
    p.density = grains * 10.0f; // 100 ms grains
    p.position_spread = 0.4f;
    p.scan_rate = 0.1f;
    for (uint64_t f = 0; f < GRAIN_FRAMES; ++f) {
        (void)cloud.render(p, 1.37, true, false);
    }
    uint64_t sounding = 0;
    for (auto _ : state) {
        const GrainCloudFrame frame = cloud.render(p, 1.37, true, false);
        benchmark::DoNotOptimize(frame.left);
        sounding += frame.active;
    }
    state.counters["grains"] =
        static_cast<double>(sounding) / static_cast<double>(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / OUTPUT_RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(render)
    ->ArgNames({"grains", "table"})
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({64, 0})
    ->Args({8, 1})
    ->Args({32, 1})
    ->Args({64, 1});

} // namespace
