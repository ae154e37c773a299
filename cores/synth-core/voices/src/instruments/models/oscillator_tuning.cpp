#include "synth_core/voices/instruments/models/oscillator_tuning.hpp"

#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"

namespace synth_core::instruments::models::oscillator_tuning {

namespace lane_math = base_core::lane_math;

Tuning Tuning::of(const PolyBlepOscillator& oscillator, const SubtractiveOscillatorSettings& s,
                  float pitch, float vibrato_cents) noexcept {
    const float rate = oscillator.sample_rate;
    return {pitch + 12.0f * static_cast<float>(s.octave),
            s.detune_cents,
            vibrato_cents,
            rate,
            0.45f * rate,
            1.0f / (0.15f * rate)};
}

// The voice's vibrato_pitch, then oscillator_frequency, then set_frequency's increment and
// leak (x != x is its NaN test), each the same operations as the scalar function.
void tune(const Tuning& t, std::span<const float> lfo_value, std::span<float> increment,
          std::span<float> leak) noexcept {
    using lane_math::F4;
    using lane_math::splat;
    base_core::check(lfo_value.size() % 4 == 0 && increment.size() == lfo_value.size() &&
                         leak.size() == lfo_value.size(),
                     "a tuning run is whole fours of one length");
    for (std::size_t i = 0; i < lfo_value.size(); i += 4) {
        const F4 p = t.base + (t.detune_cents + t.vibrato_cents * lane_math::load4(&lfo_value[i])) /
                                  100.0f;
        const F4 q = lane_math::finite4(p) ? lane_math::clamp4(p, -150.0f, 150.0f) : splat(69.0f);
        const F4 frequency = 440.0f * lane_math::exp2_lanes((q - 69.0f) / 12.0f);
        // max4(quarter, floor) is floor < quarter ? quarter : floor, and the floor where
        // quarter (and so the step) is NaN.
        const F4 step = lane_math::min4(splat(t.highest), frequency) / t.rate;
        const F4 quarter = step / 4.0f;
        const F4 loss = lane_math::max4(quarter, splat(t.floor_loss));
        lane_math::store4(&increment[i], step);
        lane_math::store4(&leak[i], 1.0f - loss);
    }
}

} // namespace synth_core::instruments::models::oscillator_tuning
