// The sample player and granular nodes through the node dispatch: loop modes, speed, the
// position output, freeze, the granular seed and activity, construction from the program's
// sample list.
#include "sample_test_support.hpp"

#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/sample/sample_nodes.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_sample_nodes_test {

namespace {

using sample_test_support::base_data;
using sample_test_support::share;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::granular_seed;
using synth_core::modular::nodes::GranularNode;
using synth_core::modular::nodes::NodeConstructionInputs;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::SampleEntry;
using synth_core::modular::nodes::SamplePlayerNode;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::SampleId;
using synth_core::phase_reconstruction::PlanHandle;
using synth_core::sample::GrainWindow;
using synth_core::sample::PreparedSample;
using synth_core::sample::SampleEdge;
using synth_core::testing::NodeFixture;

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();
// This value is exact in binary32, so widening it to double loses nothing and root_hz can be
// compared for equality.
constexpr float ROOT = 261.625f;

// Both channels get the same sine. The default rate equals the 48 kHz that frame() renders at, so
// at the root pitch and speed 1 one output frame moves one sample frame.
SampleEntry entry_of(std::size_t frames, uint32_t rate = 48000) {
    std::vector<float> left(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        left[k] = std::sin(0.05f * static_cast<float>(k));
    }
    return SampleEntry::create(
        share(PreparedSample::create(base_data(left, left, rate), SampleEdge::Clamp, {})), ROOT);
}

NodeFixture player_fixture() {
    NodeFixture fixture = NodeFixture::of(NodeKind::sample_player(SampleId{1}));
    // Construction picks the sample by the node's asset_index in the list passed to build(), so
    // the fixture only has to mark the asset as resolved.
    fixture.node.asset_resolved = true;
    return fixture;
}

NodeFixture granular_fixture(uint8_t grains) {
    NodeFixture fixture = NodeFixture::of(NodeKind::granular(SampleId{1}, grains));
    fixture.node.asset_resolved = true;
    return fixture;
}

// The player's inputs at its root pitch with the gate high and full level.
std::array<float, 10> player_inputs() {
    // Inputs not set here stay 0, among them input 9, so the player is not frozen unless a test
    // raises it.
    std::array<float, 10> in{};
    in[0] = ROOT;
    in[5] = 1.0f;
    in[8] = 1.0f;
    return in;
}

std::array<float, 12> granular_inputs() {
    // Input 10, the freeze input, stays 0 here; the tests raise it when they need it.
    std::array<float, 12> in{};
    in[0] = ROOT;
    in[7] = 1.0f;
    in[11] = 1.0f;
    return in;
}

template <std::size_t Outputs, std::size_t Inputs>
std::array<float, Outputs> frame(NodeStorage& node, const std::array<float, Inputs>& in) {
    // Each call renders a single frame and advances the node, so results depend on how many calls
    // came before. The input count is deduced from the array, which lets a test pass fewer inputs
    // than the node normally takes.
    std::array<float, Outputs> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
    return out;
}

// Output 2 (position) over `frames` frames, in sample frames of a `length`-frame sample.
std::vector<double> positions(NodeStorage& node, int frames, std::size_t length,
                              std::array<float, 10> in = player_inputs()) {
    std::vector<double> out;
    for (int n = 0; n < frames; ++n) {
        // The output is a fraction of the last frame index, so scaling by length - 1 turns it back
        // into a frame number. In a 100-frame sample, about 0.505 becomes 50; rounding removes the
        // binary32 error.
        out.push_back(std::round(frame<4>(node, in)[2] * static_cast<double>(length - 1)));
    }
    return out;
}

TEST(SamplePlayerNode, LoopModeTakesTheWholePartOfItsValue) {
    const std::vector<SampleEntry> samples{entry_of(100)};
    const NodeConstructionInputs inputs{samples, nullptr};
    struct Case {
        float loop_mode;
        bool ping_pong;
    };
    // 1.9 is cut to 1 and loops forward, 2 is ping-pong, and 7, beyond the last mode, acts as
    // ping-pong too.
    for (const Case c : {Case{1.9f, false}, Case{2.0f, true}, Case{7.0f, true}}) {
        SCOPED_TRACE(c.loop_mode);
        NodeStorage node = player_fixture().build(inputs);
        node.controls.values[8] = c.loop_mode;
        // At one sample frame per output frame, 140 frames pass the end of the 100-frame sample,
        // so the run contains the wrap or the turn.
        const std::vector<double> p = positions(node, 140, 100);
        bool jumped_back = false;
        bool walked_back = false;
        for (std::size_t n = 1; n < p.size(); ++n) {
            // A forward loop drops from about 99 to 0, far more than 50 frames at once.
            jumped_back = jumped_back || p[n] < p[n - 1] - 50.0;
            // Ping-pong goes back in small steps, such as 60 to 59. The bound of 3 keeps the wrap
            // of a forward loop from counting as walking back, so the two flags tell the modes
            // apart.
            walked_back = walked_back || (p[n] < p[n - 1] && p[n] > p[n - 1] - 3.0);
        }
        EXPECT_EQ(jumped_back, !c.ping_pong);
        EXPECT_EQ(walked_back, c.ping_pong);
        EXPECT_EQ((frame<4>(node, player_inputs())[3]), 1.0f); // a loop keeps playing
    }
}

TEST(SamplePlayerNode, SpeedIsClampedAndScaledByTheTunedFrequency) {
    const std::vector<SampleEntry> samples{entry_of(1000)};
    const NodeConstructionInputs inputs{samples, nullptr};
    struct Case {
        float speed;
        float pitch_hz;
        double step;
    };
    // Speed 6 is held to 4, and a pitch one octave above the root doubles the step.
    for (const Case c : {Case{1.0f, ROOT, 1.0}, Case{6.0f, ROOT, 4.0}, Case{1.0f, 2.0f * ROOT, 2.0},
                         Case{0.5f, ROOT, 0.5}}) {
        NodeStorage node = player_fixture().build(inputs);
        node.controls.values[4] = c.speed;
        std::array<float, 10> in = player_inputs();
        in[0] = c.pitch_hz;
        const std::vector<double> p = positions(node, 41, 1000, in);
        // 41 positions span 40 steps, so a step of 4 moves 160 frames, well inside the 1000-frame
        // sample. The tolerance of 1 covers the rounding of both ends.
        EXPECT_NEAR(p[40] - p[0], 40.0 * c.step, 1.0) << c.speed << " " << c.pitch_hz;
    }
    // One-shot plays to the end, then reports not playing.
    NodeStorage once = player_fixture().build(inputs);
    float playing = 1.0f;
    // 1100 frames go past the end of the 1000-frame sample, and only the last value of the playing
    // output is checked.
    for (int n = 0; n < 1100; ++n) {
        playing = frame<4>(once, player_inputs())[3];
    }
    EXPECT_EQ(playing, 0.0f);
}

TEST(SamplePlayerNode, OneFrameSampleReportsZeroOrOne) {
    const std::vector<SampleEntry> samples{entry_of(1)};
    NodeStorage node = player_fixture().build({.samples = samples});
    node.controls.values[8] = 2.0f;
    for (int n = 0; n < 8; ++n) {
        // The raw output is read here because positions() would multiply it by length - 1 = 0 and
        // hide its value. With one frame the fraction has no span to divide by; a NaN would equal
        // neither 0 nor 1 and fail.
        const float position = frame<4>(node, player_inputs())[2];
        EXPECT_TRUE(position == 0.0f || position == 1.0f) << position;
    }
}

TEST(SamplePlayerNode, FreezeSlotOverridesTheFreezeInput) {
    const std::vector<SampleEntry> samples{entry_of(1000)};
    const NodeConstructionInputs inputs{samples, nullptr};
    struct Case {
        float slot;
        float input;
        bool frozen;
    };
    // The input freezes from 0.5 upwards, so 0.49 does not, and neither does NaN. The slot freezes
    // by itself while the input is 0.
    for (const Case c : {Case{1.0f, 0.0f, true}, Case{0.0f, 0.5f, true}, Case{0.0f, 0.49f, false},
                         Case{0.0f, NAN32, false}}) {
        NodeStorage node = player_fixture().build(inputs);
        positions(node, 10, 1000); // started and moving
        node.controls.values[12] = c.slot;
        std::array<float, 10> in = player_inputs();
        in[9] = c.input;
        const std::vector<double> p = positions(node, 20, 1000, in);
        // The comparison starts at p[1], so the first frame after the change is not judged. A
        // moving player would be about 18 frames further on by the last position.
        EXPECT_EQ(p.back() == p[1], c.frozen) << c.slot << " " << c.input;
    }
    // With the slot on, input 9 is never read: nine inputs are enough.
    NodeStorage node = player_fixture().build(inputs);
    node.controls.values[12] = 1.0f;
    // Indices 0 to 8 exist, so reading input 9 would be out of range. The same nine inputs without
    // the slot end the program, as render_nine_unfrozen shows.
    std::array<float, 9> nine{};
    nine[0] = ROOT;
    nine[5] = 1.0f;
    nine[8] = 1.0f;
    EXPECT_EQ((frame<4>(node, nine)[3]), 1.0f);
}

TEST(SamplePlayerNode, ConstructionReadsTheProgramSampleAtTheGraphRate) {
    const std::vector<SampleEntry> samples{entry_of(16), entry_of(64, 48000)};
    NodeFixture fixture = player_fixture();
    fixture.node.asset_index = 1;
    fixture.sample_rate = 96000.0f;
    // The row is worked out before counting starts, so its own allocations stay out of the
    // comparison below.
    const auto row = fixture.row();
    base_core::testing::CountAllocations counter;
    NodeStorage node = fixture.build({.samples = samples});
    // Allocations minus frees is what the finished node still holds; temporaries released during
    // the build cancel out. This must match the total that the row announces.
    EXPECT_EQ(counter.counts().allocations - counter.counts().frees, row.total.allocations);
    ASSERT_EQ(node.state.kind, CompiledNodeKind::SamplePlayer);
    const auto& player = *std::get<std::unique_ptr<SamplePlayerNode>>(node.state.payload);
    // A 48 kHz sample in a 96 kHz graph advances 48000 / 96000 = 0.5 sample frames per output
    // frame.
    EXPECT_EQ(player.player.rate_scale(), 0.5);
    EXPECT_EQ(player.player.sample().frames(), 64u);
    EXPECT_EQ(player.root_hz, static_cast<double>(ROOT));
    // One owner is the list entry and the other is the player, so the audio was shared and not
    // copied.
    EXPECT_EQ(samples[1].sample.strong_count(), 2u); // the state shares the sample
}

TEST(GranularNode, SeedTruncatesIntoThirtyTwoBits) {
    struct Case {
        float value;
        uint32_t seed;
    };
    // Negative values, NaN and minus infinity give 0, and 5e9 stops at the largest 32-bit value.
    // 4294967040 is the largest binary32 number below 2^32 and must pass unchanged, while 7.9
    // loses its fraction.
    for (const Case c :
         {Case{-1.0f, 0u}, Case{NAN32, 0u}, Case{16777216.0f, 16777216u}, Case{5e9f, 4294967295u},
          Case{4294967040.0f, 4294967040u}, Case{7.9f, 7u}, Case{-INFINITY, 0u}}) {
        EXPECT_EQ(granular_seed(c.value), c.seed) << c.value;
    }
    const std::vector<SampleEntry> samples{entry_of(4800)};
    NodeStorage node = granular_fixture(4).build({.samples = samples});
    node.controls.values[25] = 16777216.0f;
    // The cloud takes its parameters from the control slots during a render, so one frame has to
    // run before the seed can be read back.
    frame<5>(node, granular_inputs());
    EXPECT_EQ(std::get<std::unique_ptr<GranularNode>>(node.state.payload)->cloud.parameters().seed,
              16777216u);
}

TEST(GranularNode, ReportsSoundingGrainsActivityAndScan) {
    const std::vector<SampleEntry> samples{entry_of(48000)};
    NodeStorage node = granular_fixture(8).build({.samples = samples});
    node.controls.values[8] = 200.0f; // grains per second
    node.controls.values[9] = 20.0f;  // ms
    bool sounded = false;
    // 2400 frames are 50 ms at 48 kHz. At 200 grains per second a grain starts about every 5 ms
    // and lasts 20 ms, so around four overlap, below the eight voices.
    for (int n = 0; n < 2400; ++n) {
        const auto out = frame<5>(node, granular_inputs());
        // Output 3 is a flag derived from the grain count in output 2: 1 while at least one grain
        // sounds, otherwise 0.
        EXPECT_EQ(out[3], out[2] > 0.0f ? 1.0f : 0.0f);
        EXPECT_LE(out[2], 8.0f);
        EXPECT_EQ(out[4], 0.5f); // the scan stands at Position without a scan rate
        sounded = sounded || out[2] > 0.0f;
    }
    EXPECT_TRUE(sounded);
    // The level control input scales both channels; 0 silences them while grains sound.
    std::array<float, 12> muted = granular_inputs();
    muted[11] = 0.0f;
    const auto out = frame<5>(node, muted);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    // Freeze slot or freeze input.
    auto& cloud = std::get<std::unique_ptr<GranularNode>>(node.state.payload)->cloud;
    std::array<float, 12> freeze_in = granular_inputs();
    freeze_in[10] = 0.5f;
    frame<5>(node, freeze_in);
    EXPECT_TRUE(cloud.parameters().freeze);
    // Freeze is read again on every frame and not latched, so one frame with the input back at 0
    // clears it.
    frame<5>(node, granular_inputs());
    EXPECT_FALSE(cloud.parameters().freeze);
}

TEST(GranularNode, ConstructionSizesTheCloudFromItsRowAndTakesTheWindow) {
    const std::vector<SampleEntry> samples{entry_of(4800)};
    auto window = PlanHandle<GrainWindow>(std::make_shared<const GrainWindow>());
    // The two counts lie on either side of 4, the grain count from which the window cache keeps a
    // memo.
    for (const uint8_t grains : {uint8_t{2}, uint8_t{32}}) {
        SCOPED_TRACE(grains);
        const NodeFixture fixture = granular_fixture(grains);
        const auto row = fixture.row();
        base_core::testing::CountAllocations counter;
        NodeStorage node = fixture.build({.samples = samples, .grain_window = &window});
        EXPECT_EQ(counter.counts().allocations - counter.counts().frees, row.total.allocations);
        const auto& cloud = std::get<std::unique_ptr<GranularNode>>(node.state.payload)->cloud;
        EXPECT_EQ(cloud.voices().size(), grains);
        // 32 grains get 32 memo entries, while 2 grains get none.
        EXPECT_EQ(cloud.window_cache().memo.size(), grains >= 4 ? grains : 0u);
        EXPECT_EQ(cloud.window_cache().values.size(), row.descriptor.layout[5]);
        EXPECT_TRUE(cloud.window_cache().prepared_table.has_value());
    }
    // Each pass destroys its node at the closing brace, so only the test's own handle is left.
    EXPECT_EQ(window.strong_count(), 1u); // released with the states
}

TEST(SampleNodes, RenderingAllocatesNothing) {
    const std::vector<SampleEntry> samples{entry_of(4800)};
    NodeStorage player = player_fixture().build({.samples = samples});
    // Loop mode 1 keeps the player sounding when it reaches the end of the 4800-frame sample.
    player.controls.values[8] = 1.0f;
    NodeStorage cloud = granular_fixture(32).build({.samples = samples});
    // 1000 grains per second over 4800 frames, a tenth of a second, start about 100 grains, so
    // voices finish and are taken again while allocations are counted.
    cloud.controls.values[8] = 1000.0f;
    cloud.controls.values[15] = 0.5f;
    base_core::testing::CountAllocations counter;
    for (int n = 0; n < 4800; ++n) {
        frame<4>(player, player_inputs());
        frame<5>(cloud, granular_inputs());
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

void build_beyond_list() {
    const std::vector<SampleEntry> samples{entry_of(16)};
    NodeFixture fixture = player_fixture();
    // The list has one entry, so 0 is the only valid index and 1 is the first one beyond it.
    fixture.node.asset_index = 1;
    (void)fixture.build({.samples = samples});
}

void render_nine_unfrozen() {
    const std::vector<SampleEntry> samples{entry_of(16)};
    NodeStorage node = player_fixture().build({.samples = samples});
    // The freeze slot is left alone here, so the player needs input 9, which a nine-element array
    // does not have.
    std::array<float, 9> nine{};
    (void)frame<4>(node, nine);
}

TEST(SampleNodesDeathTest, BrokenInvariantsStop) {
    // The whole helper runs in the child process, so the expected text must match to show that the
    // intended check stopped it and not some earlier step of the setup.
    EXPECT_DEATH(build_beyond_list(), "sample index within the program's samples");
    EXPECT_DEATH(render_nine_unfrozen(), "sample player needs its inputs");
    EXPECT_DEATH((void)SampleEntry::create({}, 440.0), "sample entry holds a prepared sample");
}

} // namespace

} // namespace modular_sample_nodes_test
