/*
 * Renders one frame of one compiled node by matching its kind to the arithmetic it needs.
 * render_node takes binary64 signals: it clears the outputs, runs kinds with a wide law directly
 * and sends the rest through float scratch spans to the binary32 laws. render_node_binary32 is the
 * float entry, and run_binary32_law holds the switch that both use. Only the moment wavetable
 * reports errors through Result; a kind that reaches a path without a law for it ends in a failed
 * check. Kind and payload must agree, since the branches pick the variant alternative from the
 * kind.
 */
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"

#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

using engine::render::EngineRenderError;
using phase_reconstruction::ReconstructionError;
using Result = NodeDispatch::Result;

// These messages go to fail_check when a native or wide kind reaches run_binary32_law, which has
// no law for it.
constexpr const char* NATIVE_FM = "native FM requires the validated wide entry";
constexpr const char* NATIVE_FILTER = "native wide filter cannot enter binary32 dispatcher";
constexpr const char* WIDE_VALUE = "wide value state requires precise signal dispatch";
constexpr const char* NATIVE_FUNCTION = "native function cannot enter binary32 dispatcher";

// Wraps a reconstruction error in the engine's Phase alternative. A caller that moves its error in
// must read what it needs from it first.
Result phase_failure(ReconstructionError error) noexcept {
    return std::unexpected(EngineRenderError{EngineRenderError::Phase{std::move(error)}});
}

float render_white_noise(WhiteNoiseState& noise, std::span<const float> values) noexcept {
    base_core::check(!values.empty(), "noise needs its level");
    // Xorshift on 32 bits: a state of 0 maps to 0 again, so the generator needs a nonzero seed to
    // produce noise.
    uint32_t x = noise.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise.state = x;
    // The top 24 bits fit a float exactly and scale to 0 up to just under 2, so the noise lies in
    // [-1, 1) before the level is applied. Top bits equal to 2^23 yield 0.
    return (static_cast<float>(x >> 8) * 0x1p-23f - 1.0f) * values[0];
}

} // namespace

// Captures input 0 when input 1 rises to 0.5 or more and repeats it until the next rise. Triggers
// of 0.2, 0.7, 0.9, 0.3 and 0.6 capture on the second and fifth frames.
void SampleHoldState::render(std::span<const float> inputs, std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 2 && !outputs.empty(), "sample-hold needs two inputs");
    // A NaN trigger compares false and so counts as low, which arms the next rise.
    const bool high = inputs[1] >= 0.5f;
    if (high && !trigger_high) {
        held = inputs[0];
    }
    // Stored on every frame; without it a trigger held high would capture again each time.
    trigger_high = high;
    outputs[0] = held;
}

