// FM operator, wavetable, unison, additive and spectral morph nodes through the node
// dispatch: their laws at the edges the node kinds define, their refusals and the checked
// moment wavetable.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/sources/reconstructed_frame_source.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/source_fixtures.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace modular_sources_test {

namespace {

using namespace synth_core::modular::nodes;
using synth_core::engine::render::EngineRenderError;
using synth_core::envelope::ContourStage;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericsLaw;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::SpectralInterpolation;
using synth_core::modular::patch::SpectrumId;
using synth_core::modular::patch::Waveform;
using synth_core::modular::patch::WavetableId;
using synth_core::phase_reconstruction::ReconstructionError;
using synth_core::phase_reconstruction::WavetablePreparationFailure;
using synth_core::testing::NodeFixture;
using synth_core::wavetable::WavetableBank;
using synth_core::wavetable::WavetableBankError;
using synth_core::wavetable::WavetableBankLevel;

// Checks sound source nodes by rendering them at 48000 Hz and comparing the samples with closed
// formulas or with a second node. Fixtures turn numbered settings, laws and prepared resources
// into a NodeStorage, which carries phases and envelopes from one dispatch call to the next.
// Ordinary cases go through frame, which expects success; the moment wavetable has its own helper
// that hands back the error, so a refusal can be compared with the state before it. Wrong laws or
// mismatched layouts end the process and are covered by death tests. The last tests count
// allocations during building and rendering.
constexpr float RATE = 48000.0f;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// One binary32 frame through the dispatch.
std::vector<float> frame(NodeStorage& node, std::vector<float> inputs, std::size_t outputs = 1,
                         bool changed = false) {
    // The fill of -9 lies outside the values expected here, so an output slot the node failed to
    // write shows up in a comparison.
    std::vector<float> out(outputs, -9.0f);
    GraphWorkCounters work;
    const auto result =
        NodeDispatch::render_node_binary32(node, inputs, changed, {}, 0, RATE, out, work);
    EXPECT_TRUE(result.has_value());
    return out;
}

// Slot 3 is the output level, slot 4 the modulation depth and slot 5 the start phase in cycles.
// The fixture is returned unbuilt so that a caller can set more slots.
NodeFixture fm_fixture(double level, double depth, double phase) {
    return NodeFixture::of(NodeKind::fm_operator()).set(3, level).set(4, depth).set(5, phase);
}

// A bank whose samples all equal `value + frame` in each level.
std::vector<float> constant(std::size_t n, float value) {
    return std::vector<float>(n, value);
}

NodeFixture wavetable_fixture(PhaseSourceLaw law = PhaseSourceLaw::LegacyPoint) {
    NodeLaws laws;
    laws.source_law = law;
    NodeFixture fixture = NodeFixture::of(NodeKind::wavetable(WavetableId{0}), laws);
    // Marks wavetable 0 as resolved without a patch compiler. The bank itself comes later, through
    // the wavetables span in the inputs given to build.
    fixture.node.asset_resolved = true;
    return fixture;
}

TEST(FmOperatorNode, DepthZeroIsAPureSineFromItsStartPhase) {
    NodeStorage node = fm_fixture(0.5, 0.0, 0.2).build();
    for (int n = 0; n < 64; ++n) {
        // The last input is 3, yet it must leave no trace in the output because the depth is 0.
        const float out = frame(node, {1000.0f, 0.0f, 0.0f, 3.0f})[0];
        // 1000 Hz is 1/48 cycle per frame. The start phase is widened from binary32, as the
        // setting is stored; using 0.2 directly would describe a slightly different phase.
        const double expected = 0.5 * std::sin(TWO_PI * (static_cast<double>(0.2f) + n / 48.0));
        if (n == 0) {
            // The first frame sounds the start phase before any advance. Exact equality also fixes
            // the order of rounding: the sine is taken in binary64, narrowed, then scaled by the
            // level in binary32.
            EXPECT_EQ(out, 0.5f * static_cast<float>(std::sin(TWO_PI * static_cast<double>(0.2f))));
        }
        ASSERT_NEAR(out, expected, 1e-6) << n;
    }
}

TEST(FmOperatorNode, PhaseWrapsAndFrequencyClamps) {
    // The result stays in [0, 1) even when a step spans several cycles: 0.5 + 2.25 = 2.75 gives
    // 0.75, and 0.5 - 3.75 = -3.25 gives 0.75 too. A sum of exactly 1 becomes 0.
    EXPECT_EQ(wrap_phase_step(0.75, 0.25), 0.0);
    EXPECT_EQ(wrap_phase_step(0.0, -0.25), 0.75);
    EXPECT_EQ(wrap_phase_step(0.5, 2.25), 0.75);
    EXPECT_EQ(wrap_phase_step(0.5, -3.75), 0.75);
    EXPECT_EQ(start_phase_of(-0.25), 0.75);
    EXPECT_EQ(start_phase_of(std::nan("")), 0.0);

    // 0.6 R plays 0.45 R; a negative frequency runs the phase backwards.
    NodeStorage fast = fm_fixture(1.0, 0.0, 0.0).build();
    NodeStorage backwards = fm_fixture(1.0, 0.0, 0.0).build();
    double phase_fast = 0.0;
    double phase_back = 0.0;
    for (int n = 0; n < 32; ++n) {
        ASSERT_NEAR(frame(fast, {0.6f * RATE, 0.0f, 0.0f, 0.0f})[0], std::sin(TWO_PI * phase_fast),
                    1e-6);
        ASSERT_NEAR(frame(backwards, {-1000.0f, 0.0f, 0.0f, 0.0f})[0],
                    std::sin(TWO_PI * phase_back), 1e-6);
        // The reference phases move after the comparison, as the node outputs its phase first and
        // advances it afterwards. The limit is formed in binary32 here, 0.45f * 48000, to match
        // the node's own width.
        phase_fast = wrap_phase_step(phase_fast, static_cast<double>(0.45f * RATE) / RATE);
        phase_back = wrap_phase_step(phase_back, -1000.0 / RATE);
    }

    // Native FM at 0.6 R also plays 0.45 R, in binary64.
    NodeLaws laws;
    laws.fm_numerics = NumericsLaw::Binary64;
    NodeStorage native = NodeFixture::of(NodeKind::fm_operator(), laws, true).set(4, 0.0).build();
    // The kind is asserted first because the tight tolerance below makes sense only for the
    // operator that runs in binary64.
    ASSERT_EQ(native.state.kind, CompiledNodeKind::NativeFmOperator);
    std::array<float, 4> in_scratch{};
    std::array<float, 1> out_scratch{};
    GraphWorkCounters work;
    double phase = 0.0;
    for (int n = 0; n < 32; ++n) {
        std::array<double, 1> out{};
        const std::array<double, 4> inputs{0.6 * RATE, 0.0, 0.0, 0.0};
        ASSERT_TRUE(NodeDispatch::render_node(native, inputs, false, {}, 0, RATE, out, in_scratch,
                                              out_scratch, work, false));
        ASSERT_NEAR(out[0], std::sin(TWO_PI * phase), 1e-12);
        // The step is the plain double 0.45. A limit rounded through binary32 would be off by
        // about 1e-8 cycles per frame, which the 1e-12 tolerance would expose.
        phase = wrap_phase_step(phase, 0.45);
    }
}

TEST(FmOperatorNode, ReconstructedSourcePlaysTheTunedSine) {
    NodeLaws laws;
    laws.source_law = PhaseSourceLaw::Reconstructed20;
    const PreparedResources resources = synth_core::testing::source_resources();
    NodeConstructionInputs inputs;
    // The reconstructed law needs the prepared plans, so the resources are passed in and kept
    // alive in this scope while the node renders.
    inputs.resources = &resources;
    NodeStorage node =
        NodeFixture::of(NodeKind::fm_operator(), laws).set(3, 0.5).set(4, 0.0).build(inputs);
    // After the return filter settles: a 480 Hz sine of amplitude 0.5 (100 frames a cycle).
    double in_phase = 0.0;
    double quadrature = 0.0;
    for (int n = 0; n < 4800; ++n) {
        const float out = frame(node, {480.0f, 0.0f, 0.0f, 0.0f})[0];
        // The second half holds 2400 frames, exactly 24 cycles of 100, so the sine and cosine sums
        // do not leak into each other.
        if (n >= 2400) {
            in_phase += out * std::sin(TWO_PI * n / 100.0);
            quadrature += out * std::cos(TWO_PI * n / 100.0);
        }
    }
    // Correlating with sine and cosine and taking the hypotenuse gives the amplitude whatever
    // delay the filter adds. A sine of amplitude 0.5 sums to 0.5 * 2400 / 2, which the factor 2 /
    // 2400 undoes.
    EXPECT_NEAR(std::hypot(in_phase, quadrature) * 2.0 / 2400.0, 0.5, 0.005);
}

using FmDeathTest = ::testing::Test;

TEST(FmDeathTest, RefusedLawsAndMissingResources) {
    // Law 2 is Moment20 and law 1 is Reconstructed20. Mind the argument order: new_binary32 takes
    // the law first, while create takes the sample rate first and the law third.
    EXPECT_DEATH(FmOperatorNode::new_binary32(2, 0.0f, RATE, nullptr),
                 "compiler restricts Moment20 to wavetables");
    EXPECT_DEATH(FmOperatorNode::create(RATE, 0.0, 2, nullptr),
                 "native FM does not grant Moment20");
    EXPECT_DEATH(FmOperatorNode::new_binary32(1, 0.0f, RATE, nullptr),
                 "prepared reconstructed phase source plan");
    EXPECT_DEATH(FmOperatorNode::create(RATE, 0.0, 1, nullptr),
                 "prepared native FM reconstruction plan");
    const PreparedResources resources = synth_core::testing::source_resources();
    // A copy that lacks nothing but the prefilter, so the last refusal below can be put down to
    // that one missing part.
    PreparedResources without_prefilter = resources.clone_for_twin({});
    without_prefilter.prefilter = {};
    const auto bank = synth_core::testing::wavetable_bank({{1, {constant(4, 1.0f)}}});
    // An unbound item is enough for these cases. It satisfies the check for a present item, so the
    // resource and prefilter checks behind it can be reached.
    const TemplateItem unbound =
        TemplateItem::unbound(WavetablePreparationFailure::HarmonicPreparation);
    // In these four calls one thing is wrong at a time: the law, the item, the resources, then the
    // prefilter. The expected message tells which check fired.
    EXPECT_DEATH(WavetableNode::new_moment(bank, 0.0f, 1, RATE, &resources, &unbound),
                 "compiler restricts Reconstructed20 to FM");
    EXPECT_DEATH(WavetableNode::new_moment(bank, 0.0f, 2, RATE, &resources, nullptr),
                 "compiled moment bank");
    EXPECT_DEATH(WavetableNode::new_moment(bank, 0.0f, 2, RATE, nullptr, &unbound),
                 "prepared source reconstruction");
    EXPECT_DEATH(WavetableNode::new_moment(bank, 0.0f, 2, RATE, &without_prefilter, &unbound),
                 "prepared moment prefilter");

    // Native FM is refused by the binary32 dispatch.
    NodeLaws laws;
    laws.fm_numerics = NumericsLaw::Binary64;
    EXPECT_DEATH(
        {
            NodeStorage native = NodeFixture::of(NodeKind::fm_operator(), laws, true).build();
            frame(native, {440.0f, 0.0f, 0.0f, 0.0f});
        },
        "native FM requires the validated wide entry");
    for (const CompiledNodeKind kind : {CompiledNodeKind::NativeWideLadderFilter,
                                        CompiledNodeKind::NativeWideStateVariableFilter}) {
        // Only the kind is set and the payload stays at its default, so the dispatcher must refuse
        // on the kind alone, before it looks at filter state.
        NodeStorage filter;
        filter.state.kind = kind;
        EXPECT_DEATH(frame(filter, {0.0f, 0.0f}),
                     "native wide filter cannot enter binary32 dispatcher");
    }
}

TEST(WavetableBank, ChecksItsShapeAndReadsFramesAndLevels) {
    // The four refusals go from the outside in: no levels, a level without frames, a frame of
    // unsuitable length, then frames that differ. Lengths 4 and 8 are each accepted in other banks
    // of these tests, so in the last case it is their mixture that is refused.
    EXPECT_EQ(WavetableBank::create({}).error(), WavetableBankError::NoLevels);
    EXPECT_EQ(WavetableBank::create({{4, {}}}).error(), WavetableBankError::NoFrames);
    EXPECT_EQ(WavetableBank::create({{4, {constant(3, 0.0f)}}}).error(),
              WavetableBankError::FrameLength);
    EXPECT_EQ(WavetableBank::create({{4, {constant(4, 0.0f), constant(8, 0.0f)}}}).error(),
              WavetableBankError::UnequalFrames);

    // Three levels of three constant frames: level m, frame k holds 10 (m + 1) + k.
    std::vector<WavetableBankLevel> levels;
    // The first field halves per level: 64, 32, 16. The distinct constants make the value read
    // tell both the level and the frame, whatever the phase.
    for (uint64_t m = 0; m < 3; ++m) {
        WavetableBankLevel level{64u >> m, {}};
        for (int k = 0; k < 3; ++k) {
            level.frames.push_back(constant(8, 10.0f * (m + 1) + k));
        }
        levels.push_back(level);
    }
    const auto bank = synth_core::testing::wavetable_bank(levels);
    EXPECT_EQ(bank->read_level(0, 0.3, 1.0f), 12.0f); // the last frame only
    EXPECT_EQ(bank->read_level(0, 0.3, 0.5f), 11.0f); // the middle frame only
    // Position spans the two gaps between three frames: 0.25 * 2 = 0.5, halfway between 10 and 11.
    EXPECT_EQ(bank->read_level(0, 0.3, 0.25f), 10.5f);
    // A level serves while the magnitude of the frequency times its first field stays below 0.45
    // of the sample rate, 21600 here. At 100 Hz level 0 gives 6400 and fits; at 337.5 Hz it gives
    // exactly 21600 and no longer does.
    const float e = 0.45f * RATE;
    EXPECT_EQ(bank->read(0.0, 0.0f, 100.0f, RATE), 10.0f);
    EXPECT_EQ(bank->read(0.0, 0.0f, e / 64.0f, RATE), 20.0f); // at the limit: the next level
    // The sign is dropped before choosing: 675 Hz times 32 is again exactly 21600, so level 1 is
    // passed over and level 2, with 10800, is taken.
    EXPECT_EQ(bank->read(0.0, 0.0f, -e / 32.0f, RATE), 30.0f);
    EXPECT_EQ(bank->read(0.0, 0.0f, e, RATE), 30.0f); // beyond every limit: the last level
}

TEST(WavetableNode, PointReadFollowsPositionPhaseAndLevel) {
    // One level, two frames: a ramp and its negative, read by Catmull-Rom.
    std::vector<float> ramp(16);
    std::vector<float> negative(16);
    for (int i = 0; i < 16; ++i) {
        ramp[i] = static_cast<float>(i) / 16.0f;
        negative[i] = -ramp[i];
    }
    const auto bank = synth_core::testing::wavetable_bank({{1, {ramp, negative}}});
    const std::array banks{bank};
    NodeConstructionInputs inputs;
    inputs.wavetables = banks;
    NodeStorage node = wavetable_fixture().set(3, 2.0).set(4, 0.25).build(inputs);
    // The point law must produce the plain wavetable payload, not the moment state that the tests
    // further down use.
    ASSERT_TRUE(std::holds_alternative<WavetableNode>(node.state.payload));
    // f = 3000 Hz: 1/16 cycle per frame, so the read lands on samples; input 4 adds 0.25.
    for (int n = 0; n < 20; ++n) {
        const float out = frame(node, {3000.0f, 0.0f, 0.0f, 0.0f, 0.25f})[0];
        const float sample = ramp[n % 16];
        // Setting 0.25 plus input 0.25 gives position 0.5, midway between the mirrored frames. For
        // sample 4 that is 0.25 + (-0.25 - 0.25) * 0.5 = 0, so the two cancel. The index wraps
        // with the phase after 16 frames.
        ASSERT_EQ(out, 2.0f * (sample + (-sample - sample) * 0.5f)) << n;
    }
}

// --- moment20 ---------------------------------------------------------------------------

struct MomentFixture {
    PreparedResources resources = synth_core::testing::source_resources();
    WavetableBankHandle bank = synth_core::testing::shape_bank();
    std::array<WavetableBankHandle, 1> banks{bank};
    TemplateItem item;

