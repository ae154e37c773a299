// The comb resonator node: construction from its prepared layout, the clear trigger, the
// delayed read after a clear, clamping and its ten outputs.
#include "synth_core/modular/nodes/comb/comb_node.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace modular_comb_node_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CombLayout;
using synth_core::modular::nodes::CombNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::NodeStorageRow;
using synth_core::modular::patch::CombMode;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();
constexpr float FLOAT_MAX = std::numeric_limits<float>::max();

// Word 0 holds the bit pattern of a double, so it needs bit_cast; a numeric conversion would give
// a wildly different value. Word 3 is narrowed to 16 bits.
CombLayout layout_of(const NodeStorageRow& row) {
    const auto& words = row.descriptor.layout;
    return {1, std::bit_cast<double>(words[0]), words[1], words[2],
            static_cast<uint16_t>(words[3])};
}

NodeFixture comb_fixture(CombMode mode = CombMode::Feedback) {
    NodeFixture f = NodeFixture::of(NodeKind::comb_resonator(20, mode));
    f.node.input_count = 9;
    f.node.output_count = 10;
    f.construction.comb_layout = layout_of(f.row());
    return f;
}

// Values persist between runs, so a test sets only the entries it cares about and must end a pulse
// itself. Input 0 is the excitation, 1 the base frequency and 8 the clear; slot 3 is the feedback,
// 5 the excitation gain and 7 the wet share.
struct Frame {
    std::array<float, 9> inputs{0.0f, 440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 9> slots{1.0f, 0.0f, 0.0f, 0.8f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 10> out{};

    void run(CombNode& comb) { comb.render(inputs, slots, out); }
};

CombNode make_comb(CombMode mode = CombMode::Feedback) {
    // 2404 samples is 48000 / 20 + 4: one period of the 20 Hz minimum plus four. The next value is
    // the same history in bytes, eight per sample.
    return CombNode::create(CombLayout{1, 48000.0, 2404, 2404 * 8, 20}, mode);
}

TEST(CombNode, BuildsFromItsPreparedLayoutOnly) {
    NodeFixture f = comb_fixture();
    const NodeStorage storage = f.build();
    const auto& comb = std::get<std::unique_ptr<CombNode>>(storage.state.payload);
    EXPECT_EQ(comb->history.size(), f.construction.comb_layout->capacity);
    // Settings and coefficients are in place before the first render. The exact match with 0.8
    // needs a default held as a double: 0.8f widened to double is about 0.800000012 and would
    // fail.
    EXPECT_EQ(comb->clamped.frequency, 440.0);
    EXPECT_EQ(comb->coefficients.feedback, 0.8);
    NodeFixture missing = comb_fixture();
    missing.construction.comb_layout.reset();
    EXPECT_DEATH((void)missing.build(), "prepared comb layout");
    NodeFixture other = comb_fixture();
    other.construction.comb_layout->capacity += 1;
    EXPECT_DEATH((void)other.build(), "prepared comb layout");
}

// Construction allocates exactly what the node's storage row plans, for the comb and the
// control sequencer (their states live in blocks of their own).
TEST(CombNode, BuildAllocatesItsPlannedRow) {
    NodeFixture sequencer = NodeFixture::of(NodeKind::control_sequencer(8));
    sequencer.node.input_count = 15;
    sequencer.node.inputs.resize(15);
    for (const NodeFixture& fixture :
         {comb_fixture(), comb_fixture(CombMode::DecayNegative), sequencer}) {
        SCOPED_TRACE(fixture.node.kind.debug_text());
        // The row is computed before the counter starts and the counts are read before the
        // expectations run, so they cover the build alone. Zero frees means the build releases no
        // temporary buffer.
        const NodeStorageRow row = fixture.row();
        base_core::testing::CountAllocations counter;
        const NodeStorage storage = fixture.build();
        const auto counts = counter.counts();
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.allocations, row.total.allocations);
        EXPECT_EQ(counts.bytes, row.total.bytes);
    }
}

TEST(CombNode, ClearsOnTheFirstPositiveFrameAndReadsZeroUntilTheDelayIsWritten) {
    CombNode comb = make_comb();
    Frame f;
    f.inputs[0] = 1.0f;
    for (int i = 0; i < 300; ++i) {
        f.run(comb);
        f.inputs[0] = 0.0f;
    }
    EXPECT_EQ(comb.filled, 300u);
    const uint64_t h = comb.coefficients.delay;
    EXPECT_EQ(f.out[7], static_cast<float>(static_cast<double>(h) + comb.coefficients.fraction));
    // A clear held high: only its first frame clears.
    f.inputs[8] = 1.0f;
    f.run(comb);
    // The count is 1 and not 0 because the clearing frame still stores its own sample.
    EXPECT_EQ(comb.filled, 1u);
    EXPECT_EQ(f.out[8], 1.0f);
    f.inputs[0] = 1.0f;
    f.run(comb);
    f.inputs[0] = 0.0f;
    EXPECT_EQ(comb.filled, 2u);
    // The resonator stays 0 until h samples are written after the clear (the impulse went
    // in at the second frame).
    for (uint64_t n = 2; n < h + 1; ++n) {
        // Counting the clearing frame as 0, the impulse is written in frame 1 and first read h
        // frames later. With h = 100, this loop covers frames 2 to 100 and the run after it is
        // frame 101. The 300 frames before the clear held an impulse and its echoes, so reading
        // any of them would break the silence.
        f.run(comb);
        ASSERT_EQ(f.out[1], 0.0f) << n;
    }
    f.run(comb);
    EXPECT_GT(f.out[1], 0.0f);
}

TEST(CombNode, ClampsFeedbackAndFrequency) {
    struct Case {
        float feedback;
        float base;
        double coefficient;
        double frequency;
    };
    // A finite value out of range goes to the nearest bound, while NaN takes the default 0.8.
    const std::array<Case, 4> cases{{
        {1.5f, 440.0f, 0.999999, 440.0},
        {NAN32, 440.0f, 0.8, 440.0},
        {0.5f, 20000.0f, 0.5, 6000.0}, // rate / 8
        {0.5f, 1.0f, 0.5, 20.0},       // the layout's minimum
    }};
    for (const Case& c : cases) {
        CombNode comb = make_comb();
        Frame f;
        f.slots[3] = c.feedback;
        f.inputs[1] = c.base;
        f.run(comb);
        EXPECT_EQ(comb.coefficients.feedback, c.coefficient) << c.feedback;
        EXPECT_EQ(f.out[6], static_cast<float>(c.coefficient));
        EXPECT_EQ(f.out[9], static_cast<float>(c.frequency)) << c.base;
    }
    // Transpose and fine tune: +12 semitones and +1200 cents of a 110 Hz base give 440 Hz.
    CombNode comb = make_comb();
    Frame f;
    f.inputs[1] = 110.0f;
    f.slots[1] = 12.0f;
    f.slots[2] = 1200.0f;
    f.run(comb);
    EXPECT_EQ(f.out[9], 440.0f);
}

TEST(CombNode, OutputsSaturateAndNonFiniteValuesBecomeZero) {
    CombNode comb = make_comb();
    Frame f;
    f.inputs[0] = FLOAT_MAX;
    f.slots[5] = 4.0f; // excitation gain: 4 x the largest binary32
    f.run(comb);
    EXPECT_EQ(f.out[2], FLOAT_MAX);
    EXPECT_EQ(f.out[3], FLOAT_MAX);
    EXPECT_EQ(f.out[0], 0.0f); // dry part 0 at mix 1, resonator still empty
    CombNode clean = make_comb();
    Frame g;
    g.inputs[0] = std::numeric_limits<float>::infinity();
    g.slots[7] = 0.0f; // all dry
    g.run(clean);
    // Unlike the finite overflow above, which is held at the largest float, an infinite input
    // becomes 0. The history is checked too, since a non-finite sample stored there would return
    // through the feedback.
    EXPECT_EQ(g.out[0], 0.0f);
    EXPECT_EQ(g.out[2], 0.0f);
    EXPECT_EQ(clean.history[0], 0.0);
}

TEST(CombNode, DispatchRendersWithoutAllocatingAndCheckpointsCopy) {
    NodeFixture fixture = comb_fixture();
    NodeStorage node = fixture.build();
    NodeStorage twin = fixture.build();
    std::array<float, 9> in{1.0f, 220.0f, 0, 0, 0, 0, 0, 0, 0};
    std::array<float, 10> out{};
    GraphWorkCounters work;
    // Counting starts after both builds, so only the 1000 renders are measured.
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
        in[0] = 0.0f;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    auto& a = *std::get<std::unique_ptr<CombNode>>(node.state.payload);
    auto& b = *std::get<std::unique_ptr<CombNode>>(twin.state.payload);
    // The twin has never rendered, so equality depends on the copy carrying over what the 1000
    // frames changed.
    b.copy_checkpoint_from(a);
    EXPECT_EQ(a, b);
    // A 500 Hz minimum gives 48000 / 500 + 4 = 100 samples. The copy needs equal history lengths
    // and dies on a mismatch instead of resizing.
    CombNode small = CombNode::create(CombLayout{1, 48000.0, 100, 800, 500}, CombMode::Feedback);
    EXPECT_DEATH(small.copy_checkpoint_from(a), "comb history length mismatch");
}

} // namespace

} // namespace modular_comb_node_test