namespace {

// The checked (moment) wavetable frame; writes output 0 only on success.
Result render_moment_wavetable(MomentWavetableState& state, std::span<const float> inputs,
                               std::span<const float> values, float sample_rate,
                               std::span<float> outputs,
                               instrument::GraphWorkCounters& work) noexcept {
    base_core::check(state.source != nullptr, "moment wavetable source");
    MomentFrameSource& source = *state.source;
    // A bank that reports a failure ends the frame here, before the tuning cache is used or a
    // frame is rendered.
    if (const auto failure = source.bank_failure()) {
        return std::unexpected(EngineRenderError{
            EngineRenderError::WavetablePreparation{static_cast<uint8_t>(*failure)}});
    }
    // A negative rate would swap the clamp's bounds, which std::clamp does not allow, and a NaN
    // rate would leave no usable limit.
    base_core::check(!std::isnan(sample_rate) && sample_rate >= 0.0f,
                     "frequency clamp needs a non-negative sample rate");
    // At 48000 Hz the frequency is held within plus or minus 21600 Hz; a negative frequency inside
    // that range keeps its sign.
    const float limit = 0.45f * sample_rate;
    const float frequency =
        std::clamp(tuning::resolve_frequency(state.cache, inputs, values), -limit, limit);
    base_core::check(inputs.size() >= 5 && values.size() >= 8,
                     "moment wavetable needs five inputs and eight control values");
    base_core::check(!outputs.empty(), "wavetable output span");
    phase_reconstruction::SourceControls controls;
    // Widened before multiplying, so the product of the two floats is exact. The position sum
    // below is rounded in float.
    controls.phase_modulation = static_cast<double>(inputs[3]) * static_cast<double>(values[7]);
    controls.frequency = frequency;
    controls.level = values[3];
    controls.position = values[4] + inputs[4];

    // The bank must run at exactly 32 times the source rate, so 48000 Hz needs 1536000. The error
    // carries both numbers.
    const double expected = 32.0 * static_cast<double>(source.source_rate());
    if (source.bank_rate() != expected) {
        return phase_failure(ReconstructionError{
            ReconstructionError::LookupRateMismatch{expected, source.bank_rate()}});
    }
    // Checked before render_frame, so the source renders nothing for a frame refused on these
    // grounds.
    if (!wavetable::reconstruction::default_float_control()) {
        return phase_failure(ReconstructionError{ReconstructionError::UnsupportedArithmetic{}});
    }
    auto frame = source.render_frame(controls);
    if (!frame) {
        // A failed frame still counts its work, except for the two causes that the checks above
        // also report. The work is read here because the return below moves the error away.
        const auto& cause = frame.error().cause;
        if (!std::holds_alternative<ReconstructionError::UnsupportedArithmetic>(cause) &&
            !std::holds_alternative<ReconstructionError::LookupRateMismatch>(cause)) {
            work.add_narrow(phase_reconstruction::work_of(frame.error()));
        }
        return phase_failure(std::move(frame.error()));
    }
    work.add_narrow(frame->work);
    const auto value = static_cast<float>(frame->value);
    // Tested after narrowing, since a large finite double can become a float infinity, and before
    // the clamp, which would turn infinity into the limit and let NaN through.
    if (!std::isfinite(value)) {
        return std::unexpected(EngineRenderError{EngineRenderError::NonfiniteSample{}});
    }
    outputs[0] = std::clamp(value, -OUTPUT_LIMIT, OUTPUT_LIMIT);
    return {};
}

// The binary32 laws of every kind but the wavetable, run into cleared outputs.
void run_binary32_law(NodeStorage& node, std::span<const float> inputs, bool changed,
                      const RuntimeInputs& runtime, uint8_t external_clock, float sample_rate,
                      std::span<float> outputs) noexcept {
    // The laws below read the float array even when binary64 values exist, so the copy made by
    // copy_binary64_into_binary32 must be current.
    const std::span<const float> values = node.controls.values;
    // std::get throws when the payload holds another alternative, and in this noexcept function
    // that ends the program. A new kind needs a case here that names its exact payload type.
    switch (node.state.kind) {
    case CompiledNodeKind::Oscillator: {
        base_core::check(!outputs.empty(), "oscillator output span");
        outputs[0] = std::get<OscillatorNode>(node.state.payload).render(inputs, values);
        return;
    }
    case CompiledNodeKind::Noise:
        base_core::check(!outputs.empty(), "noise output span");
        outputs[0] = render_white_noise(std::get<WhiteNoiseState>(node.state.payload), values);
        return;
    case CompiledNodeKind::SyncOscillator:
        // Payloads held by unique_ptr are dereferenced without a null test, so they must be set
        // before the first frame.
        std::get<std::unique_ptr<SyncOscillatorNode>>(node.state.payload)
            ->render(inputs, values, outputs);
        return;
    case CompiledNodeKind::MultiWaveOscillator:
        std::get<std::unique_ptr<MultiWaveOscillatorNode>>(node.state.payload)
            ->render(inputs, values, outputs);
        return;
    case CompiledNodeKind::ShapedNoise:
        NoiseNode::render(*std::get<std::unique_ptr<ShapedNoise>>(node.state.payload), inputs,
                          values, outputs);
        return;
    case CompiledNodeKind::Wavefolder:
        std::get<WavefolderNode>(node.state.payload).render(inputs, values, outputs);
        return;
    case CompiledNodeKind::Utility: {
        // The slots are frequency, pitch, gate, velocity and four performance values. render_node
        // fills the same order in double for its own Utility branch, and the two must match.
        const std::array<float, 8> values8{runtime.frequency,      runtime.pitch,
                                           runtime.gate,           runtime.velocity,
                                           runtime.performance[0], runtime.performance[1],
                                           runtime.performance[2], runtime.performance[3]};
        std::get<UtilityNode>(node.state.payload).render(inputs, values, values8, outputs);
        return;
    }
    case CompiledNodeKind::Slew:
        std::get<SlewNode>(node.state.payload).render(inputs, values, outputs);
        return;
    case CompiledNodeKind::SampleHold:
        std::get<SampleHoldState>(node.state.payload).render(inputs, outputs);
        return;
    case CompiledNodeKind::SampleHoldBank:
        std::get<SampleHoldBankNode>(node.state.payload).render(inputs, values, outputs);
        return;
    case CompiledNodeKind::Lfo:
        std::get<LfoNode>(node.state.payload).render(values, outputs);
        return;
    case CompiledNodeKind::StepSequencer: {
        // Output 0 carries the step's value and output 1 its gate, so both must exist.
        base_core::check(outputs.size() >= 2, "step sequencer outputs");
        const StepSequencerNode::Frame frame =
            std::get<StepSequencerNode>(node.state.payload)
                .render(inputs, values, external_clock, sample_rate);
        outputs[0] = frame.value;
        outputs[1] = frame.gate;
        return;
    }
    case CompiledNodeKind::TriggerDelay:
        std::get<TriggerDelayNode>(node.state.payload).render(inputs, values, outputs);
        return;
    case CompiledNodeKind::Envelope:
        // Unmodulated envelope slots change only through the voice's control write, which
        // reconfigures the envelope itself; here a modulation overlay is the change signal.
        base_core::check(!inputs.empty() && !outputs.empty(), "envelope needs its gate");
        outputs[0] = std::get<EnvelopeNode>(node.state.payload)
                         .render(inputs[0], values, node.overlay != nullptr);
        return;
    case CompiledNodeKind::ContourEnvelope:
        base_core::check(!inputs.empty() && !outputs.empty(), "contour envelope needs its gate");
        // Unlike the plain envelope, this one is told of new control values by the caller's
        // changed flag.
        outputs[0] = std::get<std::unique_ptr<ContourEnvelopeNode>>(node.state.payload)
                         ->render(inputs[0], values, changed);
        return;
    case CompiledNodeKind::FunctionGenerator:
        std::get<std::unique_ptr<FunctionGeneratorNode>>(node.state.payload)
            ->render(inputs, values, outputs);
        return;
    // This filter and the three filter kinds after it also take the runtime pitch.
    case CompiledNodeKind::Filter:
        base_core::check(!outputs.empty(), "filter output span");
        outputs[0] = std::get<FilterNode>(node.state.payload).render(inputs, values, runtime.pitch);
        return;
    case CompiledNodeKind::StateVariableFilter:
        std::get<std::unique_ptr<StateVariableFilterNode>>(node.state.payload)
            ->render(inputs, values, runtime.pitch, outputs);
        return;
    case CompiledNodeKind::LadderFilter:
        std::get<LadderFilterNode>(node.state.payload)
            .render(inputs, values, runtime.pitch, outputs);
        return;
    case CompiledNodeKind::FilterBank:
        std::get<std::unique_ptr<FilterBankNode>>(node.state.payload)
            ->render(inputs, values, runtime.pitch, outputs);
        return;
    case CompiledNodeKind::SamplePlayer:
        std::get<std::unique_ptr<SamplePlayerNode>>(node.state.payload)
            ->render(inputs, values, outputs);
        return;
    case CompiledNodeKind::Granular:
        std::get<std::unique_ptr<GranularNode>>(node.state.payload)
            ->render(inputs, values, outputs);
        return;
    case CompiledNodeKind::FmOperator:
        base_core::check(!outputs.empty(), "FM operator output span");
        outputs[0] = std::get<FmOperatorNode>(node.state.payload)
                         .render_binary32(inputs, values, sample_rate);
        return;
    // Only the plain WavetableNode can run here. The moment state can fail, and this function has
    // no return value to carry the error, so it has to come through render_node_binary32.
    case CompiledNodeKind::Wavetable: {
        auto* table = std::get_if<WavetableNode>(&node.state.payload);
        base_core::check(table != nullptr, "Moment20 uses checked graph rendering");
        base_core::check(!outputs.empty(), "wavetable output span");
        outputs[0] = table->render(inputs, values, sample_rate);
        return;
    }
    case CompiledNodeKind::Unison:
        std::get<std::unique_ptr<UnisonNode>>(node.state.payload)->render(inputs, values, outputs);
        return;
    case CompiledNodeKind::Additive:
        base_core::check(!outputs.empty(), "additive output span");
        outputs[0] =
            std::get<AdditiveNode>(node.state.payload).render(inputs, values, sample_rate, changed);
        return;
    case CompiledNodeKind::SpectralMorph:
        base_core::check(!outputs.empty(), "spectral morph output span");
        outputs[0] = std::get<std::unique_ptr<SpectralMorphNode>>(node.state.payload)
                         ->render(inputs, values, sample_rate, changed);
        return;
    case CompiledNodeKind::UnitDelay:
        // The voice publishes unit-delay values itself; the outputs stay cleared.
        return;
    case CompiledNodeKind::CombResonator:
        std::get<std::unique_ptr<CombNode>>(node.state.payload)->render(inputs, values, outputs);
        return;
    // The one binary32 law that reads the transport; it gets no input signals.
    case CompiledNodeKind::MusicalClock:
        std::get<MusicalClockNode>(node.state.payload).render(runtime.transport, values, outputs);
        return;
    case CompiledNodeKind::SequentialSwitch:
        std::get<SequentialSwitchNode>(node.state.payload).render(inputs, values, outputs);
        return;
    case CompiledNodeKind::ControlSequencer:
        std::get<std::unique_ptr<ControlSequencerNode>>(node.state.payload)
            ->render(inputs, values, outputs);
        return;
    case CompiledNodeKind::NativeFmOperator:
        // These cases have neither break nor return and rely on fail_check not coming back;
        // otherwise one kind would run on into the next one's message.
        base_core::fail_check(NATIVE_FM);
    case CompiledNodeKind::NativeWideLadderFilter:
    case CompiledNodeKind::NativeWideStateVariableFilter:
        base_core::fail_check(NATIVE_FILTER);
    case CompiledNodeKind::WideValue:
        base_core::fail_check(WIDE_VALUE);
    case CompiledNodeKind::NativeFunctionGenerator:
        base_core::fail_check(NATIVE_FUNCTION);
    // A default label also silences the usual compiler warning about enum values left out of a
    // switch, so a new kind without a case shows up here at run time.
    default:
        base_core::fail_check("compiled node kind has no binary32 law");
    }
}

// The span's type selects the float or double form of clean_output, so both entries can share this
// loop.
template <class T> void clean_all(std::span<T> outputs) noexcept {
    for (T& value : outputs) {
        value = clean_output(value);
    }
}

} // namespace

