#pragma once

#include "synth_core/signal/generation/string_loop.hpp"
#include "synth_core/voices/instruments/guitar/body.hpp"
#include "synth_core/voices/instruments/guitar/parameters.hpp"
#include "synth_core/voices/instruments/models/skeleton.hpp"

// The polyphonic plucked guitar: per voice a string loop excited by a noise burst, a short
// attack ramp and the body; the voices are summed in mono and panned through smoothed side
// gains.
namespace synth_core::instruments::guitar {

GuitarParameters sanitize_for(float sample_rate, const GuitarParameters& raw) noexcept;

// The string decay of a release: release_ms / 1000 s (non-finite 2.5), 0.05..=20.
float release_decay_seconds(float release_ms) noexcept;
// One attack step: 1 / max(ms x rate / 1000, 1).
float attack_increment_of(float attack_ms, float sample_rate) noexcept;
// The pick shape's level in a guitar pluck (`StringLoop::set_pick_shape`): enough that a
// note's lowest harmonics, not the noise's random peaks, say which note it is.
inline constexpr float GUITAR_PICK_SHAPE = 0.75f;
// Steps the attack ramp and gives the smoothstep of the position before the step.
inline float attack_shape(float& position, float increment) noexcept {
    const float a = position;
    position = std::min(a + increment, 1.0f);
    return (3.0f - 2.0f * a) * a * a;
}

class GuitarSynthVoice {
public:
    GuitarSynthVoice(float sample_rate, uint32_t index, const GuitarParameters& parameters);

    bool sounding() const noexcept { return sounding_; }
    bool releasing() const noexcept { return releasing_; }
    bool gated() const noexcept { return sounding_ && !releasing_; }
    bool active() const noexcept { return active_; }
    void start(uint8_t key, float detune_cents, float velocity) noexcept;
    void release() noexcept;
    float next_sample() noexcept;
    // Adds the voice's samples to `mono` while it sounds, under its stop fade, cleared when
    // it falls silent or the fade ends: the same samples as next_sample and the fade one at
    // a time, bit for bit, the body's resonators stepping side by side through the run.
    void add_run(std::span<float> mono) noexcept;
    void clear_after_fade() noexcept { clear(); }
    void apply_parameters(const GuitarParameters& parameters) noexcept;
    void reset() noexcept { clear(); }
    // String reset, body states zeroed, every flag cleared.
    void clear() noexcept;

    generation::StringLoop string;
    GuitarBody body;
    GuitarParameters parameters;
    uint32_t index = 0;
    float sample_rate = 48000.0f;
    float body_energy = 0.0f;
    float body_energy_coefficient = 0.0f;
    float attack_position = 0.0f;
    float attack_increment = 1.0f;
    models::StopFade fade;

private:
    bool active_ = false;
    uint8_t key_ = 0;
    bool releasing_ = false;
    bool sounding_ = false;
};

class GuitarSynth final : public models::ModelSkeleton<GuitarSynthVoice, GuitarParameters,
                                                       instrument::InstrumentKind::Guitar> {
public:
    GuitarSynth(float sample_rate, uint64_t voice_count, const GuitarParameters& parameters);
};

} // namespace synth_core::instruments::guitar
