// The modular instrument rendering a compiled patch (sine -> lowpass -> vca <- envelope node ->
// output) with N voices held, 256-frame blocks, at qualities 0, 1 and 2 (1, 2 and 4 graph
// sub-steps per output frame). Reported: output frames per second (frames_per_s) and the
// voices one core renders in real time at 48 kHz, N x frames_per_s / 48000
// (voices_real_time).
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/testing/lowpassed_sine_patch.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using synth_core::modular::host::ModularInstrument;

constexpr std::size_t BLOCK = 256;
constexpr double RATE = 48000.0;

void BM_InstrumentBlock(benchmark::State& state) {
    const auto quality = static_cast<synth_core::modular::patch::RenderQuality>(state.range(0));
    const auto voices = static_cast<uint64_t>(state.range(1));
    auto document = synth_core::testing::lowpassed_sine_patch(quality);
    // A held envelope at full sustain keeps every voice sounding however long the run.
    document.voice.envelope = {0.5f, 1.0f, 1.0f, 400.0f};
    auto program = synth_core::modular::compile::compile_patch(document);
    if (!program.has_value()) {
        state.SkipWithError("the patch does not compile");
        return;
    }
    auto built = ModularInstrument::build(std::move(*program), static_cast<float>(RATE), 64);
    if (!built.has_value()) {
        state.SkipWithError("the instrument does not build");
        return;
    }
    ModularInstrument& m = **built;
    for (uint64_t i = 0; i < voices; ++i) {
        m.note_on(static_cast<uint8_t>(36 + i), 0.0f, 0.8f);
    }
    if (m.active_voice_count() != voices) {
        state.SkipWithError("not every voice sounds");
        return;
    }
    std::vector<float> left(BLOCK), right(BLOCK);
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f); // the engine hands over cleared buffers
        std::fill(right.begin(), right.end(), 0.0f);
        m.render(left, right);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const double frames = static_cast<double>(state.iterations() * BLOCK);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["voices_real_time"] = benchmark::Counter(
        frames * static_cast<double>(voices) / RATE, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_InstrumentBlock)
    ->ArgNames({"quality", "voices"})
    ->ArgsProduct({{0, 1, 2}, {1, 16, 64}});
