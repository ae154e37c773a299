// A running modular voice's control targets, mapping install, mapping continuation test and
// output probes, on voices and programs assembled by hand.
#include "synth_core/modular/runtime/control_targets.hpp"

#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace modular_control_targets_test {

namespace {

namespace nodes = synth_core::modular::nodes;
using nodes::EffectiveOverlay;
using nodes::ModulationPlan;
using nodes::NodeStorage;
using nodes::SmootherPrecision;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::runtime::apply_effective_parameter;
using synth_core::modular::runtime::install_mapping;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::probe_output;
using synth_core::modular::runtime::SignalVector;
using synth_core::modular::runtime::TargetCursor;
using synth_core::modular::runtime::targets_differ;
using synth_core::modular::runtime::VoiceMappingElement;
using synth_core::modular::runtime::WideCarrier;
using synth_core::modular::storage::ModularProgram;
using Program = dsp_core::memory::Shared<ModularProgram>;

constexpr double NAN64 = std::numeric_limits<double>::quiet_NaN();

// A node with `count` controls of one precision, all settled at 1.
NodeStorage controls_node(SmootherPrecision precision, std::size_t count) {
    NodeStorage node;
    nodes::SmootherStorage& c = node.controls;
    c.precision = precision;
    // Only the column for the chosen precision is filled; the other two stay empty, so a reader
    // must pick its column by the precision, as target_of does.
    switch (precision) {
    case SmootherPrecision::Binary32:
        c.binary32.assign(count, {1.0f, 1.0f, 0.5f});
        break;
    case SmootherPrecision::Binary64:
        c.binary64.assign(count, {1.0, 1.0, 0.5});
        break;
    case SmootherPrecision::Wide:
        c.wide.assign(count, nodes::WideSmoother::create(1.0, 10.0f, 48000.0f));
        break;
    }
    c.values.assign(count, 1.0f);
    // The first 64 slots are marked in the mask itself, and each extra word covers 64 more: 64
    // controls need no extra word, 65 need one, and 140 need (140 - 1) / 64 = 2.
    c.extra_words.assign(count > 64 ? (count - 1) / 64 : 0, 0);
    return node;
}

double target_of(const NodeStorage& node, std::size_t slot) {
    const nodes::SmootherStorage& c = node.controls;
    switch (c.precision) {
    case SmootherPrecision::Binary32:
        return c.binary32[slot].target;
    case SmootherPrecision::Binary64:
        return c.binary64[slot].target;
    case SmootherPrecision::Wide:
        return c.wide[slot].target;
    }
    return 0.0;
}

TEST(ControlTargets, FiniteValuesBecomeTargetsAndEveryValueMarksItsSlot) {
    struct Case {
        SmootherPrecision precision;
        ParameterValue value;
        double target;
    };
    // A wanted target of 1.0 means the value was turned away and the starting target kept. Wide
    // controls take doubles only within the range of a float: 1e39 is refused, while
    // 3.4028234663852886e38 in size, the largest float, is taken, and the tiny 1e-300 arrives
    // unrounded. Binary64 controls have no such bound and take 1e300. A binary32 value widens as
    // it is, so 0.1f becomes double{0.1f} and not 0.1.
    const Case cases[] = {
        {SmootherPrecision::Binary32, ParameterValue::binary32(0.5f), 0.5},
        {SmootherPrecision::Binary32, ParameterValue::binary32(NAN), 1.0},
        {SmootherPrecision::Binary32, ParameterValue::binary32(-INFINITY), 1.0},
        {SmootherPrecision::Binary64, ParameterValue::binary32(0.1f), double{0.1f}},
        {SmootherPrecision::Binary64, ParameterValue::binary64(1e300), 1e300},
        {SmootherPrecision::Binary64, ParameterValue::binary64(NAN64), 1.0},
        {SmootherPrecision::Wide, ParameterValue::binary64(1e39), 1.0},
        {SmootherPrecision::Wide, ParameterValue::binary64(-3.4028234663852886e38),
         -3.4028234663852886e38},
        {SmootherPrecision::Wide, ParameterValue::binary64(1e-300), 1e-300},
        {SmootherPrecision::Wide, ParameterValue::binary32(INFINITY), 1.0},
    };
    for (const Case& c : cases) {
        for (const std::size_t slot : {std::size_t{3}, std::size_t{70}, std::size_t{129}}) {
            ModularVoice voice;
            voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 1));
            voice.nodes.push_back(controls_node(c.precision, 140));
            apply_effective_parameter(voice, 1, slot, c.value);
            const nodes::SmootherStorage& controls = voice.nodes[1].controls;
            EXPECT_EQ(target_of(voice.nodes[1], slot), c.target) << c.value.as_binary64();
            // Slot 70: bit 6 of extra word 0 and bit 0 of the summary; 129: bit 1 of word 1.
            EXPECT_EQ(controls.mask, slot < 64 ? uint64_t{1} << slot : 0u);
            EXPECT_EQ(controls.extra_words[0], slot == 70 ? uint64_t{1} << 6 : 0u);
            EXPECT_EQ(controls.extra_words[1], slot == 129 ? uint64_t{1} << 1 : 0u);
            // The summary has one bit for each extra word, so a word with a mark must have its bit
            // set here, even when the value was turned away and the target kept.
            EXPECT_EQ(controls.summary, slot == 70 ? 1u : slot == 129 ? 2u : 0u);
            EXPECT_EQ(voice.nodes[0].controls.mask, 0u);
        }
    }
}

