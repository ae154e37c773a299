/*
 * Checks how one source's sound is added to a stereo destination: the smoothed gain, the alignment
 * delay, the skipping of silent sources and the mixing of staged frames. Most tests send an
 * instrument, a TrackAlignment and a SmoothedParameter through Buffers, then look at the
 * destination and at whether the intermediate render buffers were written. The alignment and the
 * gain keep their state between calls, so a second render in a test continues from where the first
 * one ended.
 */
#include "synth_core/engine/engine/tracks/source.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace source_mix_test {

using namespace synth_core::engine::render;
using synth_core::latency::StereoFrame;
using synth_core::latency::TrackAlignment;

namespace {

// No source in these tests produces 7, so a render buffer still full of it was not written, which
// a fill of zeros could not show for a silent source.
constexpr float SENTINEL = 7.0f;

// The render buffers stay at 256 frames while the destination has n. Only the first n render
// frames are handed over, so n must not exceed 256, and the frames behind them show a write past
// the end.
struct Buffers {
    explicit Buffers(std::size_t n)
        : render_left(256, SENTINEL), render_right(256, SENTINEL), left(n, 0.0f), right(n, 0.0f) {}
    std::vector<float> render_left, render_right, left, right;

    void render(synth_core::instrument::Instrument& instrument, TrackAlignment& alignment,
                SmoothedParameter& gain) {
        render_source(instrument, alignment, gain, std::span<float>(render_left).first(left.size()),
                      std::span<float>(render_right).first(left.size()), left, right);
    }
};

// Current and target are equal, so the coefficient has no distance to work on and the gain holds
// its value.
SmoothedParameter at_rest(double value, double coefficient) {
    return SmoothedParameter{value, value, coefficient};
}

} // namespace

