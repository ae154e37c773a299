// A modular voice's output stage: gain delay, tail, the identical-channel shortcut and the
// two return forms.
#include "synth_core/modular/runtime/output/graph_return.hpp"

#include "synth_core/testing/program_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace modular_graph_return_test {

namespace {

using synth_core::modular::nodes::GeneratorReturnPlan;
using synth_core::modular::nodes::PreparedResources;
using synth_core::modular::nodes::ReturnDecimator;
using synth_core::modular::nodes::SharedHandle;
using synth_core::modular::nodes::StereoFrame;
using synth_core::modular::runtime::GraphReturn;
using synth_core::modular::runtime::KernelReturn;
using synth_core::modular::runtime::ReturnLayout;

// Copies the plan into a shared handle, so the caller's kernel may change or go away afterwards.
// The other resources keep their defaults. Holding a plan is what makes these resources fit a
// kernel layout; a default PreparedResources fits the oversampler form.
PreparedResources with_kernel(const GeneratorReturnPlan& kernel) {
    PreparedResources resources;
    resources.return_plan =
        SharedHandle<GeneratorReturnPlan>(std::make_shared<const GeneratorReturnPlan>(kernel));
    return resources;
}

using Frame = std::array<float, 4>;

// Quality 0 adds no latency, quality 1 adds the index L2 of the last non-zero tap, and quality 2
// adds 2 * L2 + h. With tap 10 set this gives 10, then 20 + 23 = 43, and 20 + 30 = 50 once
// half-band coefficient 15 counts.
TEST(GraphReturn, KernelLatencyFromTheLastNonZeroCoefficients) {
    GeneratorReturnPlan none; // all zero: L2 = 0, h = 23
    EXPECT_EQ(GraphReturn::kernel_latency(none, 0), 0u);
    EXPECT_EQ(GraphReturn::kernel_latency(none, 1), 0u);
    EXPECT_EQ(GraphReturn::kernel_latency(none, 2), 23u);
    GeneratorReturnPlan low = none;
    low.halfband[11] = 0.5; // below 12: not counted
    low.taps[10] = 0.25;
    EXPECT_EQ(GraphReturn::kernel_latency(low, 1), 10u);
    EXPECT_EQ(GraphReturn::kernel_latency(low, 2), 2 * 10 + 23u);
    low.halfband[15] = 0.5;
    EXPECT_EQ(GraphReturn::kernel_latency(low, 2), 2 * 10 + 30u);

    // The tail is (delay + latency) / S output frames.
    const PreparedResources resources = with_kernel(low);
    // S is 1, 2 and 4 for the three qualities, and the division rounds down: (5 + 0) / 1 = 5, (5 +
    // 10) / 2 = 7, (6 + 50) / 4 = 14. The gain delay itself stays in sub-steps, so its capacity is
    // the undivided number.
    for (const auto& [quality, delay, tail] :
         {std::tuple{uint8_t{0}, 5u, 5u}, {uint8_t{1}, 5u, 7u}, {uint8_t{2}, 6u, 14u}}) {
        auto r = GraphReturn::create(quality, resources, {true, delay, 1});
        EXPECT_EQ(std::get<KernelReturn>(r->form).tail_length, tail) << int(quality);
        EXPECT_EQ(std::get<KernelReturn>(r->form).gain_delay.capacity(), delay);
    }
}

// Only the gain is delayed here, not the audio: each expected sample uses the x of its own frame
// with the gain from three frames before. Each x is different, so a delay slipped onto the audio
// would show.
TEST(GraphReturn, QualityZeroDelaysTheGainAndHoldsTheTail) {
    const PreparedResources resources = with_kernel(GeneratorReturnPlan::build());
    auto r = GraphReturn::create(0, resources, {true, 3, 1});
    const auto& state = std::get<KernelReturn>(r->form);
    EXPECT_EQ(state.tail_length, 3u);
    EXPECT_FALSE(r->has_tail());

    // A gain step from 0 to 1 reaches the output three frames later, times the fade.
    const float gains[] = {0, 0, 1, 1, 1, 1, 1, 0.5f, 0, 0, 0, 0, NAN, 0, 0, 0, 0};
    const float expected[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0.5f, 0, 0, 0, 0, NAN, 0};
    // A NaN gain counts as non-zero. The one at frame 12 holds the tail through frame 14 and comes
    // out at frame 15, just as the 0.5 from frame 7 comes out at frame 10.
    const bool tail[] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0};
    base_core::testing::CountAllocations counter;
    for (std::size_t i = 0; i < std::size(gains); ++i) {
        const float x = 0.25f + 0.01f * float(i);
        const StereoFrame out = r->render_frame({x}, {x}, gains[i], 0.5f);
        // The product is formed in binary64 and rounded to float once at the end. The comparison
        // below is exact, so rounding in between could make it fail.
        const auto want = static_cast<float>(0.5 * (double(x) * double(expected[i])));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(out.left)) << i;
        } else {
            EXPECT_EQ(out.left, want) << i;
        }
        // Comparing bits also covers the NaN frame, where an ordinary comparison of two equal
        // channels would be false.
        EXPECT_EQ(std::bit_cast<uint32_t>(out.left), std::bit_cast<uint32_t>(out.right)) << i;
        // Checked before each frame, the voice renders T = 3 frames past its last non-zero gain.
        EXPECT_EQ(r->has_tail(), tail[i]) << i;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);

    r->reset();
    EXPECT_FALSE(r->has_tail());
    EXPECT_EQ(state.gain_delay, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(state.write_position, 0u);
}

