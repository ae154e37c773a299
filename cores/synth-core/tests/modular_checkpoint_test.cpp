// Checkpoint copies between twin node storages: a copy taken mid-note makes the twin continue
// bit for bit, moves values without allocating, and a law or shape mismatch ends the program.
#include "synth_core/modular/nodes/checkpoint/state_copy.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/sources/reconstructed_frame_source.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/source_fixtures.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "sample_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace modular_checkpoint_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CombLayout;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::EffectiveOverlay;
using synth_core::modular::nodes::NodeConstructionInputs;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::NodeStorageRow;
using synth_core::modular::nodes::PreparedResources;
using synth_core::modular::nodes::SampleEntry;
using synth_core::modular::nodes::SpectrumBank;
using synth_core::modular::nodes::SpectrumBankHandle;
using synth_core::modular::nodes::SpectrumEntry;
using synth_core::modular::nodes::TemplateItem;
using synth_core::modular::nodes::WavetableBankHandle;
using synth_core::modular::nodes::WideRuntimeInputs;
using synth_core::modular::patch::CombMode;
using synth_core::modular::patch::FilterMode;
using synth_core::modular::patch::FunctionMode;
using synth_core::modular::patch::LadderMode;
using synth_core::modular::patch::LawAccuracy;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::MathOperation;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericPrecision;
using synth_core::modular::patch::NumericsLaw;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::SampleId;
using synth_core::modular::patch::SlewMode;
using synth_core::modular::patch::SpectralInterpolation;
using synth_core::modular::patch::SpectrumId;
using synth_core::modular::patch::SyncFilter;
using synth_core::modular::patch::Waveform;
using synth_core::modular::patch::WavetableId;
using synth_core::testing::NodeFixture;
namespace checkpoint = synth_core::modular::nodes::checkpoint;

// The width of the driver's buffers. A case with fewer outputs renders into the first part of
// them, and the rest stays zero.
constexpr std::size_t LANES = 160;
constexpr float RATE = 48000.0f;

// The assets the resource-reading kinds are built against, kept alive for the whole test.
struct Assets {
    // Members are initialised in the order they are declared: the bank has to come before the
    // array that copies its handle and before the item bound to it.
    PreparedResources resources = synth_core::testing::source_resources();
    WavetableBankHandle bank = synth_core::testing::shape_bank();
    std::array<WavetableBankHandle, 1> banks{bank};
    TemplateItem item = synth_core::testing::bound_item(*bank, RATE * 32.0);
    std::vector<SampleEntry> samples;
    std::array<SpectrumBankHandle, 1> spectra;

    Assets() {
        std::vector<float> left(4000);
        for (std::size_t k = 0; k < left.size(); ++k) {
            left[k] = std::sin(0.05f * static_cast<float>(k));
        }
        namespace support = sample_test_support;
        // The sample cases ask for SampleId{1}, so the list needs a second entry. Both are made
        // from the same sine, used for left and right alike.
        for (int s = 0; s < 2; ++s) {
            samples.push_back(
                SampleEntry::create(support::share(synth_core::sample::PreparedSample::create(
                                        support::base_data(left, left, 48000),
                                        synth_core::sample::SampleEdge::Clamp, {})),
                                    261.625f));
        }
        SpectrumEntry a;
        a.sine = 0.5;
        a.amplitude = 0.5f;
        a.ratio = 1.0f;
        // The second spectrum frame differs from the first in its cosine part and ratio, so a
        // morph between the two has something to move through.
        SpectrumEntry b = a;
        b.cosine = 0.25;
        b.ratio = 2.0f;
        spectra[0] = std::make_shared<const SpectrumBank>(*SpectrumBank::create(
            {std::vector<SpectrumEntry>(6, a), std::vector<SpectrumEntry>(6, b)}));
    }

    // The result points at resources and item inside this object, so the Assets must outlive the
    // storages built from it and must not be moved meanwhile.
    NodeConstructionInputs inputs() const {
        NodeConstructionInputs in;
        in.samples = samples;
        in.wavetables = banks;
        in.spectra = spectra;
        in.resources = &resources;
        in.template_item = &item;
        return in;
    }
};

