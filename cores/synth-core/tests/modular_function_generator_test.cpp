// The function generator's segment ramp against the long-double law, its fixed settings and
// the segment reader.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/function_generator.hpp"
#include "synth_core/modular/nodes/ramps/segment_ramp.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace modular_function_generator_test {

namespace {

using synth_core::modular::nodes::FunctionGeneratorNode;
using synth_core::modular::nodes::FunctionLoopMode;
using synth_core::modular::nodes::SegmentRamp;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::patch::SegmentValues;

constexpr double NAN64 = std::numeric_limits<double>::quiet_NaN();

// start + (target - start) x expm1(c k / n) / expm1(c) in long double (the straight line for
// c = 0).
long double law(double start, double target, uint64_t k, uint64_t n, double c) {
    // Where long double is wider than double, the reference has digits to spare, and the measured
    // error is that of the ramp and not of this formula.
    const long double t = static_cast<long double>(k) / static_cast<long double>(n);
    // At c = 0 the quotient would be 0 / 0, so the straight line is a case of its own. For small
    // c, expm1 keeps the digits that exp(x) - 1 would lose by cancellation.
    const long double shape = c == 0.0 ? t
                                       : std::expm1(static_cast<long double>(c) * t) /
                                             std::expm1(static_cast<long double>(c));
    // The cast comes before the subtraction so that the distance itself is not rounded to double.
    return start + (static_cast<long double>(target) - start) * shape;
}

// The largest error of a ramp's samples before its last against the law, relative to
// max(|start|, |target|); the last sample must be the target exactly.
double worst_error(double start, double target, uint64_t n, double c) {
    SegmentRamp ramp = SegmentRamp::create(start, target, n, c);
    // Dividing by the larger end and not by the sample keeps the measure meaningful where a ramp
    // crosses zero, as from 0.25 to -3.5. The two ends must not both be 0.
    const long double scale = std::fmax(std::fabs(start), std::fabs(target));
    long double worst = 0.0L;
    // The first call of next() gives sample 1 and not the start value, so k begins at 1. For n = 1
    // the loop is skipped and the error stays 0.
    for (uint64_t k = 1; k < n; ++k) {
        // The ramp steps on every round, even when the sample is not compared, because a skipped
        // call would shift all later samples against k.
        const double v = ramp.next();
        // Long segments are checked on every 61st sample and all of their last thousand.
        if (n <= 10000 || k % 61 == 0 || n - k <= 1000) {
            worst = std::fmax(worst, std::fabs(v - law(start, target, k, n, c)) / scale);
        }
    }
    // After n - 1 calls this is sample n. It must equal the target exactly, without the tolerance
    // that earlier samples get, and one call more must not move away from it.
    EXPECT_EQ(ramp.next(), target) << "c " << c << " n " << n;
    EXPECT_EQ(ramp.next(), target) << "stays on the target";
    return static_cast<double>(worst);
}

TEST(SegmentRamp, FollowsTheLongDoubleLawAndLandsOnTheTarget) {
    // The curves cover the straight line, values inside the series range, its limit of 1/256 with
    // both signs, and values well beyond it, so both ways of computing the ramp are exercised.
    const std::array<double, 9> curves{0.0,  0.001, -0.001, 1.0 / 256.0, -1.0 / 256.0,
                                       0.01, -0.01, 8.0,    -8.0};
    const std::array<uint64_t, 4> lengths{1, 3, 480, 1000000};
    for (double c : curves) {
        for (uint64_t n : lengths) {
            // 1e-15 is between four and five times the binary64 epsilon of 2.2e-16. Even the ramp
            // of a million samples has to keep to it, so rounding errors must not pile up along
            // the way.
            EXPECT_LE(worst_error(0.25, -3.5, n, c), 1e-15) << "c " << c << " n " << n;
            // The second pair of ends, which spans very different magnitudes, is tried on the
            // short lengths alone to limit the number of long ramps.
            if (n <= 480) {
                EXPECT_LE(worst_error(-2.0, 1e6, n, c), 1e-15) << "c " << c << " n " << n;
            }
        }
    }
}

TEST(SegmentRamp, TinyValuesKeepTheirPrecisionOnTheSeriesPath) {
    // Near the bottom of the binary64 range the law is still met to a unit or two of the
    // smallest subnormal's neighbourhood: relative to the values, well inside 1e-12.
    for (double c : {0.0, 0.002, -0.003}) {
        // The three curves lie below 1/256 in magnitude, about 0.0039, which keeps them on the
        // series side.
        EXPECT_LE(worst_error(1e-300, -3e-300, 480, c), 1e-15) << c;
        // The target is 2^-1060 and the smallest subnormal 2^-1074, so the whole ramp has 2^14 =
        // 16384 steps to use. One step is about 6e-5 of the target, and the limit of 1e-3 allows
        // roughly sixteen.
        EXPECT_LE(worst_error(0.0, 0x1p-1060, 7, c), 1e-3) << c; // a few subnormal units
    }
}

TEST(SegmentRamp, SeriesAndRecurrenceAgreeAtTheirBoundary) {
    const double below = 1.0 / 256.0;
    // The next double after 1/256 is about 8.7e-19 away, so the law hardly differs between the two
    // curves. A visible gap would come from the change of method.
    const double above = std::nextafter(below, 1.0);
    for (uint64_t n : {3u, 480u, 100000u}) {
        for (double sign : {1.0, -1.0}) {
            SegmentRamp series = SegmentRamp::create(-1.0, 1.0, n, sign * below);
            SegmentRamp recurrence = SegmentRamp::create(-1.0, 1.0, n, sign * above);
            double worst = 0.0;
            for (uint64_t k = 1; k <= n; ++k) {
                // Both ramps advance together. The last round compares their end points, which
                // both have to be the target of 1.
                worst = std::fmax(worst, std::fabs(series.next() - recurrence.next()));
            }
            EXPECT_LE(worst, 1e-12) << n << " " << sign;
        }
    }
}

TEST(SegmentRamp, EdgeCases) {
    // Start equal to target: the target from the first sample, whatever the curve.
    SegmentRamp flat = SegmentRamp::create(0.75, 0.75, 100, 5.0);
    EXPECT_EQ(flat.next(), 0.75);
    // A length of 0 is one sample.
    SegmentRamp empty = SegmentRamp::create(1.0, 2.0, 0, 0.0);
    EXPECT_EQ(empty.length, 1u);
    // The single sample is already the target, so a zero length jumps to 2 at once and the start
    // value is never returned.
    EXPECT_EQ(empty.next(), 2.0);
    // A curvature that is not finite is the straight line.
    SegmentRamp line = SegmentRamp::create(0.0, 1.0, 4, NAN64);
    // On a line of four samples from 0 to 1 the first two are 0.25 and 0.5, both exact in binary.
    EXPECT_EQ(line.next(), 0.25);
    EXPECT_EQ(line.next(), 0.5);
    // The counter saturates instead of wrapping back into the segment.
    SegmentRamp done = SegmentRamp::create(0.0, 1.0, 2, 3.0);
    done.counter = std::numeric_limits<uint64_t>::max();
    // A plain increment of the largest count would wrap to 0 and play the segment again. The
    // sample has to remain the target and the count has to stay where it is.
    EXPECT_EQ(done.next(), 1.0);
    EXPECT_EQ(done.counter, std::numeric_limits<uint64_t>::max());
    // A small positive curvature bends below the straight line on a rise, a negative one above.
    // The quarter point is exact on the line, so the one rounding shows the bend.
    SegmentRamp convex = SegmentRamp::create(0.0, 1.0, 4, 1e-300);
    SegmentRamp concave = SegmentRamp::create(0.0, 1.0, 4, -1e-300);
    // The true bend is about 1e-301, far less than half the spacing of doubles near 0.25, so
    // rounding to nearest would give 0.25 itself. The ramp must still return the neighbour on the
    // side of the bend.
    EXPECT_EQ(convex.next(), std::nextafter(0.25, 0.0));
    EXPECT_EQ(concave.next(), std::nextafter(0.25, 1.0));
    // On a fall the same positive curve lies above the line: 1 minus slightly less than a quarter
    // is just over 0.75.
    SegmentRamp falling = SegmentRamp::create(1.0, 0.0, 4, 1e-300);
    EXPECT_EQ(falling.next(), std::nextafter(0.75, 1.0));
}

// Taking an array of exactly eight fixes the length, since read_parameters ends the process when
// given seven values.
std::vector<float> fixed_slots(std::array<float, 8> slots) {
    return {slots.begin(), slots.end()};
}

TEST(FunctionGeneratorSettings, DecodesTheFixedSlots) {
    // The slots hold, in order, the initial value, time scale, loop mode, loop start, loop end,
    // hold, release start and restart. The fields after them are the settings expected from the
    // decoder.
    struct Case {
        std::array<float, 8> slots;
        float time_scale_input;
        FunctionLoopMode loop_mode;
        uint8_t loop_start;
        uint8_t loop_end;
        bool hold_enabled;
        uint8_t hold_segment;
        uint8_t release_start;
        bool restart;
        float time_scale;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Whole-number settings drop their fraction and are held to 0..=255: 3.9 reads as 3, -2 as 0,
    // 255.5 and 300 as 255. NaN reads as 0, so it must be caught before the conversion to an
    // integer.
    const Case cases[] = {
        {{0.5f, 1.0f, 2.7f, 1.0f, 3.0f, 3.0f, 4.0f, 0.5f},
         1.0f,
         FunctionLoopMode::Always,
         1,
         3,
         true,
         2,
         4,
         true,
         2.0f},
        {{0.0f, 1.0f, 1.9f, 3.9f, -2.0f, 0.0f, 300.0f, 0.49f},
         0.0f,
         FunctionLoopMode::WhileGate,
         3,
         0,
         false,
         255,
         255,
         false,
         1.0f},
        {{0.0f, 0.5f, nan, nan, 255.5f, 1.0f, nan, nan},
         0.25f,
         FunctionLoopMode::Off,
         0,
         255,
         true,
         0,
         0,
         false,
         0.75f},
        {{0.0f, 1.0f, 0.99f, 0.0f, 0.0f, 64.9f, 0.0f, 1.0f},
         0.0f,
         FunctionLoopMode::Off,
         0,
         0,
         true,
         63,
         0,
         true,
         1.0f},
        {{0.0f, 1.0f, 300.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f},
         0.0f,
         FunctionLoopMode::Always,
         0,
         0,
         false,
         255,
         0,
         false,
         1.0f},
    };
    for (const Case& c : cases) {
        const auto s =
            FunctionGeneratorNode::read_parameters(fixed_slots(c.slots), c.time_scale_input);
        EXPECT_EQ(s.initial_value, c.slots[0]);
        // The input is added to slot 1: 1 + 1 = 2 and 0.5 + 0.25 = 0.75. These values are exact in
        // float, so the comparison can be exact too.
        EXPECT_EQ(s.time_scale, c.time_scale);
        // The mode goes by the whole part: 0.99 is Off, 1.9 is WhileGate, and both 2.7 and 300
        // give Always.
        EXPECT_EQ(s.loop_mode, c.loop_mode) << c.slots[2];
        EXPECT_EQ(s.loop_start, c.loop_start);
        EXPECT_EQ(s.loop_end, c.loop_end);
        EXPECT_EQ(s.hold_enabled, c.hold_enabled);
        // Slot 5 counts segments from 1, with 0 for no hold: 3 holds segment 2 and 64.9 holds
        // segment 63. A disabled hold, from 0 or -1, carries 255.
        EXPECT_EQ(s.hold_segment, c.hold_segment);
        EXPECT_EQ(s.release_start, c.release_start);
        // The switch turns on at one half: 0.5 is true, while 0.49 and NaN are false.
        EXPECT_EQ(s.restart_from_initial, c.restart);

        // The binary64 reading agrees on every decoded field.
        std::vector<ParameterValue> authored;
        for (float v : c.slots) {
            authored.push_back(ParameterValue::binary32(v));
        }
        const auto wide =
            FunctionGeneratorNode::read_parameters_binary64(authored, c.time_scale_input);
        // The expected sum is formed in double, as this form keeps the time scale in binary64.
        EXPECT_EQ(wide.time_scale, static_cast<double>(c.slots[1]) + c.time_scale_input);
        EXPECT_EQ(wide.loop_mode, s.loop_mode);
        EXPECT_EQ(wide.hold_segment, s.hold_segment);
        EXPECT_EQ(wide.release_start, s.release_start);
        EXPECT_EQ(wide.restart_from_initial, s.restart_from_initial);
    }
}

TEST(FunctionGeneratorSettings, ReadsSegmentsFromEitherPrecision) {
    // Ten leading slots come before the segments, and a segment takes three: time, value and
    // curve. Segment i therefore starts at 10 + 3i, and sixteen values hold exactly two.
    std::vector<ParameterValue> storage(16, ParameterValue::binary32(0.0f));
    storage[10] = ParameterValue::binary32(250.5f);
    storage[11] = ParameterValue::binary64(0.1);
    storage[12] = ParameterValue::binary32(-0.1f);
    storage[13] = ParameterValue::binary64(1e-12);
    storage[14] = ParameterValue::binary64(-7.0);
    storage[15] = ParameterValue::binary32(2.0f);
    // A binary32 value widens as it stands, so -0.1f becomes about -0.1000000015 and not the
    // double nearest to -0.1. The binary64 value 0.1 passes through unchanged.
    EXPECT_EQ(ParameterValue::segment(storage, 0),
              (SegmentValues{250.5, 0.1, static_cast<double>(-0.1f)}));
    EXPECT_EQ(ParameterValue::segment(storage, 1), (SegmentValues{1e-12, -7.0, 2.0}));
    // Segment 2 would start at slot 16, one past the end of the storage.
    EXPECT_DEATH((void)ParameterValue::segment(storage, 2), "segment slot beyond its values");
    EXPECT_DEATH((void)FunctionGeneratorNode::read_parameters(std::vector<float>(7, 0.0f), 0.0f),
                 "eight fixed parameter values");
}

// The function generator node through the dispatch: kind 31 on binary32 signals, kind 32
// (binary64 values) on binary64 lanes.
struct FunctionFixture {
    // Kept beside the fixture so that law, fixture argument and the expected kind all follow the
    // same choice. Rendering must be given the same flag, because it selects the dispatch entry.
    bool native = false;
    synth_core::testing::NodeFixture fixture;

    FunctionFixture(bool native_form, uint8_t segments,
                    synth_core::modular::patch::FunctionMode mode)
        : native(native_form) {
        synth_core::modular::nodes::NodeLaws laws;
        laws.function_numerics = native ? synth_core::modular::patch::NumericsLaw::Binary64
                                        : synth_core::modular::patch::NumericsLaw::Original;
        fixture = synth_core::testing::NodeFixture::of(
            synth_core::modular::patch::NodeKind::function_generator(segments, mode), laws, native);
        // Initial 0, scale 1, no loop, loop 0..0, no hold, release completes, current level,
        // gain 2, offset 0.5.
        const std::array<double, 10> head{0, 1, 0,  0, 0, 0, static_cast<double>(segments),
                                          0, 2, 0.5};
        // Slot 6 receives the segment count, one past the last index. With three segments the
        // release start is 3, where no segment is left to play.
        for (std::size_t i = 0; i < head.size(); ++i) {
            fixture.set(i, head[i]);
        }
    }
    FunctionFixture& segment(std::size_t i, double time, double value, double curve = 0.0) {
        // Segment 1, for example, fills slots 13, 14 and 15. Returning the fixture lets calls be
        // chained.
        fixture.set(10 + 3 * i, time).set(11 + 3 * i, value).set(12 + 3 * i, curve);
        return *this;
    }
};

// Offers both forms the same double interface, so one set of expectations serves for both.
std::array<double, 9> render_frame(synth_core::modular::nodes::NodeStorage& node, bool native,
                                   std::array<double, 5> inputs) {
    using synth_core::modular::nodes::NodeDispatch;
    synth_core::instrument::GraphWorkCounters work;
    std::array<double, 9> out{};
    if (native) {
        std::array<float, 5> in_scratch{};
        std::array<float, 9> out_scratch{};
        EXPECT_TRUE(NodeDispatch::render_node(node, inputs, false, {}, 0, 48000.0f, out, in_scratch,
                                              out_scratch, work, false));
        return out;
    }
    // The binary32 form gets its inputs narrowed and its outputs widened again. Widening is exact,
    // so values such as 0.5 or 2.5 can still be compared for equality.
    std::array<float, 5> narrow{};
    std::array<float, 9> narrow_out{};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        narrow[i] = static_cast<float>(inputs[i]);
    }
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, narrow, false, {}, 0, 48000.0f, narrow_out, work));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = narrow_out[i];
    }
    return out;
}

