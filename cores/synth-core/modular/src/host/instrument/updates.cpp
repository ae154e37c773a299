/*
 * Turns control changes into byte records and back, and applies them to the instrument. Writing
 * and reading run the same field visitors over a Wire cursor, so both directions share one field
 * order. apply_update sends parameters, macros, voice controls and expression straight to their
 * setters. Tuning, play mode and single controls instead edit a snapshot from global_settings and
 * go through apply_global_settings, as a whole settings record does. That method checks everything
 * first and then pushes only the groups whose bits differ from the ones held.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace synth_core::modular::host {

namespace {

// The payload starts with the message kind; the update's own record follows it.
constexpr std::size_t BODY_OFFSET = 4;

// With 8 bytes of header, a body may take up to 143 bytes. sizeof counts padding that the
// field-by-field writer leaves out, so the test is never too lenient.
template <typename T> constexpr void check_fits() {
    static_assert(std::is_trivially_copyable_v<T>);
    // The record (its u32 instrument kind, the message kind, the body) stays within 151 bytes.
    static_assert(4 + BODY_OFFSET + sizeof(T) <= 151);
}

// A whole settings record is too large to copy as it lies in memory; it is written field by
// field, each optional value as a presence byte and the value.
class Wire {
public:
    // A cursor over bytes it does not own. It does no bounds checks; the compile-time size asserts
    // on the records keep it inside the payload.
    explicit Wire(std::byte* bytes) noexcept : bytes_(bytes) {}

    // Fields are packed without gaps, so one may start at an unaligned offset; memcpy allows that
    // where a typed pointer would not.
    template <typename T> void put(const T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(bytes_ + offset_, &value, sizeof(T));
        offset_ += sizeof(T);
    }
    // An absent value is still written, as a default T, so the record has the same length either
    // way: an optional double takes 9 bytes.
    template <typename T> void put(const std::optional<T>& value) noexcept {
        put(static_cast<uint8_t>(value.has_value() ? 1 : 0));
        put(value.value_or(T{}));
    }
    template <typename T> void get(T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(&value, bytes_ + offset_, sizeof(T));
        offset_ += sizeof(T);
    }
    // The value bytes are consumed even when the presence byte is zero, which keeps the cursor in
    // step with put.
    template <typename T> void get(std::optional<T>& value) noexcept {
        uint8_t present = 0;
        T v{};
        get(present);
        get(v);
        value = present != 0 ? std::optional<T>(v) : std::nullopt;
    }
    std::size_t offset() const noexcept { return offset_; }

private:
    std::byte* bytes_;
    std::size_t offset_ = 0;
};

// Visits every field of an update's own record in wire order. Records are written field by
// field so that no padding byte (whose value is unspecified) reaches the payload: equal updates
// always give equal records.
template <typename Field> void body_fields(update::Parameter32& b, Field&& field) noexcept {
    field(b.value);
    field(b.address);
}
template <typename Field> void body_fields(update::Parameter64& b, Field&& field) noexcept {
    field(b.value);
    field(b.address);
}
// The id goes first here but last in Macro64. Reader and writer both follow these visitors, so
// changing an order here changes the record in both directions at once.
template <typename Field> void body_fields(update::Macro32& b, Field&& field) noexcept {
    field(b.id);
    field(b.value);
}
template <typename Field> void body_fields(update::Macro64& b, Field&& field) noexcept {
    field(b.value);
    field(b.id);
}
template <typename Field> void body_fields(update::VoiceControls& b, Field&& field) noexcept {
    field(b.values);
}
template <typename Field> void body_fields(update::SetExpression& b, Field&& field) noexcept {
    field(b.values);
}
template <typename Field> void body_fields(update::Tuning& b, Field&& field) noexcept {
    field(b.transpose_semitones);
    field(b.fine_cents);
    field(b.reference_hz);
}
template <typename Field>
void body_fields(update::MonophonicConfiguration& b, Field&& field) noexcept {
    field(b.mono);
}
template <typename Field> void body_fields(update::GlobalControl& b, Field&& field) noexcept {
    field(b.control);
    field(b.value);
}

// Works on a copy of the payload because Wire takes mutable bytes. The visitor then overwrites the
// fields of body one by one.
template <typename T> T read_body(const instrument::InstrumentParameters& parameters) noexcept {
    check_fits<T>();
    std::array<std::byte, instrument::InstrumentParameters::PAYLOAD_BYTES> bytes =
        parameters.payload;
    Wire wire(bytes.data() + BODY_OFFSET);
    T body;
    body_fields(body, [&wire](auto& field) { wire.get(field); });
    return body;
}

// Visits every field of a settings record in wire order.
template <typename Settings, typename Field>
void settings_fields(Settings& s, Field&& field) noexcept {
    field(s.envelope);
    field(s.voice_gain);
    field(s.velocity_amount);
    field(s.mono);
    field(s.master_transpose);
    field(s.master_fine_tune);
    field(s.reference);
    field(s.base_reference_hz);
    // One function serves both directions. When writing, the flag reports whether a mapping
    // exists. When reading, the visitor replaces the flag with the stored byte, and a nonzero byte
    // creates the mapping so that the fields below have somewhere to go.
    uint8_t has_mapping = s.mapping.has_value() ? 1 : 0;
    field(has_mapping);
    if (has_mapping != 0 && !s.mapping.has_value()) {
        s.mapping.emplace();
    }
    // Without a mapping, its fields still pass through this local object, so the exclude flags
    // keep their offsets. On reading, whatever lands in it is dropped.
    patch::ControlMemory none;
    auto& memory = s.mapping.has_value() ? *s.mapping : none;
    field(memory.mono);
    field(memory.linear_glide);
    field(memory.exponential_glide);
    field(memory.reference_hz);
    field(s.exclude_monophonic);
    field(s.exclude_glide_rates);
    field(s.exclude_reference);
}

// The terms follow settings_fields in order. An optional adds one presence byte to its value,
// hence 17 for 16 and 9 for 8, and the closing 3 covers the exclude flags. The sum is 114, which
// with the 8 header bytes makes 122 of the 151 allowed.
constexpr std::size_t SETTINGS_WIRE_BYTES =
    16 + 4 + 4 + 17 + 4 + 4 + 9 + 8 + 1 + 17 + 9 + 9 + 9 + 3;
static_assert(4 + BODY_OFFSET + SETTINGS_WIRE_BYTES <= 151);

using base_core::same_bits;

} // namespace

// The first alternative has tag 0 and the others have their index plus one, so index 1 gives 2 and
// tag 1 is never written. Reordering the variant would change the tags and break their match with
// the cases in from_parameters.
uint32_t ModularUpdate::tag() const noexcept {
    return value.index() == 0 ? 0 : static_cast<uint32_t>(value.index()) + 1;
}

instrument::InstrumentParameters ModularUpdate::to_parameters() const noexcept {
    instrument::InstrumentParameters parameters;
    parameters.kind = static_cast<uint32_t>(instrument::InstrumentKind::Modular);
    const uint32_t kind = tag();
    std::memcpy(parameters.payload.data(), &kind, sizeof kind);
    std::visit(
        [&parameters](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, update::Settings>) {
                Wire wire(parameters.payload.data() + BODY_OFFSET);
                // The visitors take mutable references because they also serve reading, so a copy
                // is visited instead of the const body.
                performance::PerformanceControls copy = body.settings;
                settings_fields(copy, [&wire](auto& field) { wire.put(field); });
                // Catches a field added to settings_fields without a matching term in
                // SETTINGS_WIRE_BYTES.
                base_core::check(wire.offset() == SETTINGS_WIRE_BYTES, "settings wire size");
            } else {
                check_fits<T>();
                Wire wire(parameters.payload.data() + BODY_OFFSET);
                T copy = body;
                body_fields(copy, [&wire](auto& field) { wire.put(field); });
            }
        },
        value);
    return parameters;
}

// Gives nullopt when the record carries no modular message kind or one above 10. Values are not
// range-checked here; refusing or clamping them is left to the methods that apply the update.
std::optional<ModularUpdate>
ModularUpdate::from_parameters(const instrument::InstrumentParameters& parameters) noexcept {
    const std::optional<uint32_t> kind = parameters.modular_message_kind();
    if (!kind.has_value()) {
        return std::nullopt;
    }
    switch (*kind) {
    // Both kinds are read as a settings record, although tag() writes only 0.
    case 0:
    case 1: {
        std::array<std::byte, instrument::InstrumentParameters::PAYLOAD_BYTES> bytes =
            parameters.payload;
        Wire wire(bytes.data() + BODY_OFFSET);
        update::Settings settings;
        // Reading can create a mapping but never removes one, so it has to start empty for a zero
        // flag to mean absent.
        settings.settings.mapping.reset();
        settings_fields(settings.settings, [&wire](auto& field) { wire.get(field); });
        return ModularUpdate{settings};
    }
    case 2:
        return ModularUpdate{read_body<update::Parameter32>(parameters)};
    case 3:
        return ModularUpdate{read_body<update::Parameter64>(parameters)};
    case 4:
        return ModularUpdate{read_body<update::Macro32>(parameters)};
    case 5:
        return ModularUpdate{read_body<update::Macro64>(parameters)};
    case 6:
        return ModularUpdate{read_body<update::VoiceControls>(parameters)};
    case 7:
        return ModularUpdate{read_body<update::SetExpression>(parameters)};
    case 8:
        return ModularUpdate{read_body<update::Tuning>(parameters)};
    case 9:
        return ModularUpdate{read_body<update::MonophonicConfiguration>(parameters)};
    case 10:
        return ModularUpdate{read_body<update::GlobalControl>(parameters)};
    default:
        return std::nullopt;
    }
}

instrument::Expression clamp_expression(const instrument::Expression& values) noexcept {
    return instrument::sanitize_expression(values);
}

// Rebuilds the settings record from the live state: voice controls, tuning, control memory, the
// program's reference and, for a monophonic bank, its present configuration. Both apply_delta and
// the comparison in apply_global_settings rely on it matching what is in force.
performance::PerformanceControls ModularInstrument::global_settings() const noexcept {
    performance::PerformanceControls settings;
    const VoiceControlParameters& c = voice_controls_;
    settings.envelope = {c.attack_ms, c.decay_ms, c.sustain, c.release_ms};
    settings.voice_gain = c.gain;
    settings.velocity_amount = c.velocity_amount;
    if (const auto* mono = voices_->monophonic()) {
        settings.mono = mono->config();
    }
    settings.master_transpose = tuning_.transpose_semitones;
    settings.master_fine_tune = tuning_.fine_cents;
    settings.reference = tuning_.reference_hz;
    settings.base_reference_hz = program_->reference_hz;
    settings.mapping = control_memory_;
    return settings;
}

// Returns false when the update was refused, for example for an unknown parameter address or macro
// id.
bool ModularInstrument::apply_update(const ModularUpdate& update) noexcept {
    namespace u = update;
    using performance::PerformanceUpdate;
    return std::visit(
        base_core::Overloaded{
            [this](const u::Settings& s) { return apply_global_settings(s.settings); },
            [this](const u::Parameter32& p) {
                return set_parameter(p.address, patch::ParameterValue::binary32(p.value));
            },
            [this](const u::Parameter64& p) {
                return set_parameter(p.address, patch::ParameterValue::binary64(p.value));
            },
            [this](const u::Macro32& m) {
                return set_macro(m.id, laws::MappingValue::binary32(m.value));
            },
            [this](const u::Macro64& m) {
                return set_macro(m.id, laws::MappingValue::binary64(m.value));
            },
            [this](const u::VoiceControls& v) {
                // These values are clamped and applied directly, without the validate step that a
                // settings record must pass.
                apply_voice_controls(v.values.clamped());
                return true;
            },
            [this](const u::SetExpression& e) { return set_global_expression(e.values); },
            [this](const u::Tuning& t) {
                return apply_delta(PerformanceUpdate{PerformanceUpdate::Tuning{
                    t.transpose_semitones, t.fine_cents, t.reference_hz}});
            },
            [this](const u::MonophonicConfiguration& m) {
                return apply_delta(PerformanceUpdate{PerformanceUpdate::PlayMode{m.mono}});
            },
            [this](const u::GlobalControl& c) {
                return apply_delta(
                    PerformanceUpdate{PerformanceUpdate::Control{c.control, c.value}});
            },
        },
        update.value);
}

// The delta edits a snapshot, so a refusal leaves the live state untouched. A tuning delta leaves
// the voice controls bit-identical in the snapshot, so applying it does not push them again.
bool ModularInstrument::apply_delta(const performance::PerformanceUpdate& delta) noexcept {
    performance::PerformanceControls settings = global_settings();
    if (!settings.apply_update(delta)) {
        return false;
    }
    return apply_global_settings(settings);
}

// Takes values that are already clamped, as both callers ensure. They are stored as well as
// pushed, so that global_settings reports them.
void ModularInstrument::apply_voice_controls(const VoiceControlParameters& values) noexcept {
    voice_controls_ = values;
    const auto push = [&values](HostedVoice& hosted) {
        runtime::ModularVoice& v = hosted.voice;
        v.envelope_settings = {values.attack_ms, values.decay_ms, values.sustain,
                               values.release_ms};
        v.envelope.configure(v.envelope_settings);
        v.velocity_sensitivity_setting = values.velocity_amount;
        v.level_setting = values.gain;
        // Only the targets are written for level and velocity sensitivity; their present values
        // are not set here.
        v.level.target = values.gain;
        v.velocity_sensitivity.target = values.velocity_amount;
    };
    if (auto* mono = voices_->monophonic()) {
        push(mono->voice());
    } else {
        voices_->polyphonic()->apply_controls(push);
    }
}

void ModularInstrument::apply_tuning(const TuningControls& tuning) noexcept {
    tuning_ = tuning;
    const storage::ModularProgram& p = *program_;
    const double reference = tuning.reference_hz.value_or(p.reference_hz);
    // The offset is in semitones, with 100 cents to one and 12 to a doubling of the reference. A
    // transpose of 2 with 50 cents and an unchanged reference gives 2 + 0.5 + 0 = 2.5; a reference
    // at twice the program's adds 12.
    const double offset = double{tuning.transpose_semitones} + double{tuning.fine_cents} / 100.0 +
                          12.0 * std::log2(reference / p.reference_hz);
    const bool equal_tempered = p.pitch_mode == storage::PitchMode::EqualTempered;
    const auto push = [offset, equal_tempered](HostedVoice& hosted) {
        runtime::ModularVoice& v = hosted.voice;
        v.pitch_offset = offset;
        // A NaN or infinite offset is kept away from the smoother, whose target stays at its last
        // finite value.
        if (std::isfinite(offset)) {
            v.pitch_offset_smoother.target = offset;
        }
        // The offset can be switched off only in equal temperament, with both the new offset and
        // the smoother's current value at zero. Going from 2.5 back to 0 keeps it active while the
        // smoother still stands at 2.5; otherwise the rest of that movement would be lost.
        v.pitch_offset_active =
            !(equal_tempered && offset == 0.0 && v.pitch_offset_smoother.current == 0.0);
    };
    if (auto* mono = voices_->monophonic()) {
        push(mono->voice());
    } else {
        voices_->polyphonic()->apply_controls(push);
    }
}

bool ModularInstrument::apply_global_settings(
    const performance::PerformanceControls& settings) noexcept {
    const performance::PerformanceControls current = global_settings();
    // All refusals happen before the first change, so a rejected record is never half applied. The
    // base reference must match the program's bit for bit, and a record cannot turn a monophonic
    // bank polyphonic or the reverse.
    if (!settings.validate() || !same_bits(settings.base_reference_hz, current.base_reference_hz) ||
        settings.mono.has_value() != current.mono.has_value()) {
        return false;
    }
    const VoiceControlParameters controls{settings.envelope.attack_ms, settings.envelope.decay_ms,
                                          settings.envelope.sustain,   settings.envelope.release_ms,
                                          settings.velocity_amount,    settings.voice_gain};
    const VoiceControlParameters& held = voice_controls_;
    // The incoming values are compared before clamping. Equal bits mean there is nothing to push,
    // so an update that only concerns tuning does not configure the envelopes again.
    const bool same_controls = same_bits(controls.attack_ms, held.attack_ms) &&
                               same_bits(controls.decay_ms, held.decay_ms) &&
                               same_bits(controls.sustain, held.sustain) &&
                               same_bits(controls.release_ms, held.release_ms) &&
                               same_bits(controls.velocity_amount, held.velocity_amount) &&
                               same_bits(controls.gain, held.gain);
    if (!same_controls) {
        apply_voice_controls(controls.clamped());
    }
    const TuningControls tuning{settings.reference, settings.master_transpose,
                                settings.master_fine_tune};
    // An absent reference differs from a present one even if that equals the program's own,
    // because the stored optional must follow the settings.
    const bool same_reference =
        tuning.reference_hz.has_value() == tuning_.reference_hz.has_value() &&
        (!tuning.reference_hz || same_bits(*tuning.reference_hz, *tuning_.reference_hz));
    if (!same_bits(tuning.transpose_semitones, tuning_.transpose_semitones) ||
        !same_bits(tuning.fine_cents, tuning_.fine_cents) || !same_reference) {
        apply_tuning(tuning);
    }
    if (auto* mono = voices_->monophonic(); mono != nullptr && settings.mono.has_value()) {
        const voice::MonophonicConfig& now = mono->config();
        const voice::MonophonicConfig& next = *settings.mono;
        // While both configurations have glide off, differing rates do not count as a change. With
        // the same active kind, a changed rise or fall is enough.
        const bool glide_differs =
            now.glide.kind != next.glide.kind || (now.glide.kind != voice::GlideKind::Off &&
                                                  (!same_bits(now.glide.rise, next.glide.rise) ||
                                                   !same_bits(now.glide.fall, next.glide.fall)));
        if (glide_differs || configuration_word(now) != configuration_word(next)) {
            mono->set_glide(next);
        }
    }
    // Stored without a comparison, since no voice is pushed for it; the next global_settings
    // snapshot returns it as the mapping.
    control_memory_ = settings.mapping;
    return true;
}

// The sanitized values are stored and then handed to the bank, so expression_ matches what the
// voices were given. It never refuses.
bool ModularInstrument::set_global_expression(const instrument::Expression& values) {
    expression_ = clamp_expression(values);
    if (auto* mono = voices_->monophonic()) {
        mono->voice().set_expression(expression_);
    } else {
        voices_->polyphonic()->apply_expression(expression_);
    }
    return true;
}

} // namespace synth_core::modular::host