// The add helper in every_kind fills the first three members and leaves the others at their
// defaults; a case that needs different values changes them right after it was added.
struct KindCase {
    std::string name;
    NodeFixture fixture;
    bool wide = false; // rendered on binary64 lanes
    std::size_t outputs = LANES;
    int wander = 300;   // frames the twin renders elsewhere before the copy
    int lead = 777;     // frames the source renders before the copy
    int frames = 4800;  // rendered on both after the copy
    int low_input = -1; // an input held at 0 (the comb's clear trigger)
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Laws that are
// not changed keep their defaults.
NodeLaws with(void (*change)(NodeLaws&)) {
    NodeLaws laws;
    change(laws);
    return laws;
}

// The fixture makes the node directly, so the flag is set here for the kinds that name a
// wavetable, spectrum or sample by its id.
NodeFixture resolved(NodeFixture fixture) {
    fixture.node.asset_resolved = true;
    return fixture;
}

NodeFixture comb(CombMode mode) {
    NodeFixture f = NodeFixture::of(NodeKind::comb_resonator(20, mode));
    for (std::size_t slot : {0, 5, 6, 7, 8}) {
        f.set(slot, 1.0);
    }
    // Slot 3 is the feedback in one comb mode and the resonance decay in the other, so the same
    // 0.8 drives a different law in each case.
    f.set(3, 0.8).set(4, 0.25);
    f.node.input_count = 9;
    f.node.output_count = 10;
    // The row is taken after the values and port counts are set, so its layout words describe the
    // finished node. The first word carries the bits of a double, which bit_cast restores
    // unchanged; converting it as a number would give a wrong value.
    const NodeStorageRow row = f.row();
    const auto& words = row.descriptor.layout;
    f.construction.comb_layout = CombLayout{1, std::bit_cast<double>(words[0]), words[1], words[2],
                                            static_cast<uint16_t>(words[3])};
    return f;
}

// Every input port fed by a cable.
NodeFixture connected(NodeFixture f, uint32_t inputs) {
    f.node.input_count = inputs;
    // Each port gets a list with one default connection, whereas sync() below gives its ports
    // empty lists.
    f.node.inputs.assign(inputs, {synth_core::modular::nodes::InputConnection{}});
    return f;
}

// Chooses between the two oscillator kinds that take a sync filter. The twelve ports exist but
// have no cable, and the filter is a field of the node, not one of the laws.
NodeFixture sync(bool multi, SyncFilter filter) {
    NodeFixture f = NodeFixture::of(multi ? NodeKind::multi_wave_oscillator()
                                          : NodeKind::sync_oscillator(Waveform::Saw));
    f.node.input_count = 12;
    f.node.inputs.assign(12, {});
    f.node.sync_filter = filter;
    return f;
}

// Every compiled kind, and each kind under each of its laws and forms.
std::vector<KindCase> every_kind() {
    const NodeLaws wide_signal =
        with([](NodeLaws& l) { l.signal_law = NumericPrecision::Binary64; });
    const NodeLaws reconstructed =
        with([](NodeLaws& l) { l.source_law = PhaseSourceLaw::Reconstructed20; });
    const NodeLaws native_fm = with([](NodeLaws& l) { l.fm_numerics = NumericsLaw::Binary64; });
    const NodeLaws native_reconstructed = with([](NodeLaws& l) {
        l.fm_numerics = NumericsLaw::Binary64;
        l.source_law = PhaseSourceLaw::Reconstructed20;
    });
    const NodeLaws moment = with([](NodeLaws& l) { l.source_law = PhaseSourceLaw::Moment20; });
    const NodeLaws accurate_lfo =
        with([](NodeLaws& l) { l.lfo_phase_law = LawAccuracy::Accurate; });
    const NodeLaws accurate_envelope =
        with([](NodeLaws& l) { l.envelope_law = LawAccuracy::Accurate; });
    const NodeLaws precise_filter =
        with([](NodeLaws& l) { l.filter_numerics = NumericsLaw::Binary64; });
    const NodeLaws native_function =
        with([](NodeLaws& l) { l.function_numerics = NumericsLaw::Binary64; });

    std::vector<KindCase> cases;
    // The changes through cases.back() below apply to the case added last, so they have to stay
    // directly behind their add call.
    const auto add = [&](std::string name, NodeFixture f, bool wide = false) {
        cases.push_back({std::move(name), std::move(f), wide});
    };
    // Codes 2 and 3 run on binary64 lanes, codes 0 and 1 on binary32.
    for (uint8_t code = 0; code < 4; ++code) {
        add("oscillator code " + std::to_string(code), NodeFixture::oscillator(Waveform::Saw, code),
            code >= 2);
    }
    add("sync cubic", sync(false, SyncFilter::Cubic));
    add("sync triangle", sync(false, SyncFilter::Triangle));
    add("multi-wave", sync(true, SyncFilter::Cubic));
    add("wavefolder", NodeFixture::of(NodeKind::wavefolder()));
    cases.back().outputs = 4;
    for (const CombMode mode : {CombMode::Feedback, CombMode::DecayNegative}) {
        add(mode == CombMode::Feedback ? "comb feedback" : "comb decay", comb(mode));
        cases.back().outputs = 10;
        // Input 8 is the last of the comb's nine. Held at 0, it keeps the square wave from
        // inputs_of away from the clear trigger.
        cases.back().low_input = 8;
    }
    add("fm", NodeFixture::of(NodeKind::fm_operator()).set(4, 0.5));
    add("fm reconstructed", NodeFixture::of(NodeKind::fm_operator(), reconstructed));
    add("native fm", NodeFixture::of(NodeKind::fm_operator(), native_fm, true), true);
    add("native fm reconstructed",
        NodeFixture::of(NodeKind::fm_operator(), native_reconstructed, true), true);
    add("additive 2", NodeFixture::of(NodeKind::additive(2)));
    add("additive 6 with cache", NodeFixture::of(NodeKind::additive(6)));
    add("wavetable point", resolved(NodeFixture::of(NodeKind::wavetable(WavetableId{0}))));
    add("wavetable moment",
        resolved(NodeFixture::of(NodeKind::wavetable(WavetableId{0}), moment)).set(4, 0.5));
    // The checked source takes about 2 ms a frame.
    cases.back().wander = 30;
    // With the default lengths source, twin and stale twin would render at least 5577 + 5100 + 300
    // = 10977 frames, about 22 s at that cost. Here it is 330 + 270 + 30 = 630 and a little more,
    // under 2 s. The ramp still fits in: it starts at frame 45, and the controls advance at frame
    // 64, ahead of the copy at 90.
    cases.back().lead = 90;
    cases.back().frames = 240;
    add("lfo single", NodeFixture::of(NodeKind::lfo(LfoShape::Sine)).set(0, 3.0));
    add("lfo accurate",
        NodeFixture::of(NodeKind::lfo(LfoShape::Triangle), accurate_lfo).set(0, 3.0));
    add("envelope", NodeFixture::of(NodeKind::envelope()));
    add("envelope accurate", NodeFixture::of(NodeKind::envelope(), accurate_envelope));
    add("filter", NodeFixture::of(NodeKind::filter(FilterMode::Bandpass)));
    add("state variable", NodeFixture::of(NodeKind::state_variable_filter()));
    add("ladder", NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass)));
    add("precise ladder",
        NodeFixture::of(NodeKind::ladder_filter(LadderMode::Highpass), precise_filter, true), true);
    add("precise state variable",
        NodeFixture::of(NodeKind::state_variable_filter(), precise_filter, true), true);
    add("filter bank", NodeFixture::of(NodeKind::filter_bank()));
    add("noise", NodeFixture::of(NodeKind::noise()));
    add("coloured noise", NodeFixture::of(NodeKind::colored_noise(3)));
    add("physical noise", NodeFixture::of(NodeKind::physical_noise(3)));
    add("sample hold", NodeFixture::of(NodeKind::sample_hold()));
    add("sample hold bank", connected(NodeFixture::of(NodeKind::sample_hold_bank(4)), 15));
    add("slew", NodeFixture::of(NodeKind::slew(SlewMode::Exponential)));
    add("step sequencer", NodeFixture::of(NodeKind::step_sequencer()));
    add("musical clock", NodeFixture::of(NodeKind::musical_clock()));
    add("sequential switch", connected(NodeFixture::of(NodeKind::sequential_switch(4)), 8));
    add("control sequencer", connected(NodeFixture::of(NodeKind::control_sequencer(8)), 23));
    add("trigger delay", connected(NodeFixture::of(NodeKind::trigger_delay(3)), 11));
    add("unit delay", NodeFixture::of(NodeKind::unit_delay()));
    // These three kinds appear a second time because the signal law makes them hold binary64
    // values, which the copy has to carry at full width.
    add("wide sample hold", NodeFixture::of(NodeKind::sample_hold(), wide_signal), true);
    add("wide sample hold bank",
        connected(NodeFixture::of(NodeKind::sample_hold_bank(3), wide_signal), 12), true);
    add("wide sequential switch",
        connected(NodeFixture::of(NodeKind::sequential_switch(3), wide_signal), 8), true);
    add("vca", NodeFixture::of(NodeKind::vca()).set(1, 2.5));
    add("math", NodeFixture::of(NodeKind::math(MathOperation::Clamp)));
    add("mixer", NodeFixture::of(NodeKind::mixer()));
    add("contour envelope", NodeFixture::of(NodeKind::contour_envelope()));
    add("function generator",
        NodeFixture::of(NodeKind::function_generator(3, FunctionMode::Gated)));
    add("native function generator",
        NodeFixture::of(NodeKind::function_generator(3, FunctionMode::OneShot), native_function,
                        true),
        true);
    add("spectral morph", resolved(NodeFixture::of(NodeKind::spectral_morph(
                              5, SpectrumId{0}, SpectralInterpolation::Cartesian))));
    add("sample player", resolved(NodeFixture::of(NodeKind::sample_player(SampleId{1}))));
    add("granular", resolved(NodeFixture::of(NodeKind::granular(SampleId{1}, 6))));
    add("unison", NodeFixture::of(NodeKind::unison(Waveform::Pulse, 5)));
    cases.back().outputs = 7;
    return cases;
}

