// The sync and multi-wave oscillator nodes as frame scripts through the node dispatch.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_sync_nodes_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::SyncFilter;
using synth_core::modular::patch::Waveform;
using synth_core::testing::NodeFixture;

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Inputs: 0 base Hz, 8 external trigger, 9 event position, 11 restart gate.
using Inputs = std::array<float, 12>;
using Outputs = std::array<float, 11>;

// Everything but the base frequency is zero: no trigger, no event position and a low restart gate.
Inputs base(float hz) {
    Inputs in{};
    in[0] = hz;
    return in;
}

// The inputs start unconnected. A default connection on input 8 only marks it as connected, which
// switches the node to external sync; the value itself still comes from the array passed to each
// frame.
NodeFixture sync_fixture(bool external, SyncFilter filter = SyncFilter::Triangle,
                         bool multi = false) {
    NodeFixture f = NodeFixture::of(multi ? NodeKind::multi_wave_oscillator()
                                          : NodeKind::sync_oscillator(Waveform::Saw));
    f.node.input_count = 12;
    f.node.inputs.assign(12, {});
    if (external) {
        f.node.inputs[8] = {InputConnection{}};
    }
    f.node.sync_filter = filter;
    return f;
}

// Renders one frame at 48 kHz. The span must match the node kind, 9 outputs for the sync
// oscillator and 11 for the multi-wave one. Unused entries stay zero, so whole arrays can be
// compared.
Outputs frame(NodeStorage& node, const Inputs& in) {
    Outputs out{};
    GraphWorkCounters work;
    const std::size_t count = node.state.kind == CompiledNodeKind::SyncOscillator ? 9 : 11;
    EXPECT_TRUE(NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f,
                                                   std::span<float>(out).first(count), work));
    return out;
}

// Sync report outputs of the sync oscillator.
constexpr std::size_t LEADER = 2, FOLLOWER = 3, WRAPPED = 4, EVENT = 6, EVENT_AT = 7, DIRECTION = 8;

} // namespace

TEST(SyncOscillatorNode, LeaderWrapsSyncUnlessInput8IsConnected) {
    NodeStorage node = sync_fixture(false).build();
    ASSERT_EQ(node.state.kind, CompiledNodeKind::SyncOscillator);
    int wraps = 0;
    for (int n = 0; n < 1000; ++n) {
        const Outputs out = frame(node, base(480.0f));
        EXPECT_EQ(out[EVENT], out[WRAPPED]) << n;
        // 480 Hz at 48 kHz moves the leader 0.01 of a cycle a frame, so 1000 frames hold 10 wraps.
        wraps += out[WRAPPED] == 1.0f;
        if (out[EVENT] == 1.0f) {
            // A sync taken from the leader happens at the position reported for its wrap, output
            // 5.
            EXPECT_EQ(out[EVENT_AT], out[5]);
        }
    }
    EXPECT_EQ(wraps, 10);

    // Connected: only rising edges of input 8 sync, at input 9's position; NaN clears.
    NodeStorage external = sync_fixture(true).build();
    // The threshold lies between 0.2 and 0.7. A held 1 gives no second event, 0.2 rearms the
    // input, and NaN counts as low, so the 0.9 after it is a new edge.
    const std::array<float, 9> trigger{0.0f, 1.0f, 1.0f, 0.2f, 0.7f, NAN32, 0.9f, 0.5f, 0.0f};
    const std::array<float, 9> expected{0, 1, 0, 0, 1, 0, 1, 0, 0};
    for (int n = 0; n < 400; ++n) {
        Inputs in = base(480.0f);
        // The script covers nine frames. The other frames still contain wraps of the leader, about
        // one in 100, and those must not cause an event while input 8 is connected.
        const bool scripted = n >= 95 && n < 104;
        in[8] = scripted ? trigger[n - 95] : 0.0f;
        in[9] = 0.25f;
        const Outputs out = frame(external, in);
        EXPECT_EQ(out[EVENT], scripted ? expected[n - 95] : 0.0f) << n;
        if (out[EVENT] == 1.0f) {
            EXPECT_EQ(out[EVENT_AT], 0.25f);
        }
    }
}

