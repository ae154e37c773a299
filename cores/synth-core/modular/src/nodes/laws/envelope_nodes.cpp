/*
 * Turns a gate level into edges for an envelope engine and scales each sample the engine returns
 * by a level parameter. `create` builds the engine from the leading parameter slots; after that
 * each `render` call yields one sample, first applying changed settings, then acting on a gate
 * edge, then advancing the engine. The remembered `previous_gate` is what turns the level into
 * edges, so `render` has to run for every sample in order.
 */
#include "synth_core/modular/nodes/laws/envelope_nodes.hpp"

#include "base_core/check.hpp"

#include <bit>

namespace synth_core::modular::nodes {

namespace {

envelope::AdsrSettings adsr_settings(std::span<const float> parameters) noexcept {
    return {parameters[0], parameters[1], parameters[2], parameters[3]};
}

std::array<uint32_t, 4> bits_of(std::span<const float> parameters) noexcept {
    return {std::bit_cast<uint32_t>(parameters[0]), std::bit_cast<uint32_t>(parameters[1]),
            std::bit_cast<uint32_t>(parameters[2]), std::bit_cast<uint32_t>(parameters[3])};
}

envelope::ContourSettings contour_settings(std::span<const float> parameters) noexcept {
    envelope::ContourSettings settings{};
    for (std::size_t i = 0; i < settings.size(); ++i) {
        settings[i] = parameters[i];
    }
    return settings;
}

} // namespace

EnvelopeNode EnvelopeNode::create(float sample_rate, std::span<const float> parameters,
                                  bool accurate) noexcept {
    base_core::check(parameters.size() >= 4, "envelope needs four parameter values");
    EnvelopeNode node;
    node.envelope =
        envelope::AdsrEnvelope::create(sample_rate, adsr_settings(parameters), accurate);
    node.applied_bits = bits_of(parameters);
    return node;
}

float EnvelopeNode::render(float gate, std::span<const float> parameters,
                           bool parameters_changed) noexcept {
    base_core::check(parameters.size() >= 5, "envelope needs five parameter values");
    if (parameters_changed) {
        // Bits are compared rather than values, so a slot that stays at the same NaN does not
        // reconfigure the engine on each flagged call, while a move from 0.0 to -0.0 does.
        const std::array<uint32_t, 4> bits = bits_of(parameters);
        if (bits != applied_bits) {
            envelope::AdsrSettings settings = adsr_settings(parameters);
            envelope.configure(settings);
            applied_bits = bits;
        }
    }
    const bool high = gate >= 0.5f;
    // Only edges reach the engine: starting low, gates of 0.2, 0.7, 0.9 and 0.1 give nothing, on,
    // nothing, off. A NaN gate counts as low. Settings were applied above, so a note starting on
    // this sample uses the new ones.
    if (high && !previous_gate) {
        envelope.gate_on();
    } else if (!high && previous_gate) {
        envelope.gate_off();
    }
    previous_gate = high;
    return envelope.next_sample() * parameters[4];
}

ContourEnvelopeNode ContourEnvelopeNode::create(double sample_rate,
                                                std::span<const float> parameters) noexcept {
    base_core::check(parameters.size() >= 9, "contour envelope needs nine parameter values");
    return {envelope::ContourEnvelope::create(sample_rate, contour_settings(parameters)), false};
}

float ContourEnvelopeNode::render(float gate, std::span<const float> parameters,
                                  bool parameters_changed) noexcept {
    base_core::check(parameters.size() >= 11, "contour envelope needs eleven parameter values");
    if (parameters_changed) {
        const envelope::ContourSettings raw = contour_settings(parameters);
        bool differs = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Not a number never equals, so it always counts as a change.
            differs = differs || !(raw[i] == envelope.settings[i]);
        }
        if (differs) {
            envelope.apply_settings(raw);
        }
    }
    const bool high = gate >= 0.5f;
    if (high && !previous_gate) {
        // Slot 9 is read only at the rising edge; changing it during a note has no effect until
        // the next one starts.
        envelope.gate(true, parameters[9] >= 0.5f);
    } else if (!high && previous_gate) {
        envelope.gate(false);
    }
    previous_gate = high;
    return static_cast<float>(envelope.next_sample()) * parameters[10];
}

} // namespace synth_core::modular::nodes
