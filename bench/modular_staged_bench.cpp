// A modular instrument of a sine -> vca -> output patch whose vca carries a modulation
// overlay, with 1 and 16 voices sounding: its block render and its staged render (256
// frames, frame by frame through staged storage and its twin), the whole-instrument
// checkpoint copy into its cold twin (every voice with its transport), and the mapping
// install of a re-mapped program of the same shape (a new macro route depth and overlays on
// the vca), the record prepared outside the timed part as the engine prepares it off the
// audio thread. Output frames per second are reported as frames_per_s.
#include "synth_core/modular/host/instrument/staged_storage.hpp"
#include "synth_core/modular/host/mapping/mapping_install.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/mapping_fixture.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using synth_core::modular::host::MappingInstall;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::storage::ModularProgram;
using Program = dsp_core::memory::Shared<ModularProgram>;

constexpr std::size_t BLOCK = 256;
constexpr std::size_t VCA = 1;

ModularProgram patch(float depth) {
    ModularProgram p = synth_core::testing::sine_vca_program(depth);
    synth_core::testing::add_silent_modulation(p, VCA, {1, 2});
    p.voice.envelope.sustain = 1.0f;
    return p;
}

// An instrument of `voices` voices, every one sounding a held note.
std::unique_ptr<ModularInstrument> sounding(uint64_t voices) {
    auto built =
        ModularInstrument::build(Program::create(std::nullopt, patch(0.25f)), 48000.0f, voices);
    std::unique_ptr<ModularInstrument> m = std::move(*built);
    for (uint64_t i = 0; i < voices; ++i) {
        m->note_on(static_cast<uint8_t>(48 + i), 0.0f, 0.8f);
    }
    return m;
}

void BM_BlockRender(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    auto m = sounding(voices);
    std::vector<float> left(BLOCK), right(BLOCK);
    for (auto _ : state) {
        m->render(left, right);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * BLOCK), benchmark::Counter::kIsRate);
}

// The same instrument with staged storage, rendering frame by frame with commits.
void BM_StagedRender(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    auto m = sounding(voices);
    if (!m->try_enable_staged_storage().has_value()) {
        state.SkipWithError("staged storage refused");
        return;
    }
    std::vector<float> left(BLOCK), right(BLOCK);
    for (auto _ : state) {
        const auto outcome = m->render_staged(left, right);
        benchmark::DoNotOptimize(outcome);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * BLOCK), benchmark::Counter::kIsRate);
}

// The checkpoint copy of a sounding instrument into the cold twin its staged storage holds.
void BM_TwinCopy(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    auto m = sounding(voices);
    if (!m->try_enable_staged_storage().has_value()) {
        state.SkipWithError("staged storage refused");
        return;
    }
    std::vector<float> left(BLOCK), right(BLOCK);
    m->render(left, right);
    ModularInstrument& twin = *m->staged()->twin;
    for (auto _ : state) {
        const auto copied = twin.copy_checkpoint_from(*m);
        benchmark::DoNotOptimize(copied);
        benchmark::ClobberMemory();
    }
    if (twin.copy_checkpoint_from(*m) != synth_core::modular::nodes::CheckpointCopy::Copied) {
        state.SkipWithError("the copy was refused");
    }
}

void BM_MappingInstall(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    auto m = sounding(voices);
    float depth = 0.25f;
    for (auto _ : state) {
        state.PauseTiming();
        depth = depth == 0.25f ? 0.5f : 0.25f;
        std::unique_ptr<MappingInstall> record =
            synth_core::testing::MappingFixture::prepare(*m, patch(depth), {VCA});
        state.ResumeTiming();
        const auto installed = m->install_mapping(*record);
        benchmark::DoNotOptimize(installed);
        state.PauseTiming();
        record.reset(); // released off the timed part, as off the audio thread
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_BlockRender)->ArgName("voices")->Arg(1)->Arg(16);
BENCHMARK(BM_StagedRender)->ArgName("voices")->Arg(1)->Arg(16);
BENCHMARK(BM_TwinCopy)->ArgName("voices")->Arg(1)->Arg(16);
BENCHMARK(BM_MappingInstall)->ArgName("voices")->Arg(1)->Arg(16);
