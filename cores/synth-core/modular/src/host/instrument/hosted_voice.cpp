/*
 * Sits between the voice bank and the modular voice it wraps. Note starts and expression changes
 * pass through here into the voice's gate, envelope and performance signals, with velocities
 * cleaned on the way. The file also packs a monophonic configuration into plain words.
 */
#include "synth_core/modular/host/instrument/hosted_voice.hpp"

#include "synth_core/modular/storage/program.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::host {

// One byte per setting, lowest first: legato set, velocity 1, glide application 0 and priority 2
// give 0x02000101. Widening before the shift keeps the top byte out of signed arithmetic.
uint32_t configuration_word(const voice::MonophonicConfig& config) noexcept {
    return uint32_t{config.legato} | (uint32_t{static_cast<uint8_t>(config.velocity)} << 8) |
           (uint32_t{static_cast<uint8_t>(config.glide_application)} << 16) |
           (uint32_t{static_cast<uint8_t>(config.priority)} << 24);
}

storage::CompiledVoiceMode compiled_voice_mode(const voice::MonophonicConfig& config) noexcept {
    return {static_cast<uint32_t>(config.glide.kind), config.glide.rise, config.glide.fall,
            configuration_word(config)};
}

// The gate test makes a repeated release harmless: the envelope gets gate_off once per open gate.
void HostedVoice::release() noexcept {
    if (voice.gate) {
        voice.gate = false;
        voice.envelope.gate_off();
    }
}

void HostedVoice::fade_out() noexcept {
    // The fade is marked even when the gate was already closed.
    release();
    voice.fading = true;
}

void HostedVoice::start_note(uint8_t key, float cents, float velocity,
                             std::optional<instrument::Expression> expression) noexcept {
    // Any non-finite velocity becomes 0, so positive infinity does not end up as 1.
    const float clamped = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    voice.start_note(key, cents, clamped, expression);
}

void HostedVoice::start_mono_note(const voice::HeldNote& entry, uint32_t flags) noexcept {
    // Stays empty unless the held note carries its own starting expression.
    std::optional<std::array<float, 4>> expression;
    if (entry.start_expression.presence == voice::StartExpression::PRESENT) {
        expression = entry.start_expression.values;
    }
    const float velocity =
        std::isfinite(entry.velocity) ? std::clamp(entry.velocity, 0.0f, 1.0f) : 0.0f;
    voice.start_mono_note(entry.key, entry.cents, velocity, expression, flags);
}

// Target and current are set together, so the value jumps at once. A non-finite entry is skipped
// and its channel keeps what it had.
void HostedVoice::set_note_expression(const instrument::Expression& values) noexcept {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isfinite(values[i])) {
            voice.performance.expression[i].target = values[i];
            voice.performance.expression[i].current = values[i];
        }
    }
}

// Writes targets only and leaves the current values alone, unlike set_note_expression.
void HostedVoice::set_expression(const instrument::Expression& values) noexcept {
    performance::PerformanceSignals& signals = voice.performance;
    for (std::size_t i = 0; i < values.size(); ++i) {
        signals.base_targets[i] = values[i];
        signals.controller[i].target = values[i];
        signals.binary32[i].target = values[i];
    }
}

const void* HostedVoice::program_handle() const noexcept {
    return voice.program.is_null() ? nullptr : &voice.program.get();
}

const void* HostedVoice::resource_handle() const noexcept {
    return voice.resources.is_null() ? nullptr : &voice.resources.get();
}

// An empty voice reports 1, which is neutral as a factor.
uint32_t HostedVoice::oversampling_factor() const noexcept {
    return voice.program.is_null() ? 1 : voice.program->quality_factor();
}

} // namespace synth_core::modular::host