TEST(SourceMix, ASilentSourceWithoutDelayTouchesNoBufferAndMovesItsGain) {
    engine_test::ConstantInstrument silent(0.5f, true);
    TrackAlignment alignment = TrackAlignment::create(0.0f, 0.0f);
    // Going from 1 to 0 with coefficient 0.1, each frame covers a tenth of the remaining distance.
    // After 64 frames the gain is 0.9^64, about 0.0012, although no sample was rendered.
    SmoothedParameter gain{1.0, 0.0, 0.1};
    Buffers buffers(64);
    buffers.render(silent, alignment, gain);
    EXPECT_EQ(silent.renders, 0u);
    EXPECT_EQ(buffers.left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(buffers.render_left, std::vector<float>(256, SENTINEL));
    EXPECT_EQ(buffers.render_right, std::vector<float>(256, SENTINEL));
    SmoothedParameter stepped{1.0, 0.0, 0.1};
    EXPECT_NEAR(gain.current, stepped.advance(64), 1e-15);
    EXPECT_NEAR(gain.current, std::pow(0.9, 64), 1e-12);

    // A coefficient of 1 covers the whole distance in one step, so the target is met exactly and
    // can be compared without a tolerance.
    SmoothedParameter immediate{1.0, 0.25, 1.0};
    buffers.render(silent, alignment, immediate);
    EXPECT_EQ(immediate.current, 0.25);
}

TEST(SourceMix, ASilentDelayedSourceFlushesItsLineThenIsSkipped) {
    TrackAlignment alignment = TrackAlignment::create(0.0f, 4.0f);
    // These two calls use up two of the four frames of delay. The first frame therefore comes out
    // at index 4 - 2 = 2 of the following render, and the second at index 3.
    alignment.line->process({1.0f, -1.0f});
    alignment.line->process({0.5f, 0.0f});
    engine_test::ConstantInstrument silent(0.9f, true);
    SmoothedParameter gain = at_rest(1.0, 1.0);
    Buffers buffers(8);
    buffers.render(silent, alignment, gain);
    // The two frames come out 4 frames after they went in; the source adds nothing of its own.
    EXPECT_EQ(buffers.left, (std::vector<float>{0, 0, 1.0f, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(buffers.right, (std::vector<float>{0, 0, -1.0f, 0, 0, 0, 0, 0}));
    EXPECT_EQ(alignment.line->nonzero_frames(), 0u);
    EXPECT_EQ(silent.renders, 0u);
    // Flushed: the next sub-block leaves the render buffers alone.
    std::fill(buffers.render_left.begin(), buffers.render_left.end(), SENTINEL);
    buffers.render(silent, alignment, gain);
    EXPECT_EQ(buffers.render_left, std::vector<float>(256, SENTINEL));
}

TEST(SourceMix, GainSmoothingAndTheMixAdds) {
    engine_test::ConstantInstrument one(1.0f);
    TrackAlignment alignment = TrackAlignment::create(0.0f, 0.0f);
    // The gain steps before it is applied: the first sample is scaled by 0.9, not 1.0, then come
    // 0.81 and 0.729. The last of these is also the value the gain keeps.
    SmoothedParameter gain{1.0, 0.0, 0.1};
    Buffers buffers(3);
    buffers.render(one, alignment, gain);
    EXPECT_FLOAT_EQ(buffers.left[0], 0.9f);
    EXPECT_FLOAT_EQ(buffers.left[1], 0.81f);
    EXPECT_FLOAT_EQ(buffers.right[2], 0.729f);
    EXPECT_NEAR(gain.current, 0.729, 1e-12);

    // Gain 4 on a sample of 0.3 adds 1.2, onto what the destination held.
    engine_test::ConstantInstrument quiet(0.3f);
    SmoothedParameter four = at_rest(4.0, 1.0);
    Buffers loud(2);
    // The first frame ends at 0.5 + 1.2 = 1.7, which also shows that the sum is not clipped at 1.
    loud.left = {0.5f, 0.0f};
    loud.render(quiet, alignment, four);
    EXPECT_FLOAT_EQ(loud.left[0], 1.7f);
    EXPECT_FLOAT_EQ(loud.left[1], 1.2f);
    EXPECT_FLOAT_EQ(loud.right[1], 1.2f);
}

TEST(SourceMix, AGainAtRestAddsEachSideSampleBySample) {
    // Distinct sides onto a destination that already holds sound, in lengths that end inside
    // and at the end of groups of four frames: each sample is destination + source x gain.
    TrackAlignment alignment = TrackAlignment::create(0.0f, 0.0f);
    // Lengths 1 and 7 leave one and three frames after the last full group, 4 leaves none, and 66
    // is sixteen groups and two frames.
    for (const std::size_t n : {std::size_t{1}, std::size_t{4}, std::size_t{7}, std::size_t{66}}) {
        SCOPED_TRACE(n);
        std::vector<float> from_left(n), from_right(n), left(n), right(n);
        for (std::size_t i = 0; i < n; ++i) {
            from_left[i] = 0.1f + 0.01f * static_cast<float>(i);
            from_right[i] = -0.3f + 0.007f * static_cast<float>(i);
            left[i] = 0.05f * static_cast<float>(i % 5);
            right[i] = -0.02f * static_cast<float>(i % 3);
        }
        const std::vector<float> held_left = left, held_right = right;
        SmoothedParameter gain = at_rest(0.7, 0.5);
        mix_source(false, alignment, gain, from_left, from_right, left, right);
        // The comparison below is exact, so the expected value must use the gain rounded to float,
        // as the mix does; multiplying by the double 0.7 could round differently.
        const auto g = static_cast<float>(0.7);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(left[i], held_left[i] + from_left[i] * g) << i;
            ASSERT_EQ(right[i], held_right[i] + g * from_right[i]) << i;
        }
        EXPECT_EQ(gain.current, 0.7);
    }
}

TEST(SourceMix, ASoundingSourcePassesItsAlignment) {
    engine_test::ConstantInstrument one(1.0f);
    // The right side's setting delays the source by two frames: the line gives two zeros first,
    // then 1.0 x 0.5.
    TrackAlignment alignment = TrackAlignment::create(0.0f, 2.0f);
    SmoothedParameter gain = at_rest(0.5, 1.0);
    Buffers buffers(4);
    buffers.render(one, alignment, gain);
    EXPECT_EQ(buffers.left, (std::vector<float>{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(one.renders, 1u);
}

TEST(SourceMix, StagedSourcesMixTheirStageOrPlainSources) {
    synth_core::testing::StagedInstrument staged;
    staged.value = 0.25f;
    staged.begin_block({}, 4);
    // Each frame is rendered as pending and then committed, so the stage holds four finished
    // frames before the mix asks for them.
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(staged.render_pending_frame().failure.has_value());
        staged.commit_pending_frame();
    }
    TrackAlignment alignment = TrackAlignment::create(0.0f, 0.0f);
    SmoothedParameter gain = at_rest(2.0, 1.0);
    Buffers buffers(4);
    render_staged_source(staged, alignment, gain, std::span<float>(buffers.render_left).first(4),
                         std::span<float>(buffers.render_right).first(4), buffers.left,
                         buffers.right);
    EXPECT_EQ(buffers.left, std::vector<float>(4, 0.5f));
    EXPECT_EQ(staged.plain_renders, 0u);
    // The stage is mixed without passing through the render buffers, which keep their sentinel;
    // the plain_renders count shows that the ordinary render was not called either.
    EXPECT_EQ(buffers.render_left, std::vector<float>(256, SENTINEL));

    // This call adds to what the staged one left in the destination: 0.5 + 1.0 x 2.0 = 2.5.
    engine_test::ConstantInstrument plain(1.0f);
    render_staged_source(plain, alignment, gain, std::span<float>(buffers.render_left).first(4),
                         std::span<float>(buffers.render_right).first(4), buffers.left,
                         buffers.right);
    EXPECT_EQ(buffers.left, std::vector<float>(4, 2.5f));
}

TEST(SourceMixDeathTest, AStageShorterThanTheSubBlockStops) {
    synth_core::testing::StagedInstrument staged;
    staged.begin_block({}, 128);
    for (int i = 0; i < 128; ++i) {
        (void)staged.render_pending_frame();
        staged.commit_pending_frame();
    }
    staged.short_by = 28; // hands over 100 frames
    TrackAlignment alignment = TrackAlignment::create(0.0f, 0.0f);
    SmoothedParameter gain = at_rest(1.0, 1.0);
    Buffers buffers(128);
    // The sub-block asks for 128 frames and the stage gives 100, which must end the process with
    // this message instead of mixing a partial block. The statement runs in a child process, so
    // the test itself goes on.
    EXPECT_DEATH(render_staged_source(staged, alignment, gain,
                                      std::span<float>(buffers.render_left).first(128),
                                      std::span<float>(buffers.render_right).first(128),
                                      buffers.left, buffers.right),
                 "staged source prefix length");
}

} // namespace source_mix_test
