// A voice's node inputs per sub-step with and without the history ring, and the binary64
// read of a performance channel.
#include "synth_core/modular/performance/performance_signals.hpp"
#include "synth_core/modular/runtime/state/timing.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace modular_voice_inputs_test {

namespace {

using synth_core::modular::nodes::CompiledInput;
using synth_core::modular::nodes::CompiledTerm;
using synth_core::modular::nodes::DelayRow;
using synth_core::modular::nodes::GateHistory;
using synth_core::modular::nodes::RuntimeInputs;
using synth_core::modular::nodes::TermTiming;
using synth_core::modular::performance::PerformanceSignals;
using synth_core::modular::runtime::VoiceTiming;
using synth_core::modular::storage::HistoryTap;
using synth_core::modular::storage::NodeHistory;
using synth_core::modular::storage::TransportMetadata;

// The source is an index into the signal vector; the other fields keep their defaults.
CompiledTerm term(uint64_t source) {
    CompiledTerm t;
    t.source = source;
    return t;
}

// Two sections of 8: the gate at 0, signal 0 (node 0's output) at 8. Node 1 reads signal 0
// one sub-step late, the gate three sub-steps late, and signal 0 now.
TransportMetadata two_node_metadata() {
    TransportMetadata metadata;
    metadata.gate_slot = true;
    metadata.gate_offset = 0;
    metadata.section = 8;
    metadata.total = 16;
    NodeHistory source;
    // The tap copies signal 0 into the section at offset 8, the same offset the reader's term
    // timings name.
    source.taps = {HistoryTap{0, 8}};
    NodeHistory reader;
    // One row per input of node 1: a term timing pairs a ring offset with a lag, and the row's
    // last number is the gate's lag.
    reader.rows = {DelayRow{{TermTiming{8, 1}}, 0}, DelayRow{{}, 3},
                   DelayRow{{TermTiming{8, 0}}, 0}};
    metadata.nodes = {source, reader};
    return metadata;
}

TEST(VoiceTiming, DelayedReadsAndGateLagOnlyInTheTimedForm) {
    const TransportMetadata metadata = two_node_metadata();
    // Length and section repeat the metadata's total and section; create_ring stops the program if
    // either disagrees.
    GateHistory ring = VoiceTiming::create_ring(metadata, 16, 8);
    const std::array<CompiledTerm, 1> from_source{term(0)};
    const std::array<CompiledInput, 3> inputs{
        {{from_source, 0, 0}, {{}, 2, 0}, {from_source, 0, 0}}};
    // The gate rises at step 2 and falls at step 7, so the input lagging by three sees it rise at
    // step 5 and fall at step 10.
    const std::array<float, 12> gates{0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1};
    std::array<float, 1> signals{};
    std::array<float, 3> timed{};
    std::array<float, 3> untimed{};
    // Counting spans the whole loop, so recording, both evaluations and the advance must all work
    // without the heap.
    base_core::testing::CountAllocations counter;
    for (std::size_t step = 0; step < gates.size(); ++step) {
        const RuntimeInputs runtime{nullptr, 220.0f, 57.0f, gates[step], 0.5f, {}};
        // Order matters within a sub-step: the gate and node 0's output are recorded before node 1
        // reads, and the ring advances last, so that everything from one step lies at the same
        // position.
        VoiceTiming::record_gate(ring, metadata, runtime.gate);
        signals[0] = 10.0f + static_cast<float>(step); // node 0 runs
        VoiceTiming::record_taps(ring, metadata, 0, signals);
        VoiceTiming::evaluate_timed(ring, metadata, 1, inputs, signals, runtime, timed);
        VoiceTiming::evaluate_untimed(inputs, signals, runtime, untimed);
        VoiceTiming::record_taps(ring, metadata, 1, signals); // node 1 taps nothing
        ring.advance();

        // At step 0 the late read finds the ring's initial zero. At step 5 the signal is 15 and
        // the read gives step 4's value, 14.
        EXPECT_EQ(timed[0], step == 0 ? 0.0f : signals[0] - 1.0f) << step;
        EXPECT_EQ(timed[1], step >= 3 ? gates[step - 3] : 0.0f) << step;
        EXPECT_EQ(timed[2], signals[0]) << step;
        // The untimed form ignores the lags: every input gets the current signal or gate.
        EXPECT_EQ(untimed, (std::array<float, 3>{signals[0], gates[step], signals[0]})) << step;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    // The ring wraps after its section: 12 sub-steps from 0 leave it at 4.
    EXPECT_EQ(ring.position, 4u);
}

TEST(VoiceTiming, RingWithoutGateSlotLeavesTheGateUnrecorded) {
    TransportMetadata metadata = two_node_metadata();
    metadata.gate_slot = false;
    GateHistory ring = VoiceTiming::create_ring(metadata, 16, 8);
    // A gate of 1 is passed on purpose, since writing it anywhere would break the all-zero check.
    VoiceTiming::record_gate(ring, metadata, 1.0f);
    EXPECT_EQ(ring.values, std::vector<float>(16, 0.0f));
}

TEST(VoiceTimingDeathTest, BrokenInvariantsStop) {
    const TransportMetadata metadata = two_node_metadata();
    EXPECT_DEATH((void)VoiceTiming::create_ring(metadata, 32, 8), "planned history ring length");
    EXPECT_DEATH((void)VoiceTiming::create_ring(metadata, 16, 4), "planned history ring section");
    // Only the gate slot is removed. The ring is still valid, but node 1's second input wants a
    // gate three sub-steps old that nothing records.
    TransportMetadata no_gate = metadata;
    no_gate.gate_slot = false;
    GateHistory ring = VoiceTiming::create_ring(no_gate, 16, 8);
    const std::array<CompiledInput, 2> gate_second{{{{}, 0, 0}, {{}, 2, 0}}};
    std::array<float, 2> out{};
    const std::array<float, 1> signals{};
    EXPECT_DEATH(VoiceTiming::evaluate_timed(ring, no_gate, 1, gate_second, signals, {}, out),
                 "compiler bound gate history");
    EXPECT_DEATH(VoiceTiming::record_taps(ring, no_gate, 0, {}),
                 "history tap beyond the signal vector");
    // The metadata has entries for nodes 0 and 1, so 2 is the first index out of range.
    EXPECT_DEATH(VoiceTiming::record_taps(ring, no_gate, 2, signals), "node history entry");
}

TEST(PerformanceSignals, Binary64ChannelSumsItsComponents) {
    struct Case {
        std::size_t channel;
        bool started;
        bool target_nonzero;
        std::array<double, 3> components; // A, B, C at rest
        double expected;
    };
    // In the last row 1e16 + 1.0 rounds back to 1e16 in binary64, so plain addition would lose the
    // 1.0 before -1e16 cancels the rest. In the fourth row C is left out, giving 0.25 + 0.5 =
    // 0.75.
    const std::array<Case, 6> cases{{
        {2, true, true, {0.5, 0.7, 0.5}, 1.0},      // 1.7 clamped
        {0, true, true, {-1.5, -2.5, 0.5}, -3.5},   // channel 0 unclamped
        {1, false, true, {0.25, 0.5, 0.125}, 0.25}, // before a note: A alone
        {3, true, false, {0.25, 0.5, 0.125}, 0.75}, // C only while a target is non-zero
        {3, true, true, {0.5, 0.0, -0.75}, 0.0},    // clamped below
        {0, true, true, {1e16, 1.0, -1e16}, 1.0},   // compensated: a plain sum gives 0
    }};
    for (const Case& c : cases) {
        PerformanceSignals signals = PerformanceSignals::create(48000.0f);
        signals.started = c.started;
        signals.any_target_nonzero = c.target_nonzero;
        // Current and target are set equal so that the smoothing step made by the read has nothing
        // to move, and the sum can be compared exactly.
        signals.controller[c.channel].current = signals.controller[c.channel].target =
            c.components[0];
        signals.expression[c.channel].current = signals.expression[c.channel].target =
            c.components[1];
        signals.target[c.channel].current = signals.target[c.channel].target = c.components[2];
        EXPECT_EQ(signals.channel_binary64(c.channel), c.expected) << c.channel;
    }
    // Each read is one smoothing step of every summed component.
    PerformanceSignals moving = PerformanceSignals::create(48000.0f);
    moving.started = true;
    moving.controller[1].target = 0.5;
    moving.expression[1].target = 0.25;
    // From rest at 0, one step takes each component to k times its target: 0.5k + 0.25k = 0.75k.
    // Reading the channel advances the state, so the checks on current hold only after exactly one
    // read.
    const double k = moving.controller[1].coefficient;
    // With k equal to 1 a jump straight to the target would pass as smoothing.
    ASSERT_LT(k, 1.0);
    EXPECT_DOUBLE_EQ(moving.channel_binary64(1), 0.75 * k);
    EXPECT_DOUBLE_EQ(moving.expression[1].current, 0.25 * k);
    EXPECT_EQ(moving.target[1].current, 0.0);
}

TEST(PerformanceSignalsDeathTest, ChannelIndexFourStops) {
    PerformanceSignals signals = PerformanceSignals::create(48000.0f);
    // Channels 0 to 3 are used above; 4 is the first index that must stop.
    EXPECT_DEATH((void)signals.channel_binary64(4), "performance channel index");
}

} // namespace

} // namespace modular_voice_inputs_test
