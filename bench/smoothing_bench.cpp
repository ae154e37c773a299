// One second of 48 kHz stereo audio through the parameter smoothers and the equaliser band,
// the way the effects graph drives them: a smoother stepped per frame feeding set_band, and
// every stereo frame through the biquad.
#include "filter_core/eq/eq_biquad.hpp"
#include "filter_core/smoothing/smoothed_parameter.hpp"

#include "stereo_signal.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using filter_core::eq::EqBandType;
using filter_core::eq::EqBiquad;
using filter_core::smoothing::SmoothedParameter;
using filter_core::smoothing::SmoothedParameterF32;

namespace {

constexpr int FRAMES = 48000;
constexpr double RATE = 48000.0;

std::vector<float> make_signal() {
    return bench_support::make_stereo_signal(FRAMES);
}

// Two stereo gains, each smoothed per frame toward a target that changes every 480 frames.
void BM_SmoothedGainStereo(benchmark::State& state) {
    std::vector<float> signal = make_signal();
    std::vector<float> out(signal.size());
    for (auto _ : state) {
        SmoothedParameter left = SmoothedParameter::create(1.0, 15.0, RATE);
        SmoothedParameter right = SmoothedParameter::create(1.0, 15.0, RATE);
        for (int i = 0; i < FRAMES; ++i) {
            if (i % 480 == 0) {
                left.target = (i / 480) % 2 == 0 ? 0.25 : 1.0;
                right.target = 1.25 - left.target;
            }
            out[2 * i] = static_cast<float>(signal[2 * i] * left.next());
            out[2 * i + 1] = static_cast<float>(signal[2 * i + 1] * right.next());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SmoothedGainStereo)->Unit(benchmark::kMicrosecond);

void BM_SmoothedGainStereoF32(benchmark::State& state) {
    std::vector<float> signal = make_signal();
    std::vector<float> out(signal.size());
    for (auto _ : state) {
        SmoothedParameterF32 left = SmoothedParameterF32::create(1.0f, 0.015f, 48000.0f);
        SmoothedParameterF32 right = SmoothedParameterF32::create(1.0f, 0.015f, 48000.0f);
        for (int i = 0; i < FRAMES; ++i) {
            if (i % 480 == 0) {
                left.target = (i / 480) % 2 == 0 ? 0.25f : 1.0f;
                right.target = 1.25f - left.target;
            }
            out[2 * i] = signal[2 * i] * left.next();
            out[2 * i + 1] = signal[2 * i + 1] * right.next();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SmoothedGainStereoF32)->Unit(benchmark::kMicrosecond);

// The closed form skipping the same second in 1000 blocks of 48 frames.
void BM_SmoothedAdvanceBlocks(benchmark::State& state) {
    for (auto _ : state) {
        SmoothedParameter gain = SmoothedParameter::create(1.0, 15.0, RATE);
        gain.target = 0.0;
        double sum = 0.0;
        for (int block = 0; block < FRAMES / 48; ++block) {
            sum += gain.advance(48);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SmoothedAdvanceBlocks)->Unit(benchmark::kMicrosecond);

// Steady band: set_band every frame finds nothing changed.
void BM_EqPeakStereoSteady(benchmark::State& state) {
    std::vector<float> signal = make_signal();
    std::vector<float> out(signal.size());
    for (auto _ : state) {
        EqBiquad eq = EqBiquad::create(48000.0f, {1000.0, 6.0, 1.0, EqBandType::Peak});
        for (int i = 0; i < FRAMES; ++i) {
            eq.set_band({1000.0, 6.0, 1.0, EqBandType::Peak});
            const auto [l, r] = eq.process(signal[2 * i], signal[2 * i + 1]);
            out[2 * i] = l;
            out[2 * i + 1] = r;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_EqPeakStereoSteady)->Unit(benchmark::kMicrosecond);

// Gliding band: the frequency smoother moves every frame, so coefficients are recomputed
// per frame (the worst case of a parameter sweep).
void BM_EqPeakStereoSweep(benchmark::State& state) {
    std::vector<float> signal = make_signal();
    std::vector<float> out(signal.size());
    for (auto _ : state) {
        EqBiquad eq = EqBiquad::create(48000.0f, {200.0, 6.0, 1.0, EqBandType::Peak});
        SmoothedParameter frequency = SmoothedParameter::create(200.0, 1000.0, RATE);
        frequency.target = 8000.0;
        for (int i = 0; i < FRAMES; ++i) {
            eq.set_band({frequency.next(), 6.0, 1.0, EqBandType::Peak});
            const auto [l, r] = eq.process(signal[2 * i], signal[2 * i + 1]);
            out[2 * i] = l;
            out[2 * i + 1] = r;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_EqPeakStereoSweep)->Unit(benchmark::kMicrosecond);

} // namespace
