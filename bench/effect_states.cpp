// One second of 48 kHz stereo (48,000 frames) through each effect state, driven the way the
// running graph drives it: one stereo frame per call, the per-frame refresh before the frame
// (linked bus dynamics configured every frame). The real-time factor is one second divided
// by the time per iteration.
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/compressor.hpp"
#include "fx_core/graph/stereo_bus.hpp"
#include "fx_core/history/line_sizes.hpp"
#include "fx_core/modulation/chorus.hpp"
#include "fx_core/modulation/phaser.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "stereo_signal.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// With RATE equal to FRAMES, one pass over the signal is exactly one second of audio; x_realtime
// depends on that, so change the two together.
constexpr int FRAMES = 48000;
constexpr float RATE = 48000.0f;

std::vector<float> make_signal() {
    return bench_support::make_stereo_signal(FRAMES);
}

// Feeds the signal to frame one stereo pair at a time and folds both results into sink, so the
// compiler cannot drop the work. The callers create their effect before calling this, so its state
// carries on from one iteration to the next and only the first starts fresh.
template <class Frame> void run(benchmark::State& state, Frame&& frame) {
    const std::vector<float> signal = make_signal();
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < FRAMES; ++i) {
            // The signal is interleaved: frame 3 has its left sample at index 6 and its right at
            // 7.
            const auto [l, r] = frame(signal[2 * i], signal[2 * i + 1]);
            sink += l + r;
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
    // kIsRate divides the iteration count by the measured time. As an iteration is one second of
    // audio, 2 ms per iteration reads as 500.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Echo350ms(benchmark::State& state) {
    // The ring length comes from the 1000.0f passed here and the rate, not from settings, with 4
    // added on top.
    const uint64_t ring = fx_core::history::echo_line_capacity(1000.0f, RATE) + 4;
    const fx_core::delay::EchoSettings settings{};
    auto echo = fx_core::delay::EchoState::create(ring, RATE, settings);
    run(state, [&](float l, float r) {
        // Both sides are default settings, so the branch is not taken and the echo pays for the
        // comparison alone.
        if (settings != fx_core::delay::EchoSettings{}) { // the cached-settings comparison
            echo.configure(settings);
        }
        // The echo works in place on one-sample blocks. l and r are the lambda's own copies, so
        // the shared signal stays intact for the next iteration.
        echo.process({&l, 1}, {&r, 1});
        return std::pair{l, r};
    });
}

void BM_PlateReverb(benchmark::State& state) {
    auto reverb =
        fx_core::reverb::PlateReverb::create(*fx_core::reverb::PlateReverbLayout::create(RATE));
    run(state, [&](float l, float r) { return reverb.process(l, r); });
}

void BM_Compressor(benchmark::State& state) {
    const std::array<double, 7> values{-20.0, 4.0, 10.0, 120.0, 6.0, 0.0, 1.0};
    auto compressor = fx_core::graph::Compressor::create(RATE, values);
    run(state, [&](float l, float r) {
        // These are the values the compressor was created with, so what is timed is a refresh that
        // brings nothing new, followed by the frame.
        compressor.refresh(values);
        return compressor.process(l, r);
    });
}

void BM_LinkedBusDynamics(benchmark::State& state) {
    const std::array<double, 9> values{1.0, -20.0, 4.0, 10.0, 120.0, 6.0, 0.0, 0.95, 60.0};
    auto bus = fx_core::graph::LinkedBusDynamics::create(RATE, values);
    run(state, [&](float l, float r) {
        // Runs ahead of process on each frame, again with unchanged values.
        bus.configure(values);
        return bus.process(l, r);
    });
}

void BM_Chorus3Voices(benchmark::State& state) {
    const std::array<double, 7> values{3.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0};
    auto chorus = fx_core::modulation::StereoChorus::create(
        fx_core::history::chorus_line_frames(RATE) + 8, RATE, values);
    run(state, [&](float l, float r) {
        chorus.refresh(values);
        // The channels have separate states, each given a one-sample block that it overwrites.
        chorus.left.process({&l, 1});
        chorus.right.process({&r, 1});
        return std::pair{l, r};
    });
}

void BM_Phaser(benchmark::State& state) {
    const std::array<double, 4> values{0.3, 0.8, 0.5, 0.6};
    // The benchmark argument, 4 or 12, goes in as the first parameter of create, so the two
    // registered runs differ in nothing else.
    auto phaser = fx_core::modulation::StereoPhaser::create(static_cast<uint64_t>(state.range(0)),
                                                            RATE, values);
    run(state, [&](float l, float r) {
        phaser.refresh(values);
        return std::pair{phaser.left.process(l), phaser.right.process(r)};
    });
}

} // namespace

BENCHMARK(BM_Echo350ms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlateReverb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compressor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkedBusDynamics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Chorus3Voices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phaser)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);
