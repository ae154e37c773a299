// The live output's block: `render_output_block` over tone-instrument tracks with 64 ring
// commands per 256-frame block; and rendering ahead with paced device reads while every core
// is busy.
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/output/engine/renderer.hpp"
#include "synth_core/engine/output/prepared_output.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include "sync_core/channel/spsc/engine_command_ring.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace synth_core;
using output::OutputRenderer;
using playback::SourceProgram;
using sync_core::channel::EngineCommand;

namespace {

constexpr uint64_t RATE = 48000;
constexpr uint64_t BLOCK = 256;
// Starting with 1e6 makes the whole expression a double; BLOCK / RATE in integers would be zero.
// The result is 5333.3 microseconds.
constexpr double BLOCK_MICROS = 1e6 * BLOCK / RATE;

// Keeps the sending ends of the queues beside the renderer that holds the opposite ends, so that a
// benchmark can push commands between blocks.
struct Output {
    std::unique_ptr<OutputRenderer> renderer;
    sync_core::channel::spsc::EngineCommandRing<SourceProgram> commands;
};

// Tracks of tone instruments, each holding a four-note chord restruck every second, playing.
// The voice limit is raised so that every chord sounds.
Output tone_output(uint64_t tracks) {
    using namespace sync_core::channel::spsc;
    engine::EngineSetup setup;
    // 600 seconds of chords are 28,800,000 frames, or 112,500 blocks.
    const uint64_t seconds = 600;
    for (uint64_t t = 0; t < tracks; ++t) {
        std::vector<playback::SequencedNote> notes;
        for (uint64_t s = 0; s < seconds; ++s) {
            for (uint8_t k = 0; k < 4; ++k) {
                // A note lasts 47,900 frames and so ends 100 frames before its key is struck
                // again. The keys lie 5 apart above a base that repeats every 24 tracks: track 0
                // plays 40, 45, 50 and 55, track 23 plays 63, 68, 73 and 78.
                notes.push_back(
                    {s * RATE, RATE - 100, 0.0f, 0.5f, static_cast<uint8_t>(40 + t % 24 + 5 * k)});
            }
        }
        setup.tracks.push_back(
            {instrument::InstrumentSpec{instrument::spec::Fm{}}, notes, seconds * RATE, 0.2f});
    }
    setup.start_transport = engine::TransportCommand::start();
    // 128 tracks of four notes need 512 voices, half of this limit.
    setup.voice_limit = 1024;
    auto built = engine::build_engine_state(static_cast<float>(RATE), std::move(setup));
    if (!built.has_value()) {
        std::abort();
    }
    // The instruments built from the Fm spec are replaced before the state is moved into the
    // renderer, so the figures measure ToneInstrument and not Fm voices.
    for (auto& track : built->tracks) {
        track.instrument = std::make_unique<testing::ToneInstrument>(static_cast<double>(RATE));
    }
    // 1024 places hold 16 rounds of 64 commands. The consumer, realtime and queue ends go to the
    // renderer; the producer and owner ends go back to the caller.
    auto [producer, consumer] = SpscRing<EngineCommand>::with_capacity(1024);
    auto [owner, realtime] = ReturnRing<SourceProgram>::with_capacity(8);
    auto [control, queue] = schedule::ScheduleQueue::with_capacity(1024);
    auto renderer = std::make_unique<OutputRenderer>(std::move(*built), std::move(consumer),
                                                     std::move(realtime), std::move(queue));
    return Output{std::move(renderer), {std::move(producer), std::move(owner)}};
}

// Arguments: tracks. 64 commands wait in the ring before every block.
void BM_RenderOutputBlock(benchmark::State& state) {
    const auto tracks = static_cast<uint64_t>(state.range(0));
    Output output = tone_output(tracks);
    std::vector<float> left(BLOCK), right(BLOCK);
    uint64_t round = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        // The ring is filled before the clock starts, so pushing is not timed. Adding the round
        // shifts the gains from block to block: with 8 tracks each gets eight equal commands per
        // block, and track 0 gets 0.200 in round 0 and 0.207 in round 1.
        for (uint64_t i = 0; i < 64; ++i) {
            const auto track = static_cast<uint8_t>((round + i) % tracks);
            (void)output.commands.push(engine::track_gain_command(0.2f + 0.001f * (i % 8), track));
        }
        ++round;
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = output.renderer->render_output_block(left, right);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(outcome);
        const double elapsed = std::chrono::duration<double>(end - start).count();
        seconds += elapsed;
        // The library takes this time in place of its own, which would include the pushes above.
        state.SetIterationTime(elapsed);
    }
    // Read once after the last block, so the voice count is a snapshot and not a mean.
    const auto& telemetry = *output.renderer->telemetry();
    state.counters["voices"] = static_cast<double>(telemetry.active_voices.load());
    // The mean block's share of its 5.33 ms of real time, in percent.
    state.counters["budget_pct"] =
        100.0 * seconds * 1e6 / static_cast<double>(state.iterations()) / BLOCK_MICROS;
}
BENCHMARK(BM_RenderOutputBlock)
    ->ArgNames({"tracks"})
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Arguments: busy threads (0 or one per core). Render-ahead of 4 blocks of 256 frames over 32
// tracks; the "device" reads 256 frames every 5.33 ms for three seconds.
void BM_RenderAheadUnderLoad(benchmark::State& state) {
    const auto busy = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        Output output = tone_output(32);
        // Four chunks of 256 frames are 1024 frames, or 21.3 ms of sound. The renderer moves out
        // of `output`, which still holds the command ends and, being declared first, outlives
        // `started`.
        auto started = output::PreparedOutput::start_render_ahead(
            std::move(output.renderer), {pcm_core::render_ahead::RenderAheadMode::On, BLOCK, 4});
        if (!started.has_value()) {
            // Returning is possible here because no load thread runs yet; destroying a std::thread
            // that was not joined would end the program.
            state.SkipWithError(started.error().message().c_str());
            return;
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> load;
        for (unsigned i = 0; i < busy; ++i) {
            load.emplace_back([&stop] {
                // The volatile variable keeps the compiler from dropping the arithmetic. The flag
                // is looked at once per 1000 steps, and relaxed order is enough because it hands
                // over no other data.
                volatile double sink = 1.0;
                while (!stop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 1000; ++k) {
                        sink = sink * 1.0000001 + 1e-9;
                    }
                }
            });
        }
        std::vector<float> left(BLOCK), right(BLOCK);
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(BLOCK_MICROS * 1000));
        auto next = std::chrono::steady_clock::now();
        // 562.5 is cut to 562 reads, 2.997 seconds of audio.
        const int reads = static_cast<int>(3.0 * RATE / BLOCK);
        uint64_t chunk_sum = 0;
        uint64_t chunk_max = 0;
        for (int read = 0; read < reads; ++read) {
            // Deadlines are counted from the first one and not from the moment of waking, so a
            // late wake-up does not delay the reads after it; overdue reads follow at once.
            next += period;
            std::this_thread::sleep_until(next);
            started->render(left, right);
            // Sampled once per read, so the mean and maximum below cover 562 samples and not a
            // count of chunks rendered.
            const uint64_t chunk = started->ahead()->stats().chunk_render_micros;
            chunk_sum += chunk;
            chunk_max = std::max(chunk_max, chunk);
        }
        // The flag must be set before joining, or the joins would never return. The threads refer
        // to `stop`, so they have to end before it goes out of scope.
        stop = true;
        for (auto& thread : load) {
            thread.join();
        }
        const auto stats = started->ahead()->stats();
        state.counters["underrun_frames"] = static_cast<double>(stats.underrun_frames);
        state.counters["underrun_reads"] = static_cast<double>(stats.underrun_blocks);
        state.counters["late_frames"] = static_cast<double>(stats.late_frames);
        state.counters["chunk_us_mean"] = static_cast<double>(chunk_sum) / reads;
        state.counters["chunk_us_max"] = static_cast<double>(chunk_max);
        state.counters["frames_read"] = static_cast<double>(stats.consumer_frame);
    }
}
// hardware_concurrency may return 0 when the count is unknown; the max turns that into one busy
// thread. One iteration is a whole three-second run, and a further one would overwrite its
// counters.
BENCHMARK(BM_RenderAheadUnderLoad)
    ->ArgNames({"busy"})
    ->Arg(0)
    ->Arg(static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
