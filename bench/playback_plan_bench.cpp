// Planning live playback of a long score, as the UI thread does at every tempo change: a
// 50,000-note timeline (one part, 12,500 bars of four quarter notes) planned for the piano
// and the guitar voices.
#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "long_score_document.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

namespace model = score_core::model;
using namespace tavrin_engine::domain;

const ScoreDocument& long_document() {
    static const ScoreDocument document = bench_support::long_score_document();
    return document;
}

void BM_PlanPlayback(benchmark::State& state) {
    const ScoreDocument& document = long_document();
    const auto voice = static_cast<uint8_t>(state.range(0));
    uint64_t lanes = 0;
    for (auto _ : state) {
        PlaybackPlan plan = plan_playback(document.timeline, 1.25f, 48000, voice);
        lanes = plan.studio.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["notes"] = static_cast<double>(document.note_count);
    state.counters["lanes"] = static_cast<double>(lanes);
}
BENCHMARK(BM_PlanPlayback)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
