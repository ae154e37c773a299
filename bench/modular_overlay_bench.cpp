// One modulation overlay pass over a 64-target group (restore the bases, then apply the
// offsets) for each offset kernel, in the binary32 and binary64 parameter domains, with the
// expressions evaluated per target (64 expressions) or cached (8 expressions). Passes per
// second are the iteration rate; a kernel the processor lacks is skipped.
#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using namespace synth_core::modular;

namespace {

constexpr uint32_t TARGETS = 64;

nodes::ModulationPlan group_plan(uint32_t expressions) {
    nodes::ModulationPlan plan;
    nodes::TargetGroup group{0, TARGETS, {}};
    for (uint32_t k = 0; k < TARGETS; ++k) {
        group.expressions.push_back(k % expressions);
    }
    plan.groups = {group};
    for (uint32_t e = 0; e < expressions; ++e) {
        nodes::ModulationExpression expression;
        expression.term =
            nodes::ModulationTerm{0.25f * static_cast<float>(e + 1), 0.0, false, false, e};
        plan.expressions.push_back(expression);
    }
    plan.source_count = expressions;
    return plan;
}

// state.range(0): kernel 0 portable, 1 AVX2, 2 AVX-512F; range(1): binary64 domain;
// range(2): expressions.
void overlay_pass(benchmark::State& state) {
    const auto kernel = static_cast<nodes::OffsetKernel>(state.range(0));
    const dsp_core::CpuFeatures& features = dsp_core::cpu_features();
    if ((kernel == nodes::OffsetKernel::Avx2 && !features.avx2) ||
        (kernel == nodes::OffsetKernel::Avx512 && !features.avx512f)) {
        state.SkipWithError("processor lacks the kernel's instruction set");
        return;
    }
    const bool binary64 = state.range(1) != 0;
    const nodes::ModulationPlan plan = group_plan(static_cast<uint32_t>(state.range(2)));
    // A function generator of 19 segments has 67 parameters.
    auto fixture = synth_core::testing::NodeFixture::of(patch::NodeKind::function_generator(19, {}),
                                                        {}, binary64);
    fixture.node.target_groups = {TARGETS};
    fixture.node.expressions = plan.source_count;
    fixture.node.modulation = plan;
    nodes::NodeStorage storage = fixture.build();
    storage.overlay->kernel = kernel;
    std::vector<double> sources(plan.source_count);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sources[i] = 0.01 * static_cast<double>(i);
    }
    for (auto _ : state) {
        if (binary64) {
            storage.overlay->restore_bases_binary64(storage.controls.values64, plan);
            nodes::ModulationOffsets::apply_binary64(*storage.overlay, storage.controls.values64,
                                                     plan, sources);
            benchmark::DoNotOptimize(storage.controls.values64.data());
        } else {
            storage.overlay->restore_bases_binary32(storage.controls.values, plan);
            nodes::ModulationOffsets::apply_binary32(*storage.overlay, storage.controls.values,
                                                     plan, sources);
            benchmark::DoNotOptimize(storage.controls.values.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["passes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(overlay_pass)
    ->ArgNames({"kernel", "binary64", "expressions"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {64, 8}});