TEST(FunctionGeneratorNode, WritesItsNineOutputsInBothForms) {
    using synth_core::modular::patch::FunctionMode;
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "binary64" : "binary32");
        FunctionFixture f(native, 3, FunctionMode::Gated);
        f.segment(0, 10, 1).segment(1, 10, 0.5).segment(2, 10, 0);
        auto node = f.fixture.build();
        EXPECT_EQ(node.state.kind,
                  native ? synth_core::modular::nodes::CompiledNodeKind::NativeFunctionGenerator
                         : synth_core::modular::nodes::CompiledNodeKind::FunctionGenerator);
        const std::array<double, 9> idle = render_frame(node, native, {0, 0, 0, 0, 0});
        // At rest the level is 0, and output 0 shows it after gain and offset: 0 x 2 + 0.5 = 0.5.
        // Output 1 is the level without them.
        EXPECT_EQ(idle, (std::array<double, 9>{0.5, 0, 0, 0, 0, 0, 0, 0, 0}));
        std::array<double, 9> out{};
        // 10 ms at 48000 Hz are 480 frames, so the three segments end at frames 480, 960 and 1440
        // while the gate on input 0 stays high.
        for (int n = 1; n <= 1440; ++n) {
            out = render_frame(node, native, {1, 0, 0, 0, 0});
            if (n == 1) {
                // The first gated frame has already moved by one step of 1/480. The tolerance
                // leaves room for the float form.
                EXPECT_NEAR(out[1], 1.0 / 480.0, 1e-7);
                EXPECT_EQ(out[3], 1.0);
                EXPECT_EQ(out[4], 1.0);
            }
            if (n == 480) {
                // On its last frame a segment stands on its target while the outputs already point
                // at the next one: output 3 counts from 1 and reads 2, the progress on output 2 is
                // back at 0, and output 5 pulses. Output 0 is 1 x 2 + 0.5.
                EXPECT_EQ(out, (std::array<double, 9>{2.5, 1, 0, 2, 1, 1, 0, 0, 0}));
            }
            if (n == 720) {
                // Frame 720 is 240 frames into the second segment, half of its 480. The end pulse
                // of frame 480 must be gone by then.
                EXPECT_EQ(out[2], 0.5);
                EXPECT_EQ(out[5], 0.0);
            }
        }
        // The last frame leaves progress at 1, clears the segment number and the active output,
        // and pulses output 7 along with the segment pulse on output 5.
        EXPECT_EQ(out, (std::array<double, 9>{0.5, 0, 1, 0, 0, 1, 0, 1, 0}));

        // A zero-time loop stalls (output 8) after its loop pulse (output 6); input 4 adds
        // to the time scale, doubling the first segment.
        FunctionFixture loop(native, 3, FunctionMode::OneShot);
        loop.segment(0, 10, 1).segment(1, 0, 0.25).segment(2, 0, 0.75);
        // 1.9 selects the loop that runs while the gate is high, here from segment 1 to segment 2,
        // both of zero length. Going round it takes no time, so something has to stop it within a
        // frame.
        loop.fixture.set(2, 1.9).set(3, 1).set(4, 2);
        auto looping = loop.fixture.build();
        // Time scale 1 plus input 4 makes 2, so the 480 frames of the first segment become 960 and
        // no segment may end before that.
        for (int n = 1; n < 960; ++n) {
            ASSERT_EQ(render_frame(looping, native, {1, 0, 0, 0, 1})[5], 0.0) << n;
        }
        // On frame 960 the first segment ends and both zero-length ones complete in the same
        // frame. The level stops at 0.75, giving 0.75 x 2 + 0.5 = 2, and output 3 reads 2, the
        // loop's first segment counted from 1.
        out = render_frame(looping, native, {1, 0, 0, 0, 1});
        EXPECT_EQ(out, (std::array<double, 9>{2.0, 0.75, 0, 2, 1, 1, 1, 0, 1}));
        // Restart level 1 with a reset: the reset frame idles at the initial value.
        loop.fixture.set(0, -3).set(7, 1);
        // Changed slots take effect in a newly built node, which also starts at rest.
        auto reset = loop.fixture.build();
        render_frame(reset, native, {1, 0, 0, 0, 0});
        // Input 2 is the reset. It wins over the gate, which is still high: the level returns to
        // -3 and the active output drops to 0.
        out = render_frame(reset, native, {1, 0, 1, 0, 0});
        EXPECT_EQ(out[1], -3.0);
        EXPECT_EQ(out[4], 0.0);
    }
}

