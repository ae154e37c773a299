// The shaped noise node: its seeding, trigger reseeding, shaping inputs and outputs.
#include "synth_core/modular/nodes/adapters/noise_node.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_noise_node_test {

using synth_core::modular::nodes::NoiseNode;
using synth_core::modular::nodes::NoiseShaping;
using synth_core::modular::nodes::ShapedNoise;
namespace noise = synth_core::noise;

namespace {

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Level, slope, range start, range end, unity, note-start seed, (unused), offset.
std::array<float, 8> parameters(float note_start_seed = 0.0f) {
    // Tests rely on these positions: slot 5 feeds the seeding, and slots 0 and 7 are overwritten
    // by index where the scaling of the output is checked.
    return {1.0f, -3.0f, 20.0f, 20000.0f, 1000.0f, note_start_seed, 0.0f, 0.0f};
}

// The generator words from the seed word, derived here on their own.
std::array<uint64_t, 4> expected_lanes(uint64_t g) {
    // This is SplitMix64: lane n - 1 is its output after n steps from g. The multiplications are
    // meant to wrap at 64 bits, hence the unsigned type.
    std::array<uint64_t, 4> lanes{};
    for (uint64_t n = 1; n <= 4; ++n) {
        uint64_t z = g + n * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        lanes[n - 1] = z ^ (z >> 31);
    }
    return lanes;
}

} // namespace

// The seed word joins the node seed in the upper half with the note-start seed in the lower half.
// The parameter is a float, so each value outside a 32-bit word needs a defined result; a plain
// cast would be undefined behaviour there.
TEST(NoiseNode, NoteStartSeedsSaturateToAWord) {
    struct Case {
        float note_start_seed;
        uint32_t low;
    };
    // Negative values and NaN give 0, and 3.9 is cut to 3. 4294967040 is the largest float below
    // 2^32 and converts exactly. 4294967295 cannot be held as a float and rounds up to 2^32, so it
    // already saturates.
    for (const Case c :
         {Case{-5.0f, 0u}, Case{0.0f, 0u}, Case{NAN32, 0u}, Case{3.9f, 3u},
          Case{4294967040.0f, 4294967040u}, Case{4294967295.0f, 0xFFFFFFFFu},
          Case{1e12f, 0xFFFFFFFFu}, Case{std::numeric_limits<float>::infinity(), 0xFFFFFFFFu}}) {
        const uint32_t seed = 0x9E3779B9u;
        const ShapedNoise state =
            NoiseNode::create(48000.0f, 4, seed, parameters(c.note_start_seed), false);
        const uint64_t word = (uint64_t{seed} << 32) | c.low;
        EXPECT_EQ(NoiseNode::seed_word(seed, c.note_start_seed), word) << c.note_start_seed;
        // Checks that create really seeds its generator from this word, and not only that
        // seed_word computes it.
        EXPECT_EQ(state.generator.lanes, expected_lanes(word)) << c.note_start_seed;
        EXPECT_EQ(state.seed, seed);
        EXPECT_FALSE(state.trigger_high);
    }
}

TEST(NoiseNode, RisingTriggersAloneRestartTheSequence) {
    // The note-start seed is nonzero, so a restart that left out the parameter and used the node
    // seed alone would give other noise.
    const auto p = parameters(17.0f);
    for (const bool physical : {false, true}) {
        ShapedNoise fresh = NoiseNode::create(48000.0f, 6, 77u, p, physical);
        std::vector<std::array<float, 3>> reference;
        for (int i = 0; i < 4; ++i) {
            std::array<float, 3> out{};
            // The trigger in input 0 stays low here, so these four frames are the undisturbed
            // start of the sequence.
            NoiseNode::render(fresh, std::array<float, 6>{0, 0, 0, 0, 0, 1}, p, out);
            reference.push_back(out);
        }
        ShapedNoise node = NoiseNode::create(48000.0f, 6, 77u, p, physical);
        // Trigger per frame, and which reference frame the output must equal.
        const std::array<std::pair<float, int>, 7> script{
            {{0.0f, 0}, {0.5f, 0}, {1.0f, 1}, {0.9f, 2}, {0.4f, 3}, {0.7f, 0}, {0.2f, 1}}};
        // The step from 0.0 to 0.5 restarts at once, within the same frame. 1.0 and 0.9 merely
        // hold the trigger high, and 0.4 lets it fall without a restart, so the sequence runs on
        // to frame 3. Only then can 0.7 restart it again.
        for (std::size_t f = 0; f < script.size(); ++f) {
            std::array<float, 3> out{};
            NoiseNode::render(node, std::array<float, 6>{script[f].first, 0, 0, 0, 0, 1}, p, out);
            // All three outputs must match exactly, so a restart has to clear the memory of the
            // shelves as well as reseed the generator.
            EXPECT_EQ(out, reference[script[f].second]) << physical << " frame " << f;
        }
    }
}

