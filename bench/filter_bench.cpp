// One second of 48 kHz audio through the voice filters: the binary32 state-variable filter
// with its setter called every sample (unchanged, and with a new cutoff every sample as a
// subtractive voice sweeping its filter does), the fourteen-band bank with an unchanged
// update every frame, the x2 and x4 decimators returning an oversampled voice, and the
// ladder on both paths (linear, saturating a loud sine, with a new cutoff every sample, and
// loud noise at a high cutoff) with its mean Newton steps per sample and the share of
// samples whose damped steps ran to their limit.
#include "filter_core/bank/svf_bank.hpp"
#include "filter_core/ladder/ladder.hpp"
#include "filter_core/ladder/stage_solver.hpp"
#include "filter_core/svf/svf.hpp"
#include "fx_core/oversample/oversampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

using filter_core::bank::BandValues;
using filter_core::bank::SvfBank;
using filter_core::bank::SvfBankParameters;
using filter_core::ladder::Ladder32;
using filter_core::ladder::LadderParameters;
using filter_core::svf::Svf32;
using fx_core::oversample::OversampleFactor;
using fx_core::oversample::Oversampler;
using fx_core::oversample::samples_per_frame;

namespace {

constexpr int FRAMES = 48000;

std::vector<float> make_signal(size_t samples) {
    std::vector<float> signal(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        signal[i] = static_cast<float>(0.4 * std::sin(t * 0.0575) + 0.3 * std::sin(t * 0.61));
    }
    return signal;
}

void BM_Svf32Steady(benchmark::State& state) {
    const std::vector<float> signal = make_signal(FRAMES);
    std::vector<float> out(FRAMES);
    for (auto _ : state) {
        Svf32 filter = Svf32::create(48000.0f);
        for (int i = 0; i < FRAMES; ++i) {
            filter.set_cutoff_resonance(1200.0f, 0.7f);
            out[i] = filter.process(signal[i]).low;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_Svf32Steady)->Unit(benchmark::kMicrosecond);

// A sweep from 200 Hz to 8 kHz over the second: one tangent per sample.
void BM_Svf32CutoffEverySample(benchmark::State& state) {
    const std::vector<float> signal = make_signal(FRAMES);
    std::vector<float> cutoffs(FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        cutoffs[i] = static_cast<float>(200.0 * std::pow(40.0, static_cast<double>(i) / FRAMES));
    }
    std::vector<float> out(FRAMES);
    for (auto _ : state) {
        Svf32 filter = Svf32::create(48000.0f);
        for (int i = 0; i < FRAMES; ++i) {
            filter.set_cutoff_resonance(cutoffs[i], 0.7f);
            out[i] = filter.process(signal[i]).low;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_Svf32CutoffEverySample)->Unit(benchmark::kMicrosecond);

// The filter-bank node's frame: update (unchanged), process, gains, sum.
void BM_SvfBankFrames(benchmark::State& state) {
    const std::vector<float> signal = make_signal(FRAMES);
    std::vector<float> out(FRAMES);
    BandValues gains;
    for (size_t i = 0; i < gains.size(); ++i) {
        gains[i] = 0.5f + 0.1f * static_cast<float>(i % 5);
    }
    SvfBankParameters parameters;
    parameters.shift = 2.0f;
    parameters.quality = 9.0f;
    for (auto _ : state) {
        SvfBank bank = SvfBank::create(48000.0f);
        for (int i = 0; i < FRAMES; ++i) {
            bank.update(parameters);
            out[i] = SvfBank::sum_bands(SvfBank::apply_gains(bank.process(signal[i]), gains));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SvfBankFrames)->Unit(benchmark::kMicrosecond);

// Output frames per second; the input holds factor samples per frame.
void BM_Decimate(benchmark::State& state) {
    const OversampleFactor factor = static_cast<OversampleFactor>(state.range(0));
    const size_t step = samples_per_frame(factor);
    const std::vector<float> signal = make_signal(FRAMES * step);
    std::vector<float> out(FRAMES);
    Oversampler oversampler = Oversampler::create(factor, 79);
    for (auto _ : state) {
        oversampler.reset();
        for (int i = 0; i < FRAMES; ++i) {
            out[i] = oversampler.decimate(std::span(signal).subspan(i * step, step));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_Decimate)
    ->Arg(static_cast<int>(OversampleFactor::X2))
    ->Arg(static_cast<int>(OversampleFactor::X4))
    ->Unit(benchmark::kMicrosecond);

// The ladder node's frame: an update with the node's parameters, then one sample. Argument 0
// runs the binary32 operations, 1 the binary64 ones.
enum class LadderLoad { Linear, LoudSine, CutoffEverySample, LoudNoise };

void run_ladder(benchmark::State& state, LadderLoad load) {
    const bool wide = state.range(0) == 1;
    std::vector<float> signal = make_signal(FRAMES);
    if (load == LadderLoad::LoudSine) {
        for (int i = 0; i < FRAMES; ++i) {
            signal[i] = static_cast<float>(4.0 * std::sin(static_cast<double>(i) * 0.0288));
        }
    }
    if (load == LadderLoad::LoudNoise) {
        std::mt19937_64 engine(7);
        std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
        for (int i = 0; i < FRAMES; ++i) {
            signal[i] = noise(engine);
        }
    }
    std::vector<float> cutoffs(FRAMES, load == LadderLoad::LoudNoise ? 15000.0f : 1500.0f);
    if (load == LadderLoad::CutoffEverySample) {
        for (int i = 0; i < FRAMES; ++i) {
            cutoffs[i] =
                static_cast<float>(200.0 * std::pow(40.0, static_cast<double>(i) / FRAMES));
        }
    }
    const float saturation = load == LadderLoad::Linear ? 0.0f : 1.0f;
    const float drive = load == LadderLoad::LoudSine ? 12.0f : 0.0f;
    std::vector<float> out(FRAMES);
    uint64_t iterations = 0;
    uint64_t at_limit = 0;
    uint64_t failures = 0;
    for (auto _ : state) {
        Ladder32 ladder = Ladder32::create(48000.0f);
        for (int i = 0; i < FRAMES; ++i) {
            const LadderParameters<float> p{cutoffs[i], 0.8f, drive, saturation, 0.5f};
            if (wide) {
                ladder.update_f64(
                    {p.cutoff, p.resonance, p.drive, p.saturation, p.passband_compensation});
                out[i] = static_cast<float>(ladder.process_f64(signal[i]).lp4);
            } else {
                ladder.update_f32(p);
                out[i] = ladder.process_f32(signal[i]).lp4;
            }
            iterations += ladder.last_iterations;
            at_limit += ladder.last_iterations == filter_core::ladder::MAX_NEWTON_STEPS ? 1 : 0;
        }
        failures += ladder.solver_failures;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * FRAMES;
    state.SetItemsProcessed(state.iterations() * FRAMES);
    state.counters["newton_steps"] = static_cast<double>(iterations) / samples;
    state.counters["step_limit"] = static_cast<double>(at_limit) / samples;
    state.counters["failed_solves"] = static_cast<double>(failures) / samples;
}

void BM_LadderLinear(benchmark::State& state) {
    run_ladder(state, LadderLoad::Linear);
}
BENCHMARK(BM_LadderLinear)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A 220 Hz sine of amplitude 4 with 12 dB of drive: every stage deep in the tanh curve.
void BM_LadderLoudSine(benchmark::State& state) {
    run_ladder(state, LadderLoad::LoudSine);
}
BENCHMARK(BM_LadderLoudSine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Saturating stages swept from 200 Hz to 8 kHz: one tangent per sample.
void BM_LadderCutoffEverySample(benchmark::State& state) {
    run_ladder(state, LadderLoad::CutoffEverySample);
}
BENCHMARK(BM_LadderCutoffEverySample)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// White noise of +-10 at 15 kHz: the damped steps now and then run to their limit on the
// binary64 path and the solve searches again.
void BM_LadderLoudNoise(benchmark::State& state) {
    run_ladder(state, LadderLoad::LoudNoise);
}
BENCHMARK(BM_LadderLoudNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
