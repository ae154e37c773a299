#pragma once

#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/voices/records/instrument_records.hpp"
#include "synth_core/voices/voice/held.hpp"

#include <cstdint>
#include <optional>

// A modular voice as the voice allocation drives it: the pool's and the monophonic state's
// calls turned into the voice's own note start, release, pitch, glide and expression fields.
namespace synth_core::modular::host {

// The configuration word of a monophonic setting: legato in byte 0, the velocity mode in
// byte 1, the glide application in byte 2 and the priority in byte 3.
uint32_t configuration_word(const voice::MonophonicConfig& config) noexcept;
// The compiled voice mode of a monophonic setting: glide kind 0, 1 or 2, its rise and fall.
storage::CompiledVoiceMode compiled_voice_mode(const voice::MonophonicConfig& config) noexcept;

struct HostedVoice {
    runtime::ModularVoice voice;

    bool sounding() const noexcept { return voice.is_active(); }
    bool gated() const noexcept { return voice.gate && !voice.fading && voice.is_active(); }
    // Gate off: the voice envelope enters its release.
    void release() noexcept;
    // Gate off and the quick steal fade, for stopping every voice.
    void fade_out() noexcept;
    void start(uint8_t key, float cents, float velocity) noexcept {
        start_note(key, cents, velocity, std::nullopt);
    }
    // Velocity as a clamped f32 (non-finite reads as 0).
    void start_note(uint8_t key, float cents, float velocity,
                    std::optional<instrument::Expression> expression) noexcept;
    bool has_pitch_follower() const noexcept { return voice.wide_carrier != nullptr; }
    double key_frequency() const noexcept { return voice.key_frequency; }
    double bend() const noexcept { return voice.bend; }
    void set_pitch_hz(uint8_t key, double frequency, double bend, bool legato) noexcept {
        voice.set_pitch_hz(key, frequency, bend, legato);
    }
    void start_mono_note(const voice::HeldNote& entry, uint32_t flags) noexcept;
    void set_glide(const voice::MonophonicConfig& config) noexcept {
        voice.set_glide(compiled_voice_mode(config));
    }
    void set_note_expression(const instrument::Expression& values) noexcept;
    void set_performance_targets(const instrument::Expression& values, bool reset) noexcept {
        voice.performance.set_targets(values, reset);
    }
    // The instrument-wide expression: each channel's controller value (A).
    void set_expression(const instrument::Expression& values) noexcept;
    const void* program_handle() const noexcept;
    const void* resource_handle() const noexcept;
    double sample_rate() const noexcept { return voice.output_rate; }
    double internal_rate() const noexcept { return voice.graph_rate; }
    uint32_t oversampling_factor() const noexcept;
    void set_transport(const instrument::MusicalTransport& transport) noexcept {
        voice.transport = transport;
    }
    // Checkpoint copies from the same slot of a twin instrument: the whole voice, or only its
    // musical transport.
    nodes::CheckpointCopy copy_node_states_from(const HostedVoice& source) noexcept {
        return voice.copy_node_states_from(source.voice);
    }
    void copy_transport_from(const HostedVoice& source) noexcept {
        voice.transport = source.voice.transport;
    }
};

} // namespace synth_core::modular::host
