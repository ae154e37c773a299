// What the accessibility bridge costs the UI thread, and what its own thread does per frame.
//
// - StartWithoutBus: `AccessBridge::start` on a desktop without an accessibility bus (no
//   session bus address, no AT_SPI_BUS_ADDRESS): the whole cost at start-up there.
// - StartUnreachableBus: `start` with a bus address that leads nowhere: the thread is started
//   and the call returns at once (the thread gives up on its own; stopping it is not timed).
// - PublishFrame/N: the shell's part of a frame once a screen reader listens: the frame's N
//   nodes copied into an `AccessFrame` and handed over (a lock, a swap, an eventfd write).
// - TreeAndSignals/N: the bridge thread's part: the AT-SPI tree of N nodes built and compared
//   with the previous frame's, one label changed.
//
//   build/bench/bench/access_bridge_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestro_core/toolkit/access_bridge.hpp"
#include "kestro_core/toolkit/atspi_tree.hpp"

using namespace kestro_core::toolkit;

namespace access_bridge_bench {

AccessBridgeOptions named(std::string name) {
    AccessBridgeOptions options;
    options.app_name = std::move(name);
    return options;
}

std::vector<AccessNode> nodes_of(int count, int changed_label) {
    std::vector<AccessNode> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        AccessNode n;
        n.id = Id::root("node").with_number(static_cast<uint64_t>(i));
        n.rect = Rect::from_min_size({static_cast<float>(i % 40) * 30.0f, 10.0f}, {28.0f, 20.0f});
        n.info.type = i % 3 == 0 ? WidgetType::Label : WidgetType::Button;
        n.info.label = "Control number " + std::to_string(i) +
                       (i == changed_label ? std::string(" (changed)") : std::string{});
        n.info.selected = i % 7 == 0 ? std::optional<bool>(i % 2 == 0) : std::nullopt;
        nodes.push_back(std::move(n));
    }
    return nodes;
}

void StartWithoutBus(benchmark::State& state) {
    unsetenv("NO_AT_BRIDGE");
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    for (auto _ : state) {
        auto bridge = AccessBridge::start(named("Tavrin"));
        benchmark::DoNotOptimize(bridge);
    }
}
BENCHMARK(StartWithoutBus);

void StartUnreachableBus(benchmark::State& state) {
    unsetenv("NO_AT_BRIDGE");
    setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi-bus", 1);
    for (auto _ : state) {
        auto bridge = AccessBridge::start(named("Tavrin"));
        benchmark::DoNotOptimize(bridge);
        state.PauseTiming();
        bridge.reset();
        state.ResumeTiming();
    }
    unsetenv("AT_SPI_BUS_ADDRESS");
}
BENCHMARK(StartUnreachableBus)->Unit(benchmark::kMicrosecond);

void PublishFrame(benchmark::State& state) {
    setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi-bus", 1);
    auto bridge = AccessBridge::start(named("Tavrin"));
    unsetenv("AT_SPI_BUS_ADDRESS");
    const std::vector<AccessNode> nodes = nodes_of(static_cast<int>(state.range(0)), -1);
    for (auto _ : state) {
        AccessFrame frame;
        frame.window_title = "Canon in D";
        frame.window_rect = Rect::from_min_size({0.0f, 0.0f}, {1600.0f, 1000.0f});
        frame.nodes = nodes;
        bridge->publish(std::move(frame));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PublishFrame)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void TreeAndSignals(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    AccessFrame before;
    before.nodes = nodes_of(count, -1);
    AccessFrame after;
    after.nodes = nodes_of(count, count / 2);
    const atspi::Tree old_tree = atspi::build_tree(before, "Tavrin");
    for (auto _ : state) {
        const atspi::Tree tree = atspi::build_tree(after, "Tavrin");
        auto signals = atspi::signals_between(&old_tree, tree, after.events);
        benchmark::DoNotOptimize(signals);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(TreeAndSignals)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace access_bridge_bench
