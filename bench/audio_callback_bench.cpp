// The device's render callback on its own: one 2048-frame device buffer per iteration, rendered
// by a prepared output that only fills its planar buffers, so what is measured is the callback
// (chunking, channel mapping, conversion into the device's format), per frame.
#include "audio_device_core/device/callback/buffer.hpp"
#include "audio_device_core/device/callback/render_state.hpp"
#include "audio_device_core/testing/fakes.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::device::callback;

namespace {

constexpr uint32_t FRAMES = 2048;
constexpr uint32_t RATE = 48000;

template <typename Sample>
void render_callback(benchmark::State& state, layer::SampleFormat format) {
    const auto channels = static_cast<uint16_t>(state.range(0));
    testing::FakePrepared fake = testing::make_fake_prepared({}, RATE);
    auto cell = std::make_shared<RenderStateCell>(
        RenderState::create(std::move(fake.output), FRAMES, channels, false, RATE));
    const auto callback = make_render_callback(format, cell, RATE);
    std::vector<Sample> buffer(static_cast<std::size_t>(FRAMES) * channels);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const layer::CallbackTimes times{now, now + std::chrono::milliseconds(40)};
    for (auto _ : state) {
        callback->on_buffer(std::span<Sample>(buffer), times);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    // Seconds per frame (printed with an SI prefix: "1.5n" is 1.5 ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(FRAMES),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void float32(benchmark::State& state) {
    render_callback<float>(state, layer::SampleFormat::F32);
}
void signed16(benchmark::State& state) {
    render_callback<int16_t>(state, layer::SampleFormat::I16);
}

} // namespace

BENCHMARK(float32)->Arg(2)->Arg(1)->ArgName("channels");
BENCHMARK(signed16)->Arg(2)->Arg(1)->ArgName("channels");
