// The plain bounds of the proven wavetable renderer: one-mip and crossfaded enclosure reads
// of the shapes template (saw, square, triangle at 64, 32 and 16 harmonics) at 48 kHz x 32,
// trajectory evaluation (uniform phase with constant controls, and every column moving), and
// mixture resolution (points and boxes), each in calls per second.
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/reads/trajectory.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace synth_core::wavetable::reconstruction;
using synth_core::phase_reconstruction::PhaseTrajectory;

namespace {

constexpr double RATE = 48000.0 * 32.0;

// Built on the first call and kept for the rest of the program, so the benchmarks share one
// geometry and the references taken from it stay valid.
const WavetableGeometry& geometry() {
    static const auto built = [] {
        auto wavetable = WavetableTemplate::from_frames(synth_core::testing::shape_levels());
        // The count is taken first because the next statement moves the template's contents into
        // the shared object.
        const uint64_t mips = wavetable->mips.size();
        MipGeometryRequest request{
            true, Shared<WavetableTemplate>::create(std::nullopt, std::move(*wavetable)), RATE,
            mips, mips * sizeof(MipBand)};
        return std::make_unique<WavetableGeometry>(
            std::move(*WavetableGeometry::bind_rate(request, std::nullopt)));
    }();
    return *built;
}

void report_calls(benchmark::State& state) {
    // The library divides the iteration count by the elapsed time. It has to be called after the
    // loop, when the count is complete.
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void mip_read(benchmark::State& state) {
    // Fetching the view before the loop keeps the construction of the geometry out of the timing.
    const WavetableReadView& view = geometry().wavetable_template().read_view;
    double phase = 0.0;
    for (auto _ : state) {
        // Steps through the cycle and restarts at 0 before passing 1. The largest phase is 72 *
        // 0.0137 = 0.9864, so the upper end, 0.003 higher, also stays below 1.
        phase = phase + 0.0137 > 1.0 ? 0.0 : phase + 0.0137;
        auto read = view.mip_enclosure(0, phase, phase + 0.003, 0.3, 0.35);
        benchmark::DoNotOptimize(read);
    }
    report_calls(state);
}
BENCHMARK(mip_read);

void crossfaded_read(benchmark::State& state) {
    const WavetableReadView& view = geometry().wavetable_template().read_view;
    double phase = 0.0;
    for (auto _ : state) {
        phase = phase + 0.0137 > 1.0 ? 0.0 : phase + 0.0137;
        // The phase range and the 0.3 to 0.35 range match those in mip_read, so comparing the two
        // rates shows what the crossfaded read adds.
        auto read = view.enclosure(phase, phase + 0.003, 0.3, 0.35, 7000.0, 7100.0, RATE);
        benchmark::DoNotOptimize(read);
    }
    report_calls(state);
}
BENCHMARK(crossfaded_read);

PhaseTrajectory trajectory(bool moving) {
    PhaseTrajectory t;
    // The flag has to agree with the knots below: it is 1 just when the first column rises by a
    // constant step equal to increment and the other columns do not change.
    t.uniform = moving ? 0 : 1;
    t.increment = 0.01;
    for (std::size_t j = 0; j < t.knots.size(); ++j) {
        const double x = static_cast<double>(j);
        // The first column passes through 0.3 at j = 9 in the uniform case and reaches 0.31 at j =
        // 10. When moving, the square term adds 1e-4 * 100 there, giving 0.32, so the step is no
        // longer constant.
        t.knots[j] = {0.3 + 0.01 * (x - 9.0) + (moving ? 1e-4 * x * x : 0.0),
                      moving ? 0.1 * std::sin(x) : 0.0, moving ? 0.5 + 0.01 * x : 0.5,
                      moving ? 0.2 + 0.02 * x : 0.2, moving ? 440.0 + x : 440.0};
    }
    return t;
}

void trajectory_evaluate(benchmark::State& state) {
    const PhaseTrajectory t = trajectory(state.range(0) != 0);
    for (auto _ : state) {
        // The interval is 1/32 wide, and both ends are exact in binary.
        auto bounds = t.evaluate({0.25, 0.28125});
        benchmark::DoNotOptimize(bounds);
    }
    report_calls(state);
}
BENCHMARK(trajectory_evaluate)->Arg(0)->Arg(1);

void mixture_resolve(benchmark::State& state) {
    const bool points = state.range(0) == 0;
    for (auto _ : state) {
        // The point case has intervals of zero width and also passes the exact values 0.3 and
        // 7000. The box case has no single value to give, so it passes nullopt for both.
        auto mixture = points
                           ? ResolvedMixture::resolve(geometry(), {0.3, 0.3}, {7000.0, 7000.0},
                                                      {7000.0, 7000.0}, 0.3, 7000.0)
                           : ResolvedMixture::resolve(geometry(), {0.3, 0.35}, {7000.0, 7100.0},
                                                      {7000.0, 7100.0}, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(mixture);
    }
    report_calls(state);
}
BENCHMARK(mixture_resolve)->Arg(0)->Arg(1);

void control_error(benchmark::State& state) {
    // Resolved once before the loop, so the timing covers the error bound alone and not the
    // resolution that mixture_resolve measures.
    const auto mixture = ResolvedMixture::resolve(geometry(), {0.3, 0.35}, {7000.0, 7100.0},
                                                  {7000.0, 7100.0}, std::nullopt, std::nullopt);
    for (auto _ : state) {
        auto h = ResolvedMixture::control_error_bound(geometry(), *mixture, 1e-12, 1e-9, 1e-6);
        benchmark::DoNotOptimize(h);
    }
    report_calls(state);
}
BENCHMARK(control_error);

} // namespace
