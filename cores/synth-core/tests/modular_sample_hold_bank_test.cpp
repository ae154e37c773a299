// The sample-and-hold bank through the node dispatch.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/sample_hold_bank.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace modular_sample_hold_bank_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::SampleHoldBank;
using synth_core::modular::nodes::SampleHoldBankChannelSettings;
using synth_core::modular::nodes::SampleHoldChannelInput;
using synth_core::modular::nodes::SampleHoldChannelInput64;
using synth_core::modular::nodes::SampleHoldChannelOutput;
using synth_core::modular::nodes::SampleHoldChannelOutput64;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

// Two channels; `connected` lists the inputs with a connection besides the shared clock.
struct Channel {
    double mode = 0.0;
    double threshold = 0.5;
    double hysteresis = 0.0;
    double gain = 1.0;
    double offset = 0.0;
    double reset = 0.0;
};

NodeStorage bank(Channel a, Channel b, std::vector<std::size_t> connected = {}) {
    NodeFixture f = NodeFixture::of(NodeKind::sample_hold_bank(2));
    int c = 0;
    for (const Channel ch : {a, b}) {
        const std::size_t slot = 1 + 6 * c++;
        f.set(slot, ch.mode).set(slot + 1, ch.threshold).set(slot + 2, ch.hysteresis);
        f.set(slot + 3, ch.gain).set(slot + 4, ch.offset).set(slot + 5, ch.reset);
    }
    f.node.inputs.assign(9, {});
    f.node.inputs[0] = {InputConnection{}};
    for (const std::size_t input : connected) {
        f.node.inputs[input] = {InputConnection{}};
    }
    return f.build();
}

// Inputs: clock, reset, enable, then (signal, own clock, own reset) per channel.
std::array<float, 10> render(NodeStorage& node, std::array<float, 9> inputs) {
    std::array<float, 10> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, out, work));
    return out;
}

TEST(SampleHoldBank, BothEdgesEnableAndResets) {
    NodeStorage node = bank({.mode = 2, .gain = 2, .offset = 1, .reset = 0.25}, {.reset = -3}, {1});
    // The first frame loads the reset values (and captures nothing, even on a clock edge).
    auto out = render(node, {1, 0, 1, 0.7f, 0, 0, 0.9f, 0, 0});
    EXPECT_EQ(out[2], 0.25f);
    EXPECT_EQ(out[3], 1.5f); // 2 x 0.25 + 1
    EXPECT_EQ(out[6], -3.0f);
    EXPECT_EQ(out[0], 0.0f);
    out = render(node, {0, 0, 1, 0.6f, 0, 0, 0.8f, 0, 0}); // falling: only mode 2 takes it
    EXPECT_EQ(out[2], 0.6f);
    EXPECT_EQ(out[4], 1.0f);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[6], -3.0f);
    out = render(node, {1, 0, 1, 0.4f, 0, 0, 0.3f, 0, 0}); // rising: both take it
    EXPECT_EQ(out[2], 0.4f);
    EXPECT_EQ(out[6], 0.3f);
    // Enable low: no capture, but a rising global reset still loads the reset values.
    out = render(node, {0, 1, 0, 0.9f, 0, 0, 0.9f, 0, 0});
    EXPECT_EQ(out[2], 0.25f);
    EXPECT_EQ(out[6], -3.0f);
    EXPECT_EQ(out[0], 0.0f);
    out = render(node, {1, 1, 0, 0.9f, 0, 0, 0.9f, 0, 0});
    EXPECT_EQ(out[2], 0.25f);
}

