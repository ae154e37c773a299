/*
 * Sets the pitch of a monophonic voice when a note starts and moves it between notes. Glide
 * positions are semitones relative to 440 Hz: a note start sets the target, each graph sub-step
 * moves the slew towards it, and the result is converted to a frequency through a cache held in
 * the voice. A voice with a wide carrier gets the same key frequency, bend and overlap through the
 * carrier's own pitch state.
 */
#include "synth_core/modular/runtime/pitch_start.hpp"

#include "synth_core/modular/storage/program.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::runtime {

namespace {

constexpr uint32_t LEGATO = 1u << 0;
constexpr uint32_t OVERLAP = 1u << 8;
constexpr uint32_t KEEP_VELOCITY = 1u << 16;

bool frequency_in_range(double frequency) noexcept {
    return std::isfinite(frequency) && frequency >= 1e-6 && frequency <= 1000000.0;
}

} // namespace

namespace mono_glide {

// Advances the glide by one sub-step. It snaps when gliding is off, or when only overlapping notes
// glide and the last start did not overlap.
double step(VoiceGlide& glide) noexcept {
    const bool snap =
        glide.mode == 0 || (glide::overlap_only(glide.configuration) && glide.overlap == 0);
    return glide.slew.step({glide.target, false, false, snap}).value;
}

// The cache is matched on the bits of both reference and semitones, because the frame render fills
// the same fields with other references. An offset of 12 gives 880 Hz; a non-finite one gives 440
// Hz.
float frequency(ModularVoice& voice, double semitones) noexcept {
    constexpr double REFERENCE = 440.0;
    const uint64_t key = std::bit_cast<uint64_t>(semitones);
    if (voice.frequency_cache_reference == std::bit_cast<uint64_t>(REFERENCE) &&
        voice.frequency_cache_semitones == key) {
        return voice.frequency_cache_value;
    }
    voice.frequency_cache_reference = std::bit_cast<uint64_t>(REFERENCE);
    voice.frequency_cache_semitones = key;
    const double hz =
        std::isfinite(semitones) ? REFERENCE * std::exp2(semitones / 12.0) : REFERENCE;
    voice.frequency_cache_value = static_cast<float>(std::clamp(hz, 1e-6, 1000000.0));
    return voice.frequency_cache_value;
}

// Input out of range leaves the glide as it was. A key at 880 Hz with a bend of 2 gives a target
// of 2 + 12 = 14 semitones.
void start(VoiceGlide& glide, double key_frequency, double bend, bool overlap) noexcept {
    if (!frequency_in_range(key_frequency) || !std::isfinite(bend) || std::abs(bend) > 96.0) {
        return;
    }
    glide.target = bend + 12.0 * std::log2(key_frequency / 440.0);
    glide.overlap = overlap ? 1 : 0;
    // The first note after a reset has no earlier pitch to glide from, so it jumps. Without a jump
    // the slew keeps its current value and travels from there.
    const bool jump = glide.initialised == 0 || glide.mode == 0 ||
                      (!overlap && glide::overlap_only(glide.configuration));
    if (jump) {
        glide.slew.value = glide.target;
        glide.slew.compensation = 0.0;
    }
    glide.initialised = 1;
}

// A setting that is not accepted changes nothing. The target and the overlap and initialised marks
// are not assigned, so a held note keeps its goal.
void set(VoiceGlide& glide, const storage::CompiledVoiceMode& setting) noexcept {
    const std::optional<VoiceGlide> valid = glide::accepted(setting);
    if (!valid) {
        return;
    }
    glide.mode = valid->mode;
    glide.rise = valid->rise;
    glide.fall = valid->fall;
    glide.configuration = valid->configuration;
    glide.slew.retune(valid->slew.mode, {valid->rise, valid->fall, glide.slew.reset_value});
}

// Clearing initialised makes the next start jump to its pitch. The mode, times and configuration
// survive.
void reset(VoiceGlide& glide) noexcept {
    glide.slew.value = glide.slew.reset_value;
    glide.slew.compensation = 0.0;
    glide.slew.restart_seen = false;
    glide.target = 0.0;
    glide.initialised = 0;
    glide.overlap = 0;
}

} // namespace mono_glide

// LEGATO skips start_note and only moves pitch, bend and velocity; KEEP_VELOCITY has an effect
// only on that path.
void ModularVoice::start_mono_note(uint8_t key, float bend_cents, float note_velocity,
                                   const std::optional<std::array<float, 4>>& snapshot,
                                   uint32_t flags) noexcept {
    const uint8_t k = std::min<uint8_t>(key, 127);
    const double mapped = program->key_frequencies[k];
    // A held key the key table no longer maps (a mapping replaced the table while it was
    // held) leaves the voice as it is.
    if (!(mapped > 0.0)) {
        return;
    }
    const bool overlap = (flags & OVERLAP) != 0;
    if ((flags & LEGATO) == 0) {
        start_note(key, bend_cents, note_velocity, snapshot);
    } else {
        sounded = false;
        ++note_serial;
        // Once the serial wraps to zero the flag turns false, and later legato starts cannot turn
        // it back on.
        note_serial_valid = note_serial_valid && note_serial != 0;
        performance.start_note(true, snapshot);
        // 9600 cents are 96 semitones, the largest bend mono_glide::start accepts. Key 60 with 50
        // cents gives a pitch of 60.5 and a bend of 0.5.
        const float cents =
            std::isfinite(bend_cents) ? std::clamp(bend_cents, -9600.0f, 9600.0f) : 0.0f;
        pitch = static_cast<float>(k) + cents / 100.0f;
        bend = static_cast<double>(cents) / 100.0;
        key_frequency = mapped;
        if ((flags & KEEP_VELOCITY) == 0) {
            velocity = std::isfinite(note_velocity) ? std::clamp(note_velocity, 0.0f, 1.0f) : 0.0f;
        }
    }
    // Reads the voice's key frequency and bend, so it must follow the branch that updates them.
    if (glide) {
        mono_glide::start(*glide, key_frequency, bend, overlap);
    }
    if (wide_carrier) {
        set_pitch_hz(k, key_frequency, bend, overlap);
    }
}

void ModularVoice::set_glide(const storage::CompiledVoiceMode& setting) noexcept {
    if (wide_carrier) {
        wide_carrier->pitch.set_glide(setting);
    }
    if (glide) {
        mono_glide::set(*glide, setting);
    }
}

void ModularVoice::set_pitch_hz(uint8_t key, double frequency, double bend_semitones,
                                bool glide_request) noexcept {
    if (wide_carrier) {
        wide_carrier->pitch.set(key, frequency, bend_semitones, glide_request);
    }
}

} // namespace synth_core::modular::runtime
