// One modular voice of 16 nodes rendered block by block: 13 oscillators of the four
// waveforms summed into the output node, a constant, and a unit delay that feeds the first
// oscillator back into the second one's pitch. Qualities 0, 1 and 2 (1, 2 and 4 graph
// sub-steps per output frame) on the binary32 graph, the held note at 256-frame blocks.
// The same voice rendered one frame at a time through its staged frame render (as staged
// rendering calls it) shows that path's per-frame cost beside the block render.
// Output frames per second are reported as frames_per_s.
#include "synth_core/testing/voice_fixture.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using synth_core::modular::nodes::DefaultSource;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::Waveform;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

constexpr std::size_t BLOCK = 256;
constexpr std::size_t OSCILLATORS = 13;

ProgramFixture sixteen_nodes(uint8_t quality) {
    ProgramFixture f;
    const Waveform waveforms[] = {Waveform::Sine, Waveform::Saw, Waveform::Pulse,
                                  Waveform::Triangle};
    for (std::size_t i = 0; i < OSCILLATORS; ++i) {
        f.add(NodeFixture::oscillator(waveforms[i % 4], 0));
    }
    f.add(NodeFixture::of(NodeKind::constant()).set(0, 0.25));
    NodeFixture delay = NodeFixture::of(NodeKind::unit_delay());
    delay.node.input_count = 1;
    f.add(delay);
    f.add(synth_core::testing::output_node_fixture());
    const std::size_t constant = OSCILLATORS;
    const std::size_t unit_delay = OSCILLATORS + 1;
    const std::size_t output = OSCILLATORS + 2;
    for (std::size_t i = 0; i < OSCILLATORS; ++i) {
        f.default_source(i, 0, DefaultSource::Frequency);
        f.connect(constant, 0, i, 1, float(i % 3));
        f.connect(i, 0, output, 0, 1.0f / OSCILLATORS).connect(i, 0, output, 1, 1.0f / OSCILLATORS);
    }
    f.connect(0, 0, unit_delay, 0).connect(unit_delay, 0, 1, 1, 0.01f);
    f.program.quality = quality;
    return f.finish(output);
}

void BM_VoiceBlock(benchmark::State& state) {
    const auto quality = static_cast<uint8_t>(state.range(0));
    auto v = synth_core::testing::VoiceFixture::build(sixteen_nodes(quality).program);
    // A sustain held at 1 keeps the voice sounding however long the run.
    v.voice.envelope.reconfigure({5.0f, 150.0f, 1.0f, 250.0f});
    synth_core::testing::start_voice_note(v.voice, 57.0f, 0.8f);
    std::vector<float> left(BLOCK), right(BLOCK);
    for (auto _ : state) {
        v.voice.render_dispatch(left, right);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * BLOCK), benchmark::Counter::kIsRate);
}

void BM_VoiceStagedFrames(benchmark::State& state) {
    const auto quality = static_cast<uint8_t>(state.range(0));
    auto v = synth_core::testing::VoiceFixture::build(sixteen_nodes(quality).program);
    v.voice.envelope.reconfigure({5.0f, 150.0f, 1.0f, 250.0f});
    synth_core::testing::start_voice_note(v.voice, 57.0f, 0.8f);
    std::vector<float> left(BLOCK), right(BLOCK);
    synth_core::instrument::GraphWorkCounters counters;
    for (auto _ : state) {
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const auto frame = v.voice.render_staged_frame(counters);
            left[i] += frame->left;
            right[i] += frame->right;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * BLOCK), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_VoiceBlock)->ArgName("quality")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_VoiceStagedFrames)->ArgName("quality")->Arg(0)->Arg(1)->Arg(2);
