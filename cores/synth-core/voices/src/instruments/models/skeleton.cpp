/*
 * Shared conversions for the instrument models: they replace non-finite input with a fixed value
 * and turn keys and velocities into pitch, frequency and gain.
 */
#include "synth_core/voices/instruments/models/skeleton.hpp"

namespace synth_core::instruments::models {

float model_sample_rate(float requested) noexcept {
    if (!std::isfinite(requested)) {
        return 48000.0f;
    }
    return std::max(requested, 8000.0f);
}

float pitch_frequency(float pitch) noexcept {
    const float p = std::isfinite(pitch) ? std::clamp(pitch, -150.0f, 150.0f) : 69.0f;
    // Pitch 69 gives 440 Hz and pitch 81 gives 880 Hz.
    return 440.0f * std::exp2((p - 69.0f) / 12.0f);
}

float unit_velocity(float velocity) noexcept {
    return std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
}

float note_pitch(uint8_t key, float detune_cents) noexcept {
    const float detune = std::isfinite(detune_cents) ? detune_cents : 0.0f;
    return static_cast<float>(key) + detune / 100.0f;
}

StopFade StopFade::create(float sample_rate) noexcept {
    // ln(1000) is 6.9077554, so the fade falls to 0.001 in 3 ms: 144 samples at 48000 Hz.
    return StopFade{1.0f, std::exp(-6.9077554f / (0.003f * sample_rate)), false};
}

} // namespace synth_core::instruments::models
