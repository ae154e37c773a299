// Planning live playback of a long score, as the UI thread does at every tempo change: a
// 50,000-note timeline (one part, 12,500 bars of four quarter notes) planned for the piano
// and the guitar voices; and the studio pass over one chord of N middle Cs, which grows as
// N log N (the neighbour test once compared every pair of notes starting together).
#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "long_score_document.hpp"

#include "score_audio_core/plan/studio.hpp"
#include "score_core/timeline/render_plan.hpp"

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
    const PlaybackVoice voice = playback_voice_or_piano(static_cast<uint8_t>(state.range(0)));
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

void BM_StudioPlanChord(benchmark::State& state) {
    score_core::timeline::RenderPlan plan;
    plan.total_frames = 48000;
    const auto count = static_cast<uint64_t>(state.range(0));
    for (uint64_t i = 0; i < count; ++i) {
        score_core::timeline::PlannedNote note;
        note.start_frame = 0;
        note.length = 24000;
        note.velocity = 0.5f;
        note.key = 60;
        plan.notes.push_back(note);
    }
    for (auto _ : state) {
        auto lanes = score_audio_core::plan::studio_plan(plan, 3264);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StudioPlanChord)
    ->RangeMultiplier(10)
    ->Range(1000, 100'000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
