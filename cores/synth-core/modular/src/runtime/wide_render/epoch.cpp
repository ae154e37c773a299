/*
 * Renders one epoch of a voice's binary64 graph into a single stereo frame, or reports the node
 * that failed. Control values and pitch are advanced first, then unit delays publish their held
 * values, the nodes run in evaluation order, and the delays take their next inputs. Splitting the
 * delays this way lets them close feedback loops, since their readers see the previous epoch's
 * value wherever they stand in the order. The timed variant adds the history ring steps to the
 * same template. Signals, scratch and ring live in the voice's carrier, so signal values persist
 * from one epoch to the next.
 */
#include "synth_core/modular/runtime/wide_render/epoch.hpp"

#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/wide/transport.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::runtime {

namespace {

using nodes::NodeState;
using nodes::WideRuntimeInputs;

// Keeps the value held in a feedback loop from growing without bound.
constexpr double HELD_LIMIT = 1000000.0;

// The wide ring and the metadata of a timed epoch; both absent in a plain one.
struct EpochTiming {
    // The two pointers are set together; evaluate_inputs() tests only the ring before it
    // dereferences both.
    WideHistory* ring = nullptr;
    const storage::TransportMetadata* metadata = nullptr;
};

const storage::ProgramNode& program_node(const storage::ModularProgram& program,
                                         uint32_t index) noexcept {
    base_core::check(index < program.nodes.size(), "wide graph node index");
    return program.nodes[index];
}

nodes::NodeStorage& voice_node(ModularVoice& voice, uint32_t index) noexcept {
    base_core::check(index < voice.nodes.size(), "wide graph node storage");
    return voice.nodes[index];
}

// The value a unit delay publishes: its binary32 value widened, its binary64 holder's value,
// or 0 for any other state.
double held_value(const NodeState& state) noexcept {
    // Payload type and kind must both match, the same test as in hold_value(), so a state that
    // takes no input here also publishes 0.
    if (const auto* narrow = std::get_if<nodes::UnitDelayState>(&state.payload);
        narrow != nullptr && state.kind == nodes::CompiledNodeKind::UnitDelay) {
        return static_cast<double>(narrow->held);
    }
    if (const auto* wide = std::get_if<nodes::WideValueNode>(&state.payload)) {
        if (const auto* delay = std::get_if<nodes::WideUnitDelay>(&wide->law)) {
            return delay->value;
        }
    }
    return 0.0;
}

// A unit delay takes its input: non-finite becomes 0, the rest is held within +-1000000 in
// the delay's own precision. Other states hold nothing.
void hold_value(NodeState& state, double x) noexcept {
    if (auto* narrow = std::get_if<nodes::UnitDelayState>(&state.payload);
        narrow != nullptr && state.kind == nodes::CompiledNodeKind::UnitDelay) {
        // Narrowing comes before the finiteness test, because a finite double can become infinite
        // as a float. An input of 1e300 is therefore held as 0 here, while the binary64 holder
        // below clamps it to 1000000.
        const auto value = static_cast<float>(x);
        constexpr auto limit = static_cast<float>(HELD_LIMIT);
        narrow->held = !std::isfinite(value) ? 0.0f : std::clamp(value, -limit, limit);
        return;
    }
    if (auto* wide = std::get_if<nodes::WideValueNode>(&state.payload)) {
        if (auto* delay = std::get_if<nodes::WideUnitDelay>(&wide->law)) {
            delay->value = !std::isfinite(x) ? 0.0 : std::clamp(x, -HELD_LIMIT, HELD_LIMIT);
        }
    }
}

// Node `index`'s inputs into the front of the wide scratch.
std::span<double> evaluate_inputs(const storage::ModularProgram& program, WideCarrier& carrier,
                                  uint32_t index, const WideRuntimeInputs& runtime,
                                  const EpochTiming& timing) noexcept {
    const std::span<const nodes::CompiledInput> inputs =
        program_node(program, index).inputs.views();
    base_core::check(inputs.size() <= carrier.input_scratch.size(), "wide input scratch");
    // The returned span is a window on scratch shared by all nodes, so it is valid only until the
    // next call.
    const std::span<double> out = std::span<double>(carrier.input_scratch).first(inputs.size());
    if (timing.ring != nullptr) {
        WideTransport::evaluate_timed(*timing.ring, *timing.metadata, index, inputs,
                                      carrier.signals, runtime, program.precise_sums, out);
    } else {
        nodes::NodeInputs::evaluate_wide(inputs, carrier.signals, wide_voice_values(runtime),
                                         program.precise_sums, out);
    }
    return out;
}

template <bool Timed>
WideRenderEpoch::Result run_epoch(ModularVoice& voice,
                                  instrument::GraphWorkCounters& counters) noexcept {
    // The performance channels, each advanced once, in channel order.
    const double c0 = voice.performance.channel_binary64(0);
    const double c1 = voice.performance.channel_binary64(1);
    const double c2 = voice.performance.channel_binary64(2);
    const double c3 = voice.performance.channel_binary64(3);

    const storage::ModularProgram& program = *voice.program;
    const double offset = voice.pitch_offset_active ? voice.pitch_offset_smoother.next() : 0.0;
    // Once the smoothed value and the voice's offset are both zero, equal temperament no longer
    // needs the smoother, and later epochs use a constant 0 until the flag is set again. In other
    // pitch modes the flag stays set.
    if (offset == 0.0 && voice.pitch_offset == 0.0 &&
        program.pitch_mode == storage::PitchMode::EqualTempered) {
        voice.pitch_offset_active = false;
    }

    base_core::check(voice.wide_carrier != nullptr, "construction bound wide graph");
    WideCarrier& carrier = *voice.wide_carrier;
    // Steps the glide, so it runs exactly once per epoch, ahead of the nodes that use its result.
    const WideFrequency frequency = carrier.pitch.frequency(c0, offset);
    // The channels are handed over in the order 1, 2, 0, 3, and channel 0 has also gone into the
    // frequency above.
    const WideRuntimeInputs runtime{&voice.transport,
                                    frequency.hz,
                                    carrier.pitch.pitch,
                                    voice.gate ? 1.0 : 0.0,
                                    static_cast<double>(voice.velocity),
                                    {c1, c2, c0, c3}};

    EpochTiming timing;
    if constexpr (Timed) {
        base_core::check(carrier.history.has_value(), "wide transport");
        base_core::check(program.transport.has_value(), "compiled wide timing");
        timing = {&*carrier.history, &*program.transport};
        // Recorded before any input is evaluated, so that timed inputs can find this epoch's gate
        // in the ring.
        WideTransport::record_gate(*timing.ring, *timing.metadata, runtime.gate);
    }
    const std::span<double> signals = carrier.signals;

    // Each unit delay publishes what it took at the previous epoch.
    for (const uint32_t index : program.unit_delays) {
        const uint32_t slot = program_node(program, index).compiled.output_offset;
        base_core::check(slot < signals.size(), "wide unit delay output");
        // A value taken at the end of epoch 7 appears here in epoch 8, which is what makes the
        // delay one epoch long.
        signals[slot] = held_value(voice_node(voice, index).state);
        if constexpr (Timed) {
            WideTransport::record_taps(*timing.ring, *timing.metadata, index, signals);
        }
    }

    for (const uint32_t index : program.evaluation_order) {
        const storage::ProgramNode& node = program_node(program, index);
        nodes::NodeStorage& storage = voice_node(voice, index);
        // Inputs are computed just before each node renders, so they include the outputs of nodes
        // earlier in the order. A signal whose node comes later still holds its value from the
        // previous epoch.
        const std::span<const double> inputs =
            evaluate_inputs(program, carrier, index, runtime, timing);
        const bool changed = storage.controls.render_block();
        const uint64_t start = node.compiled.output_offset;
        const uint64_t count = node.compiled.output_count;
        // Subtracting after the first test avoids a wrapping start + count. With 8 signals and
        // start 6, a count of 2 passes and 3 fails.
        base_core::check(start <= signals.size() && count <= signals.size() - start,
                         "wide node output span");
        const nodes::NodeDispatch::Result rendered = nodes::NodeDispatch::render_node(
            storage, inputs, changed, runtime, node.compiled.external_clock, voice.graph_rate,
            signals.subspan(start, count), carrier.binary32_inputs, carrier.binary32_outputs,
            counters, true);
        // A failure ends the epoch at once: the unit delays take no input, and neither transport
        // nor ring advances. The performance channels, the pitch and the nodes already rendered
        // have moved on by then.
        if (!rendered) {
            instrument::GraphRenderFailure failure;
            failure.outcome = instrument::GraphRenderFailure::NODE;
            failure.node = node.id;
            failure.error_kind = rendered.error().kind();
            return std::unexpected(failure);
        }
        if constexpr (Timed) {
            WideTransport::record_taps(*timing.ring, *timing.metadata, index, signals);
        }
    }

    // Each unit delay takes its input for the next epoch.
    for (const uint32_t index : program.unit_delays) {
        const std::span<const double> inputs =
            evaluate_inputs(program, carrier, index, runtime, timing);
        base_core::check(!inputs.empty(), "wide unit delay input");
        // Changes the delay's state but not its signal slot, so a delay fed by another delay still
        // reads the value published this epoch. A chain of two therefore lasts two epochs,
        // whatever their order in the list.
        hold_value(voice_node(voice, index).state, inputs[0]);
    }

    // The runtime inputs point at this transport, so advancing it any earlier would change what
    // the nodes see within the epoch.
    if (voice.has_musical_clock) {
        voice.transport.advance(1);
    }
    if constexpr (Timed) {
        // Comes last because the delay inputs above may still read the ring; all reads and writes
        // of one epoch share one position.
        timing.ring->advance();
    }

    // The output node needs two adjacent slots, and only here are its values narrowed to float.
    const uint64_t o = program_node(program, program.output_node).compiled.output_offset;
    base_core::check(o < signals.size() && signals.size() - o >= 2, "wide output slots");
    return nodes::StereoFrame{static_cast<float>(signals[o]), static_cast<float>(signals[o + 1])};
}

} // namespace

// Neither writes nor advances the ring, so a carrier that has one keeps it unchanged through this
// call.
WideRenderEpoch::Result WideRenderEpoch::run(ModularVoice& voice,
                                             instrument::GraphWorkCounters& counters) noexcept {
    return run_epoch<false>(voice, counters);
}

// Requires a ring in the carrier and transport metadata in the program; both are checked before
// the first node runs.
WideRenderEpoch::Result
WideRenderEpoch::run_timed(ModularVoice& voice, instrument::GraphWorkCounters& counters) noexcept {
    return run_epoch<true>(voice, counters);
}

} // namespace synth_core::modular::runtime