// While both channels carry the same samples, the right decimator stays unused. From frame 150 the
// right output must still match a reference that has run since frame 0, so the state gathered on
// the left has to serve the right channel at the moment they part.
TEST(GraphReturn, IdenticalChannelsRunOneDecimatorUntilTheyDiffer) {
    const GeneratorReturnPlan kernel = GeneratorReturnPlan::build();
    const PreparedResources resources = with_kernel(kernel);
    for (const uint8_t quality : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(int(quality));
        auto r = GraphReturn::create(quality, resources, {true, 2, 1});
        const uint64_t s = r->sub_steps();
        ReturnDecimator left_reference;
        ReturnDecimator right_reference;
        std::array<float, 4> gains_line{}; // the same two-slot delay, by hand
        uint64_t position = 0;
        base_core::testing::CountAllocations counter;
        for (int n = 0; n < 300; ++n) {
            Frame left{};
            Frame right{};
            for (uint64_t k = 0; k < s; ++k) {
                left[k] = std::sin(0.05f * float(n * s + k));
                right[k] = n < 150 ? left[k] : 0.5f * left[k];
            }
            const float gain = 0.8f;
            std::array<double, 4> l{};
            std::array<double, 4> rr{};
            // The delay steps once per sub-step, not once per frame. At quality 1 the two empty
            // slots silence the whole first frame; at quality 2 they silence its first two
            // sub-steps, and the last two already get 0.8.
            for (uint64_t k = 0; k < s; ++k) {
                const float g = gains_line[position];
                gains_line[position] = gain;
                position = (position + 1) % 2;
                l[k] = double(left[k]) * g;
                rr[k] = double(right[k]) * g;
            }
            const double lw = left_reference.decimate(kernel, quality, std::span(l.data(), s));
            const double rw = right_reference.decimate(kernel, quality, std::span(rr.data(), s));
            const StereoFrame out = r->render_frame(left, right, gain, 0.75f);
            EXPECT_EQ(out.left, static_cast<float>(0.75 * lw)) << n;
            EXPECT_EQ(out.right, static_cast<float>(0.75 * rw)) << n;
            const auto& state = std::get<KernelReturn>(r->form);
            // Frame 149 is the last with equal channels, so the shortcut's state has to be looked
            // at here, before the next frame ends it.
            if (n == 149) {
                EXPECT_TRUE(state.identical);
                EXPECT_EQ(state.right.history, ReturnDecimator{}); // never ran
            }
        }
        EXPECT_FALSE(std::get<KernelReturn>(r->form).identical);
        EXPECT_EQ(counter.counts().allocations, 0u);
    }
}

