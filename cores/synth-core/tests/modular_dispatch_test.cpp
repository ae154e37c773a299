// The node dispatch, the tuning law and the oscillator node with its accurate waveform step.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/oscillator.hpp"
#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace modular_dispatch_test {

namespace {

using synth_core::engine::render::EngineRenderError;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::AccurateOscillatorState;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::MomentFrame;
using synth_core::modular::nodes::MomentFrameSource;
using synth_core::modular::nodes::MomentWavetableState;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::OscillatorNode;
using synth_core::modular::nodes::RuntimeInputs;
using synth_core::modular::nodes::WhiteNoiseState;
using synth_core::modular::nodes::WideRuntimeInputs;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::Waveform;
using synth_core::phase_reconstruction::ReconstructionError;
using synth_core::phase_reconstruction::SourceControls;
using synth_core::sync::DoubleDouble;
using synth_core::testing::NodeFixture;
namespace oscillator_rate = synth_core::modular::nodes::oscillator_rate;
namespace tuning = synth_core::modular::nodes::tuning;

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();
constexpr float INF32 = std::numeric_limits<float>::infinity();

// Renders one frame and returns the first output, so the span needs at least one element. The
// check is an EXPECT because an ASSERT needs a function returning void; after a failed render the
// value returned is whatever the span holds.
float render32(NodeStorage& node, std::array<float, 4> inputs, std::span<float> outputs,
               GraphWorkCounters& work) {
    const auto result =
        NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, outputs, work);
    EXPECT_TRUE(result.has_value());
    return outputs[0];
}

// For tests that need a single output and no work counts. The default is a plain 440 Hz note with
// the other inputs at 0.
float render32(NodeStorage& node, std::array<float, 4> inputs = {440.0f, 0.0f, 0.0f, 0.0f}) {
    std::array<float, 1> out{};
    GraphWorkCounters work;
    return render32(node, inputs, out, work);
}

// Renders through the binary64 lanes, unchecked unless asked. The scratch arrays are made by the
// caller because the dispatch takes its temporary storage as spans.
double render_wide(NodeStorage& node, std::array<double, 4> inputs, bool checked = false) {
    std::array<double, 1> out{};
    std::array<float, 8> in_scratch{};
    std::array<float, 8> out_scratch{};
    GraphWorkCounters work;
    const auto result = NodeDispatch::render_node(node, inputs, false, {}, 0, 48000.0f, out,
                                                  in_scratch, out_scratch, work, checked);
    EXPECT_TRUE(result.has_value());
    return out[0];
}

TEST(NodeDispatch, CleansEveryOutput) {
    struct Case {
        float level;
        float expected;
    };
    for (const Case c : {Case{INF32, 0.0f}, Case{2e6f, 1e6f}, Case{-3e7f, -1e6f}, Case{NAN32, 0.0f},
                         Case{0.5f, 0.5f}}) {
        // Start phase 0.25 puts the sine at its peak, so the first sample is 1 and the output
        // before cleaning is the level itself. Finite values are limited to a magnitude of 1e6,
        // while infinity and NaN become 0 instead of going to the limit.
        NodeStorage node = NodeFixture::oscillator(Waveform::Sine, 0).set(5, 0.25).build();
        // Written into the built node's controls, which puts the extreme value right where the
        // render reads it.
        node.controls.values[3] = c.level; // Level
        EXPECT_EQ(render32(node), c.expected) << c.level;
    }
}

TEST(NodeDispatch, WhiteNoiseStepsItsGeneratorWord) {
    NodeStorage node = NodeFixture::of(NodeKind::noise()).build();
    ASSERT_EQ(std::get<WhiteNoiseState>(node.state.payload).state, 1u);
    node.controls.values[0] = 0.5f;
    const float out = render32(node);
    EXPECT_EQ(std::get<WhiteNoiseState>(node.state.payload).state, 270369u);
    // The new word 270369 without its low 8 bits is 1056. Scaled by 2^-23 and lowered by 1, the
    // upper 24 bits cover -1 up to just below 1; the factor 0.5 is the level set above.
    EXPECT_EQ(out, (1056.0f * 0x1p-23f - 1.0f) * 0.5f);
}

TEST(NodeDispatch, UnitDelayClearsItsSpan) {
    NodeStorage node = NodeFixture::of(NodeKind::unit_delay()).build();
    // Filled with 7 so that an element left unwritten shows up. Both must be cleared, not just the
    // first, and the binary64 call below checks the same on its own lanes.
    std::array<float, 2> out{7.0f, 7.0f};
    GraphWorkCounters work;
    ASSERT_TRUE(NodeDispatch::render_node_binary32(node, {}, false, {}, 0, 48000.0f, out, work));
    EXPECT_EQ(out, (std::array<float, 2>{0.0f, 0.0f}));
    std::array<double, 2> wide{7.0, 7.0};
    std::array<float, 2> scratch_in{};
    std::array<float, 2> scratch_out{};
    ASSERT_TRUE(NodeDispatch::render_node(node, {}, false, {}, 0, 48000.0f, wide, scratch_in,
                                          scratch_out, work, false));
    EXPECT_EQ(wide, (std::array<double, 2>{0.0, 0.0}));
}

