#pragma once

#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/pitch_start.hpp"
#include "synth_core/modular/runtime/state/timing.hpp"
#include "synth_core/modular/runtime/wide_render/epoch.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/modular/storage/work_model.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <expected>
#include <type_traits>

// The frame law of a modular voice, shared by its block render and its staged frame render:
// one output frame as 1, 2 or 4 graph sub-steps, then envelope, velocity and level, the return
// to the output rate and the steal fade. The sub-step loop is one template specialised for the
// two properties fixed at construction (a monophonic glide, a history ring), so it tests
// neither while it runs, and for how a failing node ends the frame: fatally in the block
// render, where checked sources never reach, or as a returned failure in the staged render.
// Private to the voice runtime's sources; each source keeps its own copy (internal linkage),
// so the compiler treats the law exactly as a source's own code.
namespace synth_core::modular::runtime::frame_law {
namespace {

using nodes::clean_output;

constexpr double FREQUENCY_MIN = 1e-6;
constexpr double FREQUENCY_MAX = 1e6;

inline uint64_t bits_of(double value) noexcept {
    return std::bit_cast<uint64_t>(value);
}

inline float clamp_unit(float value) noexcept {
    return std::clamp(value, 0.0f, 1.0f);
}

// The failure of node `node` with render error `error` (no voice slot or sub-step yet).
inline instrument::GraphRenderFailure
node_failure(const storage::ProgramNode& node,
             const engine::render::EngineRenderError& error) noexcept {
    instrument::GraphRenderFailure failure;
    failure.outcome = instrument::GraphRenderFailure::NODE;
    failure.node = node.id;
    failure.error_kind = error.kind();
    return failure;
}

class VoiceRender {
public:
    explicit VoiceRender(ModularVoice& voice) noexcept
        : voice_(voice), program_(*voice.program),
          sub_steps_(std::size_t{1} << std::min<uint8_t>(program_.quality, 2)) {}
    // The counting form: the same render, adding what each graph frame did into `counted`.
    VoiceRender(ModularVoice& voice, engine::budget::GraphWork& counted) noexcept
        : VoiceRender(voice) {
        counted_ = &counted;
    }

    // What a sub-step or a frame gives: the block render (not `Checked`) takes the frame
    // itself, since a failing node ends the program there; the staged render takes the frame
    // or the failure.
    template <bool Checked>
    using Outcome =
        std::conditional_t<Checked,
                           std::expected<nodes::StereoFrame, instrument::GraphRenderFailure>,
                           nodes::StereoFrame>;

    // Adds min(left, right) frames into the buffers while the voice stays active.
    template <bool Glide, bool Timed, bool Counted = false>
    void frames(std::span<float> left, std::span<float> right) noexcept {
        check_variant<Glide, Timed>();
        const std::size_t n = std::min(left.size(), right.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (!voice_.is_active()) {
                return;
            }
            instrument::GraphWorkCounters work;
            const nodes::StereoFrame out = frame<Glide, Timed, false, Counted>(work);
            left[i] += out.left;
            right[i] += out.right;
        }
    }

    // One frame of an active voice, checked sources allowed; a failure carries its sub-step.
    template <bool Glide, bool Timed>
    Outcome<true> staged_frame(instrument::GraphWorkCounters& work) noexcept {
        check_variant<Glide, Timed>();
        return frame<Glide, Timed, true>(work);
    }

private:
    template <bool Glide, bool Timed> void check_variant() const noexcept {
        if constexpr (Timed) {
            base_core::check(voice_.history.has_value(), "timed loop owns transport");
            base_core::check(program_.transport.has_value(), "compiled transport");
        }
        if constexpr (Glide) {
            base_core::check(voice_.glide != nullptr, "mono topology constructs one glide");
        }
    }