// Source, twin and stale twin all come from here with the same inputs, so they agree in kind, laws
// and shape. The comb layout is taken over from the fixture because the assets do not know it; for
// the other kinds it is the fixture's default.
NodeStorage build(const KindCase& c, const Assets& assets) {
    NodeConstructionInputs inputs = assets.inputs();
    inputs.comb_layout = c.fixture.construction.comb_layout;
    return c.fixture.build(inputs);
}

// The inputs of frame n: a moving pitch on input 0, gates and values that change every few
// dozen frames on the others (so envelopes, clocks, triggers and holds all move).
void inputs_of(int n, std::span<float> in) {
    // Depends on n alone, so two nodes driven with the same frame number get the same inputs. The
    // pitch climbs from 220 to 369.5 and starts over after 300 frames.
    in[0] = 220.0f + 0.5f * static_cast<float>(n % 300);
    for (std::size_t i = 1; i < in.size(); ++i) {
        // Input 1 changes every 30 frames and input 8 every 79, while input 11 is back at 23. The
        // low level differs per input, -0.24 on input 1, and stays below 0 up to input 24, so
        // neighbouring ports do not carry equal values.
        const int period = 23 + 7 * static_cast<int>(i % 11);
        in[i] = (n / period) % 2 == 0 ? 1.0f : -0.25f + 0.01f * static_cast<float>(i);
    }
}