TEST(ControlTargets, EnvelopeNodeFollowsChangedSettingsOnly) {
    ModularVoice voice;
    NodeStorage node = controls_node(SmootherPrecision::Binary32, 5);
    const std::array<float, 5> settings{10.0f, 100.0f, 0.5f, 200.0f, 1.0f};
    for (std::size_t i = 0; i < settings.size(); ++i) {
        node.controls.binary32[i] = {settings[i], settings[i], 1.0f};
    }
    node.state.kind = nodes::CompiledNodeKind::Envelope;
    node.state.payload = nodes::EnvelopeNode::create(48000.0f, settings, false);
    voice.nodes.push_back(std::move(node));
    // The reference points into the voice's node list, so it is taken after the node has been
    // moved in; adding another node later could leave it dangling.
    auto& envelope = std::get<nodes::EnvelopeNode>(voice.nodes[0].state.payload);
    base_core::testing::CountAllocations counter;

    apply_effective_parameter(voice, 0, 0, ParameterValue::binary32(10.0f)); // same attack
    EXPECT_EQ(envelope.envelope.settings().attack, 10.0f);
    // applied_bits holds settings as bit patterns, with the attack first. This copy is compared
    // once the attack has gone from 10 to 40, which must alter that entry.
    const auto unchanged = envelope.applied_bits;

    apply_effective_parameter(voice, 0, 0, ParameterValue::binary32(40.0f));
    EXPECT_EQ(envelope.envelope.settings().attack, 40.0f);
    EXPECT_EQ(envelope.applied_bits[0], std::bit_cast<uint32_t>(40.0f));
    EXPECT_NE(envelope.applied_bits, unchanged);
    apply_effective_parameter(voice, 0, 3, ParameterValue::binary32(NAN)); // target kept
    EXPECT_EQ(envelope.envelope.settings().release, 200.0f);
    // Slot 4 is the node's level, which is not one of the envelope's settings, so the applied
    // attack stays at 40.
    apply_effective_parameter(voice, 0, 4, ParameterValue::binary32(0.25f)); // level: no settings
    EXPECT_EQ(envelope.applied_bits[0], std::bit_cast<uint32_t>(40.0f));
    // The counter starts after the voice is built, so this covers the applied changes alone, which
    // must neither allocate nor free.
    EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
}