    // Binds the item to a lookup rate. The dispatch at 48000 Hz expects 32 times that rate, so
    // tests pass RATE * 32 to match and another rate to provoke a mismatch.
    explicit MomentFixture(double rate) : item(synth_core::testing::bound_item(*bank, rate)) {}
    // Takes an item that carries a preparation failure instead of a bound table, for the case
    // where the node builds but cannot play.
    explicit MomentFixture(TemplateItem unbound) : item(std::move(unbound)) {}

    NodeStorage build() const {
        NodeConstructionInputs inputs;
        inputs.wavetables = banks;
        inputs.resources = &resources;
        inputs.template_item = &item;
        return wavetable_fixture(PhaseSourceLaw::Moment20).set(4, 0.5).build(inputs);
    }
};

// Reaches through the payload to the phase state of the source. A different payload or source type
// throws rather than giving a wrong reference. The result refers into the node, so a caller that
// wants the state before a render has to copy it.
const synth_core::phase_reconstruction::PhaseSourceState& moment_phase(const NodeStorage& node) {
    const auto& state = std::get<MomentWavetableState>(node.state.payload);
    return dynamic_cast<const ReconstructedFrameSource&>(*state.source).source().source.phase.state;
}

// Returns the result unchecked, unlike frame, and lets the caller preset the output, so that a
// refused render can be shown to leave it alone.
NodeDispatch::Result moment_frame(NodeStorage& node, std::array<float, 1>& out) {
    GraphWorkCounters work;
    const std::array<float, 5> inputs{220.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    return NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, RATE, out, work);
}

TEST(MomentWavetable, DispatchCommitsSuccessAndRefusesWithoutTouchingTheSource) {
    {
        const MomentFixture fixture(RATE * 32.0);
        NodeStorage node = fixture.build();
        std::array<float, 1> out{-9.0f};
        // Plain auto makes a copy here. A reference would follow the node and compare equal to
        // itself after the render.
        const auto before = moment_phase(node);
        ASSERT_TRUE(moment_frame(node, out).has_value());
        EXPECT_NE(moment_phase(node), before); // committed
        EXPECT_TRUE(std::isfinite(out[0]));
        EXPECT_NE(out[0], -9.0f);
    }
    {
        // The item is bound for 44100 * 32 = 1411200 while the render asks for 48000 * 32 =
        // 1536000. The error reports the requested rate first and the bound one second.
        const MomentFixture fixture(44100.0 * 32.0);
        NodeStorage node = fixture.build();
        std::array<float, 1> out{-9.0f};
        const auto before = moment_phase(node);
        const auto result = moment_frame(node, out);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  (EngineRenderError{EngineRenderError::Phase{ReconstructionError{
                      ReconstructionError::LookupRateMismatch{RATE * 32.0, 44100.0 * 32.0}}}}));
        // A refusal must leave no half-finished step behind: the phase state is unchanged and the
        // output still holds its marker.
        EXPECT_EQ(moment_phase(node), before);
        EXPECT_EQ(out[0], -9.0f);
    }
    {
        const MomentFixture fixture(RATE * 32.0);
        NodeStorage node = fixture.build();
        std::array<float, 1> out{-9.0f};
        const auto before = moment_phase(node);
        NodeDispatch::Result result;
        {
            // Flush-to-zero covers the render alone. The table is bound and the node built
            // beforehand in normal arithmetic, and the scope ends before the comparisons.
            synth_core::testing::FlushToZeroScope flush;
            result = moment_frame(node, out);
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (EngineRenderError{EngineRenderError::Phase{ReconstructionError{
                                      ReconstructionError::UnsupportedArithmetic{}}}}));
        EXPECT_EQ(moment_phase(node), before);
    }
    {
        const MomentFixture fixture(
            TemplateItem::unbound(WavetablePreparationFailure::TaylorPreparation));
        // Building succeeds even though the item carries a failure; the error appears when a frame
        // is rendered. Code 3 is what TaylorPreparation turns into.
        NodeStorage node = fixture.build();
        std::array<float, 1> out{-9.0f};
        for (int n = 0; n < 2; ++n) { // every frame fails with the item's code
            const auto result = moment_frame(node, out);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(),
                      (EngineRenderError{EngineRenderError::WavetablePreparation{3}}));
        }
    }
}

