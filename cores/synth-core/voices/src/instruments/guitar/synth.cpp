/*
 * Plays plucked notes, with one string loop and one body filter per voice. start sets the decay
 * and excites the string, the attack ramp and body shape its samples, and release shortens the
 * decay so that the note dies away by itself. A running mean of the squared output decides when a
 * voice is silent and can be cleared. add_run produces the same samples as next_sample plus the
 * stop fade, but keeps the running states in locals during the block and must hand them back
 * before the voice itself is changed.
 */
#include "synth_core/voices/instruments/guitar/synth.hpp"

#include <algorithm>
#include <array>

namespace synth_core::instruments::guitar {

using models::bounded;
using models::note_pitch;
using models::pitch_frequency;
using models::unit_velocity;

namespace {

// Compared with a mean of squares, so it stands for an amplitude of about 1e-5, or -100 dB.
constexpr float BODY_SILENCE = 1e-10f;

} // namespace

// Later code leans on these ranges: body_size is a divisor in GuitarBody::set_size, and pan within
// -1 to 1 keeps the square roots of 1 - pan and 1 + pan real.
GuitarParameters GuitarParameters::sanitize(const GuitarParameters& raw) noexcept {
    GuitarParameters s;
    s.decay_seconds = bounded(raw.decay_seconds, 4.2f, 0.05f, 20.0f);
    s.damping = bounded(raw.damping, 0.3f, 0.0f, 1.0f);
    s.brightness = bounded(raw.brightness, 0.72f, 0.0f, 1.0f);
    s.pluck_position = bounded(raw.pluck_position, 0.18f, 0.02f, 0.48f);
    s.attack_ms = bounded(raw.attack_ms, 0.6f, 0.1f, 8.0f);
    s.release_ms = bounded(raw.release_ms, 110.0f, 20.0f, 500.0f);
    s.body_mix = bounded(raw.body_mix, 0.65f, 0.0f, 1.0f);
    s.body_size = bounded(raw.body_size, 1.0f, 0.7f, 1.4f);
    s.pan = bounded(raw.pan, 0.0f, -1.0f, 1.0f);
    s.gain = bounded(raw.gain, 0.75f, 0.0f, 4.0f);
    s.seed = raw.seed == 0 ? GUITAR_DEFAULT_SEED : raw.seed;
    return s;
}

GuitarParameters sanitize_for(float, const GuitarParameters& raw) noexcept {
    return GuitarParameters::sanitize(raw);
}

// The default 110 ms gives 0.11 s, while 20 ms is raised to the floor of 0.05 s.
float release_decay_seconds(float release_ms) noexcept {
    const float seconds = release_ms * 0.001f;
    return std::clamp(std::isfinite(seconds) ? seconds : 2.5f, 0.05f, 20.0f);
}

// An attack of 0.6 ms at 48000 Hz lasts 28.8 samples, so the step is about 0.035. Attacks shorter
// than one sample are counted as one, which keeps the step at 1 or below.
float attack_increment_of(float attack_ms, float sample_rate) noexcept {
    return 1.0f / std::max(attack_ms * sample_rate * 0.001f, 1.0f);
}

// sample_rate is read back from the string, and the coefficients use it in turn, so the members
// must stay declared in that order. The energy follower has a time constant of 20 ms, about
// 0.00104 per sample at 48000 Hz.
GuitarSynthVoice::GuitarSynthVoice(float rate, uint32_t voice_index, const GuitarParameters& p)
    : string(generation::StringLoop::create(rate, 20.0f, string_seed(voice_index, p.seed))),
      body(GuitarBody::create(rate, p.body_size)), parameters(p), index(voice_index),
      sample_rate(string.sample_rate()),
      body_energy_coefficient(1.0f - std::exp(-1.0f / (0.02f * sample_rate))),
      attack_increment(attack_increment_of(p.attack_ms, sample_rate)),
      fade(models::StopFade::create(sample_rate)) {
    string.set_pick_shape(GUITAR_PICK_SHAPE);
    string.set_damping(0.6f * parameters.damping);
    string.tune();
    string.set_decay_seconds(parameters.decay_seconds);
    string.tune();
}

void GuitarSynthVoice::clear() noexcept {
    string.reset();
    body.clear();
    active_ = false;
    releasing_ = false;
    sounding_ = false;
    fade.clear();
    body_energy = 0.0f;
    attack_position = 0.0f;
}

// Has three cases: a fading voice is cleared outright; the same key struck while it sounds keeps
// its ringing string and attack position; otherwise the string and attack restart while the body
// rings on.
void GuitarSynthVoice::start(uint8_t key, float detune_cents, float velocity) noexcept {
    if (fade.fading) {
        clear();
    } else if (!(sounding_ && active_ && key_ == key)) {
        string.reset();
        attack_position = 0.0f;
    }
    // An earlier release may have left the short release decay on the string.
    string.set_decay_seconds(parameters.decay_seconds);
    string.tune();
    active_ = true;
    key_ = key;
    releasing_ = false;
    const float v = unit_velocity(velocity);
    // Softer notes are darker as well as quieter: at the default brightness, v = 1 gives 0.792 and
    // v = 0.5 gives 0.63, while the strength v * v falls from 1 to 0.25.
    const float brightness = std::clamp((0.45f * v + 0.65f) * parameters.brightness, 0.0f, 1.0f);
    const float frequency = pitch_frequency(note_pitch(key, detune_cents));
    string.excite(frequency, v * v, brightness, parameters.pluck_position);
    sounding_ = string.sounding();
}

void GuitarSynthVoice::release() noexcept {
    if (releasing_) {
        return;
    }
    string.set_decay_seconds(release_decay_seconds(parameters.release_ms));
    string.tune();
    releasing_ = true;
}

float GuitarSynthVoice::next_sample() noexcept {
    // A string that has stopped feeds zeros, so the body can still ring out.
    const float s = string.sounding() ? string.next_sample() : 0.0f;
    const float shape = attack_shape(attack_position, attack_increment);
    const float y = body.process(s * shape, parameters.body_mix);
    body_energy += (y * y - body_energy) * body_energy_coefficient;
    // During a fade the clearing is left to the caller, through clear_after_fade.
    if (!fade.fading && body_energy < BODY_SILENCE && !string.sounding()) {
        clear();
    }
    return y;
}

[[gnu::flatten]] void GuitarSynthVoice::add_run(std::span<float> mono) noexcept {
    if (!GuitarBodyRun::fits(body)) {
        for (std::size_t i = 0; i < mono.size() && sounding(); ++i) {
            float s = next_sample();
            if (fade.apply(s)) {
                clear_after_fade();
            }
            mono[i] += s;
        }
        return;
    }
    // The string and the body hold their running states in the runs, and the voice its own
    // in locals; all are handed back before the voice clears, and taken up again from the
    // cleared states.
    generation::StringLoopRun loop(string);
    GuitarBodyRun run(body);
    float energy = body_energy;
    float attack = attack_position;
    models::StopFade stop = fade;
    const float increment = attack_increment;
    const float body_mix = parameters.body_mix;
    const float energy_coefficient = body_energy_coefficient;
    const auto hand_back = [&] {
        loop.finish();
        run.finish();
        body_energy = energy;
        attack_position = attack;
        fade = stop;
    };
    // Clearing changes the string and body beneath the runs. Without this reload the last
    // hand_back would write the old sound over the cleared states.
    const auto take_up = [&] {
        loop = generation::StringLoopRun(string);
        run = GuitarBodyRun(body);
        energy = body_energy;
        attack = attack_position;
        stop = fade;
    };
    for (std::size_t i = 0; i < mono.size() && sounding(); ++i) {
        // next_sample, the string and the body stepped by their runs.
        const float s = loop.sounding() ? loop.next_sample() : 0.0f;
        const float shape = attack_shape(attack, increment);
        float y = run.step(s * shape, body_mix);
        energy += (y * y - energy) * energy_coefficient;
        if (!stop.fading && energy < BODY_SILENCE && !loop.sounding()) {
            hand_back();
            clear();
            take_up();
        }
        // The sample is added after the clear, so the last one of the fade still reaches the
        // output.
        if (stop.apply(y)) {
            hand_back();
            clear_after_fade();
            take_up();
        }
        mono[i] += y;
    }
    // Also runs when the loop ended on a cleared voice; it then writes back the cleared states
    // that take_up has just read.
    hand_back();
}

void GuitarSynthVoice::apply_parameters(const GuitarParameters& p) noexcept {
    // Must come before the assignment below, which overwrites the old seed.
    if (p.seed != parameters.seed) {
        string.set_noise_seed(string_seed(index, p.seed));
    }
    parameters = p;
    string.set_damping(0.6f * parameters.damping);
    string.tune();
    // A released voice keeps its release decay; the new decay reaches it at its next start.
    if (!releasing_) {
        string.set_decay_seconds(parameters.decay_seconds);
        string.tune();
    }
    attack_increment = attack_increment_of(parameters.attack_ms, sample_rate);
    body.set_size(parameters.body_size);
}

GuitarSynth::GuitarSynth(float sample_rate, uint64_t voice_count,
                         const GuitarParameters& parameters)
    : ModelSkeleton(std::clamp(models::model_sample_rate(sample_rate), 8000.0f, 384000.0f),
                    voice_count, parameters, [](float rate, const GuitarParameters& p, uint32_t i) {
                        return GuitarSynthVoice(rate, i, p);
                    }) {}

} // namespace synth_core::instruments::guitar