// Holds what lies outside the node: lanes, scratch space and work counters. Each storage gets its
// own driver, so whatever makes two nodes agree must have come through the copied node state.
struct Driver {
    std::array<float, LANES> in{};
    std::array<float, LANES> out{};
    std::array<double, LANES> in64{};
    std::array<double, LANES> out64{};
    std::array<float, LANES> scratch_in{};
    std::array<float, LANES> scratch_out{};
    GraphWorkCounters work;

    // One frame; every 32 frames the controls advance a block first.
    void frame(NodeStorage& node, const KindCase& c, int n) {
        const bool wide = c.wide;
        const std::size_t outputs = c.outputs;
        bool changed = false;
        // The block step hangs on the frame number, not on a count of calls, so source and twin
        // advance their controls on the same frames after the copy, even though they rendered
        // different numbers of frames before it.
        if (n % 32 == 0) {
            changed = node.controls.render_block();
        }
        inputs_of(n, in);
        if (c.low_input >= 0) {
            // Has to follow inputs_of, which writes all lanes.
            in[static_cast<std::size_t>(c.low_input)] = 0.0f;
        }
        // Both buffers are cleared on either path, so lanes that a node does not write, and the
        // whole buffer of the unused precision, compare as equal zeros.
        out.fill(0.0f);
        out64.fill(0.0);
        if (wide) {
            for (std::size_t i = 0; i < LANES; ++i) {
                // The small offset gives the lanes after the first digits that binary32 cannot
                // hold: 1.0 becomes 1.000000001 on input 1. A value narrowed to float on the way
                // would lose them.
                in64[i] = static_cast<double>(in[i]) + 1e-9 * static_cast<double>(i);
            }
            // The same runtime values are passed in every frame, so the differences between frames
            // come from the inputs and the node's own state.
            const WideRuntimeInputs runtime{nullptr, 330.0, 64.0, 1.0, 0.75, {}};
            (void)NodeDispatch::render_node(node, in64, changed, runtime, 0, RATE,
                                            std::span(out64).first(outputs), scratch_in,
                                            scratch_out, work, false);
        } else {
            (void)NodeDispatch::render_node_binary32(node, in, changed, {}, 0, RATE,
                                                     std::span(out).first(outputs), work);
        }
    }

