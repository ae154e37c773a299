// Inputs built to be large in one dimension: one element with a million attributes, and one
// bar with a million notes spread over 65,535 voices. Each step must grow in proportion to
// its input (or n log n), so the time per item stays flat from 10^4 to 10^6.
#include "score_core/model/score.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/writer.hpp"
#include "score_core/musicxml/xml_tokenizer.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace score_core;

// `<note a0="1" a1="1" ... >` with `count` distinct attributes.
std::string tag_with_attributes(int64_t count) {
    std::string text = "<note";
    for (int64_t i = 0; i < count; ++i) {
        text += " a" + std::to_string(i) + "=\"1\"";
    }
    text += "/>";
    return text;
}

// A one-bar score whose note element carries `count` attributes.
std::string score_with_attributes(int64_t count) {
    std::string text = "<score-partwise><part-list><score-part id=\"P1\"/></part-list>"
                       "<part id=\"P1\"><measure number=\"1\">";
    std::string note = tag_with_attributes(count);
    note.resize(note.size() - 2);
    text += note + "><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
                   "</note></measure></part></score-partwise>";
    return text;
}

// One bar of `count` quarter notes, note i in voice i % 65,535 + 1 at position i / 65,535.
model::Measure bar_of_many_voices(int64_t count) {
    model::Measure bar = model::Measure::make("1", model::Attributes::defaults());
    bar.events.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const auto voice = static_cast<uint16_t>(i % 65535 + 1);
        const auto start = static_cast<uint32_t>(i / 65535);
        bar.events.push_back(model::Event::make_note(static_cast<uint64_t>(i + 1), start, 1, voice,
                                                     1, model::Pitch{2, 0, 4}));
    }
    return bar;
}

void BM_TokenizeAttributes(benchmark::State& state) {
    const std::string text = tag_with_attributes(state.range(0));
    for (auto _ : state) {
        musicxml::XmlTokenizer tokenizer(text);
        auto event = tokenizer.next();
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TokenizeAttributes)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_ReadScoreWithAttributes(benchmark::State& state) {
    const std::string text = score_with_attributes(state.range(0));
    for (auto _ : state) {
        auto score = musicxml::read_partwise(text);
        benchmark::DoNotOptimize(score);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadScoreWithAttributes)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_CountVoiceOverlaps(benchmark::State& state) {
    const model::Measure bar = bar_of_many_voices(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bar.count_voice_overlaps());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CountVoiceOverlaps)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_WriteManyVoices(benchmark::State& state) {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    part.bars.push_back(bar_of_many_voices(state.range(0)));
    score.parts.push_back(std::move(part));
    for (auto _ : state) {
        std::string text = musicxml::write_partwise(score);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteManyVoices)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
