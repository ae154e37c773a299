// The filter node kinds through the node dispatch: key tracking, gain laws, output taps,
// the precise forms on binary64 lanes and their refusal on binary32 lanes.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace modular_filter_nodes_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::FilterBankNode;
using synth_core::modular::nodes::FilterNode;
using synth_core::modular::nodes::LadderFilterNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::PreciseLadderNode;
using synth_core::modular::nodes::PreciseStateVariableFilterNode;
using synth_core::modular::nodes::RuntimeInputs;
using synth_core::modular::nodes::StateVariableFilterNode;
using synth_core::modular::nodes::WideRuntimeInputs;
using synth_core::modular::patch::FilterMode;
using synth_core::modular::patch::LadderMode;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericsLaw;
using synth_core::testing::NodeFixture;

// Stands in for a control that is not a number. A node given it must behave as if the slot held a
// usable default.
constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// The fixed seed repeats the same samples from run to run on one standard library, so a failing
// frame can be found again. Separate nodes can be fed the same signal.
std::vector<float> noise(std::size_t frames, uint32_t seed = 7) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(frames);
    for (float& x : out) {
        x = value(generator);
    }
    return out;
}

// One binary32 frame with the signal on input 0 and the given pitch.
template <std::size_t Inputs, std::size_t Outputs>
std::array<float, Outputs> frame32(NodeStorage& node, std::array<float, Inputs> inputs,
                                   float pitch = 60.0f) {
    // Pitch is the one runtime field set here, and the rest keep their defaults. The default pitch
    // of 60 is the point where key tracking adds nothing.
    RuntimeInputs runtime;
    runtime.pitch = pitch;
    std::array<float, Outputs> out{};
    GraphWorkCounters work;
    // ASSERT_TRUE would need a function returning void, so a refused frame is recorded as a
    // failure and the array is still returned to the caller.
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, runtime, 0, 48000.0f, out, work));
    return out;
}

// The binary64 counterpart of frame32, fixed at four inputs because the precise state-variable and
// ladder filters are the nodes rendered through it. A call names the output count alone.
template <std::size_t Outputs>
std::array<double, Outputs> frame_wide(NodeStorage& node, std::array<double, 4> inputs,
                                       double pitch = 60.0) {
    WideRuntimeInputs runtime;
    runtime.pitch = pitch;
    std::array<double, Outputs> out{};
    // render_node takes float scratch beside the double lanes. Eight entries are enough for the
    // four inputs and for the largest output count used here, the ladder's eight.
    std::array<float, 8> in_scratch{};
    std::array<float, 8> out_scratch{};
    GraphWorkCounters work;
    EXPECT_TRUE(NodeDispatch::render_node(node, inputs, false, runtime, 0, 48000.0f, out,
                                          in_scratch, out_scratch, work, false));
    return out;
}

// Asks for the binary64 filter law and passes true as the fixture's third argument. Together they
// yield the NativeWide kinds expected in the first test, which frame_wide can render and the
// binary32 entry refuses.
NodeFixture precise(NodeKind kind) {
    NodeLaws laws;
    laws.filter_numerics = NumericsLaw::Binary64;
    return NodeFixture::of(kind, laws, true);
}

TEST(FilterNodes, BuildTheirKindsAtRest) {
    // Pairs a fixture with the compiled kind it must turn into. The same authored kind, such as a
    // lowpass ladder, can compile to a different node when its numeric law changes.
    struct Case {
        NodeFixture fixture;
        CompiledNodeKind kind;
    };
    const Case cases[] = {
        {NodeFixture::of(NodeKind::filter(FilterMode::Highpass)), CompiledNodeKind::Filter},
        {NodeFixture::of(NodeKind::state_variable_filter()), CompiledNodeKind::StateVariableFilter},
        {NodeFixture::of(NodeKind::ladder_filter(LadderMode::Highpass)),
         CompiledNodeKind::LadderFilter},
        {precise(NodeKind::ladder_filter(LadderMode::Lowpass)),
         CompiledNodeKind::NativeWideLadderFilter},
        {precise(NodeKind::state_variable_filter()),
         CompiledNodeKind::NativeWideStateVariableFilter},
        {NodeFixture::of(NodeKind::filter_bank()), CompiledNodeKind::FilterBank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture.node.kind.debug_text());
        // The planned row is fetched before the counter starts, so whatever that call allocates
        // stays out of the count.
        const auto row = c.fixture.row();
        base_core::testing::CountAllocations counter;
        const NodeStorage node = c.fixture.build();
        // Subtracting the frees cancels blocks made and released during the build, so the
        // difference is what the finished node still holds. The node has to stay alive until this
        // snapshot is taken.
        const auto counts = counter.counts();
        EXPECT_EQ(node.state.kind, c.kind);
        // The state's own blocks are exactly the planned ones.
        EXPECT_EQ(counts.allocations - counts.frees, row.total.allocations);
    }
    const NodeStorage filter = cases[0].fixture.build();
    const auto& f = std::get<FilterNode>(filter.state.payload);
    // Highpass is stored as 2 in the plain filter but as 1 in the ladder below, so the two mode
    // numbers must not be mixed up.
    EXPECT_EQ(f.mode, 2);
    // The key state is a pair in which the factor equals 2^(input / 12). Before the first frame it
    // must already be consistent: 0 semitones and a factor of 1.
    EXPECT_EQ(f.key.input, 0.0f);
    EXPECT_EQ(f.key.factor, 1.0f);
    const NodeStorage ladder = cases[2].fixture.build();
    EXPECT_EQ(std::get<LadderFilterNode>(ladder.state.payload).mode, 1);
}

