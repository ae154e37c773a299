// Windowed-sinc reads through the process's interpolation table and kernels (addressing, tap
// blends and two 64-tap dot products per read) over a one-second stereo buffer, and the design
// of fractional-delay kernels. Items are reads (or designs).
#include "dsp_core/sample_sinc/sample_sinc.hpp"
#include "dsp_core/delay/fractional.hpp"
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

using namespace dsp_core::sample_sinc;

namespace {

// Times single, four-lane and eight-lane reads over one shared pair of sine buffers, and kernel
// design on its own. The in-place benchmarks follow the same path, from 1000.25 in steps of 1.37,
// so their times per read can be compared. That path ends near frame 6612, far from either end of
// the buffer, while the edge benchmark stays around the last frame. Each loop feeds its results to
// DoNotOptimize so that the reads are not removed.
constexpr std::size_t FRAMES = 48000;
constexpr int READS = 4096;

struct Fixture {
    std::vector<float> left = std::vector<float>(FRAMES);
    std::vector<float> right = std::vector<float>(FRAMES);
    const SincReader& reader = synth_core::sample::sinc_reader();

    Fixture() {
        for (std::size_t i = 0; i < FRAMES; ++i) {
            // About 109 frames per cycle on the left and 69 on the right, so the channels carry
            // different data.
            left[i] = static_cast<float>(std::sin(0.0575 * static_cast<double>(i)));
            right[i] = static_cast<float>(std::sin(0.0913 * static_cast<double>(i)));
        }
    }
};

const Fixture& fixture() {
    // Built on the first call and then shared by the benchmarks, which fetch it ahead of their
    // timed loops.
    static const Fixture f;
    return f;
}

// Positions moving through the middle of the buffer at a step of 1.37 frames.
void BM_ReadAtInPlace(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        double position = 1000.25;
        double sum = 0.0;
        for (int k = 0; k < READS; ++k) {
            // The 1.37 passed as the rate matches the step below; change both together, here and
            // in the lane benchmarks.
            sum += read_at(f.reader, f.left, f.right, position, 1.37, false).left;
            position += 1.37;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * READS);
}
BENCHMARK(BM_ReadAtInPlace);

// Positions around the buffer's end, so every window is gathered (held and looping).
void BM_ReadAtGatheredEdge(benchmark::State& state) {
    const Fixture& f = fixture();
    const bool looping = state.range(0) != 0;
    for (auto _ : state) {
        double sum = 0.0;
        for (int k = 0; k < READS; ++k) {
            // Runs from 47970 to about 48031.4, within 32 frames of the end on either side, so a
            // 64-tap window keeps crossing it.
            const double position = static_cast<double>(FRAMES) - 30.0 + 0.015 * k;
            sum += read_at(f.reader, f.left, f.right, position, 1.37, looping).left;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * READS);
}
BENCHMARK(BM_ReadAtGatheredEdge)->Arg(0)->Arg(1);

void BM_ReadFour(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        double position = 1000.25;
        double sum = 0.0;
        std::array<SincValue, 4> output;
        // READS must stay a multiple of the lane count, 4 here and 8 in the batch version, or the
        // loop would do more reads than are reported; now it makes 1024 calls of four.
        for (int k = 0; k < READS; k += 4) {
            std::array<SincReadRequest, 4> requests;
            for (auto& request : requests) {
                request = {f.left, f.right, position, 1.37};
                position += 1.37;
            }
            read_four(output, f.reader, requests, false);
            // Only the first and last lanes enter the sum, which keeps the adding small beside the
            // reads. The totals therefore differ from those of the single reads.
            sum += output[0].left + output[3].right;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * READS);
}
BENCHMARK(BM_ReadFour);

void BM_ReadBatch(benchmark::State& state) {
    const Fixture& f = fixture();
    const SincReader& reader = f.reader;
    for (auto _ : state) {
        double position = 1000.25;
        double sum = 0.0;
        std::array<SincValue, 8> output;
        for (int k = 0; k < READS; k += 8) {
            std::array<SincReadRequest, 8> requests;
            for (auto& request : requests) {
                request = {f.left, f.right, position, 1.37};
                position += 1.37;
            }
            read_batch(output, reader, requests, false);
            // Takes the outer two lanes, as in the four-lane loop, so the summing costs the same
            // per call but half as much per read.
            sum += output[0].left + output[7].right;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * READS);
}
BENCHMARK(BM_ReadBatch);

void BM_DesignKernel(benchmark::State& state) {
    float fraction = 0.01f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp_core::delay::fractional::design_kernel(fraction));
        // Steps through fractions from 0.01 to about 0.99 and starts over, so the design input
        // keeps changing and stays between 0 and 1.
        fraction = fraction < 0.98f ? fraction + 0.01f : 0.01f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DesignKernel);

} // namespace
