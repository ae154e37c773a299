// The playback sequencer driven the way the render loop drives it (dispatch at the start of
// each sub-block, sub-blocks cut at the next due frame and at most 256 frames long) over a
// dense note list, and the latency delay line in its whole-frame and fractional forms.
#include "synth_core/engine/playback/sequencer.hpp"
#include "synth_core/signal/latency/alignment.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace synth_core;

namespace {

constexpr uint64_t FRAMES = 48000 * 20;
constexpr uint64_t SUB_BLOCK = 256;

// 16 notes per 256 frames, 100 frames long, keys cycling over five octaves.
std::vector<playback::SequencedNote> dense_notes() {
    std::vector<playback::SequencedNote> notes;
    for (uint64_t frame = 0; frame < FRAMES; frame += 16) {
        notes.push_back({frame, 100, 0.0f, 0.7f, static_cast<uint8_t>(36 + (frame / 16) % 60)});
    }
    return notes;
}

void BM_SequencerDispatch(benchmark::State& state) {
    const std::vector<playback::SequencedNote> notes = dense_notes();
    playback::Sequencer sequencer(notes, FRAMES + 100);
    testing::CountingInstrument instrument;
    for (auto _ : state) {
        sequencer.seek(0);
        uint64_t position = 0;
        while (position < FRAMES) {
            sequencer.dispatch_due(position, instrument);
            const uint64_t limit = position + SUB_BLOCK;
            position = std::min(sequencer.next_due(position + 1).value_or(limit), limit);
        }
        sequencer.release_armed(instrument);
    }
    benchmark::DoNotOptimize(instrument.note_ons);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(notes.size()));
    state.counters["offs_per_on"] =
        static_cast<double>(instrument.note_offs) / static_cast<double>(instrument.note_ons);
}
BENCHMARK(BM_SequencerDispatch)->Unit(benchmark::kMillisecond);

void BM_DelayLine(benchmark::State& state) {
    const bool fractional = state.range(0) != 0;
    auto alignment =
        latency::TrackAlignment::create(fractional ? 4.5f : 4.0f, fractional ? 42.0f : 10.0f);
    latency::DelayLine& line = *alignment.line;
    std::vector<latency::StereoFrame> input(48000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = {static_cast<float>(std::sin(0.01 * static_cast<double>(i))),
                    static_cast<float>(std::cos(0.013 * static_cast<double>(i)))};
    }
    for (auto _ : state) {
        float sum = 0.0f;
        for (const latency::StereoFrame& frame : input) {
            const latency::StereoFrame out = line.process(frame);
            sum += out.left + out.right;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_DelayLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