    // The frame's sub-steps (wide epochs with a carrier, else binary32 steps), then its tail.
    template <bool Glide, bool Timed, bool Checked, bool Counted = false>
    Outcome<Checked> frame(instrument::GraphWorkCounters& work) noexcept {
        std::array<float, 4> sub_left{};
        std::array<float, 4> sub_right{};
        for (std::size_t s = 0; s < sub_steps_; ++s) {
            if constexpr (Counted) {
                if (voice_.wide_carrier) {
                    count_wide_frame();
                }
            }
            const Outcome<Checked> sample = voice_.wide_carrier
                                                ? epoch<Checked>(work)
                                                : step<Glide, Timed, Checked, Counted>(work);
            if constexpr (Checked) {
                if (!sample) {
                    instrument::GraphRenderFailure failure = sample.error();
                    failure.sub_step = static_cast<uint8_t>(s);
                    return std::unexpected(failure);
                }
                sub_left[s] = sample->left;
                sub_right[s] = sample->right;
            } else {
                sub_left[s] = sample.left;
                sub_right[s] = sample.right;
            }
        }
        return finish_frame(sub_left, sub_right);
    }

    template <bool Checked> Outcome<Checked> epoch(instrument::GraphWorkCounters& work) noexcept {
        const auto result = voice_.wide_carrier->history ? WideRenderEpoch::run_timed(voice_, work)
                                                         : WideRenderEpoch::run(voice_, work);
        if constexpr (Checked) {
            return result;
        } else {
            base_core::check(result.has_value(), "ordinary graphs contain no checked source");
            return *result;
        }
    }

    // Envelope, velocity and level, the return to the output rate, then the steal fade.
    nodes::StereoFrame finish_frame(const std::array<float, 4>& sub_left,
                                    const std::array<float, 4>& sub_right) noexcept {
        const float sensitivity = voice_.velocity_sensitivity.next();
        const float v = std::isfinite(voice_.velocity) ? clamp_unit(voice_.velocity) : 0.0f;
        const float velocity_gain = 1.0f + (v * v - 1.0f) * sensitivity;
        const float envelope = voice_.envelope.next_sample();
        const float level = voice_.level.next();
        const float gain = level * envelope * velocity_gain;
        const nodes::StereoFrame out =
            voice_.graph_return->render_frame(sub_left, sub_right, gain, voice_.fade_gain);
        if (voice_.fading) {
            voice_.fade_gain *= voice_.fade_coefficient;
            if (voice_.fade_gain <= 0.001f) {
                voice_.reset();
            }
        }
        return out;
    }

    std::array<float, 4> performance_channels() noexcept {
        performance::PerformanceSignals& p = voice_.performance;
        std::array<float, 4> channels{};
        for (std::size_t c = 0; c < 4; ++c) {
            const float narrow = p.binary32[c].next();
            channels[c] = p.started ? static_cast<float>(p.channel_binary64(c))
                                    : (c == 0 ? narrow : clamp_unit(narrow));
        }
        return channels;
    }

    // 440 Hz x 2^(semitones / 12) from `reference`, cached by the bits of both.
    float cached_frequency(double reference, double semitones) noexcept {
        if (bits_of(reference) == voice_.frequency_cache_reference &&
            bits_of(semitones) == voice_.frequency_cache_semitones) {
            return voice_.frequency_cache_value;
        }
        voice_.frequency_cache_reference = bits_of(reference);
        voice_.frequency_cache_semitones = bits_of(semitones);
        const double hz =
            std::isfinite(semitones) ? reference * std::exp2(semitones / 12.0) : reference;
        voice_.frequency_cache_value =
            static_cast<float>(std::clamp(hz, FREQUENCY_MIN, FREQUENCY_MAX));
        return voice_.frequency_cache_value;
    }

    // The equal-tempered frequency of pitch `p`, cached by its bits.
    float pitch_frequency(float p) noexcept {
        const uint32_t key = std::bit_cast<uint32_t>(p);
        if (key == voice_.pitch_cache_key) {
            return voice_.pitch_cache_frequency;
        }
        voice_.pitch_cache_key = key;
        const float pitch = std::clamp(std::isfinite(p) ? p : 69.0f, -150.0f, 150.0f);
        voice_.pitch_cache_frequency = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
        return voice_.pitch_cache_frequency;
    }

