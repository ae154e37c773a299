// The Taylor models of the moment source's panels: preparing a panel's powers and moment basis
// (the controls' shared unit table, and a table of the panel's own), re-centring an anchored
// degree-24 series, and projecting a series onto the basis; the vector flag clear and set.
#include "synth_core/synth/phase_reconstruction/integration/mixture/anchors/derivatives.hpp"
#include "synth_core/synth/phase_reconstruction/integration/taylor/accumulation/convolution.hpp"
#include "synth_core/synth/phase_reconstruction/integration/taylor/workspace.hpp"
#include "synth_core/synth/wavetable/reconstruction/template.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/periodic/taylor/batch.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace synth_core::phase_reconstruction;
using synth_core::wavetable::reconstruction::FrameSpectrum;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

bool flag(const benchmark::State& state) {
    return state.range(0) != 0 && dsp_core::avx2_available();
}

AmplitudeContext panel(double lo, double hi, SharedUnitBasis* unit, bool vector) {
    AmplitudeContext context;
    context.set_panel(lo, hi);
    // A phase deviation with every coefficient in use, falling off like a smooth glide's.
    for (std::size_t j = 1; j < CHANNEL_COEFFICIENTS; ++j) {
        const double v = 0.01 * std::pow(0.25, static_cast<double>(j));
        context.polynomials[PHASE_CHANNEL][j] = {v, v * (1.0 + 1e-15)};
    }
    context.unit_basis = unit;
    context.vector = vector;
    return context;
}

void prepare(benchmark::State& state) {
    const bool vector = flag(state);
    const bool shared = state.range(1) != 0;
    SharedUnitBasis unit;
    const AmplitudeContext context =
        shared ? panel(0.0, 1.0, &unit, vector) : panel(0.25, 0.5, &unit, vector);
    TaylorWorkspace workspace;
    for (auto _ : state) {
        auto view = TaylorWorkspace::prepare(context, workspace);
        benchmark::DoNotOptimize(view);
    }
    state.SetLabel(vector ? "avx2" : "portable");
}

void shift(benchmark::State& state) {
    std::vector<MipHarmonics> mips{{4, {{}}, 0}};
    for (std::size_t k = 1; k <= 16; ++k) {
        mips[0].frames[0].push_back({0.5 / static_cast<double>(k), 0.25 / static_cast<double>(k)});
    }
    const WavetableTemplate wavetable = *WavetableTemplate::from_harmonics(mips);
    const FrameSpectrum& row = wavetable.mips[0].frames[0];
    const auto series = dsp_core::periodic::taylor::evaluate_batch<1>(
        dsp_core::periodic::taylor::TaylorLanes<1>{std::cref(row.series)}, 0.3, 0.3);
    DerivativeAnchors anchors;
    anchors.store(row, 0.3, 0.3, series[0].coefficients);
    for (auto _ : state) {
        auto shifted = anchors.shift(row, {0.31, 0.3101});
        benchmark::DoNotOptimize(shifted);
    }
}

void project(benchmark::State& state) {
    const bool vector = flag(state);
    TaylorWorkspace workspace;
    const AmplitudeContext context = panel(0.25, 0.5, nullptr, vector);
    const auto view = TaylorWorkspace::prepare(context, workspace);
    Series24 v;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = 1.0 / static_cast<double>(i + 1);
        v[i] = {x, x * (1.0 + 1e-15)};
    }
    for (auto _ : state) {
        auto moments = convolution::project(vector, v, *view->basis);
        benchmark::DoNotOptimize(moments);
    }
    state.SetLabel(vector ? "avx2" : "portable");
}

} // namespace

BENCHMARK(prepare)->ArgNames({"vector", "shared"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(shift);
BENCHMARK(project)->ArgNames({"vector"})->Arg(0)->Arg(1);