TEST(SyncOscillatorNode, DefaultsRunTheFollowerAtTwoAndAHalfTimesTheLeader) {
    NodeFixture f = sync_fixture(false);
    f.set(11, 0.0); // free
    NodeStorage node = f.build();
    Outputs previous = frame(node, base(480.0f));
    for (int n = 0; n < 30; ++n) {
        const Outputs out = frame(node, base(480.0f));
        EXPECT_NEAR(out[LEADER] - previous[LEADER], 0.01, 1e-6);
        // The default ratio 2.5 turns the leader's 0.01 into 0.025. Thirty steps move the follower
        // by 0.75, and neither phase wraps, so plain differences are enough.
        EXPECT_NEAR(out[FOLLOWER] - previous[FOLLOWER], 0.025, 1e-6);
        EXPECT_NEAR(out[1], 2.0 * out[FOLLOWER] - 1.0, 1e-6); // the naive saw
        previous = out;
    }
}

TEST(SyncOscillatorNode, RestartsAndNoteStartsSkipOneSync) {
    // The leader starts 0.995 into its cycle and moves 0.01 a frame: it wraps on the first
    // frame after every restart.
    NodeFixture f = sync_fixture(false);
    // Slot 5 is the leader's start phase and slot 10 the follower's.
    f.set(5, 0.995).set(10, 0.5);
    NodeStorage node = f.build();
    std::vector<Outputs> outs;
    for (int n = 0; n < 300; ++n) {
        Inputs in = base(480.0f);
        // The gate is held for ten frames and later raised for one, so a restart that followed the
        // level instead of the edge would show up.
        in[11] = (n >= 50 && n < 60) || n == 120 ? 1.0f : 0.0f;
        outs.push_back(frame(node, in));
    }
    EXPECT_EQ(outs[0][EVENT], 1.0f); // no note start yet: hard sync from the first wrap
    for (const int restart : {50, 120}) {
        // On the restart frame the leader goes from 0.995 to 1.005. The wrap is still reported,
        // but its sync is skipped, because it would at once overwrite the follower's new start
        // phase.
        EXPECT_NEAR(outs[restart][LEADER], 0.995, 1e-6) << restart;
        EXPECT_NEAR(outs[restart][FOLLOWER], 0.5, 1e-6);
        EXPECT_EQ(outs[restart][WRAPPED], 1.0f);
        EXPECT_EQ(outs[restart][EVENT], 0.0f);
    }
    // Held high: no second restart.
    EXPECT_NEAR(outs[51][LEADER], 0.005, 1e-6);
    // After the restart at 120 the leader returns to 0.995 a full 100 frames later, so frame 220
    // is the next wrap and the skip must have lasted for one sync only.
    EXPECT_EQ(outs[219][EVENT], 0.0f);
    EXPECT_EQ(outs[220][EVENT], 1.0f); // the next wrap syncs again

    // A note start must behave like a gate restart: both set the start phases and drop the first
    // sync.
    node.state.start_note(f.node, node.controls.values);
    const Outputs first = frame(node, base(480.0f));
    EXPECT_NEAR(first[LEADER], 0.995, 1e-6);
    EXPECT_EQ(first[WRAPPED], 1.0f);
    EXPECT_EQ(first[EVENT], 0.0f);
    node.controls.values[6] = 0.0f; // "Restart both phases on note" off
    for (int n = 0; n < 45; ++n) {
        frame(node, base(480.0f));
    }
    node.state.start_note(f.node, node.controls.values);
    EXPECT_GT(frame(node, base(480.0f))[LEADER], 0.4f);
}