    template <bool Glide> float frequency(float channel0) noexcept {
        if constexpr (Glide) {
            const double g = mono_glide::step(*voice_.glide);
            const double w = voice_.pitch_offset_active ? voice_.pitch_offset_smoother.next() : 0.0;
            return cached_frequency(440.0, g + double{channel0} + w);
        } else {
            if (!voice_.pitch_offset_active) {
                return pitch_frequency(channel0 + voice_.pitch);
            }
            const double w = voice_.pitch_offset_smoother.next();
            if (program_.pitch_mode == storage::PitchMode::KeyTable) {
                return cached_frequency(voice_.key_frequency, w + (double{channel0} + voice_.bend));
            }
            const float f = pitch_frequency(channel0 + voice_.pitch);
            if (w == 0.0) {
                voice_.pitch_offset_active = voice_.pitch_offset != 0.0;
                return f;
            }
            return cached_frequency(double{f}, w);
        }
    }

    const storage::ProgramNode& program_node(uint32_t index) const noexcept {
        base_core::check(index < program_.nodes.size() && index < voice_.nodes.size(),
                         "program node index");
        return program_.nodes[index];
    }

    std::span<float> outputs_of(const storage::ProgramNode& node) noexcept {
        const uint64_t first = node.compiled.output_offset;
        const uint64_t count = node.compiled.output_count;
        base_core::check(first <= voice_.signals.size() && count <= voice_.signals.size() - first,
                         "node output span within the signal vector");
        return std::span<float>(voice_.signals).subspan(first, count);
    }

    template <bool Timed>
    std::span<const float> evaluate_inputs(uint32_t index, const nodes::RuntimeInputs& runtime) {
        const std::span<const nodes::CompiledInput> inputs = program_.nodes[index].inputs.views();
        base_core::check(inputs.size() <= voice_.input_scratch.size(),
                         "input scratch holds the node's inputs");
        const std::span<float> out = std::span<float>(voice_.input_scratch).first(inputs.size());
        if constexpr (Timed) {
            VoiceTiming::evaluate_timed(*voice_.history, *program_.transport, index, inputs,
                                        voice_.signals, runtime, out);
        } else {
            VoiceTiming::evaluate_untimed(inputs, voice_.signals, runtime, out);
        }
        return out;
    }

    // The musical clock's transport moves on by one graph frame while it runs.
    void advance_transport() noexcept {
        if (voice_.has_musical_clock) {
            voice_.transport.advance(1);
        }
    }

    void count(engine::budget::GraphWorkDimension dimension, uint64_t n) noexcept {
        (*counted_)[dimension] = base_core::saturating_add((*counted_)[dimension], n);
    }

    // What an evaluated node did: one evaluation, a walk over its parameter slots, its kind's
    // steps.
    void count_node(const storage::ProgramNode& node, const nodes::NodeStorage& storage) noexcept {
        using D = engine::budget::GraphWorkDimension;
        count(D::NodeEvaluations, 1);
        count(D::ParameterSlots, storage.controls.smoother_count());
        storage::add_kind_steps(node.compiled, *counted_);
    }

    void count_inputs(std::span<const nodes::CompiledInput> inputs) noexcept {
        for (const nodes::CompiledInput& input : inputs) {
            count(engine::budget::GraphWorkDimension::CableEvaluations, input.terms.size());
        }
    }

    // A wide epoch walks the same order over the voice's nodes.
    void count_wide_frame() noexcept {
        count(engine::budget::GraphWorkDimension::GraphSamples, 1);
        for (const uint32_t index : program_.evaluation_order) {
            count_node(program_node(index), voice_.nodes[index]);
        }
        for (const storage::ProgramNode& node : program_.nodes) {
            count_inputs(node.inputs.views());
        }
    }