TEST(FilterNodes, KeyTrackingDoublesPerOctaveAndStopsAt192Semitones) {
    NodeStorage node =
        NodeFixture::of(NodeKind::filter(FilterMode::Lowpass)).set(0, 1000.0).set(2, 1.0).build();
    frame32<3, 1>(node, {0.5f, 0.0f, 0.0f}, 72.0f);
    // The reference stays valid over the later frames because rendering updates the payload in
    // place, so each check reads the state left by the latest frame.
    auto& f = std::get<FilterNode>(node.state.payload);
    // Slot 2 at 1 gives full tracking, counted from pitch 60: 72 - 60 = 12 semitones, one octave,
    // which takes the 1000 Hz of slot 0 to 2000.
    EXPECT_EQ(f.key.input, 12.0f);
    EXPECT_EQ(f.svf.cutoff, 2000.0f);
    // The cutoff offset input adds semitones: 12 - 12 = 0.
    frame32<3, 1>(node, {0.5f, -12.0f, 0.0f}, 72.0f);
    EXPECT_EQ(f.svf.cutoff, 1000.0f);
    // Pitch 300: 240 semitones are limited to 192 before the core's 0.45 x rate limit.
    frame32<3, 1>(node, {0.5f, 0.0f, 0.0f}, 300.0f);
    EXPECT_EQ(f.key.input, 192.0f);
    // 192 semitones are 16 octaves and 2^16 is 65536, which a float holds exactly, so equality can
    // be asked for.
    EXPECT_EQ(f.key.factor, 65536.0f);
    // 1000 x 65536 is far beyond the audio range, so the second limit decides the result: 0.45 x
    // 48000 = 21600 Hz.
    EXPECT_EQ(f.svf.cutoff, 0.45f * 48000.0f);

    // The same law in the bank's tuning and in the precise ladder.
    NodeStorage bank = NodeFixture::of(NodeKind::filter_bank()).set(7, 1.0).build();
    // The empty braces give eighteen zero inputs, so the shift comes from the pitch alone. The
    // bank keeps semitones here where the filter keeps a frequency factor.
    frame32<18, 15>(bank, {}, 72.0f);
    EXPECT_EQ(std::get<std::unique_ptr<FilterBankNode>>(bank.state.payload)->bank.parameters.shift,
              12.0f);
    NodeStorage wide =
        precise(NodeKind::ladder_filter(LadderMode::Lowpass)).set(0, 1000.0).set(2, 1.0).build();
    // Pitch 84 lies 24 semitones above 60, two octaves, hence a factor of 4.
    frame_wide<8>(wide, {0.1, 0.0, 0.0, 0.0}, 84.0);
    EXPECT_EQ(std::get<PreciseLadderNode>(wide.state.payload).key.factor, 4.0);
}

TEST(FilterNodes, FilterModesTapTheSameStep) {
    const std::vector<float> x = noise(64);
    // Three nodes are needed because a plain filter has a single output. With equal settings and
    // equal input their memories move in step, so their outputs can be combined as if one filter
    // had produced them.
    std::array<NodeStorage, 3> nodes{
        NodeFixture::of(NodeKind::filter(FilterMode::Lowpass)).set(1, 0.5).build(),
        NodeFixture::of(NodeKind::filter(FilterMode::Bandpass)).set(1, 0.5).build(),
        NodeFixture::of(NodeKind::filter(FilterMode::Highpass)).set(1, 0.5).build()};
    // The damping that follows from a resonance of 0.5 in slot 1: 2 - 1.9 x 0.5 = 1.05.
    const float k = 2.0f - 1.9f * 0.5f;
    for (float v : x) {
        const float l = frame32<3, 1>(nodes[0], {v, 0.0f, 0.0f})[0];
        const float b = frame32<3, 1>(nodes[1], {v, 0.0f, 0.0f})[0];
        const float h = frame32<3, 1>(nodes[2], {v, 0.0f, 0.0f})[0];
        // Exact equality depends on the node forming its highpass with the same float operations
        // in the same order. Regrouping the terms could change the last bit and fail here.
        EXPECT_EQ(h, v - k * b - l);
    }
}