Result NodeDispatch::render_node_binary32(NodeStorage& node, std::span<const float> inputs,
                                          bool changed, const RuntimeInputs& runtime,
                                          uint8_t external_clock, float sample_rate,
                                          std::span<float> outputs,
                                          instrument::GraphWorkCounters& work) noexcept {
    // Wavetables leave before the clearing below. Both variants write output 0 at most, so further
    // outputs keep what the caller put there.
    if (node.state.kind == CompiledNodeKind::Wavetable) {
        if (auto* table = std::get_if<WavetableNode>(&node.state.payload)) {
            base_core::check(!outputs.empty(), "wavetable output span");
            outputs[0] = clean_output(table->render(inputs, node.controls.values, sample_rate));
            return {};
        }
        // The moment variant limits its own output and is the one path here that can return an
        // error.
        auto* moment = std::get_if<MomentWavetableState>(&node.state.payload);
        base_core::check(moment != nullptr, "wavetable node state");
        return render_moment_wavetable(*moment, inputs, node.controls.values, sample_rate, outputs,
                                       work);
    }
    // Several laws write only output 0 and UnitDelay writes none, so old samples would show
    // through without this.
    std::fill(outputs.begin(), outputs.end(), 0.0f);
    run_binary32_law(node, inputs, changed, runtime, external_clock, sample_rate, outputs);
    clean_all(outputs);
    return {};
}