    // One sub-step of the binary32 graph.
    template <bool Glide, bool Timed, bool Checked, bool Counted = false>
    Outcome<Checked> step(instrument::GraphWorkCounters& work) noexcept {
        if constexpr (Counted) {
            count(engine::budget::GraphWorkDimension::GraphSamples, 1);
        }
        const std::array<float, 4> channel = performance_channels();
        const nodes::RuntimeInputs runtime{
            &voice_.transport, frequency<Glide>(channel[0]),
            voice_.pitch,      voice_.gate ? 1.0f : 0.0f,
            voice_.velocity,   {channel[1], channel[2], channel[0], channel[3]}};
        if constexpr (Timed) {
            VoiceTiming::record_gate(*voice_.history, *program_.transport, runtime.gate);
        }

        // The unit delays publish what they kept from the previous sub-step.
        for (const uint32_t index : program_.unit_delays) {
            const storage::ProgramNode& node = program_node(index);
            const std::span<float> out = outputs_of(node);
            base_core::check(!out.empty(), "unit delay output");
            const auto* kept =
                std::get_if<nodes::UnitDelayState>(&voice_.nodes[index].state.payload);
            out[0] = kept != nullptr ? kept->held : 0.0f;
            if constexpr (Timed) {
                VoiceTiming::record_taps(*voice_.history, *program_.transport, index,
                                         voice_.signals);
            }
        }

        for (const uint32_t index : program_.evaluation_order) {
            const storage::ProgramNode& node = program_node(index);
            nodes::NodeStorage& storage = voice_.nodes[index];
            const std::span<const float> inputs = evaluate_inputs<Timed>(index, runtime);
            if constexpr (Counted) {
                count_inputs(node.inputs.views());
                count_node(node, storage);
            }
            const bool changed =
                storage.overlay
                    ? storage.controls.render_block(*storage.overlay, node.compiled.modulation,
                                                    std::span<const float>(voice_.signals))
                    : storage.controls.render_block();
            const std::span<float> out = outputs_of(node);
            std::fill(out.begin(), out.end(), 0.0f);
            const auto rendered = nodes::NodeDispatch::render_node_binary32(
                storage, inputs, changed, runtime, node.compiled.external_clock, voice_.graph_rate,
                out, work);
            if constexpr (Checked) {
                if (!rendered) {
                    return std::unexpected(node_failure(node, rendered.error()));
                }
            } else {
                base_core::check(rendered.has_value(), "ordinary graphs contain no checked source");
            }
            for (float& value : out) {
                value = clean_output(value);
            }
            if constexpr (Timed) {
                VoiceTiming::record_taps(*voice_.history, *program_.transport, index,
                                         voice_.signals);
            }
        }

        // The unit delays keep their first input for the next sub-step.
        for (const uint32_t index : program_.unit_delays) {
            program_node(index);
            const std::span<const float> inputs = evaluate_inputs<Timed>(index, runtime);
            if constexpr (Counted) {
                count_inputs(program_.nodes[index].inputs.views());
            }
            if (auto* kept =
                    std::get_if<nodes::UnitDelayState>(&voice_.nodes[index].state.payload)) {
                base_core::check(!inputs.empty(), "a unit delay has an input");
                kept->held = clean_output(inputs[0]);
            }
        }
        if constexpr (Timed) {
            voice_.history->advance();
        }
        advance_transport();

        const std::span<float> out = outputs_of(program_node(program_.output_node));
        base_core::check(out.size() >= 2, "output node has a left and a right output");
        return nodes::StereoFrame{out[0], out[1]};
    }

    ModularVoice& voice_;
    const storage::ModularProgram& program_;
    std::size_t sub_steps_;
    engine::budget::GraphWork* counted_ = nullptr;
};

} // namespace
} // namespace synth_core::modular::runtime::frame_law