// With no plan in the resources the input is scaled by gain and fade at once: 0.5 * 0.5 * 0.5 =
// 0.125 and -0.25 * 0.5 * 0.5 = -0.0625.
TEST(GraphReturn, OversamplerFormScalesAndCopiesBetweenTwins) {
    const PreparedResources plain;
    auto one = GraphReturn::create(0, plain, {false, 0, 79});
    const StereoFrame out = one->render_frame({0.5f}, {-0.25f}, 0.5f, 0.5f);
    EXPECT_EQ(out, (StereoFrame{0.125f, -0.0625f}));
    EXPECT_FALSE(one->has_tail());

    auto a = GraphReturn::create(2, plain, {false, 2, 79});
    auto b = GraphReturn::create(2, plain, {false, 2, 79});
    // Forty uneven frames fill the history of a while b stays fresh, so the equal output further
    // down can only come from the copied state.
    for (int n = 0; n < 40; ++n) {
        const float x = 0.1f * float(n % 7);
        a->render_frame({x, -x, x, 0.5f}, {x, x, x, 0.5f}, 1.0f, 1.0f);
    }
    b->copy_state_from(*a);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(a->render_frame({0.3f, 0.2f, 0.1f, 0}, {0, 0.1f, 0.2f, 0.3f}, 1.0f, 1.0f),
                  b->render_frame({0.3f, 0.2f, 0.1f, 0}, {0, 0.1f, 0.2f, 0.3f}, 1.0f, 1.0f));
    }
}

using GraphReturnDeathTest = ::testing::Test;

// A layout that asks for a kernel needs a plan in the resources, and a plan needs such a layout;
// either mismatch ends the process. Copying state requires the same form on both sides and then
// gain delays of equal length, here 2 against 3. The death checks run in a child process, so a and
// b remain usable between them.
TEST(GraphReturnDeathTest, LayoutAndFormsMustAgree) {
    const PreparedResources plain;
    const PreparedResources kernel = with_kernel(GeneratorReturnPlan::build());
    EXPECT_DEATH(GraphReturn::create(1, plain, {true, 2, 1}),
                 "resources and output layout share one program");
    EXPECT_DEATH(GraphReturn::create(1, kernel, {false, 1, 79}),
                 "resources and output layout share one program");
    auto a = GraphReturn::create(1, plain, {false, 1, 79});
    auto b = GraphReturn::create(1, kernel, {true, 2, 1});
    EXPECT_DEATH(a->copy_state_from(*b), "same program and resources bind return law");
    auto c = GraphReturn::create(1, kernel, {true, 3, 1});
    EXPECT_DEATH(b->copy_state_from(*c), "checkpoint gain delays have one length");
}

TEST(ReturnLayout, AKernelWithTheTimingSlotsIffAPhaseSource) {
    using synth_core::testing::NodeFixture;
    NodeFixture node = NodeFixture::of(synth_core::modular::patch::NodeKind::fm_operator());
    auto program = synth_core::testing::ProgramFixture::of({node}).program;
    program.quality = 2;
    EXPECT_EQ(ReturnLayout::for_program(program), (ReturnLayout{false, 2, 79}));
    program.nodes[0].compiled.laws.source_law =
        synth_core::modular::patch::PhaseSourceLaw::Reconstructed20;
    // The second number of the timing plan, 3, becomes the gain delay of the kernel layout.
    program.timing = synth_core::modular::storage::WideTimingPlan{8, 3};
    EXPECT_EQ(ReturnLayout::for_program(program), (ReturnLayout{true, 3, 1}));
}

} // namespace

} // namespace modular_graph_return_test