TEST(FilterNodes, StateVariableMixGainsAndDecibelLimits) {
    const std::vector<float> x = noise(256);
    // Lowpass gain 1 alone: the mix is the lowpass.
    NodeStorage mix = NodeFixture::of(NodeKind::state_variable_filter()).set(1, 3.0).build();
    for (float v : x) {
        // Output 0 is the mix and output 1 the lowpass tap. ASSERT stops at the first difference
        // rather than reporting the rest of the 256 samples.
        const auto out = frame32<4, 7>(mix, {v, 0.0f, 0.0f, 0.0f});
        ASSERT_EQ(out[0], out[1]);
    }
    // +30 dB of input gain acts as +24; a non-finite gain as 0 dB.
    NodeStorage at30 = NodeFixture::of(NodeKind::state_variable_filter()).build();
    NodeStorage at24 = NodeFixture::of(NodeKind::state_variable_filter()).set(6, 24.0).build();
    NodeStorage at0 = NodeFixture::of(NodeKind::state_variable_filter()).build();
    NodeStorage nan_gain = NodeFixture::of(NodeKind::state_variable_filter()).build();
    // Both values go into the built node's controls, so they reach it at render time without
    // passing through the fixture's setter.
    at30.controls.values[6] = 30.0f;
    nan_gain.controls.values[6] = NAN32;
    for (float v : x) {
        // A call advances its node by one sample, so both nodes of a pair must be rendered once
        // per round to stay comparable. The extra parentheses keep the commas of the template
        // arguments and braces from splitting the macro's arguments.
        EXPECT_EQ((frame32<4, 7>(at30, {v, 0.0f, 0.0f, 0.0f})),
                  (frame32<4, 7>(at24, {v, 0.0f, 0.0f, 0.0f})));
        EXPECT_EQ((frame32<4, 7>(nan_gain, {v, 0.0f, 0.0f, 0.0f})),
                  (frame32<4, 7>(at0, {v, 0.0f, 0.0f, 0.0f})));
    }
    // The input-gain offset input adds to the slot before the limit.
    NodeStorage offset = NodeFixture::of(NodeKind::state_variable_filter()).set(6, 20.0).build();
    frame32<4, 7>(offset, {0.5f, 0.0f, 0.0f, 10.0f});
    const auto& svf = *std::get<std::unique_ptr<StateVariableFilterNode>>(offset.state.payload);
    // The slot's 20 dB and the 10 dB on input 3 make 30, and the sum is held at 24. Limiting the
    // slot alone would have left 30.
    EXPECT_EQ(svf.input_gain.input, 24.0f);

    // The precise form: the same limit, and the notch, all-pass and peak taps from L, B, H.
    NodeStorage wide30 = precise(NodeKind::state_variable_filter()).set(6, 30.0).build();
    NodeStorage wide24 = precise(NodeKind::state_variable_filter()).set(6, 24.0).build();
    for (float v : x) {
        const auto a = frame_wide<7>(wide30, {v, 0.0, 0.0, 0.0});
        const auto b = frame_wide<7>(wide24, {v, 0.0, 0.0, 0.0});
        ASSERT_EQ(a, b);
        // The damping is read from the node after its frame, so the tap formulas below use the
        // value the node itself holds instead of a copy of its law.
        const double k =
            std::get<std::unique_ptr<PreciseStateVariableFilterNode>>(wide30.state.payload)->svf.k;
        // Outputs 1, 2 and 3 carry L, B and H. The notch is L + H, the all-pass takes k x B away
        // from that, and the peak is k x B alone. The sums must keep this order to match exactly.
        EXPECT_EQ(a[4], a[1] + a[3]);
        EXPECT_EQ(a[5], a[1] + a[3] - k * a[2]);
        EXPECT_EQ(a[6], k * a[2]);
    }
}