TEST(SampleHoldBank, OwnClocksHysteresisAndModes) {
    // Channel 0 follows the shared clock with hysteresis 1 about 0.5 in mode 3 (track while
    // high); channel 1 has its own clock, and a mode of 7 that acts as 0 (rising edge).
    NodeStorage node = bank({.mode = 3, .hysteresis = 1}, {.mode = 7}, {7});
    struct Frame {
        float clock;
        float own_clock;
        float signal;
        float held0;
        float tracking0;
        float held1;
    };
    const Frame frames[] = {
        {0.99f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},  // below 1.0: stays low
        {1.0f, 0.0f, 2.0f, 2.0f, 1.0f, 0.0f},   // high at 1.0: tracks
        {0.0f, 0.0f, 3.0f, 3.0f, 1.0f, 0.0f},   // 0 is not below 0: still high
        {-0.01f, 1.0f, 4.0f, 3.0f, 0.0f, 4.0f}, // low below 0; channel 1 rises on its own
        {1.0f, 1.0f, 5.0f, 5.0f, 1.0f, 4.0f},   // the shared clock does not move channel 1
    };
    for (const Frame f : frames) {
        const auto out = render(node, {f.clock, 0, 1, f.signal, 0, 0, f.signal, f.own_clock, 0});
        EXPECT_EQ(out[2], f.held0) << f.clock;
        EXPECT_EQ(out[5], f.tracking0) << f.clock;
        EXPECT_EQ(out[1], f.tracking0) << f.clock;
        EXPECT_EQ(out[6], f.held1) << f.clock;
    }
}

TEST(SampleHoldBank, RendersWithoutAllocating) {
    NodeStorage node = bank({.mode = 2}, {.mode = 4}, {1, 4, 5, 7, 8});
    base_core::testing::CountAllocations counter;
    for (int frame = 0; frame < 100; ++frame) {
        const auto x = static_cast<float>(frame % 3);
        render(node, {x, x, 1, x, x, x, x, x, x});
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

TEST(SampleHoldBank, Binary64FormFollowsTheSameLaw) {
    // Every mode, hysteresis, gains and resets, on signals a binary32 value holds exactly: the
    // two forms agree frame for frame. Then a binary64 signal is held to the last bit.
    std::array<SampleHoldBankChannelSettings, 5> settings{};
    for (uint8_t m = 0; m < 5; ++m) {
        settings[m] = {0.25f * m, m == 3 ? 1.0f : 0.0f, 1.5f, -0.5f, 0.125f * m, m};
    }
    SampleHoldBank narrow = SampleHoldBank::create(5);
    SampleHoldBank wide = SampleHoldBank::create(5);
    uint32_t x = 12345;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(x >> 16) / 16384.0f - 2.0f; // -2..2 in steps of 2^-14
    };
    for (int frame = 0; frame < 2000; ++frame) {
        std::array<SampleHoldChannelInput, 5> in{};
        std::array<SampleHoldChannelInput64, 5> in64{};
        for (std::size_t c = 0; c < 5; ++c) {
            in[c] = {next(), next(), c != 4, next(), c == 1};
            in64[c] = {in[c].signal, in[c].clock, in[c].clock_connected, in[c].reset,
                       in[c].reset_connected};
        }
        const float reset = next();
        const bool enable = frame % 7 != 0;
        std::array<SampleHoldChannelOutput, 5> out{};
        std::array<SampleHoldChannelOutput64, 5> out64{};
        narrow.process_binary32(settings, reset, true, enable, in, out);
        wide.process(settings, reset, true, enable, in64, out64);
        for (std::size_t c = 0; c < 5; ++c) {
            ASSERT_EQ(out64[c].held, out[c].held) << frame << " " << c;
            ASSERT_EQ(out64[c].mapped, out[c].mapped) << frame << " " << c;
            ASSERT_EQ(out64[c].captured, out[c].captured);
            ASSERT_EQ(out64[c].tracking, out[c].tracking);
        }
    }
    std::array<SampleHoldChannelInput64, 1> in{};
    std::array<SampleHoldChannelOutput64, 1> out{};
    SampleHoldBank one = SampleHoldBank::create(1);
    in[0] = {0.1, -1.0, true, 0.0, false}; // threshold 0: low, then rising
    one.process(std::span(settings).first(1), 0.0, false, true, in, out);
    in[0].clock = 0.5;
    one.process(std::span(settings).first(1), 0.0, false, true, in, out);
    EXPECT_EQ(out[0].held, 0.1);
    EXPECT_EQ(out[0].mapped, 1.5 * 0.1 - 0.5);
}

} // namespace

} // namespace modular_sample_hold_bank_test
