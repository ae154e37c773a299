/*
 * Plays a plucked string through a StringLoop. start() excites the loop at the key's frequency,
 * add_run() adds its samples to the caller's buffer while it sounds, and release() swaps in
 * another decay time, so the string rings on from where it is. A stop fade runs over the loop's
 * output, and its end clears string, fade and release flag together.
 */
#include "synth_core/voices/instruments/models/pluck.hpp"

namespace synth_core::instruments::models {

PluckParameters sanitize_for(float, const PluckParameters& raw) noexcept {
    return PluckParameters::sanitize(raw);
}

namespace {

float decay_or_default(float seconds) noexcept {
    // The finite test comes first because std::clamp hands NaN through.
    return std::clamp(std::isfinite(seconds) ? seconds : 2.5f, 0.05f, 20.0f);
}

} // namespace

PluckVoice::PluckVoice(float sample_rate, const PluckParameters& p)
    : string(generation::StringLoop::create(sample_rate, 20.0f, PLUCK_SEED)), parameters(p),
      fade(StopFade::create(std::max(sample_rate, 8000.0f))) {
    string.set_band_limited(true);
    string.set_pick_shape(PLUCK_PICK_SHAPE);
    set_damping();
    set_decay(parameters.decay_seconds);
}

void PluckVoice::set_damping() noexcept {
    const float damping = std::isfinite(parameters.damping) ? parameters.damping : 0.35f;
    // Full damping reaches the string as 0.6, and the 0.35 fallback as 0.21.
    string.set_damping(0.6f * std::clamp(damping, 0.0f, 1.0f));
    string.tune();
}

void PluckVoice::set_decay(float seconds) noexcept {
    string.set_decay_seconds(decay_or_default(seconds));
    string.tune();
}

void PluckVoice::start(uint8_t key, float detune_cents, float velocity) noexcept {
    if (fade.fading) {
        clear_after_fade();
    }
    const float frequency = pitch_frequency(note_pitch(key, detune_cents));
    // An earlier release() may have left the release decay in the string, so each note sets its
    // own again.
    set_decay(parameters.decay_seconds);
    releasing_ = false;
    const float v = unit_velocity(velocity);
    string.excite(frequency, v * v, parameters.brightness, parameters.pluck_position);
}

void PluckVoice::release() noexcept {
    if (releasing_) {
        return;
    }
    releasing_ = true;
    set_decay(PLUCK_RELEASE_SECONDS);
}

void PluckVoice::add_run(std::span<float> mono) noexcept {
    generation::StringLoopRun loop(string);
    StopFade stop = fade;
    for (std::size_t i = 0; i < mono.size() && loop.sounding(); ++i) {
        float s = loop.next_sample();
        const bool ended = stop.apply(s);
        mono[i] += s;
        if (ended) {
            // The cleared string no longer sounds: the run ends here.
            loop.finish();
            // Stored before the clear: the other way round, the finished fade would overwrite the
            // cleared one.
            fade = stop;
            clear_after_fade();
            return;
        }
    }
    loop.finish();
    fade = stop;
}

void PluckVoice::clear_after_fade() noexcept {
    string.reset();
    releasing_ = false;
    fade.clear();
}

void PluckVoice::apply_parameters(const PluckParameters& p) noexcept {
    parameters = p;
    set_damping();
    // A releasing string keeps its release decay; the new decay time waits for the next start() or
    // reset().
    if (!releasing_) {
        set_decay(parameters.decay_seconds);
    }
}

void PluckVoice::reset() noexcept {
    clear_after_fade();
    set_damping();
    set_decay(parameters.decay_seconds);
}

PluckSynth::PluckSynth(float sample_rate, uint64_t voice_count, const PluckParameters& parameters)
    : ModelSkeleton(
          sample_rate, voice_count, parameters,
          [](float rate, const PluckParameters& p, uint32_t) { return PluckVoice(rate, p); }) {}

} // namespace synth_core::instruments::models
