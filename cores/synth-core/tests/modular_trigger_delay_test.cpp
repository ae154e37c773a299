// The trigger delay node through the node dispatch: exact delays and widths, couplings,
// busy policies, reset and run.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/trigger_delay.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace modular_trigger_delay_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

struct Lane {
    double delay = 0.0;
    double width = 10.0;
    double policy = 1.0;
    double level = 1.0;
};

// Two lanes; `connected` lists inputs with a connection besides lane 0's trigger.
NodeStorage delay_node(double coupling, Lane a, Lane b, std::vector<std::size_t> connected = {}) {
    NodeFixture f = NodeFixture::of(NodeKind::trigger_delay(2));
    f.set(0, coupling);
    int l = 0;
    for (const Lane lane : {a, b}) {
        const std::size_t slot = 2 + 6 * l++;
        f.set(slot, lane.delay).set(slot + 1, lane.width).set(slot + 2, 0.5).set(slot + 3, 0.0);
        f.set(slot + 4, lane.policy).set(slot + 5, lane.level);
    }
    f.node.inputs.assign(8, {});
    f.node.inputs[2] = {InputConnection{}};
    for (const std::size_t input : connected) {
        f.node.inputs[input] = {InputConnection{}};
    }
    return f.build();
}

struct Frame {
    float reset = 0.0f;
    float run = 1.0f;
    float trigger0 = 0.0f;
    float trigger1 = 0.0f;
    float delay_offset0 = 0.0f;
};

// Outputs: any busy, any fired, then (pulse, high, fired) per lane.
std::array<float, 8> render(NodeStorage& node, Frame f) {
    const std::array<float, 8> inputs{f.reset, f.run,      f.trigger0, f.delay_offset0,
                                      0.0f,    f.trigger1, 0.0f,       0.0f};
    std::array<float, 8> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, out, work));
    return out;
}

// The frames (from 0) on which a lane's pulse is high over `frames` frames, given the
// frames on which lane 0's trigger is high.
struct Trace {
    std::vector<int> high0, high1, fired0, fired1;
};
Trace run(NodeStorage& node, int frames, std::vector<std::pair<int, int>> trigger_spans,
          Frame base = {}) {
    Trace t;
    for (int i = 0; i < frames; ++i) {
        Frame f = base;
        for (const auto& [from, to] : trigger_spans) {
            if (i >= from && i < to) {
                f.trigger0 = 1.0f;
            }
        }
        const auto out = render(node, f);
        if (out[3] == 1.0f) {
            t.high0.push_back(i);
        }
        if (out[6] == 1.0f) {
            t.high1.push_back(i);
        }
        if (out[4] == 1.0f) {
            t.fired0.push_back(i);
        }
        if (out[7] == 1.0f) {
            t.fired1.push_back(i);
        }
    }
    return t;
}

TEST(TriggerDelay, ZeroDelayPulseStartsOnTheArrivalFrameFor480Frames) {
    NodeStorage node = delay_node(0, {.delay = 0, .width = 10, .level = 0.75}, {});
    render(node, {});
    const auto first = render(node, {.trigger0 = 1.0f});
    EXPECT_EQ(first[2], 0.75f);
    EXPECT_EQ(first[4], 1.0f);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[1], 1.0f);
    int high = 1;
    for (int i = 0; i < 600; ++i) {
        const auto out = render(node, {.trigger0 = 1.0f});
        EXPECT_EQ(out[4], 0.0f);
        high += out[3] == 1.0f ? 1 : 0;
    }
    EXPECT_EQ(high, 480);
}

TEST(TriggerDelay, DelaysAreExactWholeSamples) {
    struct Case {
        double delay_ms;
        float offset_ms;
        int start; // frames after the arrival
    };
    // ceil(ms x 48): 1 ms is 48, 1.5 ms 72, 0.01 ms rounds up to 1, an offset adds, a
    // negative sum gives 0.
    for (const Case c : {Case{1.0, 0.0f, 48}, Case{1.5, 0.0f, 72}, Case{0.01, 0.0f, 1},
                         Case{1.0, 0.5f, 72}, Case{1.0, -5.0f, 0}}) {
        NodeStorage node = delay_node(0, {.delay = c.delay_ms, .width = 1}, {});
        Frame base;
        base.delay_offset0 = c.offset_ms;
        const Trace t = run(node, 200, {{1, 2}}, base);
        ASSERT_EQ(t.fired0.size(), 1u) << c.delay_ms;
        EXPECT_EQ(t.fired0[0], 1 + c.start) << c.delay_ms << " " << c.offset_ms;
        EXPECT_EQ(t.high0.size(), 48u);
    }
}

