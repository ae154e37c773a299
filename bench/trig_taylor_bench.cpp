// Guaranteed sine-cosine enclosures per second (points and ranges) and Taylor batch cells
// per second (1 and 4 lanes of 32 harmonics).
#include "dsp_core/proof/periodic/taylor/batch.hpp"
#include "dsp_core/proof/spectral_proof/trig.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using dsp_core::enclosure::ComplexPoint;
using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic::taylor;
namespace trig = dsp_core::spectral_proof::trig;

namespace {

void sin_cos_points(benchmark::State& state) {
    double t = 0.0123;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trig::sin_cos_turns(t, t));
        // The angle is in turns and is left to grow without wrapping, so the calls cover many
        // positions within a turn as well as arguments well above 1.
        t += 0.0371;
    }
    state.SetItemsProcessed(state.iterations());
}

void sin_cos_ranges(benchmark::State& state) {
    double t = 0.0123;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trig::sin_cos_turns(t, t + 1e-3));
        t += 0.0371;
    }
    state.SetItemsProcessed(state.iterations());
}

// Builds one lane's input: a row of factors per harmonic k and a coefficient of size 1 / k at
// angle phase * k.
TaylorPreparation make_lane(double omega, double phase) {
    constexpr std::size_t HARMONICS = 32;
    TaylorRowTable rows(HARMONICS);
    std::vector<ComplexPoint> coefficients(HARMONICS);
    for (std::size_t k = 1; k <= HARMONICS; ++k) {
        const Enclosure kw =
            Enclosure::mul(Enclosure::point(static_cast<double>(k)), Enclosure::point(omega));
        rows[k - 1][0] = kw;
        for (int n = 2; n <= 24; ++n) {
            // The ratio, without its sign, between Taylor terms of a sinusoid two orders apart: (k
            // * omega)^2 / (n * (n - 1)). For k = 2 and omega = 2, kw is 4, so n = 2 gives 16 / 2
            // = 8 and n = 4 gives 16 / 12. Order n is stored at index n - 1, after kw itself at
            // index 0.
            rows[k - 1][n - 1] =
                Enclosure::div(Enclosure::mul(kw, kw), Enclosure::point(n * (n - 1.0)));
        }
        coefficients[k - 1] = {std::cos(phase * k) / k, std::sin(phase * k) / k};
    }
    std::array<double, 25> bounds;
    bounds.fill(1e300);
    return {std::move(coefficients),
            dsp_core::memory::Shared<TaylorRowTable>::create(std::nullopt, std::move(rows)), bounds,
            trig::two_pi(), false};
}

template <std::size_t N> void taylor_batch(benchmark::State& state) {
    std::vector<TaylorPreparation> lanes;
    for (std::size_t l = 0; l < N; ++l) {
        lanes.push_back(make_lane(2.0 + l, 0.3 * (l + 1)));
    }
    // A reference_wrapper has no default constructor, so the array must receive all N elements at
    // once, hence the index pack. The references point into lanes, which must not grow from here
    // on.
    std::array<std::reference_wrapper<const TaylorPreparation>, N> refs{
        [&]<std::size_t... I>(std::index_sequence<I...>){
            return std::array<std::reference_wrapper<const TaylorPreparation>, N>{
                std::cref(lanes[I])...};
}
(std::make_index_sequence<N>{})
}; // namespace
double start = 0.1;
for (auto _ : state) {
    benchmark::DoNotOptimize(evaluate_batch<N>(refs, start, start + 1.0 / 1024));
    // Each cell begins where the previous one ended.
    start += 1.0 / 1024;
}
// An iteration counts as one item whatever N is, so with four lanes an item covers four times the
// lane work.
state.SetItemsProcessed(state.iterations());
state.SetLabel(std::to_string(N) + " lanes x 32 harmonics; items = cells");
}

} // namespace

BENCHMARK(sin_cos_points);
BENCHMARK(sin_cos_ranges);
BENCHMARK(taylor_batch<1>);
BENCHMARK(taylor_batch<4>);
