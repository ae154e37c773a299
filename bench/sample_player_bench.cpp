// The sample player and the prepared sample's readers over one second of stereo noise with
// levels at factors 2, 4 and 8, through the process's windowed-sinc table: render at rate 1
// (whole positions, windows in place), at 1.37 (phase and row blends), at 3 (two levels read
// and blended), over a short region at the sample's start (every window gathered), and the
// four- and eight-lane readers per lane. Renders are stated as multiples of real time at
// 48 kHz (one call per output frame); the table build is timed on its own.
#include "synth_core/signal/sample/playback/player.hpp"
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

using namespace synth_core::sample;

namespace {

constexpr double OUTPUT_RATE = 48000.0;
constexpr std::size_t FRAMES = 48000;

void report_real_time(benchmark::State& state, double frames_per_iteration) {
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                          frames_per_iteration / OUTPUT_RATE,
                                                      benchmark::Counter::kIsRate);
}

std::vector<float> noise(std::size_t frames, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(frames);
    for (float& x : out) {
        x = value(generator);
    }
    return out;
}

PlanHandle<PreparedSample> prepared(SampleEdge edge) {
    const std::vector<float> left = noise(FRAMES, 1);
    const std::vector<float> right = noise(FRAMES, 2);
    std::vector<SampleLevel> levels;
    for (const double factor : {2.0, 4.0, 8.0}) {
        const auto frames = static_cast<std::size_t>(FRAMES / factor);
        levels.push_back({std::vector<float>(left.begin(), left.begin() + frames),
                          std::vector<float>(right.begin(), right.begin() + frames), factor});
    }
    auto base = synth_core::instrument::SampleData::from_channels(left, right, 48000);
    return PlanHandle<PreparedSample>(std::make_shared<const PreparedSample>(
        PreparedSample::create(std::move(*base), edge, std::move(levels))));
}

void build_table(benchmark::State& state) {
    std::vector<float> table(dsp_core::sample_sinc::TABLE_FLOATS);
    for (auto _ : state) {
        build_sinc_table(std::span<float, dsp_core::sample_sinc::TABLE_FLOATS>(table));
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(build_table)->Unit(benchmark::kMillisecond);

// Rate x 100 as the argument; 1: the whole sample looped; 0: a 40-frame loop at the start.
void render(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0)) / 100.0;
    const bool whole = state.range(1) != 0;
    SamplePlayer player = SamplePlayer::create(prepared(SampleEdge::Periodic), 48000.0f);
    SamplePlayerParameters parameters;
    parameters.loop_mode = 1;
    parameters.region_end = whole ? 1.0f : 40.0f / static_cast<float>(FRAMES);
    (void)player.render(parameters, rate, 0.0f, false, true);
    for (auto _ : state) {
        const SamplePlayerFrame frame = player.render(parameters, rate, 0.0f, false, false);
        benchmark::DoNotOptimize(frame.left);
    }
    report_real_time(state, 1.0);
}
BENCHMARK(render)
    ->ArgNames({"rate_x100", "whole"})
    ->Args({100, 1})
    ->Args({137, 1})
    ->Args({300, 1})
    ->Args({137, 0});

// Lanes at rates 1.37 (arg 0) or 3 (arg 1), positions spread over the sample.
template <std::size_t N> void lanes(benchmark::State& state) {
    const PlanHandle<PreparedSample> sample = prepared(SampleEdge::Clamp);
    const double rate = state.range(0) == 0 ? 1.37 : 3.0;
    std::array<double, N> positions;
    std::array<double, N> rates;
    for (std::size_t k = 0; k < N; ++k) {
        positions[k] = 1000.25 + 5000.0 * static_cast<double>(k);
        rates[k] = rate;
    }
    for (auto _ : state) {
        std::array<StereoFrame, N> frames;
        if constexpr (N == 4) {
            frames = sample->read_four(positions, rates);
        } else {
            frames = sample->read_eight(positions, rates);
        }
        benchmark::DoNotOptimize(frames[0].left);
        for (double& position : positions) {
            position = position < 40000.0 ? position + rate : 1000.25;
        }
    }
    // Each lane is one voice's frame.
    report_real_time(state, static_cast<double>(N));
}
BENCHMARK(lanes<4>)->ArgName("rate3")->Arg(0)->Arg(1);
BENCHMARK(lanes<8>)->ArgName("rate3")->Arg(0)->Arg(1);

// One-lane reads, for comparison with the lanes.
void single(benchmark::State& state) {
    const PlanHandle<PreparedSample> sample = prepared(SampleEdge::Clamp);
    const double rate = state.range(0) == 0 ? 1.37 : 3.0;
    double position = 1000.25;
    for (auto _ : state) {
        const StereoFrame frame = sample->read(position, rate);
        benchmark::DoNotOptimize(frame.left);
        position = position < 40000.0 ? position + rate : 1000.25;
    }
    report_real_time(state, 1.0);
}
BENCHMARK(single)->ArgName("rate3")->Arg(0)->Arg(1);

} // namespace
