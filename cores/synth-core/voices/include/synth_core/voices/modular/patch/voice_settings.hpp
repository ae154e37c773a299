#pragma once

#include "synth_core/voices/modular/patch/json_writer.hpp"
#include "synth_core/voices/voice/held.hpp"

#include <optional>
#include <string_view>
#include <variant>

// How a modular instrument plays its voices: the voice envelope, velocity amount and gain,
// polyphonic or monophonic play, and the optional global control memory.
namespace synth_core::modular::patch {

struct VoiceEnvelope {
    float attack_ms = 5.0f;
    float decay_ms = 150.0f;
    float sustain = 0.7f;
    float release_ms = 250.0f;

    bool operator==(const VoiceEnvelope&) const = default;
};

struct VoiceSettings {
    VoiceEnvelope envelope;
    float velocity_amount = 1.0f;
    float gain = 0.5f;

    bool operator==(const VoiceSettings&) const = default;
};

// The monophonic settings are the voice allocation's own record.
using MonoConfig = voice::MonophonicConfig;
using NotePriority = voice::Priority;

struct VoiceMode {
    struct Polyphonic {
        bool operator==(const Polyphonic&) const = default;
    };
    struct Monophonic {
        MonoConfig config;
        bool operator==(const Monophonic&) const = default;
    };

    std::variant<Polyphonic, Monophonic> value;

    bool is_polyphonic() const noexcept { return value.index() == 0; }
    bool operator==(const VoiceMode&) const = default;
};

struct LinearGlide {
    float rise_semitones_per_second = 0.0f;
    float fall_semitones_per_second = 0.0f;

    bool operator==(const LinearGlide&) const = default;
};

struct ExponentialGlide {
    float rise_ms = 0.0f;
    float fall_ms = 0.0f;

    bool operator==(const ExponentialGlide&) const = default;
};

// Global control settings; each member is optional.
struct ControlMemory {
    std::optional<MonoConfig> mono;
    std::optional<LinearGlide> linear_glide;
    std::optional<ExponentialGlide> exponential_glide;
    std::optional<double> reference_hz;

    // Every present member within its range: linear rates finite in 0..=1e9, exponential
    // times finite in 0.01..=60000, the reference finite in 1e-6..=1e6 Hz.
    bool is_valid() const noexcept;

    bool operator==(const ControlMemory&) const = default;
};

// The document strings ("highest_key", "keep_initial", "overlap_only", "exponential"); empty
// for a value outside the enumeration.
std::string_view json_name(NotePriority value) noexcept;
std::string_view json_name(voice::VelocityMode value) noexcept;
std::string_view json_name(voice::GlideApplication value) noexcept;
std::string_view json_name(voice::GlideKind value) noexcept;

// Each record as a JSON object at the writer's current depth.
JsonWriteResult write_json(const VoiceEnvelope& envelope, JsonWriter& writer);
JsonWriteResult write_json(const VoiceSettings& settings, JsonWriter& writer);
JsonWriteResult write_json(const VoiceMode& mode, JsonWriter& writer);
JsonWriteResult write_json(const MonoConfig& config, JsonWriter& writer);
JsonWriteResult write_json(const voice::Glide& glide, JsonWriter& writer);
JsonWriteResult write_json(const LinearGlide& glide, JsonWriter& writer);
JsonWriteResult write_json(const ExponentialGlide& glide, JsonWriter& writer);
JsonWriteResult write_json(const ControlMemory& memory, JsonWriter& writer);

} // namespace synth_core::modular::patch
