// Calls per second of the wavetable cell kernels: affine-moment integration (whole cell and
// sub-cell, scalar and packed), the fast moment cell, the moment-tree restriction and a
// hull over four pieces.
#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/periodic/affine_moments.hpp"
#include "dsp_core/proof/periodic/frame_grid.hpp"
#include "dsp_core/proof/periodic/moment_cell.hpp"
#include "dsp_core/proof/periodic/moment_tree.hpp"

#include <benchmark/benchmark.h>

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic;

namespace {

// Shared by integrate_cell and evaluate_moment_cell, so both kernels work on the same eight
// coefficients.
const affine_moments::Coefficients COEFFICIENTS{0.5, -1, 0.25, 2, 0.75, -0.5, 1, 0.125};

void integrate_cell(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    const bool packed = state.range(1) != 0;
    if (packed && !dsp_core::avx2_available()) {
        state.SkipWithError("no AVX2");
        // SkipWithError does not leave the function by itself; the return keeps the packed kernel
        // from running on a processor without AVX2.
        return;
    }
    const auto rule = affine_moments::build_rule_table();
    // The whole cell is given by exact points 0 and 1, the sub-cell by narrow enclosures about
    // 1e-7 wide near 0.125 and 0.375.
    const Enclosure d = whole ? Enclosure{0, 0} : Enclosure{0.125, 0.1250001};
    const Enclosure f = whole ? Enclosure{1, 1} : Enclosure{0.375, 0.3750001};
    double a = 0.2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(affine_moments::integrate_cell(
            rule, COEFFICIENTS, {a, a + 1e-9}, {a + 0.1, a + 0.1 + 1e-9}, d, f, packed));
        // Sweeps the start from 0.2 to about 0.8 in steps of 0.001 and wraps, so the arguments
        // vary between calls while the end, 0.1 further on, stays below 1.
        a = a < 0.8 ? a + 1e-3 : 0.2;
    }
    state.SetItemsProcessed(state.iterations());
}

void evaluate_moment_cell(benchmark::State& state) {
    double a = 0.2;
    for (auto _ : state) {
        // Unqualified lookup would find this benchmark function first, hence the full name. The
        // last two enclosures match the sub-cell case of integrate_cell.
        benchmark::DoNotOptimize(dsp_core::periodic::evaluate_moment_cell(
            6, 20, COEFFICIENTS, {a, a + 1e-9}, {a + 0.1, a + 0.1 + 1e-9}, {0.125, 0.1250001},
            {0.375, 0.3750001}));
        a = a < 0.8 ? a + 1e-3 : 0.2;
    }
    state.SetItemsProcessed(state.iterations());
}

void restrict_bernstein7(benchmark::State& state) {
    CellMoments node;
    for (std::size_t k = 0; k < 8; ++k) {
        node[k] = {0.1 + 0.01 * k, 0.1 + 0.01 * k + 1e-12};
    }
    double s = 0.1;
    bool reversed = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp_core::periodic::moment_tree::restrict_bernstein7(
            node, {s, s + 1e-12}, {s + 0.5, s + 0.5 + 1e-12}, reversed));
        // With s kept to about 0.4 at most, the upper end s + 0.5 stays near or below 0.9, inside
        // the unit interval.
        s = s < 0.4 ? s + 1e-3 : 0.1;
        // Alternating the flag gives both orientations an equal share of the measured time.
        reversed = !reversed;
    }
    state.SetItemsProcessed(state.iterations());
}

void cell_hull_or(benchmark::State& state) {
    FrameCurve curve(16);
    for (std::size_t j = 0; j < curve.size(); ++j) {
        for (std::size_t k = 0; k < 8; ++k) {
            // A fixed pattern between -0.5 and 0.5: j = 1, k = 2 gives 13 % 11 = 2, hence -0.3.
            curve[j][k] = 0.1 * static_cast<double>((j * 7 + k * 3) % 11) - 0.5;
        }
    }
    const FrameGrid grid{curve};
    int first = 0;
    for (auto _ : state) {
        // Pieces first to first + 3, entered and left inside a piece.
        benchmark::DoNotOptimize(dsp_core::periodic::grid::cell_hull_or(
            grid, 0, (first + 0.25) / 16, (first + 3.75) / 16, {-1, 1}));
        // The last start is 12, whose span from 12.25/16 to 15.75/16 ends in piece 15, the last of
        // the 16.
        first = first < 12 ? first + 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(integrate_cell)
    ->ArgNames({"whole", "packed"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1});
BENCHMARK(evaluate_moment_cell);
BENCHMARK(restrict_bernstein7);
BENCHMARK(cell_hull_or);
