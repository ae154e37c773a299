// Calls per second of the proven Taylor remainders: the amplitude tail bound (five radii)
// without, with a fresh and with a warm power cache; the Cauchy bound over three factors of
// twenty coefficients, cold and warm; the exponential moment series; the cell re-expansion.
#include "dsp_core/proof/cauchy/bounds.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"
#include "dsp_core/proof/periodic/exponential_moments.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic::cell_taylor;

namespace {

// r(y) = y^2, g(x) = x^5, p(x) = 1 + 2^-190 x^19: five evaluations.
struct Example {
    OuterPolynomial outer{};
    SeriesPolynomial inner{};
    std::array<SeriesPolynomial, 1> factors{};
    Example() {
        outer[2] = {1, 1};
        inner[5] = {1, 1};
        factors[0][0] = {1, 1};
        factors[0][19] = {std::ldexp(1.0, -190), std::ldexp(1.0, -190)};
    }
};

// The cache mode is the only thing that differs between the three runs; polynomials, radius
// argument 0.5 and result object are shared, so differences in the rate come from the cache.
void amplitude_tail(benchmark::State& state) {
    const Example e;
    const int mode = static_cast<int>(state.range(0)); // 0 none, 1 fresh, 2 warm
    // Declared outside the loop, so in mode 2 the first iteration fills it and the later ones find
    // the powers already there.
    TailPowerCache warm;
    AmplitudeTailBound result;
    for (auto _ : state) {
        // Constructed in all three modes, so its setup cost is part of each timing and does not
        // skew the comparison. Mode 1 passes it in empty on each iteration.
        TailPowerCache fresh;
        TailPowerCache* cache = mode == 0 ? nullptr : mode == 1 ? &fresh : &warm;
        solve_amplitude_bounds_from(result, e.outer, e.inner, e.factors, 0.5, cache);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(mode == 0 ? "no cache" : mode == 1 ? "fresh cache" : "warm cache");
}

void cauchy_bounds(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    const std::vector<Enclosure> phase{{0.3, 0.3}, {0.2, 0.2}, {-0.1, -0.1}, {0.05, 0.05}};
    std::array<std::vector<Enclosure>, 3> storage;
    for (std::size_t s = 0; s < 3; ++s) {
        for (int k = 0; k < 20; ++k) {
            // The offset s * 20 continues the sine argument from one factor to the next, so the
            // three rows differ: factor 0 starts at sin(1), factor 1 at sin(21). Each enclosure is
            // then widened upwards by 1e-12, so the coefficients are intervals rather than points.
            const double c = std::sin(1.0 + s * 20 + k) / (1.0 + k);
            storage[s].push_back({c, c + 1e-12});
        }
    }
    // These spans point into storage, so its vectors must not grow or go away while the loop runs.
    const std::array<std::span<const Enclosure>, 3> factors{storage[0], storage[1], storage[2]};
    auto plans = dsp_core::cauchy::PhasePlanCache::create(phase);
    TailPowerCache powers;
    for (auto _ : state) {
        // A cold run replaces both caches inside the timed loop, so building the phase plans is
        // part of the measured cost. A warm run reuses the plans created above.
        if (!warm) {
            plans = dsp_core::cauchy::PhasePlanCache::create(phase);
            powers = TailPowerCache{};
        }
        benchmark::DoNotOptimize(
            dsp_core::cauchy::bounds(plans, factors, 1.0, 2, 0.5, 24, &powers));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(warm ? "warm caches" : "cold caches");
}

void subdivision_search(benchmark::State& state) {
    const auto theta = static_cast<double>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp_core::periodic::subdivision_search(theta, theta, 1e-9));
    }
    state.SetItemsProcessed(state.iterations());
}

void bound_polynomial(benchmark::State& state) {
    double a = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp_core::periodic::cell_taylor::bound_polynomial(
            {1, -2, 3, -4, 5, -6, 7, -8}, a, a + 0.01));
        // Slides the interval of width 0.01 upwards by 1e-3 and returns it to 0.1 once a reaches
        // 0.9, so successive calls see different input within a bounded range.
        a = a < 0.9 ? a + 1e-3 : 0.1;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(amplitude_tail)->ArgName("cache")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(cauchy_bounds)->ArgName("warm")->Arg(0)->Arg(1);
BENCHMARK(subdivision_search)->ArgName("theta")->Arg(1)->Arg(8);
BENCHMARK(bound_polynomial);