TEST(TriggerDelay, Couplings) {
    // Independent: lane 1, unconnected, never fires.
    NodeStorage independent = delay_node(0, {.width = 1}, {.width = 1});
    EXPECT_TRUE(run(independent, 100, {{0, 1}}).fired1.empty());
    // Parallel: lane 0's arrival starts lane 1's delay.
    NodeStorage parallel = delay_node(1, {.width = 1}, {.delay = 0.5, .width = 1});
    const Trace p = run(parallel, 100, {{0, 1}});
    EXPECT_EQ(p.fired0, std::vector<int>{0});
    EXPECT_EQ(p.fired1, std::vector<int>{24});
    // Series: lane 1's delay starts when lane 0's pulse starts.
    NodeStorage series = delay_node(2, {.delay = 1, .width = 1}, {.delay = 2, .width = 1});
    const Trace s = run(series, 400, {{10, 11}});
    EXPECT_EQ(s.fired0, std::vector<int>{58});
    EXPECT_EQ(s.fired1, std::vector<int>{58 + 96});
    // Series with no delay: both pulses start on the arrival frame.
    NodeStorage chained = delay_node(2, {.delay = 0, .width = 1}, {.delay = 0, .width = 1});
    const Trace z = run(chained, 100, {{3, 4}});
    EXPECT_EQ(z.fired0, std::vector<int>{3});
    EXPECT_EQ(z.fired1, std::vector<int>{3});
}

TEST(TriggerDelay, BusyPolicies) {
    // A 10 ms pulse from frame 0, a second arrival at frame 100.
    const std::vector<std::pair<int, int>> arrivals{{0, 1}, {100, 101}};
    struct Case {
        double policy;
        int last_high;
        std::size_t fired;
    };
    // Ignore: ends 480 frames after the first; restart: 480 after the second; extend: the
    // running pulse lengthened to 480 from the second arrival.
    for (const Case c : {Case{0, 479, 1}, Case{1, 579, 2}, Case{2, 579, 1}, Case{7, 579, 2}}) {
        NodeStorage node = delay_node(0, {.width = 10, .policy = c.policy}, {});
        const Trace t = run(node, 1000, arrivals);
        ASSERT_FALSE(t.high0.empty());
        EXPECT_EQ(t.high0.back(), c.last_high) << c.policy;
        EXPECT_EQ(t.fired0.size(), c.fired) << c.policy;
    }
}

TEST(TriggerDelay, ResetClearsAndRunLowFreezes) {
    NodeStorage node = delay_node(0, {.delay = 1, .width = 1}, {}, {0});
    render(node, {.trigger0 = 1.0f});
    // Run low: nothing advances, only the busy flag shows.
    for (int i = 0; i < 100; ++i) {
        const auto out = render(node, {.run = 0.0f});
        ASSERT_EQ(out[0], 1.0f);
        ASSERT_EQ(out[4], 0.0f);
    }
    // Still 47 frames of delay left after the run resumes.
    const Trace t = run(node, 100, {});
    EXPECT_EQ(t.fired0, std::vector<int>{47});
    // A reset edge clears a pending lane.
    render(node, {.trigger0 = 1.0f});
    EXPECT_EQ(render(node, {.reset = 1.0f})[0], 0.0f);
    EXPECT_TRUE(run(node, 100, {}, {.reset = 1.0f}).fired0.empty());
}

TEST(TriggerDelay, RendersWithoutAllocating) {
    NodeStorage node = delay_node(2, {.delay = 0.1, .width = 0.2}, {.delay = 0.1, .width = 0.2});
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 500; ++i) {
        render(node, {.trigger0 = (i / 20) % 2 == 0 ? 1.0f : 0.0f});
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}

} // namespace

} // namespace modular_trigger_delay_test
