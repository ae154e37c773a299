// Note start and reset of a 64-node modular voice (oscillators, LFOs, envelopes, slews, filters,
// noise, switches, sequencers, function generators; every restart switch on): a start on a
// sounding voice (a retrigger: nodes restart, smoothers kept), a fresh start after a reset
// (every smoother snapped first), and the reset alone. Time per call.
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/testing/hand_built_voice.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using namespace synth_core;
using modular::patch::FunctionMode;
using modular::patch::LfoShape;
using modular::patch::NodeKind;
using modular::patch::SlewMode;
using modular::patch::Waveform;
using testing::NodeFixture;

namespace {

// A four-channel sequential switch with its four control ports, a cable on its clock.
NodeFixture switch_fixture() {
    NodeFixture f = NodeFixture::of(NodeKind::sequential_switch(4));
    f.node.input_count = 8;
    f.node.inputs.resize(8);
    f.node.inputs[0] = {modular::nodes::InputConnection{}};
    return f;
}

modular::runtime::ModularVoice voice_of_64() {
    std::vector<NodeFixture> nodes;
    // `restart_slot` < 0: the kind restarts on every note.
    const auto add = [&](int count, NodeFixture node, int restart_slot) {
        if (restart_slot >= 0) {
            node.set(static_cast<std::size_t>(restart_slot), 1.0);
        }
        for (int i = 0; i < count; ++i) {
            nodes.push_back(node);
        }
    };
    add(16, NodeFixture::oscillator(Waveform::Saw, 0).set(5, 0.25), 6);
    add(8, NodeFixture::of(NodeKind::lfo(LfoShape::Sine)), 3);
    add(8, NodeFixture::of(NodeKind::envelope()), -1);
    add(8, NodeFixture::of(NodeKind::slew(SlewMode::Linear)), 3);
    add(4, NodeFixture::of(NodeKind::state_variable_filter()), -1);
    add(4, NodeFixture::of(NodeKind::colored_noise(2)), 6);
    add(4, switch_fixture(), 5);
    add(4, NodeFixture::of(NodeKind::control_sequencer(8)), 6);
    add(4, NodeFixture::of(NodeKind::function_generator(4, FunctionMode::Gated)), -1);
    add(4, NodeFixture::of(NodeKind::contour_envelope()), 9);
    return testing::hand_built_voice(nodes);
}

void BM_RetriggerSounding(benchmark::State& state) {
    auto voice = voice_of_64();
    voice.start_note(60, 0.0f, 1.0f, std::nullopt);
    uint8_t key = 48;
    for (auto _ : state) {
        voice.start_note(key, 0.0f, 0.8f, std::nullopt);
        key = static_cast<uint8_t>(key == 72 ? 48 : key + 1);
        benchmark::DoNotOptimize(voice.pitch);
    }
}
BENCHMARK(BM_RetriggerSounding);

void BM_ResetThenFreshStart(benchmark::State& state) {
    auto voice = voice_of_64();
    for (auto _ : state) {
        voice.reset();
        voice.start_note(60, 0.0f, 0.8f, std::nullopt);
        benchmark::DoNotOptimize(voice.pitch);
    }
}
BENCHMARK(BM_ResetThenFreshStart);

void BM_Reset(benchmark::State& state) {
    auto voice = voice_of_64();
    for (auto _ : state) {
        voice.reset();
        benchmark::DoNotOptimize(voice.gate);
    }
}
BENCHMARK(BM_Reset);

} // namespace