TEST(FilterNodes, LadderSlopeInterpolatesItsTaps) {
    const std::vector<float> x = noise(128);
    NodeStorage at15 = NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass))
                           .set(0, 2000.0)
                           .set(6, 15.0)
                           .build();
    NodeStorage at_nan = NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass)).build();
    NodeStorage high = NodeFixture::of(NodeKind::ladder_filter(LadderMode::Highpass))
                           .set(6, 6.0)
                           .set(7, 6.0)
                           .build();
    at_nan.controls.values[6] = NAN32;
    // 6 dB is a factor of about 1.995.
    const float gain6 = std::pow(10.0f, 6.0f / 20.0f);
    for (float v : x) {
        const auto a = frame32<4, 8>(at15, {v, 0.0f, 0.0f, 0.0f});
        // Outputs 1 to 4 are the taps at 6, 12, 18 and 24 dB per octave. A slope of 15 lies midway
        // between 12 and 18, so the main output is the mean of outputs 2 and 3.
        EXPECT_NEAR(a[0], 0.5f * (a[2] + a[3]), 1e-6f);
        const auto n = frame32<4, 8>(at_nan, {v, 0.0f, 0.0f, 0.0f});
        EXPECT_EQ(n[0], n[4]); // LP24
        // Every tap times the output gain (+6 dB): LP6 is the first stage.
        const auto h = frame32<4, 8>(high, {v, 0.0f, 0.0f, 0.0f});
        // The stage value is read after the frame, when it belongs to the sample just rendered.
        // Output 1 follows this first lowpass stage even though the node was built as a highpass.
        const auto& ladder = std::get<LadderFilterNode>(high.state.payload).ladder;
        EXPECT_NEAR(h[1], gain6 * static_cast<float>(ladder.y1), 1e-6f);
    }

    // The precise ladder holds its output gain within -36..=12 dB.
    NodeStorage loud = precise(NodeKind::ladder_filter(LadderMode::Lowpass)).set(7, 30.0).build();
    NodeStorage at12 = precise(NodeKind::ladder_filter(LadderMode::Lowpass)).set(7, 12.0).build();
    for (float v : x) {
        // Both nodes start at rest and receive the same samples, so any difference can come from
        // the gain alone: 30 dB has to act as 12.
        ASSERT_EQ((frame_wide<8>(loud, {v, 0.0, 0.0, 0.0})),
                  (frame_wide<8>(at12, {v, 0.0, 0.0, 0.0})));
    }
}

TEST(FilterNodes, BankMixZeroPassesTheDryInputWhileBandsStayLive) {
    NodeStorage node = NodeFixture::of(NodeKind::filter_bank()).set(5, -6.0).set(6, 0.0).build();
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    float band_energy = 0.0f;
    for (float v : noise(512)) {
        std::array<float, 18> in{};
        in[0] = v;
        const auto out = frame32<18, 15>(node, in);
        // With slot 6 at 0 the mix is the input times the output gain of slot 5, about 0.501 for
        // -6 dB. No band may leak in, or exact equality would fail.
        ASSERT_EQ(out[0], v * gain);
        for (std::size_t i = 1; i < 15; ++i) {
            band_energy += out[i] * out[i];
        }
    }
    // Outputs 1 to 14 are the bands. If a mix of zero skipped the band filters, this sum of
    // squares would stay at 0.
    EXPECT_GT(band_energy, 1.0f);

    // Full mix: output 0 is the sum of the gained bands; a band offset input mutes its band.
    NodeStorage wet = NodeFixture::of(NodeKind::filter_bank()).build();
    for (float v : noise(64, 3)) {
        std::array<float, 18> in{};
        in[0] = v;
        // The band offsets begin at input 4, so the last of the fourteen bands, index 13, is
        // steered by input 17 and appears on output 14.
        in[4 + 13] = -1.0f; // highpass level 1 - 1
        const auto out = frame32<18, 15>(wet, in);
        float sum = 0.0f;
        for (std::size_t i = 1; i < 15; ++i) {
            sum += out[i];
        }
        // Adding fourteen floats in another order can round differently, so the sum is compared
        // with a tolerance, while the muted band must be exactly 0.
        EXPECT_NEAR(out[0], sum, 1e-5f);
        EXPECT_EQ(out[14], 0.0f);
    }
}

