// Writing a patch that holds 10 s of 48 kHz stereo PCM as canonical JSON (one number per
// line), the way a scene is prepared before an output starts: values and megabytes per second.
#include "synth_core/modular/patch/patch_document.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace synth_core::modular::patch;

namespace {

constexpr std::size_t FRAMES = 48000 * 10;

// An oscillator-and-output patch whose sample player reads a stereo recording: two detuned
// tones with a little noise, as binary32 samples in [-1, 1].
PatchDocument recording_patch() {
    PatchDocument patch;
    patch.name = "Recording";
    PatchNode player;
    player.id = NodeId{1};
    player.kind = NodeKind::sample_player(SampleId{1});
    PatchNode output;
    output.id = NodeId{2};
    output.kind = NodeKind::output();
    patch.nodes = {player, output};
    patch.cables = {Cable{PortRef{NodeId{1}, 0}, PortRef{NodeId{2}, 0}}};
    patch.output = NodeId{2};
    SampleAsset sample;
    sample.id = SampleId{1};
    sample.channels = 2;
    sample.pcm.reserve(2 * FRAMES);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (std::size_t frame = 0; frame < FRAMES; ++frame) {
        const double t = static_cast<double>(frame) / 48000.0;
        sample.pcm.push_back(static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t)) +
                             noise(random));
        sample.pcm.push_back(static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.5 * t)) +
                             noise(random));
    }
    patch.samples = {std::move(sample)};
    return patch;
}

void BM_WriteRecordingPatch(benchmark::State& state) {
    const PatchDocument patch = recording_patch();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string buffer;
        buffer.reserve(128); // as a scene starts it
        if (!patch.write_json(buffer)) {
            state.SkipWithError("the patch could not be written");
            return;
        }
        bytes = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    const auto values = static_cast<double>(patch.samples[0].pcm.size());
    state.counters["values_per_s"] =
        benchmark::Counter(values, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteRecordingPatch)->Unit(benchmark::kMillisecond);

} // namespace