Result NodeDispatch::render_node(NodeStorage& node, std::span<const double> inputs, bool changed,
                                 const WideRuntimeInputs& runtime, uint8_t external_clock,
                                 float sample_rate, std::span<double> outputs,
                                 std::span<float> input_scratch, std::span<float> output_scratch,
                                 instrument::GraphWorkCounters& work, bool checked) noexcept {
    // Cleared up front, so outputs a node leaves unwritten, and those of a frame that fails later,
    // hold zeros.
    std::fill(outputs.begin(), outputs.end(), 0.0);
    const SmootherStorage& controls = node.controls;
    const CompiledNodeKind kind = node.state.kind;
    if (kind == CompiledNodeKind::Oscillator) {
        auto& oscillator = std::get<OscillatorNode>(node.state.payload);
        // Codes of 2 and up take the wide render; lower ones fall through to the float adapter at
        // the end.
        if (oscillator.law_code >= 2) {
            base_core::check(!outputs.empty(), "oscillator output span");
            // An empty span stands for absent binary64 controls; the float values are passed in
            // either case.
            const std::span<const double> values64 =
                controls.has_binary64_values ? std::span<const double>(controls.values64)
                                             : std::span<const double>();
            outputs[0] = oscillator.render_wide(inputs, controls.values, values64);
            clean_all(outputs);
            return {};
        }
    }

    // Slew renders wide whether or not binary64 controls exist, so its case in run_binary32_law is
    // reached only through render_node_binary32.
    if (kind == CompiledNodeKind::Slew) {
        const std::span<const double> values64 = controls.has_binary64_values
                                                     ? std::span<const double>(controls.values64)
                                                     : std::span<const double>();
        std::get<SlewNode>(node.state.payload)
            .render_wide(inputs, controls.values, values64, outputs);
        clean_all(outputs);
        return {};
    }

    // The payload type is the same as for the binary32 FunctionGenerator; the kind alone selects
    // the binary64 render.
    if (kind == CompiledNodeKind::NativeFunctionGenerator && controls.has_binary64_values) {
        std::get<std::unique_ptr<FunctionGeneratorNode>>(node.state.payload)
            ->render_binary64(inputs, controls.values64, outputs);
        clean_all(outputs);
        return {};
    }

    // The precise filters, on binary64 control values.
    if ((kind == CompiledNodeKind::NativeWideLadderFilter ||
         kind == CompiledNodeKind::NativeWideStateVariableFilter) &&
        controls.has_binary64_values) {
        const std::span<const double> values64 = controls.values64;
        // Both filters take inputs, controls and pitch in double, with no narrowing on the way.
        if (kind == CompiledNodeKind::NativeWideLadderFilter) {
            std::get<PreciseLadderNode>(node.state.payload)
                .render(inputs, values64, runtime.pitch, outputs);
        } else {
            std::get<std::unique_ptr<PreciseStateVariableFilterNode>>(node.state.payload)
                ->render(inputs, values64, runtime.pitch, outputs);
        }
        clean_all(outputs);
        return {};
    }

    if (kind == CompiledNodeKind::Utility) {
        const std::array<double, 8> runtime8{runtime.frequency,      runtime.pitch,
                                             runtime.gate,           runtime.velocity,
                                             runtime.performance[0], runtime.performance[1],
                                             runtime.performance[2], runtime.performance[3]};
        auto& utility = std::get<UtilityNode>(node.state.payload);
        // Inputs and runtime values stay in double in both branches; only the width of the control
        // values differs.
        if (controls.has_binary64_values) {
            utility.render_binary64_params(inputs, controls.values64, runtime8, outputs);
        } else {
            utility.render_binary32_params(inputs, controls.values, runtime8, outputs);
        }
        clean_all(outputs);
        return {};
    }

    // Handled here for either control width, so the refusal in run_binary32_law can be met only
    // through render_node_binary32.
    if (kind == CompiledNodeKind::WideValue) {
        auto& wide = std::get<WideValueNode>(node.state.payload);
        if (controls.has_binary64_values) {
            wide.render_binary64_params(inputs, controls.values64, outputs);
        } else {
            wide.render_binary32_params(inputs, controls.values, outputs);
        }
        clean_all(outputs);
        return {};
    }

    if (kind == CompiledNodeKind::NativeFmOperator && controls.has_binary64_values) {
        base_core::check(!outputs.empty(), "native FM output span");
        // The native kind keeps its operator behind a unique_ptr, while FmOperator stores the same
        // type in place, so the two std::get calls are not interchangeable.
        outputs[0] = std::get<std::unique_ptr<FmOperatorNode>>(node.state.payload)
                         ->render_binary64(inputs, controls.values64);
        clean_all(outputs);
        return {};
    }

    // The other native laws of binary64 lanes; the kinds needing binary64 control values
    // fall to the binary32 laws without them and are refused there.
    const bool always_native = kind == CompiledNodeKind::Utility;
    const bool native_with_binary64 = kind == CompiledNodeKind::NativeFmOperator ||
                                      kind == CompiledNodeKind::NativeWideLadderFilter ||
                                      kind == CompiledNodeKind::NativeWideStateVariableFilter ||
                                      kind == CompiledNodeKind::NativeFunctionGenerator;
    // Guards the branches above. The kinds named here have returned by now, so this trips only if
    // a branch is dropped or its condition drifts from this list.
    base_core::check(!always_native && !(native_with_binary64 && controls.has_binary64_values),
                     "compiled node kind has no binary64 law");

    // Every other law runs in binary32 on rounded inputs.
    base_core::check(inputs.size() <= input_scratch.size(), "compiled adapter input span");
    // The caller owns the scratch spans and may pass larger ones; just the leading part that
    // matches this node's spans is used.
    base_core::check(outputs.size() <= output_scratch.size(), "compiled adapter output span");
    const std::span<float> narrow_inputs = input_scratch.first(inputs.size());
    const std::span<float> narrow_outputs = output_scratch.first(outputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Precision is lost here: 0.1 in double becomes about 0.1000000015 once it is a float.
        narrow_inputs[i] = static_cast<float>(inputs[i]);
    }
    RuntimeInputs narrow_runtime;
    // Copied without narrowing, so the musical clock sees the same transport on either route.
    narrow_runtime.transport = runtime.transport;
    narrow_runtime.frequency = static_cast<float>(runtime.frequency);
    narrow_runtime.pitch = static_cast<float>(runtime.pitch);
    narrow_runtime.gate = static_cast<float>(runtime.gate);
    narrow_runtime.velocity = static_cast<float>(runtime.velocity);
    for (std::size_t i = 0; i < runtime.performance.size(); ++i) {
        narrow_runtime.performance[i] = static_cast<float>(runtime.performance[i]);
    }
    // The checked route can carry a moment wavetable and its errors. The unchecked one calls the
    // switch directly, where such a wavetable is refused.
    if (checked) {
        // The scratch may still hold samples from an earlier use, and render_node_binary32 does
        // not clear it for wavetables.
        std::fill(narrow_outputs.begin(), narrow_outputs.end(), 0.0f);
        Result result = render_node_binary32(node, narrow_inputs, changed, narrow_runtime,
                                             external_clock, sample_rate, narrow_outputs, work);
        // Returns before the copy below, so the double outputs keep the zeros written at the start
        // of the call.
        if (!result) {
            return result;
        }
    } else {
        std::fill(narrow_outputs.begin(), narrow_outputs.end(), 0.0f);
        run_binary32_law(node, narrow_inputs, changed, narrow_runtime, external_clock, sample_rate,
                         narrow_outputs);
        clean_all(narrow_outputs);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Widening a float to double is exact, so the float result arrives unchanged.
        outputs[i] = static_cast<double>(narrow_outputs[i]);
    }
    clean_all(outputs);
    return {};
}

} // namespace synth_core::modular::nodes
