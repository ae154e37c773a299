// The modular node runtime's per-frame costs: advancing a node's control smoothers with 8 or
// 64 of them moving (binary32, binary64 and wide), one wide smoother step, and one frame of an
// oscillator through the node dispatch under the binary32 law (code 0, binary32 signals) and
// the double-double law (code 3, binary64 signals), one frame of the slews, LFOs, a
// sample-and-hold bank, the envelopes, a trigger delay and the step sequencer, one sample of
// the function generator's segment ramp, one computation of the comb's coefficients, and
// one frame of the FM, wavetable, unison, additive and spectral morph source nodes.
// Then one frame of each filter node kind (held and swept cutoff) and of the sample player and
// a 32-grain granular node.
// Frames per second are the iteration rate.
#include "synth_core/modular/nodes/controls/smoothers.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/comb.hpp"
#include "synth_core/modular/nodes/ramps/segment_ramp.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/source_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <span>
#include <vector>

using namespace synth_core::modular;

namespace {

void report_frames(benchmark::State& state) {
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

nodes::SmootherStorage storage_of(nodes::SmootherPrecision precision, std::size_t count) {
    std::vector<patch::ParameterValue> values(count, patch::ParameterValue::binary32(0.0f));
    std::vector<nodes::ParameterDescriptor> catalog(count);
    for (auto& slot : catalog) {
        slot.smoothing_ms = 10.0f;
    }
    nodes::SmootherStorage storage;
    storage.precision = precision;
    switch (precision) {
    case nodes::SmootherPrecision::Binary32:
        storage.binary32 =
            nodes::SmootherStorage::collect_binary32(count, values, catalog, 48000.0f);
        break;
    case nodes::SmootherPrecision::Binary64:
        storage.binary64 =
            nodes::SmootherStorage::collect_binary64(count, values, catalog, 48000.0f);
        break;
    case nodes::SmootherPrecision::Wide:
        storage.wide = nodes::SmootherStorage::collect_wide(count, values, catalog, 48000.0f);
        break;
    }
    storage.values = nodes::parameter_values::collect_binary32(count, values);
    return storage;
}

// Arguments: precision (0 binary32, 1 binary64, 2 wide), active smoothers. Each frame moves
// every smoother toward a target that alternates, so none settles.
void smoother_advance(benchmark::State& state) {
    const auto precision = static_cast<nodes::SmootherPrecision>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    nodes::SmootherStorage storage = storage_of(precision, count);
    for (std::size_t i = 0; i < count; ++i) {
        if (precision == nodes::SmootherPrecision::Binary32) {
            storage.binary32[i].target = 1.0f;
        } else if (precision == nodes::SmootherPrecision::Binary64) {
            storage.binary64[i].target = 1.0;
        } else {
            storage.wide[i].target = 1.0;
        }
    }
    storage.activate_all();
    for (auto _ : state) {
        storage.advance_active();
        if (!storage.any_active()) {
            storage.activate_all();
        }
        benchmark::DoNotOptimize(storage.values.data());
    }
    report_frames(state);
}
BENCHMARK(smoother_advance)->ArgNames({"precision", "active"})->ArgsProduct({{0, 1, 2}, {8, 64}});

void wide_step(benchmark::State& state) {
    nodes::WideSmoother smoother = nodes::WideSmoother::create(0.0, 10.0f, 48000.0f);
    smoother.target = 1e-300;
    for (auto _ : state) {
        benchmark::DoNotOptimize(smoother.step());
    }
    report_frames(state);
}
BENCHMARK(wide_step);

// Argument: the oscillator's phase-law code (0 on binary32 signals, 3 on binary64 signals).
void oscillator_dispatch(benchmark::State& state) {
    const auto code = static_cast<uint8_t>(state.range(0));
    nodes::NodeStorage node =
        synth_core::testing::NodeFixture::oscillator(patch::Waveform::Saw, code).build();
    synth_core::instrument::GraphWorkCounters work;
    const std::array<float, 4> inputs{440.0f, 0.0f, 0.0f, 0.0f};
    const std::array<double, 4> wide_inputs{440.0, 0.0, 0.0, 0.0};
    std::array<float, 1> out{};
    std::array<double, 1> wide_out{};
    std::array<float, 4> in_scratch{};
    std::array<float, 1> out_scratch{};
    for (auto _ : state) {
        node.controls.render_block();
        if (code == 0) {
            benchmark::DoNotOptimize(nodes::NodeDispatch::render_node_binary32(
                node, inputs, false, {}, 0, 48000.0f, out, work));
        } else {
            benchmark::DoNotOptimize(
                nodes::NodeDispatch::render_node(node, wide_inputs, false, {}, 0, 48000.0f,
                                                 wide_out, in_scratch, out_scratch, work, false));
        }
    }
    report_frames(state);
}
BENCHMARK(oscillator_dispatch)->ArgName("code")->Arg(0)->Arg(3);

// Argument: 0 linear slew, 1 exponential slew, 2 single-precision LFO, 3 accurate LFO, 4 a
// two-channel sample-and-hold bank clocked every frame; one frame through the binary32
// dispatch with a target that keeps the slews moving.
void control_node_dispatch(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    nodes::NodeLaws laws;
    laws.lfo_phase_law = which == 3 ? patch::LawAccuracy::Accurate : patch::LawAccuracy::LegacyF32;
    const patch::NodeKind kind = which == 0   ? patch::NodeKind::slew(patch::SlewMode::Linear)
                                 : which == 1 ? patch::NodeKind::slew(patch::SlewMode::Exponential)
                                 : which == 4 ? patch::NodeKind::sample_hold_bank(2)
                                              : patch::NodeKind::lfo(patch::LfoShape::Sine);
    nodes::NodeStorage node = synth_core::testing::NodeFixture::of(kind, laws).set(0, 5.0).build();
    synth_core::instrument::GraphWorkCounters work;
    std::array<float, 9> inputs{};
    std::array<float, 10> out{};
    const std::size_t output_count = which == 4 ? 10 : (which >= 2 ? 1 : 5);
    const std::span<float> outputs = std::span(out).first(output_count);
    if (which == 4) {
        inputs[2] = 1.0f; // the bank's capture enable (a slew's snap)
    }
    float target = 1000.0f;
    for (auto _ : state) {
        inputs[0] = target; // also the bank's shared clock
        target = -target;
        benchmark::DoNotOptimize(nodes::NodeDispatch::render_node_binary32(
            node, inputs, false, {}, 0, 48000.0f, outputs, work));
    }
    report_frames(state);
}
BENCHMARK(control_node_dispatch)->ArgName("node")->DenseRange(0, 4);

// Argument: 0 envelope (binary32 law), 1 envelope (binary64 law), 2 contour envelope with
// curved stages, 3 a two-lane trigger delay in series, 4 the step sequencer on its internal
// clock. The gate or trigger toggles every 2400 frames (20 Hz at 48 kHz), so every stage runs.
void event_node_dispatch(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    nodes::NodeLaws laws;
    laws.envelope_law = which == 1 ? patch::LawAccuracy::Accurate : patch::LawAccuracy::LegacyF32;
    const patch::NodeKind kind = which <= 1   ? patch::NodeKind::envelope()
                                 : which == 2 ? patch::NodeKind::contour_envelope()
                                 : which == 3 ? patch::NodeKind::trigger_delay(2)
                                              : patch::NodeKind::step_sequencer();
    synth_core::testing::NodeFixture fixture = synth_core::testing::NodeFixture::of(kind, laws);
    if (which == 2) {
        fixture.set(1, 10.0).set(3, 20.0).set(6, 3.0).set(7, -2.0).set(8, 1.5);
    } else if (which == 3) {
        fixture.set(0, 2.0).set(2, 1.0).set(8, 2.0);
    } else if (which == 4) {
        fixture.set(0, 8.0).set(1, 16.0);
    }
    nodes::NodeStorage node = fixture.build();
    synth_core::instrument::GraphWorkCounters work;
    std::array<float, 8> inputs{};
    std::array<float, 8> out{};
    const std::size_t input_count = which <= 2 ? 1 : (which == 3 ? 8 : 2);
    const std::size_t output_count = which <= 2 ? 1 : (which == 3 ? 8 : 2);
    inputs[1] = 1.0f; // run (trigger delay and sequencer)
    uint64_t frame = 0;
    for (auto _ : state) {
        const float gate = (frame++ / 2400) % 2 == 0 ? 1.0f : 0.0f;
        inputs[which == 3 ? 2 : 0] = gate;
        benchmark::DoNotOptimize(nodes::NodeDispatch::render_node_binary32(
            node, std::span(inputs).first(input_count), false, {}, 0, 48000.0f,
            std::span(out).first(output_count), work));
    }
    report_frames(state);
}
BENCHMARK(event_node_dispatch)->ArgName("node")->DenseRange(0, 4);

// Argument: curvature x 1000 (2: the series path, 4000: the recurrence). One sample of a
// segment 48000 samples long, started again when it ends.
void segment_ramp_next(benchmark::State& state) {
    const double curvature = static_cast<double>(state.range(0)) / 1000.0;
    nodes::SegmentRamp ramp = nodes::SegmentRamp::create(-0.5, 0.75, 48000, curvature);
    for (auto _ : state) {
        if (ramp.counter >= ramp.length) {
            ramp = nodes::SegmentRamp::create(-0.5, 0.75, 48000, curvature);
        }
        benchmark::DoNotOptimize(ramp.next());
    }
    report_frames(state);
}
BENCHMARK(segment_ramp_next)->ArgName("curve_milli")->Arg(2)->Arg(4000);

// One computation of the comb's coefficients in a decay mode (done when a setting changes).
void comb_coefficients(benchmark::State& state) {
    nodes::CombSettings settings;
    double frequency = 110.0;
    for (auto _ : state) {
        settings.frequency = frequency;
        frequency = frequency > 3000.0 ? 110.0 : frequency * 1.01;
        benchmark::DoNotOptimize(nodes::CombParameters::coefficients(
            {48000.0, 20.0}, patch::CombMode::DecayPositive, settings));
    }
    state.counters["per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(comb_coefficients);

// One frame of a source node through the dispatch: 0 point FM, 1 reconstructed FM, 2 point
// wavetable (three levels, crossing a level blend), 3 unison of 16, 4 additive of 64
// partials with envelopes running, 5 cartesian spectral morph of 64 partials, 6 the checked
// moment20 wavetable.
void source_node_dispatch(benchmark::State& state) {
    using patch::NodeKind;
    const auto bank = synth_core::testing::shape_bank();
    const std::array banks{bank};
    nodes::SpectrumEntry entry;
    entry.sine = 0.5;
    entry.cosine = 0.25;
    const std::array<nodes::SpectrumBankHandle, 1> spectra{
        std::make_shared<const nodes::SpectrumBank>(
            *nodes::SpectrumBank::create({std::vector<nodes::SpectrumEntry>(64, entry),
                                          std::vector<nodes::SpectrumEntry>(64, entry)}))};
    const nodes::PreparedResources resources = synth_core::testing::source_resources();
    nodes::NodeConstructionInputs inputs;
    inputs.wavetables = banks;
    inputs.spectra = spectra;
    inputs.resources = &resources;
    nodes::NodeLaws reconstructed;
    reconstructed.source_law = patch::PhaseSourceLaw::Reconstructed20;
    synth_core::testing::NodeFixture fixture =
        synth_core::testing::NodeFixture::of(NodeKind::fm_operator());
    std::size_t outputs = 1;
    switch (state.range(0)) {
    case 1:
        fixture = synth_core::testing::NodeFixture::of(NodeKind::fm_operator(), reconstructed);
        break;
    case 2:
        fixture = synth_core::testing::NodeFixture::of(NodeKind::wavetable({0}));
        fixture.node.asset_resolved = true;
        break;
    case 3:
        fixture = synth_core::testing::NodeFixture::of(NodeKind::unison(patch::Waveform::Saw, 16));
        outputs = 18;
        break;
    case 4:
        fixture = synth_core::testing::NodeFixture::of(NodeKind::additive(64));
        for (int k = 0; k < 64; ++k) {
            fixture.set(7 + 14 * k, k + 1.0).set(10 + 14 * k, 1.0).set(12 + 14 * k, 2000.0);
        }
        break;
    case 5:
        fixture = synth_core::testing::NodeFixture::of(
            NodeKind::spectral_morph(64, {0}, patch::SpectralInterpolation::Cartesian));
        fixture.node.asset_resolved = true;
        fixture.set(7, 0.3);
        break;
    case 6: {
        nodes::NodeLaws moment;
        moment.source_law = patch::PhaseSourceLaw::Moment20;
        fixture = synth_core::testing::NodeFixture::of(NodeKind::wavetable({0}), moment);
        fixture.node.asset_resolved = true;
        break;
    }
    default:
        break;
    }
    const nodes::TemplateItem item = state.range(0) == 6
                                         ? synth_core::testing::bound_item(*bank, 48000.0 * 32.0)
                                         : nodes::TemplateItem{};
    inputs.template_item = &item;
    nodes::NodeStorage node = fixture.build(inputs);
    std::vector<float> in{110.0f, 0.0f, 0.0f, 0.1f, 1.0f, 0.0f};
    std::vector<float> out(outputs);
    synth_core::instrument::GraphWorkCounters work;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            nodes::NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
        in[0] = in[0] > 2000.0f ? 110.0f : in[0] * 1.0001f;
    }
    report_frames(state);
}
BENCHMARK(source_node_dispatch)->ArgName("node")->DenseRange(0, 6);
// One frame of the sync oscillator (saw) and the multi-wave oscillator through the node
// dispatch, hard-synced by their leader. Arguments: node (0 sync, 1 multi-wave), filter (0
// triangle, 1 cubic).
void sync_node_dispatch(benchmark::State& state) {
    const bool multi = state.range(0) != 0;
    synth_core::testing::NodeFixture fixture = synth_core::testing::NodeFixture::of(
        multi ? patch::NodeKind::multi_wave_oscillator()
              : patch::NodeKind::sync_oscillator(patch::Waveform::Saw));
    fixture.node.input_count = 12;
    fixture.node.inputs.assign(12, {});
    fixture.node.sync_filter =
        state.range(1) != 0 ? patch::SyncFilter::Cubic : patch::SyncFilter::Triangle;
    fixture.set(11, 1.0).set(7, multi ? 0.4 : 2.37);
    nodes::NodeStorage node = fixture.build();
    std::array<float, 12> inputs{};
    inputs[0] = 1234.0f;
    std::array<float, 11> outputs{};
    const std::span<float> used = std::span<float>(outputs).first(multi ? 11 : 9);
    synth_core::instrument::GraphWorkCounters work;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nodes::NodeDispatch::render_node_binary32(
            node, inputs, false, {}, 0, 48000.0f, used, work));
    }
    report_frames(state);
}
BENCHMARK(sync_node_dispatch)->ArgNames({"multi", "cubic"})->ArgsProduct({{0, 1}, {0, 1}});

} // namespace