    bool same_outputs(const Driver& other) const {
        // Compares bytes, not numbers: 0.0 and -0.0 count as different, and a NaN equals another
        // with the same bits. That is the bit-for-bit promise the tests make.
        return std::memcmp(out.data(), other.out.data(), sizeof(out)) == 0 &&
               std::memcmp(out64.data(), other.out64.data(), sizeof(out64)) == 0;
    }
};

// A smoother ramp under way in the source, so the copy carries moving controls.
void start_a_ramp(NodeStorage& node) {
    auto& controls = node.controls;
    if (!controls.binary32.empty()) {
        // Halves the value and adds 0.125, so 1.0 heads for 0.625. Only a value of exactly 0.25
        // would stay where it is.
        controls.binary32[0].target = controls.binary32[0].current * 0.5f + 0.125f;
        controls.activate(0);
    } else if (!controls.binary64.empty()) {
        controls.binary64[0].target = controls.binary64[0].current * 0.5 + 0.125;
        controls.activate(0);
    }
}

// The source plays a lead while the twin plays something else; then the source is copied onto the
// twin and both must give the same bits for the remaining frames. The stale storage shows that the
// copy was needed: it shares the twin's past but gets no copy, so it should drift from the source.
TEST(NodeCheckpoint, MidNoteCopyContinuesBitForBitForEveryKind) {
    const Assets assets;
    const std::vector<KindCase> cases = every_kind();
    std::size_t stale_differs = 0;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        NodeStorage source = build(c, assets);
        NodeStorage twin = build(c, assets);
        NodeStorage stale = build(c, assets); // wanders as the twin does, never copied
        Driver a;
        Driver b;
        Driver s;
        // The twin wanders elsewhere first, so the copy has something to overwrite.
        for (int n = 0; n < c.wander; ++n) {
            // Frames from 5000 in steps of 3 give other inputs than the source sees. The controls
            // still advance now and then: 5000 + 3 * 8 = 5024 is a multiple of 32, and so is every
            // 32nd frame after it.
            b.frame(twin, c, 5000 + 3 * n);
            s.frame(stale, c, 5000 + 3 * n);
        }
        for (int n = 0; n < c.lead; ++n) {
            // The ramp is started on the source alone, so the twin can follow it only through the
            // copied controls.
            if (n == c.lead / 2) {
                start_a_ramp(source);
            }
            a.frame(source, c, n);
        }
        {
            // The inner scope limits the count to the copy itself. No frees as well as no
            // allocations means that the twin's buffers are filled in place and not exchanged for
            // others.
            base_core::testing::CountAllocations counter;
            checkpoint::copy_node_storage(twin, source);
            EXPECT_EQ(counter.counts().allocations, 0u);
            EXPECT_EQ(counter.counts().frees, 0u);
        }
        bool any_sound = false;
        bool differs = false;
        // The source simply plays on, while the twin jumps from its wandering frames to the
        // source's next one.
        for (int n = c.lead; n < c.lead + c.frames; ++n) {
            a.frame(source, c, n);
            b.frame(twin, c, n);
            // Stops at the first differing frame, since the frames after it would mostly repeat
            // the same fault; the trace names the kind.
            ASSERT_TRUE(a.same_outputs(b)) << "frame " << n;
            // One difference is enough, so the stale storage stops rendering after it, which saves
            // a third of the work for the remaining frames.
            if (!differs) {
                s.frame(stale, c, n);
                differs = differs || !a.same_outputs(s);
            }
            // Two silent nodes would also agree bit for bit, so at least one output has to be
            // non-zero for the comparison to mean something.
            for (std::size_t i = 0; i < c.outputs; ++i) {
                any_sound = any_sound || a.out[i] != 0.0f || a.out64[i] != 0.0;
            }
        }
        EXPECT_TRUE(any_sound || c.name == "unit delay");
        stale_differs += differs;
    }
    // Without the copy nearly every kind would have played on differently.
    // (the unit delay keeps nothing; the step sequencer, the switch and the clock, which has
    // no transport here, fall back onto the same step).
    EXPECT_GE(stale_differs, cases.size() - 4);
}