// On unchecked binary64 lanes codes 0 and 1 run the binary32 law on rounded inputs.
TEST(NodeDispatch, Binary32LawsOnWideLanesSeeRoundedInputs) {
    for (const uint8_t code : {uint8_t{0}, uint8_t{1}}) {
        for (const Waveform waveform : {Waveform::Saw, Waveform::Triangle, Waveform::Pulse}) {
            // Two equal nodes, one for each lane width. They hold separate state, so they agree
            // only while both are rendered the same number of times.
            NodeStorage wide = NodeFixture::oscillator(waveform, code).build();
            NodeStorage narrow = NodeFixture::oscillator(waveform, code).build();
            for (int frame = 0; frame < 500; ++frame) {
                // These values have no exact binary32 form, so skipping the rounding step would
                // give a different result. The last input runs through 0 to 0.6 and keeps the
                // pulse width moving.
                const std::array<double, 4> in{441.123456789, 0.0123456789, 0.5, 0.1 * (frame % 7)};
                std::array<float, 4> rounded{};
                for (std::size_t i = 0; i < 4; ++i) {
                    rounded[i] = static_cast<float>(in[i]);
                }
                ASSERT_EQ(render_wide(wide, in), static_cast<double>(render32(narrow, rounded)))
                    << int{code} << " " << frame;
                // The checked render advances both nodes once more with the same inputs, so they
                // are in step again for the next frame.
                ASSERT_EQ(render_wide(wide, in, true), render_wide(narrow, in, true));
            }
        }
    }
}

// Code 2 rounds the sample to binary32 before the level; code 3 keeps binary64.
TEST(NodeDispatch, BinaryTuningCodesDifferInTheSampleBeforeTheLevel) {
    // Counts the code 3 frames on which rounding the sample early would have changed the output.
    // Without it the comparison could pass on samples where the two orders of rounding happen to
    // agree.
    int differing = 0;
    for (const uint8_t code : {uint8_t{2}, uint8_t{3}}) {
        NodeFixture fixture = NodeFixture::oscillator(Waveform::Sine, code);
        NodeStorage node = fixture.build();
        const double level = 1.0 / 3.0;
        // A node reads its level from one of two arrays, so the test writes the one in use. The
        // expected level below follows suit: 1/3 in binary64, or 1/3 rounded to binary32 and
        // widened.
        if (node.controls.has_binary64_values) {
            node.controls.values64[3] = level;
        } else {
            node.controls.values[3] = static_cast<float>(level);
        }
        const double used_level = node.controls.has_binary64_values
                                      ? level
                                      : static_cast<double>(static_cast<float>(level));
        for (int frame = 0; frame < 200; ++frame) {
            // A copy of the state taken before the render. Stepping the copy predicts the node's
            // next sample without disturbing the node, provided that the copy gets the frequency
            // that the node takes from its input.
            AccurateOscillatorState reference =
                std::get<OscillatorNode>(node.state.payload).accurate;
            oscillator_rate::set_hz_f64(reference, 1234.5678);
            const double sample = synth_core::modular::nodes::next_sample_binary64(reference);
            const double out = render_wide(node, {1234.5678, 0.0, 0.0, 0.0});
            const double expected =
                code == 2 ? static_cast<double>(static_cast<float>(sample)) * used_level
                          : sample * used_level;
            ASSERT_EQ(out, expected) << int{code} << " " << frame;
            differing +=
                code == 3 && out != static_cast<double>(static_cast<float>(sample)) * used_level;
        }
    }
    EXPECT_GT(differing, 100);
}

// A moment source whose frames the test scripts.
class ScriptedSource : public MomentFrameSource {
public:
    float rate = 48000.0f;
    // The dispatch expects exactly 32 times its sample rate here; a bank rate that is off by 1 is
    // turned down before a frame is asked for.
    double bank = 32.0 * 48000.0;
    std::optional<synth_core::phase_reconstruction::WavetablePreparationFailure> failure;
    // Handed back by each call until a test replaces it, either with a sample or with an error.
    std::expected<MomentFrame, ReconstructionError> next{MomentFrame{0.25, {}}};
    int calls = 0;
    // Counts the frames that succeeded, in place of the state a source would move forward.
    // Comparing it with the number of calls tells a frame that failed inside the source from one
    // the dispatch rejected afterwards.
    int committed = 0;
    SourceControls last;

