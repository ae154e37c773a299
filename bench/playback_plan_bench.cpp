// Planning live playback of a long score, as the UI thread does at every tempo change: a
// 50,000-note timeline (one part, 12,500 bars of four quarter notes) planned for the piano
// and the guitar voices.
#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

namespace model = score_core::model;
using namespace tavrin_engine::domain;

const ScoreDocument& long_document() {
    static const ScoreDocument document = [] {
        model::Score score;
        model::Part part = model::Part::make("P1", "Piano");
        uint64_t id = 1;
        for (int bar = 0; bar < 12500; ++bar) {
            model::Measure measure =
                model::Measure::make(std::to_string(bar + 1), model::Attributes::defaults());
            for (uint32_t beat = 0; beat < 4; ++beat) {
                const auto step = static_cast<uint8_t>((bar + beat) % 7);
                measure.events.push_back(
                    model::Event::make_note(id++, beat, 1, 1, 1, model::Pitch{step, 0, 4}));
            }
            part.bars.push_back(std::move(measure));
        }
        score.parts.push_back(std::move(part));
        score.next_stable_note_id = id;
        auto built = ScoreDocument::build(std::move(score), "long.musicxml", std::nullopt, 0, 0);
        if (!built) {
            std::abort();
        }
        return std::move(*built);
    }();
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