TEST(NoiseNode, OutputsAndShapingInputs) {
    auto p = parameters();
    p[0] = 0.5f;  // level
    p[7] = 0.25f; // offset
    ShapedNoise node = NoiseNode::create(48000.0f, 8, 5u, p, false);
    // The comparison generator is made before the first render, while the shelves are still
    // unused. Node seed 5 with note-start seed 0 gives the word 5 << 32.
    noise::NoiseGenerator white = noise::NoiseGenerator::create(node.generator.shelves, 5ull << 32);
    for (int i = 0; i < 64; ++i) {
        std::array<float, 3> out{};
        NoiseNode::render(node, std::array<float, 6>{0, 0, 0, 0, 0, 2.0f}, p, out);
        // One white draw and one pass through the shelves per frame keep this generator in step
        // with the node. A second draw would shift all later frames.
        const float m = white.draw_white();
        const float s = white.shelves.process(m);
        EXPECT_EQ(out[2], m);
        EXPECT_EQ(out[1], s);
        // The level scales the shaped noise, input 5 multiplies it, and the offset is added last,
        // so it is not scaled. With 0.5 and 2.0 the result is s + 0.25.
        EXPECT_EQ(out[0], 0.5f * s * 2.0f + 0.25f);
        EXPECT_GE(m, -1.0f);
        EXPECT_LT(m, 1.0f);
    }

    const std::array<float, 5> values{0, -6.0f, 100.0f, 1000.0f, 440.0f};
    const NoiseShaping shaped =
        NoiseShaping::from(values, std::array<float, 5>{0, 1.5f, 12.0f, -1000.0f, NAN32});
    // Slope inputs are added directly: -6 + 1.5 = -4.5.
    EXPECT_EQ(shaped.slope, -4.5f);
    // Frequency inputs count in twelfths of an octave, so 12 doubles 100 to 200.
    EXPECT_EQ(shaped.range_start, 200.0f);
    // An input of -1000 would mean about -83 octaves; the exponent is held at -16, which keeps the
    // frequency above zero.
    EXPECT_EQ(shaped.range_end, 1000.0f * 0x1p-16f);
    // NaN is not hidden by that limit but passes through to the result.
    EXPECT_TRUE(std::isnan(shaped.unity_frequency));

    // Two node seeds give different noise.
    ShapedNoise a = NoiseNode::create(48000.0f, 2, 3u, parameters(), true);
    ShapedNoise b = NoiseNode::create(48000.0f, 2, 5u, parameters(), true);
    int differing = 0;
    // Counting starts once both nodes exist, so only rendering is measured, and it must not
    // allocate.
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 32; ++i) {
        std::array<float, 3> out_a{}, out_b{};
        NoiseNode::render(a, std::array<float, 6>{0, 0, 0, 0, 0, 1}, parameters(), out_a);
        NoiseNode::render(b, std::array<float, 6>{0, 0, 0, 0, 0, 1}, parameters(), out_b);
        differing += out_a[2] != out_b[2];
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    // At least 29 of the 32 white samples must differ, which leaves room for a few chance matches.
    EXPECT_GT(differing, 28);
}

TEST(NoiseNode, BuiltAndDispatchedAsItsCompiledKind) {
    using synth_core::modular::nodes::CompiledNodeKind;
    using synth_core::modular::nodes::NodeDispatch;
    using synth_core::modular::nodes::NodeStorage;
    using synth_core::modular::patch::NodeKind;
    for (const bool physical : {false, true}) {
        synth_core::testing::NodeFixture fixture = synth_core::testing::NodeFixture::of(
            physical ? NodeKind::physical_noise(5) : NodeKind::colored_noise(5));
        fixture.seed = 0x1234567u;
        // Both values are set before the build, since slot 5 already takes part in seeding the
        // generator.
        fixture.set(5, 99.0).set(1, -6.0);
        NodeStorage node = fixture.build();
        ASSERT_EQ(node.state.kind, CompiledNodeKind::ShapedNoise);
        const auto& state = *std::get<std::unique_ptr<ShapedNoise>>(node.state.payload);
        EXPECT_EQ(state.generator.shelves.law(),
                  physical ? noise::NoiseLaw::Physical : noise::NoiseLaw::Tilt);
        EXPECT_EQ(state.generator.shelves.count(), 5u);
        // Uses the controls of the built node, so the direct copy sees the same rounded values.
        // Equal lanes then show that the fixture's seed reached the generator.
        ShapedNoise direct =
            NoiseNode::create(48000.0f, 5, 0x1234567u, node.controls.values, physical);
        EXPECT_EQ(state.generator.lanes, direct.generator.lanes);
        const std::array<float, 6> inputs{0, 0, 0, 0, 0, 1};
        synth_core::instrument::GraphWorkCounters work;
        for (int i = 0; i < 16; ++i) {
            std::array<float, 3> out{};
            std::array<float, 3> expected{};
            // Both nodes advance by one frame per pass, so exact equality over 16 frames also
            // shows that dispatch keeps the state between calls.
            ASSERT_TRUE(NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f,
                                                           out, work));
            NoiseNode::render(direct, inputs, node.controls.values, expected);
            EXPECT_EQ(out, expected) << physical << " " << i;
        }
    }
}

} // namespace modular_noise_node_test