TEST(MomentWavetableDeathTest, UncheckedRenderIsRefused) {
    const MomentFixture fixture(RATE * 32.0);
    const auto render_unchecked = [&] {
        // The node is built inside the lambda, so it lives in the child process of the death test.
        // This call has to end the process, whereas the binary32 entry above reports moment
        // failures as a result.
        NodeStorage node = fixture.build();
        std::array<double, 1> out{};
        std::array<float, 5> in_scratch{};
        std::array<float, 1> out_scratch{};
        GraphWorkCounters work;
        const std::array<double, 5> inputs{220.0, 0.0, 0.0, 0.0, 0.0};
        (void)NodeDispatch::render_node(node, inputs, false, {}, 0, RATE, out, in_scratch,
                                        out_scratch, work, false);
    };
    EXPECT_DEATH(render_unchecked(), "Moment20 uses checked graph rendering");
}

// --- unison -----------------------------------------------------------------------------

NodeFixture unison_fixture(Waveform waveform, uint8_t count) {
    return NodeFixture::of(NodeKind::unison(waveform, count));
}

// The payload owns the unison node through a unique_ptr. The reference gives write access to its
// voices and holds as long as the storage keeps that node.
UnisonNode& unison_of(NodeStorage& node) {
    return *std::get<std::unique_ptr<UnisonNode>>(node.state.payload);
}

