// Per-sample costs of the modular node laws, as samples per second.
#include "synth_core/synth/sync/laws/multi_wave.hpp"

#include <benchmark/benchmark.h>

using namespace synth_core;

namespace {

// The sync phase law alone, and the multi-wave oscillator's whole sample (law, four waveforms
// through the filter), hard-synced: leader 1234 Hz, follower 2.37 times faster.
// Arguments: part (0 the law, 1 the oscillator), filtered (0 plain, 1 filtered).
void sync_step(benchmark::State& state) {
    const bool oscillator_too = state.range(0) != 0;
    const sync::SyncPhaseState phase = sync::SyncPhaseState::create(48000.0f, 0.0, 0.0);
    sync::SyncPhaseState law = phase;
    sync::MultiWaveOscillator oscillator =
        sync::MultiWaveOscillator::create(state.range(1) != 0, phase);
    const sync::MultiWaveInputs inputs{
        0.35, 0.0, {0.0, 1.0, static_cast<uint8_t>(sync::SyncMode::Hard)}};
    const sync::SyncDrive drive{sync::SyncSource::LeaderWrap, 0.0, 1234.0, 2.37 * 1234.0};
    for (auto _ : state) {
        if (oscillator_too) {
            benchmark::DoNotOptimize(
                sync::MultiWaveOscillator::render_block(oscillator, inputs, drive));
        } else {
            benchmark::DoNotOptimize(sync::SyncPhaseLaw::step(law, inputs.controls, drive));
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(sync_step)
    ->ArgNames({"oscillator", "filtered"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1});

} // namespace
