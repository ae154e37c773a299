#pragma once

#include "synth_core/signal/generation/string_loop.hpp"
#include "synth_core/voices/instruments/models/skeleton.hpp"

// The plucked-string voices: bare string loops, no attack ramp and no body, summed in mono
// to both channels through one smoothed gain. Every voice shares one noise seed.
namespace synth_core::instruments::models {

PluckParameters sanitize_for(float sample_rate, const PluckParameters& raw) noexcept;

inline constexpr uint32_t PLUCK_SEED = 795749149u;
// The string decay of a released pluck voice.
inline constexpr float PLUCK_RELEASE_SECONDS = 0.08f;
// The pick shape's level in a pluck (`StringLoop::set_pick_shape`): enough that a note's
// lowest harmonics, not the noise's random peaks, say which note it is.
inline constexpr float PLUCK_PICK_SHAPE = 0.75f;

class PluckVoice {
public:
    PluckVoice(float sample_rate, const PluckParameters& parameters);

    bool sounding() const noexcept { return string.sounding(); }
    bool releasing() const noexcept { return releasing_; }
    bool gated() const noexcept { return sounding() && !releasing_; }
    // Retunes the voice's string (whatever it holds keeps ringing) and adds the burst; a
    // fading voice is cleared first.
    void start(uint8_t key, float detune_cents, float velocity) noexcept;
    void release() noexcept;
    float next_sample() noexcept { return string.next_sample(); }
    // Adds the voice's samples to `mono` while it sounds, under its stop fade, cleared when
    // the fade ends: next_sample's and the fade's values one at a time, bit for bit, the
    // string's running state held through the run.
    void add_run(std::span<float> mono) noexcept;
    void clear_after_fade() noexcept;
    void apply_parameters(const PluckParameters& parameters) noexcept;
    void reset() noexcept;

    generation::StringLoop string;
    PluckParameters parameters;
    StopFade fade;

private:
    void set_damping() noexcept;
    void set_decay(float seconds) noexcept;

    bool releasing_ = false;
};

class PluckSynth final
    : public ModelSkeleton<PluckVoice, PluckParameters, instrument::InstrumentKind::Pluck> {
public:
    PluckSynth(float sample_rate, uint64_t voice_count, const PluckParameters& parameters);
};

} // namespace synth_core::instruments::models