TEST(UnisonNode, SpreadDetuneNormalisationAndPan) {
    {
        // One oscillator sits in the centre: detune and spread change nothing.
        NodeStorage node = unison_fixture(Waveform::Saw, 1).set(7, 1200.0).set(8, 1.0).build();
        for (int n = 0; n < 50; ++n) {
            // Three outputs for one oscillator: left, right, then the oscillator itself. Equality
            // of the three means a centred voice reaches both sides at gain 1.
            const auto out = frame(node, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3);
            ASSERT_EQ(out[0], out[1]);
            ASSERT_EQ(out[0], out[2]);
        }
        EXPECT_FLOAT_EQ(unison_of(node).voices[0].normalised_rate, 440.0f / RATE);
    }
    {
        NodeStorage node = unison_fixture(Waveform::Saw, 2).set(7, 15.0).build();
        frame(node, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 4);
        const auto& voices = unison_of(node).voices;
        // Slot 7 gives the offset of the outer oscillators in cents, so two of them sit at -15 and
        // +15: about 436.2 and 443.8 Hz. Rates are stored in cycles per frame, hence the factor
        // RATE.
        EXPECT_NEAR(voices[0].normalised_rate * RATE, 440.0 * std::exp2(-15.0 / 1200.0), 1e-3);
        EXPECT_NEAR(voices[1].normalised_rate * RATE, 440.0 * std::exp2(15.0 / 1200.0), 1e-3);
    }
    {
        // Four identical oscillators: exponent 1 scales each by 1/4, exponent 0 not at all.
        NodeStorage quarter = unison_fixture(Waveform::Saw, 4).set(7, 0.0).set(8, 0.0).build();
        // Slot 10 is the exponent of the normalisation by oscillator count. The other node leaves
        // it at its default of 1, which gives 4 to the power -1.
        NodeStorage full =
            unison_fixture(Waveform::Saw, 4).set(7, 0.0).set(8, 0.0).set(10, 0.0).build();
        for (int n = 0; n < 50; ++n) {
            const auto a = frame(quarter, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 6);
            const auto b = frame(full, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 6);
            for (int k = 2; k < 6; ++k) {
                // Outputs 2 to 5 are the single oscillators. Exact equality is fair because
                // scaling by 4, a power of two, does not round.
                ASSERT_EQ(a[k] * 4.0f, b[k]) << n;
            }
        }
    }
    {
        // Pan +1: sqrt(2) v to the right, nothing to the left.
        NodeStorage node = unison_fixture(Waveform::Sine, 1).set(14, 1.0).build();
        for (int n = 0; n < 20; ++n) {
            const auto out = frame(node, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3);
            ASSERT_EQ(out[0], 0.0f);
            // The expectation repeats the rounding of the node: the product is formed in binary64
            // and narrowed once. The centred gain is 1, so full pan reaches sqrt(2).
            ASSERT_EQ(out[1], static_cast<float>(static_cast<double>(out[2]) * std::sqrt(2.0)));
        }
    }
}

