// The wavefolder node through the node dispatch.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/wavefolder.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace modular_wavefolder_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::fold;
using synth_core::modular::nodes::fold_antiderivative;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::WavefolderNode;
using synth_core::modular::nodes::WavefolderParameters;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

std::array<float, 4> render(NodeStorage& node, float x, float reset = 0.0f) {
    std::array<float, 4> out{};
    const std::array<float, 6> inputs{x, 0.0f, 0.0f, 0.0f, 0.0f, reset};
    GraphWorkCounters work;
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, out, work));
    return out;
}

NodeStorage folder(double drive, double threshold, double mix, double gain = 1.0,
                   double offset = 0.0) {
    return NodeFixture::of(NodeKind::wavefolder())
        .set(0, drive)
        .set(1, 0.0)
        .set(2, threshold)
        .set(3, mix)
        .set(4, gain)
        .set(5, offset)
        .build();
}

TEST(Wavefolder, FoldAndItsAntiderivative) {
    struct Case {
        double u;
        double folded;
        double area;
    };
    for (const Case c : {Case{0.5, 0.5, 0.125}, Case{1.5, 0.5, 0.875}, Case{2.0, 0.0, 1.0},
                         Case{3.5, -0.5, 0.125}, Case{-1.5, -0.5, 0.875}, Case{-3.5, 0.5, 0.125},
                         Case{10.0, 0.0, 1.0}, Case{-1.0, -1.0, 0.5}}) {
        EXPECT_EQ(fold(c.u), c.folded) << c.u;
        EXPECT_EQ(fold_antiderivative(c.u), c.area) << c.u;
    }
}

TEST(Wavefolder, FoldsAveragesAndMixes) {
    NodeStorage steady = folder(1.0, 1.0, 1.0);
    const auto first = render(steady, 0.5f);
    EXPECT_EQ(first[1], 0.25f); // the mean of the fold over [0, 0.5]
    for (int frame = 0; frame < 3; ++frame) {
        const auto out = render(steady, 0.5f);
        EXPECT_EQ(out[0], 0.5f);
        EXPECT_EQ(out[1], 0.5f);
        EXPECT_EQ(out[3], 1.0f);
    }

    // A jump of the argument from 0 to 10: (F(10) - F(0)) / 10.
    NodeStorage jump = folder(10.0, 1.0, 1.0);
    EXPECT_FLOAT_EQ(render(jump, 1.0f)[1], 0.1f);
    EXPECT_EQ(render(jump, 1.0f)[3], -1.0f); // 10 mod 4 = 2 lies on a falling piece
    // A step over one corner: the mean of the two linear pieces around it.
    NodeStorage corner = folder(1.0, 1.0, 1.0);
    render(corner, 0.5f);
    EXPECT_FLOAT_EQ(render(corner, 1.5f)[1], 0.75f);

    // Mix 0: offset + gain x the dry signal averaged over the step.
    NodeStorage dry = folder(3.0, 1.0, 0.0, 2.0, 0.25);
    render(dry, 0.2f);
    EXPECT_FLOAT_EQ(render(dry, 0.6f)[0], 0.25f + 2.0f * (0.2f + 0.6f) / 2.0f);

    // A non-finite input counts as 0, a non-finite drive as 2.
    NodeStorage nan_input = folder(1.0, 1.0, 1.0);
    EXPECT_EQ(render(nan_input, std::numeric_limits<float>::quiet_NaN())[2], 0.0f);
    EXPECT_EQ(WavefolderParameters::clamped({NAN, 0, 1, 1, 1, 0}).drive, 2.0f);
    EXPECT_EQ(WavefolderParameters::clamped({40, -9, 0, 2, 5, -5}),
              (WavefolderParameters{32.0f, -8.0f, 0.01f, 1.0f, 4.0f, -4.0f}));

    // A rising reset clears the history.
    NodeStorage reset = folder(1.0, 1.0, 1.0);
    render(reset, 0.8f);
    const auto cleared = render(reset, 0.8f, 1.0f);
    EXPECT_FLOAT_EQ(cleared[2], 0.4f);
}

} // namespace

} // namespace modular_wavefolder_test