TEST(NodeCheckpoint, CopyLeavesTheSourceUntouchedAndKeepsTheTwinsOwnAssets) {
    const Assets assets;
    for (const KindCase& c : every_kind()) {
        // These three read a sample, a wavetable bank and a spectrum bank, so one kind stands for
        // each sort of shared asset.
        if (c.name != "granular" && c.name != "wavetable point" && c.name != "spectral morph") {
            continue;
        }
        SCOPED_TRACE(c.name);
        NodeStorage source = build(c, assets);
        NodeStorage twin = build(c, assets);
        Driver a;
        for (int n = 0; n < 200; ++n) {
            a.frame(source, c, n);
        }
        // The count is read when both storages exist and already includes what they hold. A copy
        // that kept an extra reference to the bank, or dropped one, would change it.
        const long uses = assets.bank.use_count();
        checkpoint::copy_node_storage(twin, source);
        EXPECT_EQ(assets.bank.use_count(), uses);
        // Rendering the source on does not move the twin.
        Driver b;
        Driver a2;
        NodeStorage third = build(c, assets);
        // The third storage records the twin's state before the source plays on. If the twin
        // shared changing state with the source, the 200 extra source frames would show up when
        // twin and third are rendered in turn.
        checkpoint::copy_node_storage(third, twin);
        for (int n = 200; n < 400; ++n) {
            a.frame(source, c, n);
        }
        for (int n = 200; n < 400; ++n) {
            b.frame(twin, c, n);
            a2.frame(third, c, n);
            ASSERT_TRUE(b.same_outputs(a2)) << n;
        }
    }
}

using NodeCheckpointDeathTest = ::testing::Test;

TEST_F(NodeCheckpointDeathTest, TheMomentSourceBindsItsLaw) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // death statement, instead of going on from a bare fork. The set-up above an EXPECT_DEATH is
    // therefore repeated in the child, and the storages of the parent stay as they were.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Assets assets;
    const NodeLaws moment = with([](NodeLaws& l) { l.source_law = PhaseSourceLaw::Moment20; });
    // Both nodes are the same wavetable kind on the same assets and differ in the source law
    // alone, so a check of the node kind cannot be what ends the program.
    NodeStorage point =
        resolved(NodeFixture::of(NodeKind::wavetable(WavetableId{0}))).build(assets.inputs());
    const NodeStorage checked =
        resolved(NodeFixture::of(NodeKind::wavetable(WavetableId{0}), moment))
            .build(assets.inputs());
    EXPECT_DEATH(checkpoint::copy_node_state(point.state, checked.state),
                 "checkpoint program binds source law");
}