TEST(FunctionGeneratorNode, BuildsItsRowAndRendersWithoutAllocating) {
    using synth_core::modular::patch::FunctionMode;
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "binary64" : "binary32");
        FunctionFixture f(native, 7, FunctionMode::OneShot);
        for (std::size_t i = 0; i < 7; ++i) {
            // Times of 1 to 7 ms, alternating targets and a curve of 2 make the ramps rise, fall
            // and bend with different lengths.
            f.segment(i, 1.0 + static_cast<double>(i), i % 2 == 0 ? 1.0 : -1.0, 2.0);
        }
        // Mode 2 loops regardless of the gate, over segments 2 to 5, so the node keeps starting
        // new segments during the long render.
        f.fixture.set(2, 2).set(3, 2).set(4, 5);
        const auto row = f.fixture.row();
        // The optional lets the node outlive the inner scope, which ends the first counter before
        // the second one starts.
        std::optional<synth_core::modular::nodes::NodeStorage> node;
        {
            base_core::testing::CountAllocations counter;
            node.emplace(f.fixture.build());
            const auto counts = counter.counts();
            // Frees are not subtracted here, so the build may not make even a temporary block
            // beyond the planned count and bytes.
            EXPECT_EQ(counts.allocations, row.total.allocations);
            EXPECT_EQ(counts.bytes, row.total.bytes);
        }
        base_core::testing::CountAllocations counter;
        for (int n = 0; n < 5000; ++n) {
            // The gate changes every 700 frames and input 1 pulses every 900, so the two meet the
            // loop at shifting points over the 5000 frames.
            const double gate = (n / 700) % 2 == 0 ? 1.0 : 0.0;
            render_frame(*node, native, {gate, n % 900 == 0 ? 1.0 : 0.0, 0, 0, 0});
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
    }
}

} // namespace

} // namespace modular_function_generator_test
