// A block's share of scheduling: receiving 256 due events from the schedule queue and
// collecting them into the block, and a source program's counting and emitting walk of a
// block with 256 events.
#include "synth_core/engine/schedule/render/budget.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include "rhythm_core/timeline/frame/cursor/walk.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

using namespace synth_core;
using namespace rhythm_core::timeline;

namespace {

constexpr uint64_t BLOCK = 256;

void BM_ReceiveAndCollect256(benchmark::State& state) {
    auto [producer, consumer] = schedule::ScheduleQueue::with_capacity(1024);
    uint64_t sequence = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t start = consumer.current_frame;
        for (uint64_t i = 0; i < BLOCK; ++i) {
            schedule::PendingEvent event;
            event.sequence = sequence++;
            event.due_frame = start + (i * 7919) % BLOCK; // out of order within the block
            if (!producer.push(event)) {
                std::abort();
            }
        }
        state.ResumeTiming();
        consumer.receive(0);
        const uint64_t n = schedule::budget::collect_due(consumer, start + BLOCK, BLOCK, 256);
        consumer.shared().pending_count.fetch_sub(n);
        consumer.current_frame = start + BLOCK;
        benchmark::DoNotOptimize(consumer.block_commands.data());
        if (n != BLOCK) {
            std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(BLOCK));
}
BENCHMARK(BM_ReceiveAndCollect256);

// An event at every frame and blocks of 255 frames: each walk takes the events at the
// block's frames and at its end, 256 at the first block and at most 256 after.
void BM_PrepareWalk256(benchmark::State& state) {
    constexpr uint32_t FRAMES = 255;
    FrameTimeline timeline;
    timeline.identity = 1;
    timeline.length = 256 * FRAMES;
    timeline.looping = 1;
    for (uint64_t i = 0; i < timeline.length; ++i) {
        timeline.first_pass.push_back({EngineCommand{}, i});
    }
    timeline.repeat = timeline.first_pass;
    CursorLimits limits;
    limits.maximum_block_frames = FRAMES;
    limits.timeline_identity = 1;
    std::array<CursorEvent, 256> buffer{};
    uint64_t events = 0;
    for (auto _ : state) {
        const auto record = cursor::prepare(limits, timeline, FRAMES, buffer);
        if (!record.has_value()) {
            std::abort();
        }
        events += record->event_count;
        limits.cursor = record->advanced;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["events_per_block"] =
        static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrepareWalk256);

} // namespace