TEST(UnisonNode, RestartPhasesEqualConstruction) {
    // Slot 5 is the common start phase and slot 9 the phase spread. Slots 15 and 27 are the own
    // phases of oscillators 0 and 2, as the slots of one oscillator lie 6 apart.
    NodeFixture fixture =
        unison_fixture(Waveform::Triangle, 3).set(5, 0.1).set(9, 0.5).set(15, -0.3).set(27, 0.7);
    NodeStorage node = fixture.build();
    // Stays unrendered and serves as the reference for freshly built phases.
    const NodeStorage fresh = fixture.build();
    for (int n = 0; n < 100; ++n) {
        frame(node, {523.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 5);
    }
    auto& voices = unison_of(node).voices;
    // Makes sure the phases have really moved, since otherwise the comparison after the restart
    // would prove nothing. At 523 Hz, 100 frames cover about 1.09 cycles, which is not a whole
    // number.
    ASSERT_NE(voices[0].phase, unison_of(const_cast<NodeStorage&>(fresh)).voices[0].phase);
    node.controls.unison_restart_phases(voices, 3);
    for (std::size_t k = 0; k < 3; ++k) {
        const UnisonVoice& built =
            std::get<std::unique_ptr<UnisonNode>>(fresh.state.payload)->voices[k];
        EXPECT_EQ(voices[k].phase, built.phase) << k;
        // The previous phase has to be restored with the phase itself; an old one would make the
        // first frame after a restart differ from that of a new node.
        EXPECT_EQ(voices[k].previous, built.previous) << k;
    }
    // u + t + s m / 2 for oscillator 0 (s = -1): -0.3 + 0.1 - 0.25 = -0.45 -> 0.55.
    EXPECT_NEAR(voices[0].phase, 0.55f, 1e-6f);
    EXPECT_NEAR(voices[2].phase, 0.05f, 1e-6f); // 0.7 + 0.1 + 0.25 = 1.05
}

TEST(UnisonNodeDeathTest, OutputCountMustBeOscillatorsPlusTwo) {
    EXPECT_DEATH(
        {
            NodeStorage node = unison_fixture(Waveform::Saw, 2).build();
            frame(node, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 5);
        },
        "unison outputs match its oscillators");
}

// --- additive and spectral morph --------------------------------------------------------

// Partial k's slots in an additive node.
std::size_t partial_slot(std::size_t k, std::size_t field) {
    // Seven shared slots come first, then 14 per partial, so field 0 of partial 1 is slot 21. Of
    // the fields used below, 0 is the ratio, 3 the envelope amount, and 4, 5 and 6 are delay,
    // attack and hold.
    return 7 + 14 * k + field;
}

TEST(AdditiveNode, AliasFadeAndEnvelopeEdges) {
    // The fade is 1 up to 0.4 cycles per frame, 0 from 0.45 on and one half midway. It depends on
    // the magnitude, so a negative rate fades alike.
    EXPECT_EQ(alias_fade(0.4), 1.0);
    EXPECT_NEAR(alias_fade(-0.425), 0.5, 1e-12);
    EXPECT_EQ(alias_fade(0.45), 0.0);
    EXPECT_EQ(alias_fade(0.7), 0.0);

    {
        // A partial at 0.45 cycles per frame is silent, but its envelope still steps.
        NodeStorage node =
            NodeFixture::of(NodeKind::additive(1)).set(partial_slot(0, 3), 1.0).build();
        for (int n = 0; n < 10; ++n) {
            // Input 4 is the gate. It is held high here so that the envelope has a reason to move
            // while the fade keeps the output at exactly 0.
            ASSERT_EQ(frame(node, {0.45f * RATE, 0.0f, 0.0f, 0.0f, 1.0f})[0], 0.0f);
        }
        const PartialState& partial = std::get<AdditiveNode>(node.state.payload).bank.partials[0];
        EXPECT_EQ(partial.envelope.stage, ContourStage::Attack);
        EXPECT_GT(partial.envelope.level, 0.0);
    }
    {
        // Amount 0: an idle envelope changes nothing; amount 1 silences the partial.
        NodeStorage plain = NodeFixture::of(NodeKind::additive(1)).build();
        NodeStorage enveloped =
            NodeFixture::of(NodeKind::additive(1)).set(partial_slot(0, 3), 1.0).build();
        for (int n = 0; n < 20; ++n) {
            const float out = frame(plain, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f})[0];
            ASSERT_NEAR(out, std::sin(TWO_PI * n * 1000.0 / RATE), 1e-6);
            // The gate stays low in both nodes, so the envelope is idle at level 0. With amount 1
            // that level multiplies the partial fully, and the result is exactly 0.
            ASSERT_EQ(frame(enveloped, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f})[0], 0.0f);
        }
    }
    {
        // Released while still at exactly 0 (in its delay): idle at once.
        NodeStorage node =
            NodeFixture::of(NodeKind::additive(1)).set(partial_slot(0, 4), 100.0).build();
        frame(node, {1000.0f, 0.0f, 0.0f, 0.0f, 1.0f});
        // The reference stays bound to the live partial, so the stage read after the next frame is
        // the new one.
        const PartialState& partial = std::get<AdditiveNode>(node.state.payload).bank.partials[0];
        EXPECT_EQ(partial.envelope.stage, ContourStage::Delay);
        frame(node, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        // A release from level 0 has nothing to fade, so the envelope skips its release stage and
        // is idle within the same frame.
        EXPECT_EQ(partial.envelope.stage, ContourStage::Idle);
    }
    {
        // Zero delay, attack and hold: decay in the rising frame, from level 1.
        NodeStorage node = NodeFixture::of(NodeKind::additive(1))
                               .set(partial_slot(0, 4), 0.0)
                               .set(partial_slot(0, 5), 0.0)
                               .set(partial_slot(0, 6), 0.0)
                               .build();
        frame(node, {1000.0f, 0.0f, 0.0f, 0.0f, 1.0f});
        const PartialState& partial = std::get<AdditiveNode>(node.state.payload).bank.partials[0];
        // Stages of zero length take no frame of their own. The envelope passes through them to
        // level 1 and makes its first decay step at once, which is why the level is just under 1.
        EXPECT_EQ(partial.envelope.stage, ContourStage::Decay);
        EXPECT_GT(partial.envelope.level, 0.99);
        EXPECT_LT(partial.envelope.level, 1.0);
    }
}

