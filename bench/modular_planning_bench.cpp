// Planning a 128-node modular program (storage plan and recipe, allocation-free), building
// its two parameter matrices, and one host frame of the graph return decimator (2x, 4x) and
// of the stereo output stage (mirrored and diverged channels).
#include "synth_core/modular/nodes/adapters/return_decimation.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

using namespace synth_core::modular;

namespace {

// 128 nodes cycling through oscillators, LFOs, combs, additive, slews, mixers and constants,
// some with modulation targets.
storage::ModularProgram program_of_128() {
    synth_core::testing::ProgramFixture fixture;
    for (int i = 0; i < 128; ++i) {
        patch::NodeKind kind;
        // The 128 nodes are eighteen rounds of seven kinds plus two more, so oscillators and LFOs
        // occur 19 times and the other five kinds 18 times.
        switch (i % 7) {
        case 0:
            kind = patch::NodeKind::oscillator(patch::Waveform::Saw);
            break;
        case 1:
            kind = patch::NodeKind::lfo(patch::LfoShape::Sine);
            break;
        case 2:
            kind = patch::NodeKind::comb_resonator(40, {});
            break;
        case 3:
            kind = patch::NodeKind::additive(8);
            break;
        case 4:
            kind = patch::NodeKind::slew({});
            break;
        case 5:
            kind = patch::NodeKind::mixer();
            break;
        default:
            kind = patch::NodeKind::constant();
            break;
        }
        auto node = synth_core::testing::NodeFixture::of(kind);
        // The target count runs 0, 1, 2 independently of the kind, since 3 and 7 share no factor:
        // every kind occurs with each count, and 43 of the 128 nodes have none.
        node.node.direct_targets = i % 3;
        fixture.add(node);
    }
    // No cables are connected here, so the carrier sizes are set directly on the program.
    fixture.program.carrier_signals = 512;
    fixture.program.carrier_inputs = 256;
    fixture.program.quality = 1;
    return fixture.program;
}

void plan_128_nodes(benchmark::State& state) {
    // Built once ahead of the loop, so only the plan computation is timed.
    const storage::ModularProgram program = program_of_128();
    for (auto _ : state) {
        auto plan = storage::VoiceStoragePlan::compute(program, 48000.0f, 16, program.voice_mode);
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(plan_128_nodes);

void recipe_128_nodes(benchmark::State& state) {
    const storage::ModularProgram program = program_of_128();
    for (auto _ : state) {
        auto recipe = storage::StorageRecipe::build(program, 48000.0f, 16);
        benchmark::DoNotOptimize(recipe);
    }
}
BENCHMARK(recipe_128_nodes);

void matrices_128_nodes(benchmark::State& state) {
    const storage::ModularProgram program = program_of_128();
    const auto recipe = storage::StorageRecipe::build(program, 48000.0f, 16);
    // A reference into the recipe, which therefore has to outlive the loop.
    const auto& plan = recipe->plan;
    for (auto _ : state) {
        // The effective matrix takes the initial one as input, so the two are built in this order
        // and the reported time covers the pair.
        const auto initial =
            storage::ParameterMatrix::initial(plan.layouts, plan.node_count, program, 48000.0f);
        auto effective = storage::ParameterMatrix::effective(plan.layouts, plan.node_count, program,
                                                             initial, recipe->macros, 48000.0f);
        benchmark::DoNotOptimize(effective);
    }
}
BENCHMARK(matrices_128_nodes);

void report_frames(benchmark::State& state) {
    // Counts one frame per iteration, so a caller must render exactly one host frame in each pass
    // of its loop; kIsRate then divides the count by the elapsed time.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void return_decimation(benchmark::State& state) {
    const auto code = static_cast<uint8_t>(state.range(0));
    const auto plan = nodes::GeneratorReturnPlan::build();
    // One decimator serves the whole run, so its construction stays out of the timing.
    nodes::ReturnDecimator decimator;
    std::array<double, 4> frames{};
    double phase = 0.0;
    for (auto _ : state) {
        for (double& f : frames) {
            // A ramp that continues across frames: the first holds 0.01 to 0.04, the next starts
            // at 0.05. The input thus differs on every call.
            phase += 0.01;
            f = phase;
        }
        benchmark::DoNotOptimize(decimator.decimate(plan, code, frames));
    }
    report_frames(state);
}
// The arguments are the codes 1 and 2 (the range includes both ends), whereas stereo_decimation
// passes the factors 2 and 4 themselves.
BENCHMARK(return_decimation)->ArgName("factor_code")->DenseRange(1, 2);

void stereo_decimation(benchmark::State& state) {
    const auto factor = static_cast<uint8_t>(state.range(0));
    const bool diverged = state.range(1) != 0;
    auto stage = nodes::StereoDecimator::create(factor);
    std::array<float, 4> left{0.1f, 0.2f, 0.3f, 0.4f};
    std::array<float, 4> right = left;
    if (diverged) {
        // The left sample starts at 0.1 and only rises, so a right sample fixed at -0.1 keeps the
        // channels different in every frame.
        right[0] = -0.1f;
    }
    for (auto _ : state) {
        left[0] += 1e-3f;
        if (!diverged) {
            // The left sample has just changed, so the mirrored case must copy it again before
            // each render; without this the channels would already differ in the first frame.
            right[0] = left[0];
        }
        benchmark::DoNotOptimize(stage.render(left, right, 0.5f));
    }
    report_frames(state);
}
BENCHMARK(stereo_decimation)->ArgNames({"factor", "diverged"})->ArgsProduct({{2, 4}, {0, 1}});

} // namespace