TEST(FilterNodes, ResetClearsTheMemories) {
    NodeStorage svf = NodeFixture::of(NodeKind::state_variable_filter()).build();
    // Never fed any noise, this node shows what a cleared filter should answer to the next sample.
    NodeStorage fresh = NodeFixture::of(NodeKind::state_variable_filter()).build();
    NodeStorage ladder = NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass)).build();
    NodeStorage bank = NodeFixture::of(NodeKind::filter_bank()).build();
    for (float v : noise(32)) {
        frame32<4, 7>(svf, {v, 0.0f, 0.0f, 0.0f});
        frame32<4, 8>(ladder, {v, 0.0f, 0.0f, 0.0f});
        std::array<float, 18> in{};
        in[0] = v;
        frame32<18, 15>(bank, in);
    }
    // The state-variable filter and the bank sit behind a unique_ptr in the payload, whereas the
    // ladder is stored directly in it.
    std::get<std::unique_ptr<StateVariableFilterNode>>(svf.state.payload)->reset();
    std::get<LadderFilterNode>(ladder.state.payload).reset();
    std::get<std::unique_ptr<FilterBankNode>>(bank.state.payload)->reset();
    EXPECT_EQ((frame32<4, 7>(svf, {0.25f, 0.0f, 0.0f, 0.0f})),
              (frame32<4, 7>(fresh, {0.25f, 0.0f, 0.0f, 0.0f})));
    const auto& l = std::get<LadderFilterNode>(ladder.state.payload).ladder;
    // Any memory left from the noise would ring on into this silent frame. The reference taken
    // above sees the state after it, and the first stage must still hold 0.
    EXPECT_EQ((frame32<4, 8>(ladder, {0.0f, 0.0f, 0.0f, 0.0f})[1]), 0.0f);
    EXPECT_EQ(l.s1, 0.0);
    std::array<float, 18> silent{};
    EXPECT_EQ((frame32<18, 15>(bank, silent)), (std::array<float, 15>{}));
}

TEST(FilterNodes, RenderingAllocatesNothing) {
    std::vector<NodeStorage> nodes;
    nodes.push_back(NodeFixture::of(NodeKind::filter(FilterMode::Bandpass)).build());
    nodes.push_back(NodeFixture::of(NodeKind::state_variable_filter()).build());
    nodes.push_back(NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass)).build());
    nodes.push_back(NodeFixture::of(NodeKind::filter_bank()).build());
    // The precise nodes stay out of the vector because the loop over it uses the binary32 entry,
    // which ends the process for them.
    NodeStorage wide_svf = precise(NodeKind::state_variable_filter()).build();
    NodeStorage wide_ladder = precise(NodeKind::ladder_filter(LadderMode::Highpass)).build();
    const std::vector<float> x = noise(64);
    // Counting starts once the nodes and the noise exist. From here to the end of the loop
    // everything has to live on the stack.
    base_core::testing::CountAllocations counter;
    for (float v : x) {
        std::array<float, 18> in{};
        in[0] = v;
        in[1] = v; // cutoff modulation recomputes coefficients every frame
        RuntimeInputs runtime;
        runtime.pitch = 60.0f + v;
        // One pair of arrays serves all four kinds, sized for the bank's 18 inputs and 15 outputs.
        // The smaller nodes accept longer spans than they use, while too few inputs are refused,
        // as the death test shows.
        std::array<float, 15> out{};
        GraphWorkCounters work;
        for (NodeStorage& node : nodes) {
            ASSERT_TRUE(NodeDispatch::render_node_binary32(node, in, false, runtime, 0, 48000.0f,
                                                           out, work));
        }
        // The expectations inside frame_wide also run while counting, so the helper must stay free
        // of heap use too.
        frame_wide<7>(wide_svf, {v, v, 0.0, 0.0});
        frame_wide<8>(wide_ladder, {v, v, 0.0, 0.0});
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// One binary32 frame with `Inputs` zero inputs and 8 outputs.
template <std::size_t Inputs> void render_zeros(NodeStorage& node) {
    std::array<float, Inputs> in{};
    std::array<float, 8> out{};
    // The result is dropped because the calls built on this helper are expected to end the process
    // before it returns.
    GraphWorkCounters work;
    (void)NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work);
}

TEST(FilterNodesDeathTest, PreciseFiltersRefuseBinary32Lanes) {
    for (const auto& kind :
         {NodeKind::state_variable_filter(), NodeKind::ladder_filter(LadderMode::Lowpass)}) {
        // Four inputs are the right number for both kinds, so the refusal can come from the
        // numeric form alone and not from the input count.
        NodeStorage node = precise(kind).build();
        // EXPECT_DEATH runs the call in a child process and matches the text against its error
        // output, so this process carries on.
        EXPECT_DEATH(render_zeros<4>(node), "native wide filter cannot enter binary32 dispatcher");
    }
    NodeStorage svf = NodeFixture::of(NodeKind::state_variable_filter()).build();
    EXPECT_DEATH(render_zeros<3>(svf), "state-variable filter needs four inputs");
}

} // namespace

} // namespace modular_filter_nodes_test