TEST(ControlTargetsDeathTest, HostInvariants) {
    ModularVoice voice;
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 4));
    // A binary32 could hold 0.5 exactly; it is the value's type that stops the call. The other
    // direction is allowed: a binary32 value widens into a binary64 or wide control.
    EXPECT_DEATH(apply_effective_parameter(voice, 0, 1, ParameterValue::binary64(0.5)),
                 "binary32 controls take binary32 values");
    // This node index and the slot in the next check are each one past the end: the voice has node
    // 0 alone, with slots 0 to 3.
    EXPECT_DEATH(apply_effective_parameter(voice, 1, 0, ParameterValue::binary32(0.5f)),
                 "control target beyond the voice's nodes");
    EXPECT_DEATH(apply_effective_parameter(voice, 0, 4, ParameterValue::binary32(0.5f)),
                 "control target beyond the node's slots");
}

// A plan modulating slot 1 (one target, one expression), or slots 0..=1.
ModulationPlan plan(uint32_t targets) {
    ModulationPlan p;
    for (uint32_t i = 0; i < targets; ++i) {
        // One target lands on slot 1; two land on slots 0 and 1, since the subtraction moves the
        // start down by one. All targets point at expression 0, the single one made below.
        p.direct.push_back({1 + i - (targets > 1 ? 1 : 0), 0});
    }
    p.expressions.resize(targets == 0 ? 0 : 1);
    p.source_count = 4;
    return p;
}

// An overlay of `targets` binary32 (or binary64) bases, applied over base values of 0.25.
std::unique_ptr<EffectiveOverlay> overlay(std::size_t targets, bool binary64 = false) {
    auto o = std::make_unique<EffectiveOverlay>();
    // One base column is filled, to match the precision of the node's controls. The base of 0.25
    // differs from the settled 1.0 and from the modulated values the tests write, so a restored
    // base can be told apart.
    if (binary64) {
        o->bases64.assign(targets, 0.25);
    } else {
        o->bases32.assign(targets, 0.25f);
    }
    o->ranges.assign(targets, {0.0f, 1.0f});
    o->applied = true;
    return o;
}

Program program_with(std::vector<uint32_t> targets_per_node) {
    ModularProgram program;
    uint32_t offset = 0;
    for (const uint32_t targets : targets_per_node) {
        synth_core::modular::storage::ProgramNode row;
        row.compiled.modulation = plan(targets);
        row.compiled.output_offset = offset;
        row.compiled.output_count = 6;
        // Each row gets six output slots, so output 2 of the second row is signal 6 + 2 = 8, a
        // number the probe test relies on.
        offset += 6;
        program.nodes.push_back(std::move(row));
    }
    return Program::create(std::nullopt, std::move(program));
}

TEST(MappingInstall, RestoresBasesThenOnlyExchanges) {
    ModularVoice voice;
    voice.program = program_with({1, 0, 1});
    voice.sounded = true;
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 4));
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 4));
    // This node has two value columns, the binary64 one and the binary32 one that controls_node
    // fills for every precision; a restored base must reach both.
    NodeStorage wide = controls_node(SmootherPrecision::Binary64, 4);
    wide.controls.has_binary64_values = true;
    wide.controls.values64.assign(4, 1.0);
    voice.nodes.push_back(std::move(wide));
    voice.nodes[0].controls.values[1] = 0.75f; // modulated
    voice.nodes[0].overlay = overlay(1);
    voice.nodes[2].controls.values64[1] = 0.8;
    voice.nodes[2].overlay = overlay(1, true);
    // These raw pointers own nothing; they record identities, so that the checks below can tell an
    // exchange from a copy.
    const EffectiveOverlay* old_first = voice.nodes[0].overlay.get();
    const EffectiveOverlay* old_third = voice.nodes[2].overlay.get();

    VoiceMappingElement element;
    element.program = program_with({1, 1, 0});
    const ModularProgram* next = &*element.program;
    const ModularProgram* previous = &*voice.program;
    element.overlays.push_back(overlay(1));
    element.overlays.push_back(overlay(1));
    element.overlays.push_back(nullptr);
    const EffectiveOverlay* new_first = element.overlays[0].get();
    const EffectiveOverlay* new_second = element.overlays[1].get();
    const std::array<uint64_t, 3> targets{0, 1, 2};
    {
        // Zero frees means that the old program and overlays are not destroyed during the install:
        // they move into the element, which owns them when the call returns. The bases to restore
        // are held by those old overlays, which leave the voice in the exchange.
        base_core::testing::CountAllocations counter;
        install_mapping(voice, element, targets);
        EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
    }
    // The unmodulated values are back (binary64 ones narrowed into the binary32 column).
    EXPECT_EQ(voice.nodes[0].controls.values[1], 0.25f);
    EXPECT_EQ(voice.nodes[2].controls.values64[1], 0.25);
    EXPECT_EQ(voice.nodes[2].controls.values[1], 0.25f);
    EXPECT_EQ(voice.nodes[2].controls.values[0], 1.0f);
    // Every overlay and the program changed places with the element's.
    EXPECT_EQ(voice.nodes[0].overlay.get(), new_first);
    EXPECT_EQ(voice.nodes[1].overlay.get(), new_second);
    EXPECT_EQ(voice.nodes[2].overlay, nullptr);
    EXPECT_EQ(element.overlays[0].get(), old_first);
    EXPECT_EQ(element.overlays[1], nullptr);
    EXPECT_EQ(element.overlays[2].get(), old_third);
    EXPECT_EQ(&*voice.program, next);
    EXPECT_EQ(&*element.program, previous);
    EXPECT_FALSE(voice.sounded);
}