TEST(SourceNodes, NoteStartRestartsPhasesAndStartsEnvelopes) {
    // Slot 6 asks for a phase restart at note start; the free-running twin leaves it unset and
    // must carry on from where it is.
    NodeStorage fm = fm_fixture(1.0, 0.0, 0.25).set(6, 1.0).build();
    NodeStorage free_running = fm_fixture(1.0, 0.0, 0.25).build();
    NodeStorage additive = NodeFixture::of(NodeKind::additive(1)).set(6, 1.0).build();
    // Seven frames move the phase by 7/48 of a cycle, so an operator that was not restarted cannot
    // be at 0.25 by chance.
    for (int n = 0; n < 7; ++n) {
        frame(fm, {1000.0f, 0.0f, 0.0f, 0.0f});
        frame(free_running, {1000.0f, 0.0f, 0.0f, 0.0f});
        frame(additive, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    }
    // The node argument comes from a fresh fixture in which 0.25 was not set; the settings in
    // force are passed separately as controls.values.
    fm.state.start_note(NodeFixture::of(NodeKind::fm_operator()).node, fm.controls.values);
    free_running.state.start_note(NodeFixture::of(NodeKind::fm_operator()).node,
                                  free_running.controls.values);
    additive.state.start_note(NodeFixture::of(NodeKind::additive(1)).node,
                              additive.controls.values);
    EXPECT_EQ(std::get<FmOperatorNode>(fm.state.payload).phase, 0.25);
    EXPECT_NE(std::get<FmOperatorNode>(free_running.state.payload).phase, 0.25);
    const PartialState& partial = std::get<AdditiveNode>(additive.state.payload).bank.partials[0];
    EXPECT_EQ(partial.phase, 0.0); // ratio 1 x start phase 0
    // The gate input was low in the frames above, so the open gate and the running delay stage are
    // the work of start_note.
    EXPECT_TRUE(partial.gate);
    EXPECT_EQ(partial.envelope.stage, ContourStage::Delay);
}

TEST(AdditiveNode, StartPhasesFollowRatioTimesNoteStartPhase) {
    NodeStorage node = NodeFixture::of(NodeKind::additive(2))
                           .set(5, 0.25)
                           .set(partial_slot(0, 0), 3.0)
                           .set(partial_slot(1, 0), 5.0)
                           .build();
    const auto& partials = std::get<AdditiveNode>(node.state.payload).bank.partials;
    // Phases are set at construction, before any frame: 3 * 0.25 = 0.75, and 5 * 0.25 = 1.25 wraps
    // to 0.25.
    EXPECT_EQ(partials[0].phase, 0.75);
    EXPECT_EQ(partials[1].phase, 0.25);
}

// Builds a spectral node with one partial and keeps the bank handle beside it. Each inner list is
// one frame of the spectrum, and slot 7 is the morph position from the first frame to the last.
struct SpectralFixture {
    std::array<SpectrumBankHandle, 1> spectra;
    NodeStorage node;

    SpectralFixture(std::vector<std::vector<SpectrumEntry>> frames, SpectralInterpolation mode,
                    double position) {
        auto bank = SpectrumBank::create(std::move(frames));
        EXPECT_TRUE(bank.has_value());
        spectra[0] = std::make_shared<const SpectrumBank>(std::move(*bank));
        NodeFixture fixture = NodeFixture::of(NodeKind::spectral_morph(1, SpectrumId{0}, mode));
        fixture.node.asset_resolved = true;
        fixture.set(7, position);
        NodeConstructionInputs inputs;
        inputs.spectra = spectra;
        node = fixture.build(inputs);
    }
};

// Phases are in cycles. The phase is stored twice, in binary32 and binary64, and both must
// describe the same angle. The step is the phase change towards the next frame.
SpectrumEntry polar(float amplitude, double phase, double step) {
    SpectrumEntry entry;
    entry.amplitude = amplitude;
    entry.polar_phase = static_cast<float>(phase);
    entry.phase = phase;
    entry.phase_step = step;
    return entry;
}

TEST(SpectralMorphNode, MorphReadsOneFrameOrMixesTwo) {
    {
        // Position 0.5 over three frames falls exactly on the middle one, so only its amplitude
        // 0.5 and phase 0.125 may be heard.
        SpectralFixture three(
            {{polar(1.0f, 0.0, 0.0)}, {polar(0.5f, 0.125, 0.0)}, {polar(0.25f, 0.0, 0.0)}},
            SpectralInterpolation::Polar, 0.5);
        for (int n = 0; n < 20; ++n) {
            const float out = frame(three.node, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})[0];
            ASSERT_NEAR(out, 0.5 * std::sin(TWO_PI * (n * 1000.0 / RATE + 0.125)), 1e-6) << n;
        }
    }
    {
        // Amplitudes average to 0.75. The phase is the first frame's own plus half its step, 0 +
        // 0.25 / 2 = 0.125; averaging the stored phases 0 and 0.5 would give 0.25 instead.
        SpectralFixture two({{polar(1.0f, 0.0, 0.25)}, {polar(0.5f, 0.5, 0.0)}},
                            SpectralInterpolation::Polar, 0.5);
        for (int n = 0; n < 20; ++n) {
            const float out = frame(two.node, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})[0];
            ASSERT_NEAR(out, 0.75 * std::sin(TWO_PI * (n * 1000.0 / RATE + 0.125)), 1e-6) << n;
        }
    }
    {
        SpectrumEntry a;
        a.sine = 1.0;
        SpectrumEntry b;
        b.cosine = 1.0;
        // The Cartesian mode mixes the sine and cosine coefficients separately, so a pure sine and
        // a pure cosine leave half of each.
        SpectralFixture two({{a}, {b}}, SpectralInterpolation::Cartesian, 0.5);
        for (int n = 0; n < 20; ++n) {
            const double theta = TWO_PI * n * 1000.0 / RATE;
            const float out = frame(two.node, {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})[0];
            ASSERT_NEAR(out, 0.5 * (std::sin(theta) + std::cos(theta)), 1e-6) << n;
        }
    }
}