    float source_rate() const noexcept override { return rate; }
    double bank_rate() const noexcept override { return bank; }
    std::optional<synth_core::phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept override {
        return failure;
    }
    std::expected<MomentFrame, ReconstructionError>
    render_frame(const SourceControls& controls) noexcept override {
        ++calls;
        // Recorded before the result is looked at, so the controls can be inspected after a failed
        // frame too.
        last = controls;
        if (next) {
            ++committed;
        }
        return next;
    }
    // The scripted result does not depend on earlier frames, so there is nothing to rewind here or
    // to copy in the next method.
    void restart(double) noexcept override {}
    void copy_checkpoint_from(const MomentFrameSource&) noexcept override {}
};

// The storage owns the source and the raw pointer only observes it. Moving the struct keeps the
// pointer good, since the source itself stays where it is on the heap; replacing the payload would
// leave it dangling.
struct MomentNode {
    NodeStorage storage;
    ScriptedSource* source = nullptr;
};

MomentNode moment_node() {
    MomentNode node;
    // Slot 3 is the level, slot 4 the table position and slot 7 the phase modulation depth.
    node.storage.controls.values = {1.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.0f, 0.0f, 2.0f};
    auto source = std::make_unique<ScriptedSource>();
    // Must come before the move into the payload, which leaves the local pointer empty.
    node.source = source.get();
    node.storage.state.kind = CompiledNodeKind::Wavetable;
    node.storage.state.payload = MomentWavetableState{{}, std::move(source)};
    return node;
}

struct CheckedFrame {
    NodeDispatch::Result result;
    // A marker that no expected sample equals, so a test can tell an output left alone from one
    // set to 0.
    std::array<float, 1> out{-9.0f};
    GraphWorkCounters work;
};

CheckedFrame render_moment(MomentNode& node) {
    CheckedFrame frame;
    // Input 3 times slot 7 gives a phase modulation of 0.5 x 2 = 1, and input 4 plus slot 4 gives
    // a position of 0.125 + 0.25 = 0.375.
    const std::array<float, 5> inputs{440.0f, 0.0f, 0.0f, 0.5f, 0.125f};
    frame.result = NodeDispatch::render_node_binary32(node.storage, inputs, false, {}, 0, 48000.0f,
                                                      frame.out, frame.work);
    return frame;
}