TEST(SyncOscillatorNode, SyncModeIsTakenByItsIntegerPart) {
    const auto run = [](float mode) {
        NodeFixture f = sync_fixture(false);
        f.set(13, 0.5); // soft pull strength
        f.set(12, 0.3);
        NodeStorage node = f.build();
        // The mode is written to the built node's controls, so fractions, NaN and out-of-range
        // numbers reach the render code as they are.
        node.controls.values[11] = mode;
        std::vector<Outputs> outs;
        for (int n = 0; n < 400; ++n) {
            outs.push_back(frame(node, base(470.0f)));
        }
        return outs;
    };
    // Whole traces are compared. 2.7 drops to 2, 7 is held at 3, and both NaN and -1 become 0.
    EXPECT_EQ(run(2.7f), run(2.0f));
    EXPECT_EQ(run(7.0f), run(3.0f));
    EXPECT_EQ(run(NAN32), run(0.0f));
    EXPECT_EQ(run(-1.0f), run(0.0f));
    // The modes must also differ from one another, or the equalities above would prove nothing.
    EXPECT_NE(run(3.0f), run(1.0f));
    EXPECT_NE(run(2.0f), run(0.0f));
    const auto reverse = run(2.7f);
    int flips = 0;
    for (std::size_t n = 1; n < reverse.size(); ++n) {
        flips += reverse[n][DIRECTION] != reverse[n - 1][DIRECTION];
    }
    // 470 Hz for 400 frames is about 3.92 cycles, so the leader wraps three times and each sync
    // flips the direction once.
    EXPECT_EQ(flips, 3);
}

TEST(MultiWaveOscillatorNode, SlotsZeroToTwoTuneTheAudibleFollower) {
    for (const SyncFilter filter : {SyncFilter::Triangle, SyncFilter::Cubic}) {
        NodeFixture f = sync_fixture(false, filter, true);
        f.set(7, 0.5).set(3, 0.5).set(5, 0.25); // sync clock at half, level 0.5
        NodeStorage node = f.build();
        ASSERT_EQ(node.state.kind, CompiledNodeKind::MultiWaveOscillator);
        const Outputs first = frame(node, base(480.0f));
        // The first frame reports the start phase itself; the phase moves on afterwards.
        EXPECT_NEAR(first[5], 0.25, 1e-7);
        EXPECT_NEAR(first[0], 0.5, 2e-4); // 0.5 x sin(pi / 2), filtered
        Outputs previous = first;
        base_core::testing::CountAllocations counter;
        for (int n = 0; n < 300; ++n) {
            const Outputs out = frame(node, base(480.0f));
            // Adding 1 before the remainder handles a wrap: from 0.995 to 0.005 gives -0.99 + 1 =
            // 0.01.
            const float step_follower = std::fmod(out[5] - previous[5] + 1.0f, 1.0f);
            const float step_leader = std::fmod(out[4] - previous[4] + 1.0f, 1.0f);
            EXPECT_NEAR(step_follower, 0.01, 1e-5);
            EXPECT_NEAR(step_leader, 0.005, 1e-5);
            EXPECT_EQ(out[8], 0.0f); // default mode free
            // The four wave outputs are bounded by the level of 0.5, so the filter may not
            // overshoot it.
            for (int w = 0; w < 4; ++w) {
                EXPECT_LE(std::abs(out[w]), 0.5f);
            }
            previous = out;
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
    }

    // Hard sync: the follower restarts at every sync-clock wrap.
    NodeFixture f = sync_fixture(false, SyncFilter::Cubic, true);
    f.set(11, 1.0).set(7, 0.25);
    NodeStorage node = f.build();
    int events = 0;
    for (int n = 0; n < 1000; ++n) {
        const Outputs out = frame(node, base(480.0f));
        EXPECT_EQ(out[8], out[6]);
        events += out[8] == 1.0f;
    }
    // The sync clock runs at a quarter of 480 Hz, 0.0025 of a cycle a frame. 1000 frames are 2.5
    // cycles, which gives two wraps.
    EXPECT_EQ(events, 2);
}

} // namespace modular_sync_nodes_test