TEST(MappingInstall, ExchangesOnlyAsManyOverlaysAsBothListsHold) {
    ModularVoice voice;
    voice.program = program_with({0, 0});
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 2));
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 2));
    VoiceMappingElement element;
    element.program = program_with({1, 1});
    element.overlays.push_back(overlay(1));
    // Entry 0 goes to node 1 and entry 1 names node 0, but the element has a single overlay, so
    // the exchange ends after the first pair and node 0 stays without one.
    const std::array<uint64_t, 2> targets{1, 0};
    install_mapping(voice, element, targets);
    EXPECT_NE(voice.nodes[1].overlay, nullptr);
    EXPECT_EQ(voice.nodes[0].overlay, nullptr);
}

TEST(MappingInstall, TargetsDifferResumesAtItsCursor) {
    ModularVoice voice;
    voice.program = program_with({1, 1, 0, 1, 1});
    for (int i = 0; i < 5; ++i) {
        voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 2));
    }
    voice.nodes[0].overlay = overlay(1);
    voice.nodes[1].overlay = overlay(1);
    voice.nodes[3].overlay = overlay(1);
    voice.nodes[4].overlay = overlay(1);
    const Program next = program_with({1, 2, 0, 1, 0});
    std::vector<std::unique_ptr<EffectiveOverlay>> prepared;
    prepared.push_back(overlay(1));
    prepared.push_back(overlay(1)); // target 1: one base for a two-target row
    prepared.push_back(nullptr);
    prepared.push_back(overlay(1));
    prepared.push_back(overlay(1)); // target 4: an overlay for a row without routes
    const std::array<uint64_t, 5> targets{0, 1, 2, 3, 4};
    // A call stops at the first target that differs and leaves the cursor one past it, so repeated
    // calls find the differences one by one. Target 1 gives position 2; the next call passes 2 and
    // 3, which match, and finds 4, giving position 5. At the end of the list the answer is false
    // and the cursor stays.
    TargetCursor cursor;
    base_core::testing::CountAllocations counter;
    EXPECT_TRUE(targets_differ(voice, *voice.program, *next, targets, prepared, cursor));
    EXPECT_EQ(cursor.position, 2u);
    EXPECT_TRUE(targets_differ(voice, *voice.program, *next, targets, prepared, cursor));
    EXPECT_EQ(cursor.position, 5u);
    EXPECT_FALSE(targets_differ(voice, *voice.program, *next, targets, prepared, cursor));
    EXPECT_EQ(cursor.position, 5u);
    EXPECT_EQ(counter.counts().allocations, 0u);

    // The voice's own overlay is measured against the current program: a missing one where
    // the row has routes differs, and so does a target past the voice's nodes.
    struct Case {
        std::array<uint64_t, 1> target;
        bool drop_voice_overlay;
        bool prepared;
        bool differs;
    };
    for (const Case& c : {Case{{0}, false, true, false}, Case{{0}, true, true, true},
                          Case{{2}, false, false, false}, Case{{2}, false, true, true},
                          Case{{5}, false, false, true}}) {
        // The reset lasts beyond its own case, so the case that needs node 0's overlay has to come
        // before the one that drops it. The later cases ask about nodes 2 and 5 and are not
        // affected.
        if (c.drop_voice_overlay) {
            voice.nodes[c.target[0]].overlay.reset();
        }
        std::vector<std::unique_ptr<EffectiveOverlay>> one;
        one.push_back(c.prepared ? overlay(1) : nullptr);
        TargetCursor fresh;
        EXPECT_EQ(targets_differ(voice, *voice.program, *voice.program, c.target, one, fresh),
                  c.differs)
            << c.target[0];
    }
}

