// A 16-node wide voice (twelve double-double sine oscillators, three mixers and the output)
// rendered one output frame at a time: 1, 2 or 4 plain wide epochs per frame for the quality
// indices 0 to 2, and the timed epoch with a wide ring. Frames per second are the iteration
// rate.
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/wide_render/epoch.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/wide_voice_fixture.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace synth_core::modular;
using synth_core::testing::NodeFixture;

namespace {

constexpr uint32_t OSCILLATORS = 12;

storage::ProgramInput from(uint64_t source) {
    nodes::CompiledTerm term;
    term.source = source;
    term.gain = 0.25f;
    return {{term}, 0, 0};
}

// Oscillator k writes slot k and reads the voice's frequency; mixer m sums oscillators
// 4m..4m+3 into slot 12 + m; the output reads mixers 0 and 1 into slots 15 and 16.
storage::ModularProgram sixteen_node_program(uint8_t quality, bool timed) {
    synth_core::testing::ProgramFixture fixture;
    nodes::NodeLaws wide;
    wide.signal_law = patch::NumericPrecision::Binary64;
    for (uint32_t k = 0; k < OSCILLATORS; ++k) {
        NodeFixture oscillator = NodeFixture::oscillator(patch::Waveform::Sine, 3);
        oscillator.node.laws.signal_law = patch::NumericPrecision::Binary64;
        oscillator.node.output_offset = k;
        fixture.add(oscillator);
    }
    for (uint32_t m = 0; m < 3; ++m) {
        NodeFixture mixer = NodeFixture::of(patch::NodeKind::mixer(), wide);
        mixer.node.output_offset = OSCILLATORS + m;
        fixture.add(mixer);
    }
    NodeFixture output = NodeFixture::of(patch::NodeKind::output(), wide);
    output.node.output_offset = OSCILLATORS + 3;
    output.node.output_count = 2;
    fixture.add(output);

    storage::ModularProgram& program = fixture.program;
    for (uint32_t k = 0; k < OSCILLATORS; ++k) {
        std::vector<storage::ProgramInput> inputs(4);
        inputs[0].default_kind = 1; // the voice's frequency
        program.nodes[k].inputs = storage::ProgramInputs(std::move(inputs));
    }
    for (uint32_t m = 0; m < 3; ++m) {
        program.nodes[OSCILLATORS + m].inputs = storage::ProgramInputs(
            {from(4 * m), from(4 * m + 1), from(4 * m + 2), from(4 * m + 3)});
    }
    program.nodes[OSCILLATORS + 3].inputs =
        storage::ProgramInputs({from(OSCILLATORS), from(OSCILLATORS + 1)});
    for (uint32_t i = 0; i < program.nodes.size(); ++i) {
        program.evaluation_order.push_back(i);
        program.nodes[i].wide_count = program.nodes[i].compiled.output_count;
    }
    program.output_node = OSCILLATORS + 3;
    program.quality = quality;
    program.wide_carrier = true;
    program.carrier_signals = OSCILLATORS + 5;
    program.carrier_inputs = 4;
    if (timed) {
        // Every oscillator recorded; each mixer reads its first oscillator one epoch late.
        storage::TransportMetadata metadata;
        metadata.gate_slot = true;
        metadata.section = 8;
        metadata.total = 8 * (OSCILLATORS + 1);
        metadata.nodes.resize(program.nodes.size());
        for (uint32_t i = 0; i < program.nodes.size(); ++i) {
            const auto& inputs = program.nodes[i].inputs.inputs();
            for (const auto& input : inputs) {
                nodes::DelayRow row;
                row.terms.resize(input.terms.size());
                metadata.nodes[i].rows.push_back(row);
            }
            if (i < OSCILLATORS) {
                metadata.nodes[i].taps = {storage::HistoryTap{i, 8 * (i + 1)}};
            }
        }
        for (uint32_t m = 0; m < 3; ++m) {
            metadata.nodes[OSCILLATORS + m].rows[0].terms[0] = {8 * (4 * m + 1), 1};
        }
        program.transport = metadata;
        program.timing = storage::WideTimingPlan{metadata.total, 0};
    }
    return program;
}

// Arguments: quality index, timed (0 or 1).
void wide_voice_frame(benchmark::State& state) {
    const auto quality = static_cast<uint8_t>(state.range(0));
    const bool timed = state.range(1) != 0;
    runtime::ModularVoice voice =
        synth_core::testing::planned_wide_voice(sixteen_node_program(quality, timed));
    voice.gate = true;
    voice.velocity = 0.8f;
    const uint32_t sub_steps = voice.program->quality_factor();
    synth_core::instrument::GraphWorkCounters counters;
    for (auto _ : state) {
        for (uint32_t s = 0; s < sub_steps; ++s) {
            auto frame = timed ? runtime::WideRenderEpoch::run_timed(voice, counters)
                               : runtime::WideRenderEpoch::run(voice, counters);
            benchmark::DoNotOptimize(frame);
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(wide_voice_frame)
    ->ArgNames({"quality", "timed"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1});

} // namespace