// Walks through the points at which a frame can fail, with a new node for each block. What matters
// is how far the frame got: a rejection before the source is called leaves work, output and source
// alone, while a later failure still reports the work done.
TEST(NodeDispatch, CheckedSourceReportsFailuresAsValues) {
    {
        MomentNode node = moment_node();
        const CheckedFrame frame = render_moment(node);
        ASSERT_TRUE(frame.result.has_value());
        EXPECT_EQ(frame.out[0], 0.25f);
        // Counter 0 goes up once the source has been asked for a frame. It is also 1 for the two
        // failures below that arise during or after that call, and stays 0 for a rejected bank
        // rate.
        EXPECT_EQ(frame.work.counters[0], 1u);
        EXPECT_EQ(node.source->last.frequency, 440.0f);
        EXPECT_EQ(node.source->last.phase_modulation, 1.0); // input 3 x slot 7
        EXPECT_EQ(node.source->last.level, 0.5f);
        EXPECT_EQ(node.source->last.position, 0.375f);
    }
    {
        MomentNode node = moment_node();
        node.source->bank = 32.0 * 48000.0 + 1.0;
        const CheckedFrame frame = render_moment(node);
        ASSERT_FALSE(frame.result.has_value());
        EXPECT_EQ(
            frame.result.error(),
            (EngineRenderError{EngineRenderError::Phase{ReconstructionError{
                ReconstructionError::LookupRateMismatch{32.0 * 48000.0, 32.0 * 48000.0 + 1.0}}}}));
        EXPECT_EQ(node.source->calls, 0); // the source's state is untouched
        EXPECT_EQ(frame.work, GraphWorkCounters{});
        EXPECT_EQ(frame.out[0], -9.0f);
    }
    {
        MomentNode node = moment_node();
        // A bank that could not be prepared is reported ahead of rendering; this reason appears as
        // code 4 in the engine's error.
        node.source->failure =
            synth_core::phase_reconstruction::WavetablePreparationFailure::ReaderPreparation;
        const CheckedFrame frame = render_moment(node);
        EXPECT_EQ(frame.result.error(),
                  (EngineRenderError{EngineRenderError::WavetablePreparation{4}}));
    }
    {
        MomentNode node = moment_node();
        // An integration that gives up still hands over its work record. The panels must arrive in
        // counter 1 and the reader fallbacks in counter 32, so the effort spent on a failed frame
        // is not lost.
        synth_core::phase_reconstruction::PhaseMixtureIntegrationError integration;
        integration.work.candidate_panels = 5;
        integration.work.reader_moment_fallbacks = 2;
        node.source->next =
            std::unexpected(ReconstructionError{ReconstructionError::Integration{integration}});
        const CheckedFrame frame = render_moment(node);
        ASSERT_FALSE(frame.result.has_value());
        EXPECT_EQ(frame.work.counters[0], 1u);
        EXPECT_EQ(frame.work.counters[1], 5u);
        EXPECT_EQ(frame.work.counters[32], 2u);
        EXPECT_EQ(node.source->committed, 0);
    }
    {
        MomentNode node = moment_node();
        // The source calls this frame a success, so it commits. The dispatch looks at the sample
        // afterwards and turns the NaN into an error, too late to undo the commit.
        node.source->next = MomentFrame{std::numeric_limits<double>::quiet_NaN(), {}};
        const CheckedFrame frame = render_moment(node);
        EXPECT_EQ(frame.result.error(), (EngineRenderError{EngineRenderError::NonfiniteSample{}}));
        EXPECT_EQ(node.source->committed, 1); // the new state stays committed
        EXPECT_EQ(frame.work.counters[0], 1u);
    }
    {
        // Through the checked binary64 dispatch the failure comes back unchanged, outputs 0.
        MomentNode node = moment_node();
        node.source->bank = 1.0;
        // Filled with 5 to show that the binary64 path writes 0 on failure, where the direct
        // binary32 call above leaves its output untouched.
        std::array<double, 1> out{5.0};
        std::array<float, 8> in_scratch{};
        std::array<float, 8> out_scratch{};
        GraphWorkCounters work;
        const std::array<double, 5> inputs{440.0, 0.0, 0.0, 0.5, 0.125};
        const auto result = NodeDispatch::render_node(node.storage, inputs, false, {}, 0, 48000.0f,
                                                      out, in_scratch, out_scratch, work, true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(out[0], 0.0);
    }
}

TEST(NodeDispatch, FlushToZeroStopsOnlyTheCheckedSource) {
    NodeStorage plain = NodeFixture::oscillator(Waveform::Saw, 0).build();
    // The twin is rendered in normal arithmetic to give the expected tenth sample. It needs its
    // own state so that the plain node starts from the same point later.
    NodeStorage twin = NodeFixture::oscillator(Waveform::Saw, 0).build();
    MomentNode node = moment_node();
    float expected = 0.0f;
    for (int i = 0; i < 10; ++i) {
        expected = render32(twin);
    }
    // The scope lasts to the end of the test, so the expected value has to be worked out before
    // this line. From here the moment source is refused before it does any work, while the
    // ordinary oscillator must give the same bits as its twin.
    synth_core::testing::FlushToZeroScope flush;
    const CheckedFrame frame = render_moment(node);
    float out = 0.0f;
    for (int i = 0; i < 10; ++i) {
        out = render32(plain);
    }
    ASSERT_FALSE(frame.result.has_value());
    EXPECT_EQ(frame.result.error(), (EngineRenderError{EngineRenderError::Phase{ReconstructionError{
                                        ReconstructionError::UnsupportedArithmetic{}}}}));
    EXPECT_EQ(frame.work, GraphWorkCounters{});
    EXPECT_EQ(out, expected);
}

TEST(TuningLaw, ResolvesAndCachesTheRatio) {
    // The inputs are a frequency, a semitone offset and an amount in hertz. The parameters are a
    // ratio, coarse semitones and fine cents, so 12 semitones and 100 cents together mean 13
    // semitones.
    const std::array<float, 3> at_220{220.0f, 0.0f, 0.0f};
    tuning::TuningCache cache;
    EXPECT_EQ(tuning::resolve_frequency(cache, at_220, std::array{1.0f, 12.0f, 0.0f}), 440.0f);
    EXPECT_EQ(tuning::resolve_frequency(cache, at_220, std::array{1.0f, 12.0f, 100.0f}),
              220.0f * std::exp2(13.0f / 12.0f));
    // 200 + 50 semitones is limited to 192, which is 16 octaves, hence 2^16 = 65536. The cache
    // stores the bits of the limited sum, not of 250.
    EXPECT_EQ(tuning::resolve_frequency(cache, std::array{1.0f, 200.0f, 0.0f},
                                        std::array{1.0f, 50.0f, 0.0f}),
              65536.0f);
    EXPECT_EQ(cache.last_ratio, 65536.0f);
    EXPECT_EQ(cache.last_semitones, std::bit_cast<uint32_t>(192.0f));

    // A poisoned ratio is used while the sum's bits repeat, not after a one-ulp change.
    tuning::TuningCache poisoned;
    const std::array<float, 3> parameters{1.0f, 7.0f, 0.0f};
    tuning::resolve_frequency(poisoned, at_220, parameters);
    // A false ratio makes the cache visible: 220 x 3 = 660 can only come from the stored value,
    // since 7 semitones would give about 330.
    poisoned.last_ratio = 3.0f;
    EXPECT_EQ(tuning::resolve_frequency(poisoned, at_220, parameters), 660.0f);
    const std::array<float, 3> nudged{1.0f, std::nextafter(7.0f, 8.0f), 0.0f};
    EXPECT_EQ(tuning::resolve_frequency(poisoned, at_220, nudged),
              220.0f * std::exp2(std::nextafter(7.0f, 8.0f) / 12.0f));

    // Input 2 adds after the ratio.
    tuning::TuningCache offset;
    // 100 x 2 + 5 = 205. Adding the 5 before the ratio would give 210.
    EXPECT_EQ(tuning::resolve_frequency(offset, std::array{100.0f, 0.0f, 5.0f},
                                        std::array{2.0f, 0.0f, 0.0f}),
              205.0f);

    tuning::Binary64Tuning wide;
    EXPECT_EQ(wide.frequency_binary64(std::array{440.0, 0.0, 0.0}, std::array{1.0, 12.0, 0.0}),
              880.0);
    // 200 + 96 semitones is limited to 192 as in the binary32 law, and the result stays cached for
    // the next call.
    EXPECT_EQ(wide.frequency_binary64(std::array{1.0, 200.0, 0.0}, std::array{1.0, 96.0, 0.0}),
              65536.0);
    wide.ratio = 5.0; // cached against the octave offset's bits
    EXPECT_EQ(
        wide.frequency_binary32(std::array{1.0f, 200.0f, 0.0f}, std::array{1.0f, 96.0f, 0.0f}),
        5.0);
    // The offset is now 0 and differs from the cached 16 octaves, so the planted ratio 5 is
    // dropped: 2 x 3 + 0.5 = 6.5.
    EXPECT_EQ(wide.frequency_wide(std::array{2.0, 0.0, 0.5}, std::array{3.0f, 0.0f, 0.0f}), 6.5);
}

TEST(OscillatorNode, StartPhasesAndRates) {
    struct Case {
        float start;
        float phase;
    };
    // Start phases fold into 0 up to but not including 1, and NaN becomes 0. The last case is the
    // delicate one: 1 - 1e-9 rounds to 1 in binary32, so it has to fold once more to 0.
    for (const Case c : {Case{1.0f, 0.0f}, Case{-0.25f, 0.75f}, Case{NAN32, 0.0f},
                         Case{0.25f, 0.25f}, Case{-1e-9f, 0.0f}}) {
        const OscillatorNode binary32 = OscillatorNode::create(48000.0f, Waveform::Saw, c.start, 0);
        EXPECT_EQ(binary32.binary32.phase, c.phase) << c.start;
        // The triangle starts at the value that belongs to its phase: -1 at 0, 0 at 0.25 and 1 at
        // 0.5. Starting it elsewhere would begin the note with an offset that has to leak away.
        EXPECT_EQ(binary32.binary32.triangle_state, 1.0f - 4.0f * std::fabs(c.phase - 0.5f));
        for (const uint8_t code : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
            const OscillatorNode accurate =
                OscillatorNode::create(48000.0f, Waveform::Saw, c.start, code);
            // Binary64 can hold a phase just below 1, so here the position stays a little under
            // 48000 instead of folding to 0 as it does in binary32.
            if (c.start == -1e-9f) {
                EXPECT_EQ(accurate.accurate.position.value(),
                          48000.0 + static_cast<double>(c.start) * 48000.0);
                continue;
            }
            // The accurate state keeps its position as phase times sample rate, so phase 0.75 is
            // 36000. A frame then adds the frequency itself, with no rounded division.
            EXPECT_EQ(accurate.accurate.position.value(), static_cast<double>(c.phase) * 48000.0)
                << c.start << " " << int{code};
        }
    }
    const OscillatorNode quarter =
        OscillatorNode::create_binary64(48000.0f, Waveform::Triangle, 0.25);
    EXPECT_EQ(quarter.accurate.position.value(), 12000.0);
    EXPECT_EQ(quarter.accurate.triangle, 0.0);
    EXPECT_EQ(OscillatorNode::create_binary64(48000.0f, Waveform::Triangle, 0.5).accurate.triangle,
              1.0);
    EXPECT_EQ(OscillatorNode::create_binary64(48000.0f, Waveform::Triangle, 0.0).accurate.triangle,
              -1.0);

    // Sample rates of 0 and NaN are both replaced by 8000, which keeps the increment finite. A new
    // oscillator runs at 440 Hz until a render sets another frequency.
    for (const float rate : {0.0f, NAN32}) {
        const OscillatorNode low = OscillatorNode::create(rate, Waveform::Saw, 0.0f, 0);
        EXPECT_EQ(low.binary32.sample_rate, 8000.0f);
        EXPECT_EQ(low.binary32.increment, 440.0f / 8000.0f);
        const OscillatorNode accurate = OscillatorNode::create(rate, Waveform::Saw, 0.0f, 1);
        EXPECT_EQ(accurate.accurate.sample_rate, 8000.0);
        EXPECT_EQ(accurate.accurate.rate, 440.0);
    }
    EXPECT_EQ(OscillatorNode::create(48000.0f, Waveform::Saw, 0.0f, 2).accurate.rate, 440.0);
    EXPECT_EQ(OscillatorNode::create(48000.0f, Waveform::Saw, 0.0f, 2).accurate.leak,
              440.0 / 48000.0 / 4.0);
    // The leak comes from the replaced sample rate, not from the 0 passed in: 440 / 8000 / 4 =
    // 0.01375.
    EXPECT_EQ(OscillatorNode::create(0.0f, Waveform::Saw, 0.0f, 2).accurate.leak,
              440.0 / 8000.0 / 4.0);

    AccurateOscillatorState state =
        OscillatorNode::create(48000.0f, Waveform::Saw, 0.0f, 1).accurate;
    // Frequencies are limited to 0.45 of the sample rate, here 21600 Hz. The step per frame and
    // the leak follow the limited rate, so the three fields must change together.
    oscillator_rate::set_hz_f64(state, 30000.0);
    EXPECT_EQ(state.rate, 21600.0);
    EXPECT_EQ(state.dt, 0.45);
    EXPECT_EQ(state.leak, 0.45 / 4.0);
    // NaN falls back to 440 Hz, whereas a negative frequency below is limited to 0 and stops the
    // phase.
    oscillator_rate::set_hz_f64(state, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(state.rate, 440.0);
    oscillator_rate::set_hz_f32(state, -5.0f);
    EXPECT_EQ(state.rate, 0.0);
    auto binary32 = OscillatorNode::create(48000.0f, Waveform::Saw, 0.0f, 0).binary32;
    oscillator_rate::set_hz_binary32(binary32, 30000.0f);
    EXPECT_EQ(binary32.increment, 21600.0f / 48000.0f);
    // The binary32 state stores the factor that remains after the leak, 1 - 0.45 / 4 = 0.8875,
    // where the accurate state stores the leak 0.1125 itself. The two fields share a name but
    // cannot be swapped.
    EXPECT_EQ(binary32.leak, 1.0f - binary32.increment / 4.0f);
}

TEST(OscillatorNode, PulseWidthsAndFrequencies) {
    struct Case {
        float input;
        float width;
    };
    for (const uint8_t code : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        // The input is added to a base width of 0.5 and the sum is kept within 0.05 and 0.95: 1.5
        // gives 2 and ends at 0.95, 0.25 gives 0.75. NaN leaves 0.5.
        for (const Case c :
             {Case{1.5f, 0.95f}, Case{-3.0f, 0.05f}, Case{NAN32, 0.5f}, Case{0.25f, 0.75f}}) {
            NodeStorage node = NodeFixture::oscillator(Waveform::Pulse, code).build();
            // The width reaches the oscillator's state during a render, so one frame has to run
            // before the state is inspected.
            render32(node, {440.0f, 0.0f, 0.0f, c.input});
            const auto& osc = std::get<OscillatorNode>(node.state.payload);
            if (code == 0) {
                EXPECT_EQ(osc.binary32.pulse_width, c.width);
            } else {
                // The accurate state is binary64, but its limits are the binary32 constants
                // widened. Comparing with the double 0.95 would fail.
                EXPECT_EQ(osc.accurate.pulse_width, static_cast<double>(c.width));
            }
        }
        // 220 Hz with Coarse 12 plays 440.
        NodeStorage tuned = NodeFixture::oscillator(Waveform::Saw, code).set(1, 12.0).build();
        render32(tuned, {220.0f, 0.0f, 0.0f, 0.0f});
        const auto& osc = std::get<OscillatorNode>(tuned.state.payload);
        if (code == 0) {
            EXPECT_EQ(osc.binary32.increment, 440.0f / 48000.0f);
        } else {
            EXPECT_EQ(osc.accurate.rate, 440.0);
        }
    }
    // Code 3 is rendered on the binary64 lanes. The upper limit is still the widened binary32
    // 0.95, and an infinite input gives the middle width 0.5, not the limit.
    NodeStorage wide = NodeFixture::oscillator(Waveform::Pulse, 3).build();
    render_wide(wide, {440.0, 0.0, 0.0, 2.0});
    EXPECT_EQ(std::get<OscillatorNode>(wide.state.payload).accurate.pulse_width,
              static_cast<double>(0.95f));
    render_wide(wide, {440.0, 0.0, 0.0, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(std::get<OscillatorNode>(wide.state.payload).accurate.pulse_width, 0.5);
}

// Builds a state at a given phase and frequency. Setting the rate afterwards replaces the initial
// 440 Hz and leaves the position alone; it also limits the frequency to 21600 Hz.
AccurateOscillatorState accurate_at(Waveform waveform, double phase, double frequency) {
    AccurateOscillatorState state =
        OscillatorNode::create_binary64(48000.0f, waveform, phase).accurate;
    oscillator_rate::set_hz_f64(state, frequency);
    return state;
}

TEST(AccurateWaveformStep, WaveformCases) {
    using synth_core::modular::nodes::next_sample_binary64;
    using synth_core::modular::nodes::pulse_binary64;
    // Phase 0.75 gives 2 x 0.75 - 1 = 0.5. With rate 0 the width of the edge correction is 0 as
    // well, so the plain wave can be compared exactly.
    AccurateOscillatorState saw = accurate_at(Waveform::Saw, 0.75, 0.0);
    EXPECT_EQ(next_sample_binary64(saw), 0.5);
    EXPECT_EQ(next_sample_binary64(saw), 0.5); // a rate of 0 holds the phase
    EXPECT_EQ(saw.position.value(), 36000.0);

    AccurateOscillatorState sine = accurate_at(Waveform::Sine, 0.25, 0.0);
    EXPECT_EQ(next_sample_binary64(sine), 1.0);
    sine = accurate_at(Waveform::Sine, 0.75, 0.0);
    EXPECT_EQ(next_sample_binary64(sine), -1.0);

    const double f = 480.0; // dt = 0.01
    // These phases lie more than one step of 0.01 from both edges, at 0 and 0.5, so no correction
    // applies and the value must be exactly 1, or -1 in the next loop.
    for (const double p : {0.02, 0.2, 0.48}) {
        EXPECT_EQ(pulse_binary64(accurate_at(Waveform::Pulse, p, f), 0.5, 0.01), 1.0) << p;
    }
    for (const double p : {0.52, 0.8, 0.98}) {
        EXPECT_EQ(pulse_binary64(accurate_at(Waveform::Pulse, p, f), 0.5, 0.01), -1.0) << p;
    }
    // At the rising edge the corrections meet halfway.
    EXPECT_EQ(pulse_binary64(accurate_at(Waveform::Pulse, 0.0, f), 0.5, 0.01), 0.0);

    // Saw corrections on both sides of the wrap.
    AccurateOscillatorState after = accurate_at(Waveform::Saw, 0.005, f);
    const double t = 0.005 / 0.01;
    // Half a step after the wrap the correction is 2t - t^2 - 1 = -0.25, so the sample is -0.99 +
    // 0.25 = -0.74.
    EXPECT_NEAR(next_sample_binary64(after), 2.0 * 0.005 - 1.0 - (2.0 * t - t * t - 1.0), 1e-12);
    AccurateOscillatorState before = accurate_at(Waveform::Saw, 0.995, f);
    const double u = -0.005 / 0.01;
    // Half a step before the wrap the correction is 0.25 and the sample 0.74, the mirror image of
    // the case above. The phase is written as -0.005, its distance from the wrap, which avoids the
    // rounding in 0.995.
    EXPECT_NEAR(next_sample_binary64(before), 2.0 * -0.005 + 1.0 - (u * u + 2.0 * u + 1.0), 1e-12);

    // The triangle's integrator stops at 2; the sample at 1.
    AccurateOscillatorState triangle = accurate_at(Waveform::Triangle, 0.25, f);
    // Puts the integrator just below its limit with no leak to pull it back, so one more step
    // upwards has to be stopped. The limit clears the compensation too, and no old remainder is
    // carried into the next sum.
    triangle.triangle = 1.99;
    triangle.compensation = 1e-3;
    triangle.leak = 0.0;
    EXPECT_EQ(next_sample_binary64(triangle), 1.0);
    EXPECT_EQ(triangle.triangle, 2.0);
    EXPECT_EQ(triangle.compensation, 0.0);

    // With a rate of 0 the triangle still integrates.
    AccurateOscillatorState held = accurate_at(Waveform::Triangle, 0.3, 0.0);
    const double first = next_sample_binary64(held);
    EXPECT_EQ(held.position.value(), 0.3 * 48000.0);
    EXPECT_NE(next_sample_binary64(held), first);
}

// The double-double position against the exact one, and the waves against long double values
// computed from it, over 2^24 frames of fl(441.3) Hz at 48000 Hz.
TEST(AccurateWaveformStep, AgreesWithExactPositionsOverLongNotes) {
    using synth_core::modular::nodes::next_sample_binary64;
    // The extension marker keeps pedantic builds from warning about the 128-bit types.
    __extension__ using u128 = unsigned __int128;
    __extension__ using i128 = __int128;
    const double f = 441.3;
    // 441.3 lies between 2^8 and 2^9, so the 53-bit significand of its double ends at 2^(8 - 52) =
    // 2^-44. Scaled by 2^44 the frequency is a whole number, and integer sums can follow the phase
    // without rounding.
    const int exponent = 44; // f is a whole number of 2^-44
    ASSERT_EQ(std::ldexp(f, exponent), std::floor(std::ldexp(f, exponent)));
    const u128 step = static_cast<u128>(std::ldexp(f, exponent));
    const u128 period = static_cast<u128>(48000) << exponent;
    std::array<AccurateOscillatorState, 3> states{accurate_at(Waveform::Sine, 0.0, f),
                                                  accurate_at(Waveform::Saw, 0.0, f),
                                                  accurate_at(Waveform::Pulse, 0.0, f)};
    states[2].pulse_width = 0.5;
    const long double dt = static_cast<long double>(f) / 48000.0L;
    // The edge correction as a function of the distance from the edge in frames. It goes from 0 up
    // to 1 just before the edge, starts again at -1 on it and returns to 0 one frame later, which
    // spreads the jump over two frames.
    const auto blep = [](long double t) -> long double {
        if (t >= 0 && t < 1) {
            return 2 * t - t * t - 1;
        }
        if (t > -1 && t < 0) {
            return t * t + 2 * t + 1;
        }
        return 0;
    };
    // Moves a phase difference into -0.5 to 0.5, so that 0.999 counts as 0.001 before the edge and
    // not as almost a whole cycle after it.
    const auto centred = [](long double p) { return p > 0.5L ? p - 1 : (p < -0.5L ? p + 1 : p); };
    u128 exact = 0;
    double worst = 0.0;
    for (uint32_t n = 0; n < (1u << 24); ++n) {
        // The long double waves on every fourth frame keep the test quick; the position is
        // checked on every frame.
        if (n % 4 != 0) {
            // The frames that are not compared must still be played, or the states would fall
            // behind the exact position.
            for (AccurateOscillatorState& state : states) {
                next_sample_binary64(state);
            }
        } else {
            const long double p =
                static_cast<long double>(exact) / static_cast<long double>(period);
            const long double q = centred(p);
            const long double sine = std::sin(2.0L * std::numbers::pi_v<long double> * p);
            long double saw = 2 * p - 1;
            // Near the wrap the wave is worked out from the signed distance, which keeps the small
            // difference accurate. Just before it, 2q + 1 is the same value as 2p - 1.
            if (q >= 0 && q < dt) {
                saw = 2 * q - 1 - blep(q / dt);
            } else if (q < 0 && q > -dt) {
                saw = 2 * q + 1 - blep(q / dt);
            }
            // At width 0.5 the pulse rises at phase 0 and falls at 0.5. The correction is
            // therefore added around the first edge and subtracted around the second.
            const long double pulse =
                (p < 0.5L ? 1 : -1) + blep(q / dt) - blep(centred(p - 0.5L) / dt);
            const std::array<long double, 3> expected{sine, saw, std::clamp(pulse, -1.0L, 1.0L)};
            for (std::size_t w = 0; w < 3; ++w) {
                // Returns the sample for the current position and then moves on, which is why the
                // expected values are taken from the exact position before the step is added
                // below.
                const double value = next_sample_binary64(states[w]);
                const double error = std::fabs(static_cast<double>(value - expected[w]));
                worst = std::max(worst, error);
                if (error > 1e-12) {
                    FAIL() << "waveform " << w << " frame " << n << " error " << error;
                }
            }
        }
        exact += step;
        // One subtraction is enough because the frequency is below the sample rate, so a step is
        // shorter than a period.
        if (exact >= period) {
            exact -= period;
        }
        // Both parts are whole multiples of 2^-44 here, so the sum converts exactly.
        const DoubleDouble position = states[1].position;
        // The low part can be negative, so it goes through the signed type first. The unsigned sum
        // then wraps modulo 2^128 and amounts to a subtraction.
        const u128 held = static_cast<u128>(std::ldexp(position.high, exponent)) +
                          static_cast<u128>(static_cast<i128>(std::ldexp(position.low, exponent)));
        // The three states share start phase and frequency, so their positions must match in both
        // parts. Checking the saw against the exact value therefore covers the other two.
        if (held != exact || states[0].position != position || states[2].position != position) {
            FAIL() << "position drifted at frame " << n;
        }
    }
    RecordProperty("worst_error", std::to_string(worst));
}

TEST(NodeDispatch, RendersWithoutAllocating) {
    std::array<NodeStorage, 6> nodes{
        NodeFixture::oscillator(Waveform::Saw, 0).build(),
        NodeFixture::oscillator(Waveform::Triangle, 1).build(),
        NodeFixture::oscillator(Waveform::Pulse, 2).build(),
        NodeFixture::oscillator(Waveform::Sine, 3).build(),
        NodeFixture::of(NodeKind::noise()).build(),
        NodeFixture::of(NodeKind::unit_delay()).build(),
    };
    MomentNode moment = moment_node();
    // Starts after the nodes are built, since building them may allocate; the renders, including
    // the block update of the controls, may not.
    base_core::testing::CountAllocations counter;
    for (int frame = 0; frame < 64; ++frame) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].controls.render_block();
            // Entry 3 is the code 3 oscillator, which is rendered on the binary64 lanes alone.
            if (i != 3) {
                render32(nodes[i]);
            }
            render_wide(nodes[i], {330.0, 0.5, 0.0, 0.1});
        }
        render_moment(moment);
    }
    // The failing path is counted as well: reporting an error must not allocate, and must not free
    // memory either.
    moment.source->next =
        std::unexpected(ReconstructionError{ReconstructionError::UnsupportedArithmetic{}});
    render_moment(moment);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace modular_dispatch_test
