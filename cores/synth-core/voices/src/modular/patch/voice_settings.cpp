/*
 * Turns voice settings, play mode, glide and remembered control values into JSON through a
 * JsonWriter. Each write_json emits one complete object, and the larger ones write a key and then
 * call the overload for the nested type. The results of nested calls are not looked at, because
 * the writer keeps its first error and the outer call's final status() returns it. The caller
 * writes any key or separator that belongs in front of the object.
 */
#include "synth_core/voices/modular/patch/voice_settings.hpp"

#include "synth_core/voices/modular/patch/enum_names.hpp"

namespace synth_core::modular::patch {
namespace {

// These strings go into the saved text, so changing one changes the format. Their order matches
// the choice order of the same controls in the performance control catalog, such as last, highest
// and lowest key for priority.
constexpr std::array<std::string_view, 3> PRIORITIES = {"last", "highest_key", "lowest_key"};
constexpr std::array<std::string_view, 2> VELOCITY_MODES = {"keep_initial", "follow_note"};
constexpr std::array<std::string_view, 2> GLIDE_APPLICATIONS = {"always", "overlap_only"};
constexpr std::array<std::string_view, 3> GLIDE_KINDS = {"off", "linear", "exponential"};

} // namespace

std::string_view json_name(NotePriority value) noexcept {
    return enum_name(PRIORITIES, value);
}
std::string_view json_name(voice::VelocityMode value) noexcept {
    return enum_name(VELOCITY_MODES, value);
}
std::string_view json_name(voice::GlideApplication value) noexcept {
    return enum_name(GLIDE_APPLICATIONS, value);
}
std::string_view json_name(voice::GlideKind value) noexcept {
    return enum_name(GLIDE_KINDS, value);
}

JsonWriteResult write_json(const VoiceEnvelope& envelope, JsonWriter& writer) {
    writer.begin_object();
    writer.member("attack_ms", envelope.attack_ms);
    writer.member("decay_ms", envelope.decay_ms);
    writer.member("sustain", envelope.sustain);
    writer.member("release_ms", envelope.release_ms);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const VoiceSettings& settings, JsonWriter& writer) {
    writer.begin_object();
    writer.key("envelope");
    write_json(settings.envelope, writer);
    writer.member("velocity_amount", settings.velocity_amount);
    writer.member("gain", settings.gain);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const VoiceMode& mode, JsonWriter& writer) {
    writer.begin_object();
    // Any alternative other than Monophonic is written as polyphonic, with a type and no config.
    if (const auto* mono = std::get_if<VoiceMode::Monophonic>(&mode.value)) {
        writer.member("type", "monophonic");
        writer.key("config");
        write_json(mono->config, writer);
    } else {
        writer.member("type", "polyphonic");
    }
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const MonoConfig& config, JsonWriter& writer) {
    writer.begin_object();
    writer.member("priority", json_name(config.priority));
    // Legato is stored as a number; any non-zero value is written as true.
    writer.member("legato", config.legato != 0);
    writer.member("velocity", json_name(config.velocity));
    writer.member("glide_application", json_name(config.glide_application));
    writer.key("glide");
    write_json(config.glide, writer);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const voice::Glide& glide, JsonWriter& writer) {
    writer.begin_object();
    writer.member("type", json_name(glide.kind));
    // The two rate fields mean different things under each law, so the member names carry the
    // unit. Linear rates of 24 and 36 appear as semitones per second, while the same fields under
    // the exponential law appear as milliseconds. With glide off just the type is written and the
    // stored rates are left out.
    if (glide.kind == voice::GlideKind::Linear) {
        writer.member("rise_semitones_per_second", glide.rise);
        writer.member("fall_semitones_per_second", glide.fall);
    } else if (glide.kind == voice::GlideKind::Exponential) {
        writer.member("rise_ms", glide.rise);
        writer.member("fall_ms", glide.fall);
    }
    writer.end_object();
    return writer.status();
}

// No type member is needed here: in ControlMemory the key linear_glide already names the law. The
// member names are the same as in a full glide object.
JsonWriteResult write_json(const LinearGlide& glide, JsonWriter& writer) {
    writer.begin_object();
    writer.member("rise_semitones_per_second", glide.rise_semitones_per_second);
    writer.member("fall_semitones_per_second", glide.fall_semitones_per_second);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const ExponentialGlide& glide, JsonWriter& writer) {
    writer.begin_object();
    writer.member("rise_ms", glide.rise_ms);
    writer.member("fall_ms", glide.fall_ms);
    writer.end_object();
    return writer.status();
}

// Values that were not remembered are left out rather than written as null, so an empty memory
// gives {}. Whoever reads the object must take a missing member as unset, which is not the same as
// zero.
JsonWriteResult write_json(const ControlMemory& memory, JsonWriter& writer) {
    writer.begin_object();
    if (memory.mono) {
        writer.key("mono");
        write_json(*memory.mono, writer);
    }
    if (memory.linear_glide) {
        writer.key("linear_glide");
        write_json(*memory.linear_glide, writer);
    }
    if (memory.exponential_glide) {
        writer.key("exponential_glide");
        write_json(*memory.exponential_glide, writer);
    }
    if (memory.reference_hz) {
        writer.member("reference_hz", *memory.reference_hz);
    }
    writer.end_object();
    return writer.status();
}

} // namespace synth_core::modular::patch