// Filter and sample nodes. Argument: 0 filter, 1 state-variable filter, 2 ladder, 3 filter
// bank on binary32 lanes, 4 precise ladder, 5 precise state-variable filter on binary64
// lanes; second argument 1 sweeps the cutoff input every frame (new coefficients each
// frame), 0 holds it. One frame of noise-like input through the dispatch.
void filter_node_dispatch(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool sweep = state.range(1) != 0;
    nodes::NodeLaws laws;
    const bool precise = which >= 4;
    if (precise) {
        laws.filter_numerics = patch::NumericsLaw::Binary64;
    }
    const patch::NodeKind kind =
        which == 0   ? patch::NodeKind::filter(patch::FilterMode::Lowpass)
        : which == 2 ? patch::NodeKind::ladder_filter(patch::LadderMode::Lowpass)
        : which == 3 ? patch::NodeKind::filter_bank()
        : which == 4 ? patch::NodeKind::ladder_filter(patch::LadderMode::Lowpass)
                     : patch::NodeKind::state_variable_filter();
    nodes::NodeStorage node = synth_core::testing::NodeFixture::of(kind, laws, precise).build();
    synth_core::instrument::GraphWorkCounters work;
    std::array<float, 18> inputs{};
    std::array<double, 4> wide_inputs{};
    std::array<float, 15> out{};
    std::array<double, 8> wide_out{};
    std::array<float, 4> in_scratch{};
    std::array<float, 8> out_scratch{};
    const std::size_t input_count = which == 0 ? 3 : (which == 3 ? 18 : 4);
    const std::size_t output_count = which == 0 ? 1 : (which == 3 ? 15 : (which == 2 ? 8 : 7));
    uint32_t x = 0x2545F491u;
    float offset = 0.0f;
    for (auto _ : state) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const float sample = static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
        if (sweep) {
            offset = offset > 24.0f ? -24.0f : offset + 0.01f;
        }
        if (precise) {
            wide_inputs[0] = sample;
            wide_inputs[1] = offset;
            benchmark::DoNotOptimize(
                nodes::NodeDispatch::render_node(node, wide_inputs, false, {}, 0, 48000.0f,
                                                 std::span(wide_out).first(which == 4 ? 8 : 7),
                                                 in_scratch, out_scratch, work, false));
        } else {
            inputs[0] = sample;
            inputs[1] = offset;
            benchmark::DoNotOptimize(nodes::NodeDispatch::render_node_binary32(
                node, std::span(inputs).first(input_count), false, {}, 0, 48000.0f,
                std::span(out).first(output_count), work));
        }
    }
    report_frames(state);
}
BENCHMARK(filter_node_dispatch)
    ->ArgNames({"node", "sweep"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

// Argument: 0 a sample player looping forward over a one-second sample, 1 a granular node of
// 32 grains kept full (400 grains per second of 80 ms, with size, timing and pitch spread).
void sample_node_dispatch(benchmark::State& state) {
    const bool granular = state.range(0) != 0;
    std::vector<float> left(48000);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] = static_cast<float>((k * 7919) % 2000) / 1000.0f - 1.0f;
    }
    auto data = synth_core::instrument::SampleData::from_channels(left, left, 48000);
    auto prepared = std::make_shared<const synth_core::sample::PreparedSample>(
        synth_core::sample::PreparedSample::create(std::move(*data),
                                                   synth_core::sample::SampleEdge::Clamp, {}));
    const std::vector<nodes::SampleEntry> samples{nodes::SampleEntry::create(
        synth_core::phase_reconstruction::PlanHandle<synth_core::sample::PreparedSample>(prepared),
        440.0)};
    synth_core::testing::NodeFixture fixture = synth_core::testing::NodeFixture::of(
        granular ? patch::NodeKind::granular(patch::SampleId{1}, 32)
                 : patch::NodeKind::sample_player(patch::SampleId{1}));
    fixture.node.asset_resolved = true;
    if (granular) {
        fixture.set(8, 400.0).set(9, 80.0).set(11, 50.0).set(15, 0.3).set(16, 0.3);
    } else {
        fixture.set(8, 1.0).set(9, 20.0);
    }
    nodes::NodeStorage node = fixture.build({.samples = samples});
    synth_core::instrument::GraphWorkCounters work;
    std::array<float, 12> inputs{};
    inputs[0] = 523.25f;
    inputs[granular ? 7 : 5] = 1.0f;  // gate
    inputs[granular ? 11 : 8] = 1.0f; // level
    std::array<float, 5> out{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(nodes::NodeDispatch::render_node_binary32(
            node, std::span(inputs).first(granular ? 12 : 10), false, {}, 0, 48000.0f,
            std::span(out).first(granular ? 5 : 4), work));
    }
    state.counters["grains"] = out[granular ? 2 : 3];
    report_frames(state);
}
BENCHMARK(sample_node_dispatch)->ArgName("node")->Arg(0)->Arg(1);