TEST(PartialLayoutDeathTest, PlanAndBankMustMatchTheControls) {
    // One group of 14 values covers a single partial, while the call below asks for two.
    const std::vector<float> one_group(14, 0.0f);
    EXPECT_DEATH(AdditiveNode::create(2, false, RATE, one_group),
                 "compiled partial controls match storage layout");
    // The whole construction sits in the lambda, so the refusal is caught whether it comes while
    // the node is built or when the frame is rendered.
    const auto render_short_bank = [] {
        // Two partials over a spectrum whose frame holds one entry.
        std::array<SpectrumBankHandle, 1> spectra{
            std::make_shared<const SpectrumBank>(*SpectrumBank::create({{polar(1.0f, 0.0, 0.0)}}))};
        NodeFixture fixture = NodeFixture::of(
            NodeKind::spectral_morph(2, SpectrumId{0}, SpectralInterpolation::Polar));
        fixture.node.asset_resolved = true;
        NodeConstructionInputs inputs;
        inputs.spectra = spectra;
        NodeStorage node = fixture.build(inputs);
        frame(node, {440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    };
    EXPECT_DEATH(render_short_bank(), "compiled spectral bank matches partial controls");
}

// --- storage and the audio path ---------------------------------------------------------

TEST(SourceNodes, BuildHoldsTheAllocationsItsRowPlans) {
    const MomentFixture moment(RATE * 32.0);
    NodeConstructionInputs inputs;
    inputs.wavetables = moment.banks;
    inputs.resources = &moment.resources;
    inputs.template_item = &moment.item;
    SpectrumEntry entry = polar(1.0f, 0.0, 0.0);
    // Five entries match the five partials of the spectral case; a shorter frame would be refused
    // before anything could be counted.
    const std::array<SpectrumBankHandle, 1> spectra{std::make_shared<const SpectrumBank>(
        *SpectrumBank::create({std::vector<SpectrumEntry>(5, entry)}))};
    inputs.spectra = spectra;
    NodeLaws reconstructed;
    reconstructed.source_law = PhaseSourceLaw::Reconstructed20;
    NodeLaws native;
    native.fm_numerics = NumericsLaw::Binary64;
    NodeLaws native_reconstructed = native;
    native_reconstructed.source_law = PhaseSourceLaw::Reconstructed20;
    NodeFixture spectral =
        NodeFixture::of(NodeKind::spectral_morph(5, SpectrumId{0}, SpectralInterpolation::Polar));
    spectral.node.asset_resolved = true;
    // One set of inputs serves the whole list, so it carries banks, spectra, resources and the
    // moment item together, and a kind uses what it needs.
    const NodeFixture cases[] = {
        NodeFixture::of(NodeKind::fm_operator()),
        NodeFixture::of(NodeKind::fm_operator(), reconstructed),
        NodeFixture::of(NodeKind::fm_operator(), native, true),
        NodeFixture::of(NodeKind::fm_operator(), native_reconstructed, true),
        wavetable_fixture(),
        wavetable_fixture(PhaseSourceLaw::Moment20),
        unison_fixture(Waveform::Saw, 3),
        NodeFixture::of(NodeKind::additive(2)),
        NodeFixture::of(NodeKind::additive(5)),
        spectral,
    };
    for (const NodeFixture& fixture : cases) {
        SCOPED_TRACE(fixture.node.kind.debug_text());
        // The row is worked out before counting begins, so that any storage it takes itself is not
        // charged to the build.
        const NodeStorageRow row = fixture.row();
        base_core::testing::CountAllocations counter;
        const NodeStorage storage = fixture.build(inputs);
        const auto counts = counter.counts();
        EXPECT_EQ(storage.state.kind, row.descriptor.kind);
        // Frees are subtracted, so temporary allocations during the build are allowed. What must
        // agree with the plan is the number still held while storage is alive.
        EXPECT_EQ(counts.allocations - counts.frees, row.total.allocations);
    }
}

TEST(SourceNodes, RendersNeitherAllocateNorFree) {
    const auto bank = synth_core::testing::shape_bank();
    const std::array banks{bank};
    SpectrumEntry entry = polar(1.0f, 0.0, 0.0);
    entry.ratio = 1.0f;
    const std::array<SpectrumBankHandle, 1> spectra{std::make_shared<const SpectrumBank>(
        *SpectrumBank::create({{entry, entry, entry, entry}, {entry, entry, entry, entry}}))};
    const PreparedResources resources = synth_core::testing::source_resources();
    NodeConstructionInputs inputs;
    inputs.wavetables = banks;
    inputs.spectra = spectra;
    inputs.resources = &resources;
    NodeLaws reconstructed;
    reconstructed.source_law = PhaseSourceLaw::Reconstructed20;
    NodeFixture spectral = NodeFixture::of(
        NodeKind::spectral_morph(4, SpectrumId{0}, SpectralInterpolation::Cartesian));
    spectral.node.asset_resolved = true;
    struct Case {
        NodeStorage node;
        std::size_t outputs;
    };
    std::vector<Case> cases;
    cases.push_back({NodeFixture::of(NodeKind::fm_operator()).build(inputs), 1});
    cases.push_back({NodeFixture::of(NodeKind::fm_operator(), reconstructed).build(inputs), 1});
    cases.push_back({wavetable_fixture().build(inputs), 1});
    cases.push_back({unison_fixture(Waveform::Pulse, 16).build(inputs), 18});
    cases.push_back({NodeFixture::of(NodeKind::additive(8)).build(inputs), 1});
    cases.push_back({spectral.build(inputs), 1});
    // Eight lanes serve the different kinds. Lane 0 is the frequency, and lane 4 opens the gate of
    // the additive node, so its envelope runs as well.
    std::vector<float> in(8, 0.0f);
    in[0] = 330.0f;
    in[4] = 1.0f;
    // Sized for the largest case, 16 oscillators plus left and right; the others get just the part
    // they need.
    std::vector<float> out(18);
    GraphWorkCounters work;
    // Starts after the nodes and buffers exist. The loop calls the dispatch directly because frame
    // creates vectors, which would be counted too.
    base_core::testing::CountAllocations counter;
    for (Case& c : cases) {
        for (int n = 0; n < 64; ++n) {
            const bool ok =
                NodeDispatch::render_node_binary32(c.node, in, n % 8 == 0, {}, 0, RATE,
                                                   std::span(out).first(c.outputs), work)
                    .has_value();
            EXPECT_TRUE(ok);
        }
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}

} // namespace

} // namespace modular_sources_test