TEST(OutputProbe, ReadsTheWideOrBinary32SignalsAndTheClockOnDemand) {
    ModularVoice voice;
    voice.program = program_with({0, 0});
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 1));
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 1));
    voice.signals.resize(12);
    for (std::size_t i = 0; i < voice.signals.size(); ++i) {
        voice.signals[i] = 0.1f * static_cast<float>(i);
    }
    auto probe = probe_output(voice, 1, 2);
    EXPECT_EQ(probe.value, double{0.1f * 8.0f});
    EXPECT_EQ(probe.precise, SignalVector::Binary32);
    EXPECT_EQ(probe.kind, 0);
    EXPECT_EQ(probe.first_shape, 2);
    EXPECT_EQ(probe.second_shape, 2);

    voice.wide_carrier = std::make_unique<WideCarrier>();
    voice.wide_carrier->signals.assign(12, 0.0);
    // The added 1e-12 is far below what a float can keep near 0.1, so an exact match shows that
    // the wide signal was read without passing through binary32.
    voice.wide_carrier->signals[8] = 0.1 + 1e-12;
    probe = probe_output(voice, 1, 2);
    EXPECT_EQ(probe.value, 0.1 + 1e-12);
    EXPECT_EQ(probe.precise, SignalVector::Wide);

    // A clock without quadrature outputs: its sine and cosine from its phase.
    nodes::MusicalClockNode clock;
    clock.phase = 0.125;
    voice.nodes[1].state.kind = nodes::CompiledNodeKind::MusicalClock;
    voice.nodes[1].state.payload = clock;
    // A phase of 0.125 turns is an angle of pi/4, so both values are near 0.7071. They are rounded
    // to float and widened again, and the sine is returned in place of the 0.1 + 1e-12 still held
    // in signal 8. Output 0 is still read from its signal, which is 0.
    const double angle = 2.0 * std::numbers::pi * 0.125;
    EXPECT_EQ(probe_output(voice, 1, 2).value, double{static_cast<float>(std::sin(angle))});
    EXPECT_EQ(probe_output(voice, 1, 3).value, double{static_cast<float>(std::cos(angle))});
    EXPECT_EQ(probe_output(voice, 1, 0).value, 0.0);
    // With quadrature set, output 2 is read from its signal slot again and the phase no longer
    // matters.
    std::get<nodes::MusicalClockNode>(voice.nodes[1].state.payload).quadrature = true;
    EXPECT_EQ(probe_output(voice, 1, 2).value, 0.1 + 1e-12);

    base_core::testing::CountAllocations counter;
    (void)probe_output(voice, 0, 5);
    EXPECT_EQ(counter.counts().allocations, 0u);
}

TEST(OutputProbeDeathTest, IndexesOutsideTheVoice) {
    ModularVoice voice;
    voice.program = program_with({0});
    voice.nodes.push_back(controls_node(SmootherPrecision::Binary32, 1));
    // Six signals fit the row's six outputs, 0 to 5, so output 6 is the first index past them.
    voice.signals.resize(6);
    EXPECT_DEATH((void)probe_output(voice, 1, 0), "probed node beyond the voice's nodes");
    EXPECT_DEATH((void)probe_output(voice, 0, 6), "probed output signal");
}

} // namespace

} // namespace modular_control_targets_test
