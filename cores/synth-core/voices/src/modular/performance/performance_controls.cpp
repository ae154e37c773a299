/*
 * Holds the player-facing controls of a voice, such as envelope, gain, play mode, glide and
 * tuning, behind one numbered interface. A catalog gives each number its name, unit, range and
 * default; value() reads a control and set() writes it. Changes are made on a copy, checked with
 * validate() and then stored, so a refused change leaves the object as it was. Some controls exist
 * just under another's setting: note handling needs monophonic mode, glide rates need the matching
 * law, and the reference frequency needs its override. carry_live_values() merges live changes
 * into a new set of controls and has to respect those dependencies.
 */
#include "synth_core/voices/modular/performance/performance_controls.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::performance {

namespace {

using voice::GlideKind;

// Glide times are stored as binary32, where 0.01 lies slightly below the double 0.01. With the
// double as the limit, a stored 0.01f would be refused.
constexpr double EXPONENTIAL_MINIMUM = 0.009999999776482582; // 0.01 as binary32

// The position of a row is its control number, so rows must stay in the order of the Kind
// enumerators. The fields are name, unit or choices, minimum, maximum, default and whether the
// value must be whole. For choices the maximum is one less than the number of labels: three note
// priorities run from 0 to 2.
constexpr std::array<PerformanceControl, PERFORMANCE_CONTROL_COUNT> CATALOG{{
    {"Attack", "ms", 0.5, 20000.0, 5.0, false},
    {"Decay", "ms", 1.0, 20000.0, 150.0, false},
    {"Sustain", "linear", 0.0, 1.0, static_cast<double>(0.7f), false},
    {"Release", "ms", 2.0, 30000.0, 250.0, false},
    {"Voice gain", "linear", 0.0, 4.0, 0.5, false},
    {"Velocity amount", "linear", 0.0, 1.0, 1.0, false},
    {"Play mode", "Polyphonic|Monophonic", 0.0, 1.0, 0.0, true},
    {"Note priority", "Last played|Highest key|Lowest key", 0.0, 2.0, 0.0, true},
    {"Legato", "Off|On", 0.0, 1.0, 1.0, true},
    {"Legato velocity", "Keep first note|Follow each note", 0.0, 1.0, 0.0, true},
    {"Glide application", "Every note|Overlapping notes only", 0.0, 1.0, 1.0, true},
    {"Glide law", "Off|Linear rate|Exponential time constant", 0.0, 2.0, 0.0, true},
    {"Linear glide rise", "st/s", 0.0, 1000000000.0, 24.0, false},
    {"Linear glide fall", "st/s", 0.0, 1000000000.0, 36.0, false},
    {"Exponential glide rise", "ms", EXPONENTIAL_MINIMUM, 60000.0, 80.0, false},
    {"Exponential glide fall", "ms", EXPONENTIAL_MINIMUM, 60000.0, 120.0, false},
    {"Master transpose", "st", -96.0, 96.0, 0.0, false},
    {"Master fine tune", "cent", -1200.0, 1200.0, 0.0, false},
    {"Override reference", "Off|On", 0.0, 1.0, 0.0, true},
    {"Reference frequency", "Hz", 0.000001, 1000000.0, 440.0, false},
}};

// Code below tests ranges of these numbers: PRIORITY to EXPONENTIAL_FALL are the settings of
// monophonic mode, and LINEAR_RISE to EXPONENTIAL_FALL are the glide rates. A control inserted
// within a range takes on its rules.
enum Kind : uint8_t {
    ATTACK = 0,
    DECAY,
    SUSTAIN,
    RELEASE,
    GAIN,
    VELOCITY,
    PLAY_MODE,
    PRIORITY,
    LEGATO,
    LEGATO_VELOCITY,
    GLIDE_APPLICATION,
    GLIDE_LAW,
    LINEAR_RISE,
    LINEAR_FALL,
    EXPONENTIAL_RISE,
    EXPONENTIAL_FALL,
    TRANSPOSE,
    FINE_TUNE,
    OVERRIDE,
    REFERENCE,
};

// Step 3 of validation for one control.
bool control_accepts(uint8_t kind, double value) noexcept {
    // Accepts a value if it is finite, within the catalog range, whole where the catalog asks for
    // it, and still in range once narrowed to binary32.
    if (kind >= PERFORMANCE_CONTROL_COUNT) {
        return false;
    }
    const PerformanceControl& c = CATALOG[kind];
    if (!std::isfinite(value) || value < c.minimum || value > c.maximum) {
        return false;
    }
    if (c.whole && value != std::trunc(value)) {
        return false;
    }
    // The reference is stored as a double, so it is not narrowed. Its minimum 0.000001 becomes
    // about 0.00000099999999 in binary32 and would fail the range test.
    if (kind != REFERENCE) {
        const double narrowed = static_cast<float>(value);
        if (!std::isfinite(narrowed) || narrowed < c.minimum || narrowed > c.maximum) {
            return false;
        }
    }
    return true;
}

double glide_law(const voice::Glide& glide) noexcept {
    return static_cast<double>(static_cast<uint32_t>(glide.kind));
}

bool within(float value, float low, float high) noexcept {
    return std::isfinite(value) && value >= low && value <= high;
}

// Checks the rates in the unit of their law. With glide off the rates play no part and are not
// looked at.
bool glide_accepts(const voice::Glide& glide) noexcept {
    switch (glide.kind) {
    case GlideKind::Off:
        return true;
    case GlideKind::Linear:
        return within(glide.rise, 0.0f, 1e9f) && within(glide.fall, 0.0f, 1e9f);
    case GlideKind::Exponential:
        return within(glide.rise, 0.01f, 60000.0f) && within(glide.fall, 0.01f, 60000.0f);
    }
    // Reached when kind holds a value outside the enumerators.
    return false;
}

bool same_bits(double a, double b) noexcept {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

} // namespace

const std::array<PerformanceControl, PERFORMANCE_CONTROL_COUNT>&
performance_control_catalog() noexcept {
    return CATALOG;
}

std::pair<float, float> PerformanceControls::linear_glide_rates() const noexcept {
    if (mono && mono->glide.kind == GlideKind::Linear) {
        return {mono->glide.rise, mono->glide.fall};
    }
    // Used when the linear law is not active; the numbers repeat the catalog defaults and must be
    // kept in step with them.
    return {24.0f, 36.0f};
}

std::pair<float, float> PerformanceControls::exponential_glide_rates() const noexcept {
    if (mono && mono->glide.kind == GlideKind::Exponential) {
        return {mono->glide.rise, mono->glide.fall};
    }
    return {80.0f, 120.0f};
}

// Gives a number for every control, even one that does not apply now. In polyphonic mode the
// monophonic settings read as their catalog defaults, for example 1 for legato. An unknown number
// gives NaN, which control_accepts() refuses.
double PerformanceControls::value(uint8_t kind) const noexcept {
    const patch::MonoConfig config = mono.value_or(patch::MonoConfig{});
    switch (kind) {
    case ATTACK:
        return envelope.attack_ms;
    case DECAY:
        return envelope.decay_ms;
    case SUSTAIN:
        return envelope.sustain;
    case RELEASE:
        return envelope.release_ms;
    case GAIN:
        return voice_gain;
    case VELOCITY:
        return velocity_amount;
    case PLAY_MODE:
        return mono ? 1.0 : 0.0;
    case PRIORITY:
        return mono ? static_cast<double>(config.priority) : 0.0;
    case LEGATO:
        return mono ? (config.legato != 0 ? 1.0 : 0.0) : 1.0;
    case LEGATO_VELOCITY:
        return mono ? static_cast<double>(config.velocity) : 0.0;
    case GLIDE_APPLICATION:
        return mono ? static_cast<double>(config.glide_application) : 1.0;
    case GLIDE_LAW:
        return mono ? glide_law(config.glide) : 0.0;
    case LINEAR_RISE:
        return linear_glide_rates().first;
    case LINEAR_FALL:
        return linear_glide_rates().second;
    case EXPONENTIAL_RISE:
        return exponential_glide_rates().first;
    case EXPONENTIAL_FALL:
        return exponential_glide_rates().second;
    case TRANSPOSE:
        return master_transpose;
    case FINE_TUNE:
        return master_fine_tune;
    case OVERRIDE:
        return reference ? 1.0 : 0.0;
    case REFERENCE:
        // Without an override the base reference shows through.
        return reference.value_or(base_reference_hz);
    default:
        return std::nan("");
    }
}

// Tells where the mapping's remembered value for a control comes from. The first result is a value
// remembered on its own, the second is the one inside the remembered monophonic configuration;
// both are empty without a mapping or for controls it does not cover.
std::pair<std::optional<double>, std::optional<double>>
PerformanceControls::value_source(uint8_t kind) const noexcept {
    if (!mapping) {
        return {};
    }
    std::optional<double> explicit_value;
    std::optional<double> configured;
    const patch::ControlMemory& m = *mapping;
    if ((kind == LINEAR_RISE || kind == LINEAR_FALL) && m.linear_glide) {
        explicit_value = kind == LINEAR_RISE ? m.linear_glide->rise_semitones_per_second
                                             : m.linear_glide->fall_semitones_per_second;
    }
    if ((kind == EXPONENTIAL_RISE || kind == EXPONENTIAL_FALL) && m.exponential_glide) {
        explicit_value =
            kind == EXPONENTIAL_RISE ? m.exponential_glide->rise_ms : m.exponential_glide->fall_ms;
    }
    if (kind == REFERENCE && m.reference_hz) {
        explicit_value = *m.reference_hz;
    }
    if (kind >= PRIORITY && kind <= EXPONENTIAL_FALL && m.mono) {
        const patch::MonoConfig& c = *m.mono;
        const bool linear = c.glide.kind == GlideKind::Linear;
        const bool exponential = c.glide.kind == GlideKind::Exponential;
        switch (kind) {
        case PRIORITY:
            configured = static_cast<double>(c.priority);
            break;
        case LEGATO:
            configured = c.legato != 0 ? 1.0 : 0.0;
            break;
        case LEGATO_VELOCITY:
            configured = static_cast<double>(c.velocity);
            break;
        case GLIDE_APPLICATION:
            configured = static_cast<double>(c.glide_application);
            break;
        case GLIDE_LAW:
            configured = glide_law(c.glide);
            break;
        case LINEAR_RISE:
        case LINEAR_FALL:
            // The configuration has one pair of rates, so it counts as a source for the linear
            // controls just when its law is linear.
            if (linear) {
                configured = kind == LINEAR_RISE ? c.glide.rise : c.glide.fall;
            }
            break;
        // The surrounding range test leaves the two exponential rates for this branch.
        default:
            if (exponential) {
                configured = kind == EXPONENTIAL_RISE ? c.glide.rise : c.glide.fall;
            }
            break;
        }
    }
    return {explicit_value, configured};
}

bool PerformanceControls::validate() const noexcept {
    // The base needs its own check, because value(REFERENCE) returns the override when there is
    // one and would hide a bad base.
    if (!std::isfinite(base_reference_hz) || base_reference_hz < 0.000001 ||
        base_reference_hz > 1000000.0) {
        return false;
    }
    if (mono && !mono->glide.is_valid()) {
        return false;
    }
    // Rates of a law that is not active read as defaults in value(), so they pass here.
    for (uint8_t kind = 0; kind < PERFORMANCE_CONTROL_COUNT; ++kind) {
        if (!control_accepts(kind, value(kind))) {
            return false;
        }
    }
    return true;
}

// Sets one control and returns false, with nothing changed, if the value is out of range or the
// control does not apply at present.
bool PerformanceControls::set(uint8_t kind, double v) noexcept {
    // Play mode cannot be set by number, since switching to monophonic needs a whole
    // configuration. apply_update() takes that as a PlayMode update.
    if (kind == PLAY_MODE || !control_accepts(kind, v)) {
        return false;
    }
    if (kind >= PRIORITY && kind <= EXPONENTIAL_FALL && !mono) {
        return false;
    }
    // Both laws share the same two rate fields. A rate is accepted for the active law alone, or
    // milliseconds could land in a field read as semitones per second.
    const GlideKind glide = mono ? mono->glide.kind : GlideKind::Off;
    if ((kind == LINEAR_RISE || kind == LINEAR_FALL) && glide != GlideKind::Linear) {
        return false;
    }
    if ((kind == EXPONENTIAL_RISE || kind == EXPONENTIAL_FALL) && glide != GlideKind::Exponential) {
        return false;
    }
    if (kind == REFERENCE && !reference) {
        return false;
    }
    PerformanceControls changed = *this;
    const auto f = static_cast<float>(v);
    switch (kind) {
    case ATTACK:
        changed.envelope.attack_ms = f;
        break;
    case DECAY:
        changed.envelope.decay_ms = f;
        break;
    case SUSTAIN:
        changed.envelope.sustain = f;
        break;
    case RELEASE:
        changed.envelope.release_ms = f;
        break;
    case GAIN:
        changed.voice_gain = f;
        break;
    case VELOCITY:
        changed.velocity_amount = f;
        break;
    case PRIORITY:
        // The cast is exact, because control_accepts() has already required a whole number from 0
        // to 2.
        changed.mono->priority = static_cast<voice::Priority>(v);
        break;
    case LEGATO:
        changed.mono->legato = static_cast<uint8_t>(v);
        break;
    case LEGATO_VELOCITY:
        changed.mono->velocity = static_cast<voice::VelocityMode>(v);
        break;
    case GLIDE_APPLICATION:
        changed.mono->glide_application = static_cast<voice::GlideApplication>(v);
        break;
    case GLIDE_LAW: {
        const auto law = static_cast<GlideKind>(static_cast<uint32_t>(v));
        // A new law starts from its default rates, as the old numbers are in another unit. Going
        // from linear 10 and 12 to exponential gives 80 and 120, and going back gives 24 and 36.
        // Choosing the law already in use keeps its rates.
        if (law != changed.mono->glide.kind) {
            const auto rates = law == GlideKind::Linear        ? linear_glide_rates()
                               : law == GlideKind::Exponential ? exponential_glide_rates()
                                                               : std::pair{0.0f, 0.0f};
            changed.mono->glide = {law, rates.first, rates.second};
        }
        break;
    }
    case LINEAR_RISE:
    case EXPONENTIAL_RISE:
        changed.mono->glide.rise = f;
        break;
    case LINEAR_FALL:
    case EXPONENTIAL_FALL:
        changed.mono->glide.fall = f;
        break;
    case TRANSPOSE:
        changed.master_transpose = f;
        break;
    case FINE_TUNE:
        changed.master_fine_tune = f;
        break;
    case OVERRIDE:
        // Turning the override off discards its value. Turning it on starts from the base
        // reference, so the frequency reported stays the same until it is edited; turning it on
        // again leaves the value alone.
        if (v == 0.0) {
            changed.reference.reset();
        } else if (!changed.reference) {
            changed.reference = base_reference_hz;
        }
        break;
    case REFERENCE:
        changed.reference = v;
        break;
    default:
        return false;
    }
    // The copy is checked as a whole, so a change is also refused if another field of the object
    // is not valid.
    if (!changed.validate()) {
        return false;
    }
    *this = changed;
    return true;
}

// Replaces law and both rates together, which set() cannot do in one step. It is refused in
// polyphonic mode, where there is no configuration to hold a glide.
bool PerformanceControls::set_glide(const voice::Glide& glide) noexcept {
    if (!mono || !glide_accepts(glide)) {
        return false;
    }
    PerformanceControls changed = *this;
    changed.mono->glide = glide;
    if (!changed.validate()) {
        return false;
    }
    *this = changed;
    return true;
}

// Applies one update in full or not at all. Tuning values are clamped to their limits, while other
// updates are refused when out of range.
bool PerformanceControls::apply_update(const PerformanceUpdate& update) noexcept {
    PerformanceControls changed = *this;
    if (const auto* whole = std::get_if<PerformanceUpdate::Whole>(&update.value)) {
        const PerformanceControls& incoming = whole->controls;
        // A whole replacement may not alter the base reference or switch between polyphonic and
        // monophonic. The base must match bit for bit.
        if (!incoming.validate() || !same_bits(incoming.base_reference_hz, base_reference_hz) ||
            incoming.mono.has_value() != mono.has_value()) {
            return false;
        }
        changed = incoming;
    } else if (const auto* play = std::get_if<PerformanceUpdate::PlayMode>(&update.value)) {
        // An empty configuration here means polyphonic mode.
        changed.mono = play->mono;
    } else if (const auto* tuning = std::get_if<PerformanceUpdate::Tuning>(&update.value)) {
        // A transpose of 120 is stored as 96, where set() would refuse it. A value that is not
        // finite leaves the current one in place.
        if (std::isfinite(tuning->transpose)) {
            changed.master_transpose = std::clamp(tuning->transpose, -96.0f, 96.0f);
        }
        if (std::isfinite(tuning->fine_tune)) {
            changed.master_fine_tune = std::clamp(tuning->fine_tune, -1200.0f, 1200.0f);
        }
        // There are three cases: an absent reference turns the override off, a finite one is
        // clamped and stored, and one that is not finite keeps the present override. If there is
        // none to keep, the whole update is refused, including its transpose and fine tune.
        if (!tuning->reference) {
            changed.reference.reset();
        } else if (std::isfinite(*tuning->reference)) {
            changed.reference = std::clamp(*tuning->reference, 0.000001, 1000000.0);
        } else if (!changed.reference) {
            return false; // nothing to keep
        }
    } else if (const auto* glide = std::get_if<PerformanceUpdate::GlideSetting>(&update.value)) {
        return set_glide(glide->glide);
    } else {
        // Any other alternative ends up here. A new kind of update needs its own branch above,
        // since std::get would throw in a function marked noexcept.
        const auto& control = std::get<PerformanceUpdate::Control>(update.value);
        return set(control.kind, control.value);
    }
    if (!changed.validate()) {
        return false;
    }
    *this = changed;
    return true;
}

PerformanceControls PerformanceControls::effective(const PerformanceControls& installed,
                                                   const std::optional<patch::MonoConfig>& voice,
                                                   double program_reference_hz) noexcept {
    PerformanceControls result = installed;
    // The base reference comes from the program rather than from the installed controls; an
    // override in the installed controls still takes precedence in value().
    result.base_reference_hz = program_reference_hz;
    // The voice's configuration replaces the installed one when the installed mode is monophonic.
    // Polyphonic controls stay polyphonic whatever the voice holds.
    if (result.mono && voice) {
        result.mono = *voice;
    }
    return result;
}

// Brings live edits into result, control by control. A control is carried over when incoming
// leaves it as it was in base: with attack 5 in both and 12 live, result gets 12, but with 8 in
// incoming the live value is not used.
void PerformanceControls::carry_live_values(PerformanceControls& result,
                                            const PerformanceControls& incoming,
                                            const PerformanceControls& base,
                                            const PerformanceControls& live) noexcept {
    // Play mode, glide law and override come first because set() refuses the controls that depend
    // on them until they are in place. A new control must be added here as well; a missing entry
    // would be filled with 0, which is ATTACK.
    constexpr std::array<uint8_t, PERFORMANCE_CONTROL_COUNT> ORDER{PLAY_MODE,
                                                                   GLIDE_LAW,
                                                                   OVERRIDE,
                                                                   ATTACK,
                                                                   DECAY,
                                                                   SUSTAIN,
                                                                   RELEASE,
                                                                   GAIN,
                                                                   VELOCITY,
                                                                   PRIORITY,
                                                                   LEGATO,
                                                                   LEGATO_VELOCITY,
                                                                   GLIDE_APPLICATION,
                                                                   LINEAR_RISE,
                                                                   LINEAR_FALL,
                                                                   EXPONENTIAL_RISE,
                                                                   EXPONENTIAL_FALL,
                                                                   TRANSPOSE,
                                                                   FINE_TUNE,
                                                                   REFERENCE};
    for (const uint8_t kind : ORDER) {
        // The source is compared along with the value, so a control counts as changed if the
        // number is the same but the mapping now supplies it differently.
        const bool untouched = same_bits(incoming.value(kind), base.value(kind)) &&
                               incoming.value_source(kind) == base.value_source(kind);
        // The flags keep incoming's groups out of the merge. Excluding monophonic settings does
        // not exclude play mode itself, which lies just before that range.
        const bool excluded =
            (incoming.exclude_monophonic && kind >= PRIORITY && kind <= EXPONENTIAL_FALL) ||
            (incoming.exclude_glide_rates && kind >= LINEAR_RISE && kind <= EXPONENTIAL_FALL) ||
            (incoming.exclude_reference && kind == REFERENCE);
        if (!untouched || excluded) {
            continue;
        }
        if (kind == PLAY_MODE) {
            // Only the presence moves here; the configuration's fields merge one by one.
            if (result.mono.has_value() == live.mono.has_value()) {
                continue;
            }
            // Play mode is copied directly since set() refuses it. If the result does not
            // validate, the mode stays as it was and the remaining controls are still merged.
            PerformanceControls changed = result;
            changed.mono = live.mono;
            if (changed.validate()) {
                result = changed;
            }
            continue;
        }
        // A refusal is ignored on purpose of the merge order: a live linear rate, for example, is
        // skipped when result ended up with the exponential law.
        result.set(kind, live.value(kind));
    }
}

} // namespace synth_core::modular::performance