TEST_F(NodeCheckpointDeathTest, MomentSourcesKeepOrLackTheirAlignmentHistoryAlike) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Assets assets;
    const NodeLaws moment = with([](NodeLaws& l) { l.source_law = PhaseSourceLaw::Moment20; });
    const NodeFixture fixture =
        resolved(NodeFixture::of(NodeKind::wavetable(WavetableId{0}), moment));
    NodeStorage kept = fixture.build(assets.inputs());
    // The same source without its alignment history.
    NodeStorage lacking = fixture.build(assets.inputs());
    namespace reconstruction = synth_core::phase_reconstruction;
    // Built from the same rate, tables and geometry as the fixture's own source, with clones so
    // that the assets stay usable. The law still matches, which leaves the alignment history as
    // the difference.
    reconstruction::ReconstructedSource source{
        reconstruction::MomentPhaseSource::create(RATE, 0.0, assets.resources.tables.clone(),
                                                  assets.resources.prefilter.clone(), false),
        assets.item.geometry().clone(), reconstruction::MixtureBudget::moment20()};
    // Replaces the source inside a finished node, because the fixture offers no such form.
    // std::get throws if the payload is not a moment wavetable, so a wrong fixture cannot slip
    // through unnoticed.
    std::get<synth_core::modular::nodes::MomentWavetableState>(lacking.state.payload).source =
        std::make_unique<synth_core::modular::nodes::ReconstructedFrameSource>(std::move(source));
    // Both directions are tried, since history can be missing on either side.
    EXPECT_DEATH(checkpoint::copy_node_state(kept.state, lacking.state), "checkpoint alignment");
    EXPECT_DEATH(checkpoint::copy_node_state(lacking.state, kept.state), "checkpoint alignment");
}

