// One frame of shaped noise (retune, draw, shape) for 8, 16 and 32 sections under both
// laws, with steady shaping values and with the slope moving every frame (a redesign per
// frame); and one frame of a hard-synced oscillator per waveform and output filter. Each is
// stated as a multiple of real time at 48 kHz.
#include "synth_core/modular/sync/laws/filter.hpp"
#include "synth_core/signal/noise/generator.hpp"

#include <benchmark/benchmark.h>

using namespace synth_core;

namespace {

constexpr double RATE = 48000.0;

void report_real_time(benchmark::State& state) {
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / RATE, benchmark::Counter::kIsRate);
}

// Arguments: sections, law (0 tilt, 1 physical), moving slope (0 or 1).
void noise_frame(benchmark::State& state) {
    const auto sections = static_cast<uint8_t>(state.range(0));
    const auto law = static_cast<noise::NoiseLaw>(state.range(1));
    const bool moving = state.range(2) != 0;
    noise::NoiseShelfParameters shaping{-3.0103f, 20.0f, 20000.0f, 1000.0f};
    noise::NoiseGenerator generator = noise::NoiseGenerator::create(
        noise::NoiseShelves::create(static_cast<float>(RATE), sections, shaping, law), 42);
    uint32_t frame = 0;
    for (auto _ : state) {
        if (moving) {
            shaping.slope = -6.0f + static_cast<float>(frame % 1024) * (12.0f / 1024.0f);
        }
        generator.shelves.retune(shaping);
        benchmark::DoNotOptimize(generator.shelves.process(generator.draw_white()));
        ++frame;
    }
    report_real_time(state);
}
BENCHMARK(noise_frame)
    ->ArgNames({"sections", "law", "moving"})
    ->ArgsProduct({{8, 16, 32}, {0, 1}, {0, 1}});

// Arguments: waveform (0 sine .. 3 triangle), filter (0 cubic, 1 triangle).
void sync_frame(benchmark::State& state) {
    sync::SyncWaveState wave =
        sync::SyncWaveState::create(static_cast<sync::SyncFilterKind>(state.range(1)),
                                    static_cast<sync::Waveform>(state.range(0)));
    // Leader 1234 Hz, follower 2.37 times faster, reset to 0 at every leader wrap.
    const double leader_rate = 1234.0 / RATE;
    const double follower_rate = 2.37 * leader_rate;
    double leader = 0.0;
    double follower = 0.0;
    for (auto _ : state) {
        sync::SyncPhaseFrame frame;
        frame.start_phase = follower;
        frame.segments[0] = {0.0, 1.0, follower, follower_rate};
        frame.segment_count = 1;
        const double advanced = leader + leader_rate;
        if (advanced >= 1.0) {
            const double time = (1.0 - leader) / leader_rate;
            frame.event = true;
            frame.event_time = time;
            frame.segments[0].end = time;
            frame.segments[1] = {time, 1.0, 0.0, follower_rate};
            frame.segment_count = 2;
            follower = follower_rate * (1.0 - time);
            leader = advanced - 1.0;
        } else {
            follower += follower_rate;
            follower -= follower >= 1.0 ? 1.0 : 0.0;
            leader = advanced;
        }
        benchmark::DoNotOptimize(sync::SyncOscillator::render_frame(wave, {0.35, 0.0}, frame));
    }
    report_real_time(state);
}
BENCHMARK(sync_frame)->ArgNames({"waveform", "filter"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

} // namespace
