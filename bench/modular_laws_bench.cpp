// The per-sample costs of the modular node laws, in samples per second (the iteration rate).
// Function generator: the multi-segment engine alone in both forms (a loop of four curved
// 5 ms segments kept running by the gate), and the node with its parameter check through
// the dispatch (kind 31 on binary32 signals, kind 32 on binary64 lanes).
#include "synth_core/modular/envelope/mseg/mseg_engine.hpp"
#include "synth_core/modular/nodes/comb/comb_node.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/modular/sync/laws/multi_wave.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

using namespace synth_core;

namespace {

// Call this after the timing loop, when iterations() holds the full count. The figure is right
// only if one iteration renders one sample; kIsRate divides the count by the elapsed time.
void report_samples(benchmark::State& state) {
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both function generator benchmarks read this table, so they run the same shape. At 48 kHz a 5 ms
// segment lasts 240 samples and one pass of the loop 960. The third column mixes negative, zero,
// large and near-zero curves, so a pass does not time just one case.
constexpr std::array<std::array<double, 3>, 4> LOOP{
    {{5.0, 1.0, -4.0}, {5.0, -0.5, 0.0}, {5.0, 0.25, 6.0}, {5.0, 0.0, 0.002}}};

// Narrows the binary64 table to Value, so the two engine forms differ in arithmetic and not in
// shape. The loop end is the index of the last segment, 3 here, not the segment count.
template <class Value> envelope::MsegEngine<Value> looping_engine() {
    std::vector<typename envelope::MsegEngine<Value>::Segment> segments;
    for (const auto& s : LOOP) {
        segments.push_back(
            {static_cast<Value>(s[0]), static_cast<Value>(s[1]), static_cast<Value>(s[2])});
    }
    envelope::MsegSettings<Value> settings;
    settings.loop_mode = envelope::MsegLoopMode::Always;
    settings.loop_end = LOOP.size() - 1;
    return envelope::MsegEngine<Value>::create(48000.0f, false, std::move(segments), settings);
}

// Argument: 0 binary32 engine, 1 binary64 engine.
void function_engine(benchmark::State& state) {
    // Both engines are built whatever the argument, outside the timed loop; only the chosen one
    // advances. The choice inside the loop never changes during a run.
    auto narrow = looping_engine<float>();
    auto wide = looping_engine<double>();
    const bool binary64 = state.range(0) == 1;
    for (auto _ : state) {
        // The gate flag goes in on every sample, since the gate is what keeps the loop running.
        const auto step = binary64 ? wide.advance(envelope::MsegFlags::GATE)
                                   : narrow.advance(envelope::MsegFlags::GATE);
        benchmark::DoNotOptimize(step);
    }
    report_samples(state);
}
BENCHMARK(function_engine)->Arg(0)->Arg(1);

// Argument: 0 kind 31 (binary32 signals), 1 kind 32 (binary64 lanes).
void function_node(benchmark::State& state) {
    const bool native = state.range(0) == 1;
    modular::nodes::NodeLaws laws;
    laws.function_numerics =
        native ? modular::patch::NumericsLaw::Binary64 : modular::patch::NumericsLaw::Original;
    auto fixture = testing::NodeFixture::of(modular::patch::NodeKind::function_generator(
                                                LOOP.size(), modular::patch::FunctionMode::OneShot),
                                            laws, native);
    // Slots are set before build() makes the node. Slot 4 gets 3, the same last-segment index that
    // looping_engine uses as its loop end.
    fixture.set(2, 2).set(3, 0).set(4, LOOP.size() - 1);
    for (std::size_t i = 0; i < LOOP.size(); ++i) {
        // Segment i fills three slots in a row from 10 + 3i: segment 1 puts 5.0, -0.5 and 0.0 in
        // slots 13, 14 and 15, and the last segment ends at slot 21.
        fixture.set(10 + 3 * i, LOOP[i][0]).set(11 + 3 * i, LOOP[i][1]).set(12 + 3 * i, LOOP[i][2]);
    }
    auto node = fixture.build();
    instrument::GraphWorkCounters work;
    const std::array<float, 5> inputs{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Same values as the binary32 inputs, so both paths are driven alike. They stay constant, so
    // the first input is held at 1 for the whole run.
    const std::array<double, 5> wide_inputs{1.0, 0.0, 0.0, 0.0, 0.0};
    std::array<float, 9> out{};
    std::array<double, 9> wide_out{};
    // The binary64 entry point also takes binary32 scratch, sized like the node's 5 inputs and 9
    // outputs. Keeping it outside the loop leaves its clearing out of the timing.
    std::array<float, 5> in_scratch{};
    std::array<float, 9> out_scratch{};
    for (auto _ : state) {
        if (native) {
            benchmark::DoNotOptimize(modular::nodes::NodeDispatch::render_node(
                node, wide_inputs, false, {}, 0, 48000.0f, wide_out, in_scratch, out_scratch, work,
                false));
        } else {
            benchmark::DoNotOptimize(modular::nodes::NodeDispatch::render_node_binary32(
                node, inputs, false, {}, 0, 48000.0f, out, work));
        }
    }
    report_samples(state);
}
BENCHMARK(function_node)->Arg(0)->Arg(1);

// The sync phase law alone, and the multi-wave oscillator's whole sample (law, four waveforms
// through the filter), hard-synced: leader 1234 Hz, follower 2.37 times faster.
// Arguments: part (0 the law, 1 the oscillator), filtered (0 plain, 1 filtered).
void sync_step(benchmark::State& state) {
    const bool oscillator_too = state.range(0) != 0;
    const sync::SyncPhaseState phase = sync::SyncPhaseState::create(48000.0f, 0.0, 0.0);
    // The bare law steps its own copy, so it and the oscillator start from the same phase state.
    sync::SyncPhaseState law = phase;
    sync::MultiWaveOscillator oscillator =
        sync::MultiWaveOscillator::create(state.range(1) != 0, phase);
    const sync::MultiWaveInputs inputs{
        0.35, 0.0, {0.0, 1.0, static_cast<uint8_t>(sync::SyncMode::Hard)}};
    // The follower runs at 2924.58 Hz. The leader wraps about every 38.9 samples, and because 2.37
    // is not a whole number each hard sync cuts the follower partway through a cycle.
    const sync::SyncDrive drive{sync::SyncSource::LeaderWrap, 0.0, 1234.0, 2.37 * 1234.0};
    for (auto _ : state) {
        if (oscillator_too) {
            benchmark::DoNotOptimize(
                sync::MultiWaveOscillator::render_block(oscillator, inputs, drive));
        } else {
            // Takes the controls out of the oscillator's inputs, so both parts are timed under the
            // same hard-sync settings.
            benchmark::DoNotOptimize(sync::SyncPhaseLaw::step(law, inputs.controls, drive));
        }
    }
    report_samples(state);
}
// The pair {0, 1} is left out because only the oscillator reads the filtered argument; it would
// time the bare law twice.
BENCHMARK(sync_step)
    ->ArgNames({"oscillator", "filtered"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1});

// ---- Comb resonator and node input sums ----

void BM_CombFrame(benchmark::State& state) {
    modular::nodes::CombNode comb =
        modular::nodes::CombNode::create(modular::nodes::CombLayout{1, 48000.0, 2404, 2404 * 8, 20},
                                         modular::patch::CombMode::Feedback);
    std::array<float, 9> inputs{1.0f, 220.0f, 0, 0, 0, 0, 0, 0, 0};
    const std::array<float, 9> slots{1.0f, 0.0f, 0.0f, 0.9f, 0.25f, 1.0f, 1.0f, 1.0f, 0.0f};
    std::array<float, 10> outputs{};
    for (auto _ : state) {
        comb.render(inputs, slots, outputs);
        benchmark::DoNotOptimize(outputs.data());
        // Only the first frame carries the impulse. Clearing it after the render, not before, lets
        // it enter the comb; later frames time the comb with no new input.
        inputs[0] = 0.0f;
    }
    report_samples(state);
}
BENCHMARK(BM_CombFrame);

// Eight inputs of four terms each, summed plainly (argument 0) or exactly (argument 1).
void BM_WideInputSums(benchmark::State& state) {
    const bool precise = state.range(0) != 0;
    std::vector<double> signals(64);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        signals[i] = 0.37 * static_cast<double>(i) - 3.0;
    }
    std::vector<modular::nodes::CompiledTerm> terms(32);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        terms[i].gain_form = 1;
        terms[i].gain64 = 0.1 * static_cast<double>(i + 1);
        terms[i].offset64 = 0.01;
        terms[i].offset_form = 1;
        // 7 and 64 share no factor, so the 32 terms read 32 different signals in scattered order:
        // term 9 reads signal 63, term 10 wraps to 6.
        terms[i].source = (i * 7) % signals.size();
    }
    std::array<modular::nodes::CompiledInput, 8> inputs;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        // These spans point into the terms vector, so it must not be resized once they are taken.
        // Input 7 takes terms 28 to 31, so each term is summed exactly once.
        inputs[k].terms = std::span(terms).subspan(4 * k, 4);
    }
    std::array<double, 8> out{};
    for (auto _ : state) {
        modular::nodes::NodeInputs::evaluate_wide(inputs, signals, {}, precise, out);
        benchmark::DoNotOptimize(out.data());
    }
    // One iteration evaluates 8 x 4 = 32 terms, so this rate counts terms and cannot be set beside
    // the samples_per_s figures.
    state.counters["terms_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 32.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WideInputSums)->Arg(0)->Arg(1);

// Same layout of inputs and sources as the wide benchmark, but the terms set only a gain, with no
// offset or form codes. The two rates therefore differ by more than the number format.
void BM_Binary32InputSums(benchmark::State& state) {
    std::vector<float> signals(64);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        signals[i] = 0.37f * static_cast<float>(i) - 3.0f;
    }
    std::vector<modular::nodes::CompiledTerm> terms(32);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        terms[i].gain = 0.1f * static_cast<float>(i + 1);
        terms[i].source = (i * 7) % signals.size();
    }
    std::array<modular::nodes::CompiledInput, 8> inputs;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        inputs[k].terms = std::span(terms).subspan(4 * k, 4);
    }
    std::array<float, 8> out{};
    for (auto _ : state) {
        modular::nodes::NodeInputs::evaluate_binary32(inputs, signals, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["terms_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 32.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Binary32InputSums);

} // namespace