TEST_F(NodeCheckpointDeathTest, LawAndShapeMismatchesEndTheProgramWithTheirTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PreparedResources resources = synth_core::testing::source_resources();
    NodeConstructionInputs inputs;
    // The prepared resources are enough here: none of the kinds below names a sample, wavetable or
    // spectrum.
    inputs.resources = &resources;
    const NodeLaws reconstructed =
        with([](NodeLaws& l) { l.source_law = PhaseSourceLaw::Reconstructed20; });
    const NodeLaws native_fm = with([](NodeLaws& l) { l.fm_numerics = NumericsLaw::Binary64; });
    const NodeLaws native_reconstructed = with([](NodeLaws& l) {
        l.fm_numerics = NumericsLaw::Binary64;
        l.source_law = PhaseSourceLaw::Reconstructed20;
    });
    const NodeLaws accurate_lfo =
        with([](NodeLaws& l) { l.lfo_phase_law = LawAccuracy::Accurate; });
    const NodeLaws accurate_envelope =
        with([](NodeLaws& l) { l.envelope_law = LawAccuracy::Accurate; });
    const NodeLaws precise_filter =
        with([](NodeLaws& l) { l.filter_numerics = NumericsLaw::Binary64; });
    const NodeLaws native_function =
        with([](NodeLaws& l) { l.function_numerics = NumericsLaw::Binary64; });
    const NodeLaws wide_signal =
        with([](NodeLaws& l) { l.signal_law = NumericPrecision::Binary64; });
    // A pair that must not be copied, with the text expected on stderr. EXPECT_DEATH reads the
    // text as a regular expression, so special characters in a new message would need escaping.
    struct Case {
        NodeFixture destination;
        NodeFixture source;
        const char* text;
    };
    // Apart from the sample hold against noise, the pairs are of one node kind and differ in a
    // law, a filter or a count. The last pair is equal on purpose and has to stay last, because
    // the loop below picks it out by its position.
    const Case cases[] = {
        {NodeFixture::oscillator(Waveform::Saw, 0), NodeFixture::oscillator(Waveform::Saw, 1),
         "checkpoint oscillator numerics"},
        {NodeFixture::of(NodeKind::lfo(LfoShape::Sine)),
         NodeFixture::of(NodeKind::lfo(LfoShape::Sine), accurate_lfo), "checkpoint LFO phase law"},
        {NodeFixture::of(NodeKind::envelope()),
         NodeFixture::of(NodeKind::envelope(), accurate_envelope),
         "checkpoint envelope law is bound by its Program"},
        {NodeFixture::of(NodeKind::fm_operator()),
         NodeFixture::of(NodeKind::fm_operator(), reconstructed),
         "checkpoint construction source law"},
        {NodeFixture::of(NodeKind::fm_operator(), native_fm, true),
         NodeFixture::of(NodeKind::fm_operator(), native_reconstructed, true),
         "checkpoint program binds native FM source law"},
        {NodeFixture::of(NodeKind::fm_operator()),
         NodeFixture::of(NodeKind::fm_operator(), native_fm, true), "checkpoint native FM law"},
        {NodeFixture::of(NodeKind::state_variable_filter()),
         NodeFixture::of(NodeKind::state_variable_filter(), precise_filter, true),
         "checkpoint filter law"},
        {NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass), precise_filter, true),
         NodeFixture::of(NodeKind::ladder_filter(LadderMode::Lowpass)), "checkpoint filter law"},
        {NodeFixture::of(NodeKind::function_generator(2, FunctionMode::Gated)),
         NodeFixture::of(NodeKind::function_generator(2, FunctionMode::Gated), native_function,
                         true),
         "checkpoint function law"},
        {NodeFixture::of(NodeKind::function_generator(2, FunctionMode::Gated)),
         NodeFixture::of(NodeKind::function_generator(3, FunctionMode::Gated)),
         "checkpoint function law"},
        {NodeFixture::of(NodeKind::sample_hold()),
         NodeFixture::of(NodeKind::sample_hold(), wide_signal), "checkpoint signal precision"},
        {NodeFixture::of(NodeKind::sample_hold()), NodeFixture::of(NodeKind::noise()),
         "checkpoint node kind"},
        {sync(false, SyncFilter::Cubic), sync(false, SyncFilter::Triangle),
         "checkpoint construction law"},
        {NodeFixture::of(NodeKind::unison(Waveform::Saw, 3)),
         NodeFixture::of(NodeKind::unison(Waveform::Saw, 4)),
         "checkpoint unison oscillator counts must match"},
        {NodeFixture::of(NodeKind::additive(2)), NodeFixture::of(NodeKind::additive(3)),
         "checkpoint construction shape"},
        {NodeFixture::of(NodeKind::additive(4)), NodeFixture::of(NodeKind::additive(4)),
         "checkpoint construction shape"}, // the work area is taken away below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NodeStorage destination = c.destination.build(inputs);
        const NodeStorage source = c.source.build(inputs);
        // Compares addresses, which works because c refers to the array element itself; with a
        // copied loop variable the last case would not be recognised. Without the reset the two
        // additive nodes would match and the copy would go through.
        if (&c == &cases[std::size(cases) - 1]) {
            std::get<synth_core::modular::nodes::AdditiveNode>(destination.state.payload)
                .bank.work_area.reset();
        }
        EXPECT_DEATH(checkpoint::copy_node_state(destination.state, source.state), c.text);
    }

    // The controls: precision, binary64 values, list lengths; then the overlay's presence.
    NodeFixture precise = NodeFixture::of(NodeKind::wavefolder());
    // The precision flag is the one difference between the two wavefolders.
    precise.precise_control = true;
    {
        NodeStorage destination = NodeFixture::of(NodeKind::wavefolder()).build();
        const NodeStorage source = precise.build();
        EXPECT_DEATH(checkpoint::copy_controls(destination.controls, source.controls),
                     "checkpoint construction precision");
    }
    {
        NodeStorage destination = NodeFixture::of(NodeKind::wavefolder()).build();
        NodeStorage source = NodeFixture::of(NodeKind::wavefolder()).build();
        // Set by hand on an otherwise equal node, so the check of the value domain is reached
        // without any other mismatch.
        source.controls.has_binary64_values = true;
        EXPECT_DEATH(checkpoint::copy_controls(destination.controls, source.controls),
                     "checkpoint parameter domain");
        // Put back first, so that the extra value pushed next is the only thing that differs.
        source.controls.has_binary64_values = false;
        source.controls.values.push_back(0.0f);
        EXPECT_DEATH(checkpoint::copy_controls(destination.controls, source.controls),
                     "checkpoint control lists must have equal lengths");
    }
    {
        NodeStorage destination = NodeFixture::of(NodeKind::wavefolder()).build();
        NodeStorage source = NodeFixture::of(NodeKind::wavefolder()).build();
        // The overlay belongs to the storage, not to its state or controls, so this case goes
        // through copy_node_storage. One side having an overlay and the other none is the
        // mismatch.
        source.overlay = std::make_unique<EffectiveOverlay>();
        EXPECT_DEATH(checkpoint::copy_node_storage(destination, source),
                     "checkpoint construction shape");
    }
}

} // namespace

} // namespace modular_checkpoint_test
