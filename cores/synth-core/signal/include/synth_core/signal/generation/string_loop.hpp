#pragma once

#include <cstdint>
#include <limits>
#include <vector>

// The plucked-string generator of the string instruments: a circular delay line whose output
// passes a one-pole lowpass, a DC blocker and a first-order fractional-delay allpass, is
// scaled and written back; a pluck adds one period of filtered, combed noise to the line.
// A band-limited loop also passes a symmetric three-tap smoother (one sample of delay; taps
// 1/4, 1/2, 1/4 with a zero at the Nyquist frequency, lighter for high notes) in its
// feedback, and the 1/4, 1/2, 1/4 smoother twice over its excitation, so that a bright pluck
// keeps its energy well below the top of the band.
// A pluck may also carry the pick's own shape: a zero-mean pulse as wide as the pick's
// distance from the bridge, filtered and combed with the noise. Noise alone gives every
// harmonic a random level (a low note's fundamental often lies 10 dB or more under its third
// or fifth harmonic, so the note is heard in another pitch class); the pulse puts a steady
// floor under the lowest harmonics and leaves the upper ones to the noise.
// One loop belongs to one voice; everything but `create` runs on the audio thread without
// allocating.
namespace synth_core::generation {

namespace string_loop_detail {

// A float to an unsigned count, truncating; NaN and negatives give 0, large values saturate.
inline uint64_t to_count(float value) noexcept {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 18446744073709551615.0f) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(value);
}

} // namespace string_loop_detail

// The smoothed energy above which the string still sounds.
inline constexpr float STRING_SOUNDING_ENERGY = 1e-9f;

class StringLoop {
public:
    // A seed of 0 becomes 795749149. A non-finite rate becomes 48000, then 8000..=384000; a
    // non-finite lowest frequency becomes 20, then 5..=0.125 x rate. Both buffers hold
    // ceil(rate / lowest x 1.01) + 8 samples, allocated here only.
    static StringLoop create(float sample_rate, float lowest_frequency, uint32_t seed);

    // Derives the read delay, allpass, DC blocker and loop gain from the frequency, the
    // decay time and the damping.
    void tune() noexcept;
    // Retunes to the frequency (clamped to lowest..=0.125 x rate) and adds one period of
    // shaped noise to the line.
    void excite(float frequency, float amplitude, float brightness, float position) noexcept;
    // Defined below the class: every voice of a string instrument takes one a sample.
    float next_sample() noexcept;
    // Silence, and the noise generator back at its seed; tuning stays.
    void reset() noexcept;

    // The owners set these before `tune`.
    void set_decay_seconds(float seconds) noexcept { decay_seconds_ = seconds; }
    void set_damping(float damping) noexcept { damping_ = damping; }
    // Both the seed and the present noise state (0 becomes 795749149).
    void set_noise_seed(uint32_t seed) noexcept;
    // The half-band smoother in the feedback and the excitation; takes effect at `tune`.
    void set_band_limited(bool band_limited) noexcept { band_limited_ = band_limited; }
    bool band_limited() const noexcept { return band_limited_; }
    // The pick shape's level against the noise (0, the default, plays noise alone); takes
    // effect at the next `excite`. Negative and non-finite values count as 0.
    void set_pick_shape(float weight) noexcept {
        pick_shape_ = weight > 0.0f && weight <= 16.0f ? weight : 0.0f;
    }
    float pick_shape() const noexcept { return pick_shape_; }

    bool sounding() const noexcept { return energy_ > STRING_SOUNDING_ENERGY; }
    std::size_t capacity() const noexcept { return delay_line_.size(); }
    const std::vector<float>& delay_line() const noexcept { return delay_line_; }
    uint64_t write_index() const noexcept { return write_index_; }
    float sample_rate() const noexcept { return sample_rate_; }
    float lowest_frequency() const noexcept { return lowest_frequency_; }
    float read_delay() const noexcept { return read_delay_; }
    float frequency() const noexcept { return frequency_; }
    float decay_seconds() const noexcept { return decay_seconds_; }
    float damping() const noexcept { return damping_; }
    float dc_pole() const noexcept { return dc_pole_; }
    float dc_gain() const noexcept { return dc_gain_; }
    float allpass_coefficient() const noexcept { return allpass_coefficient_; }
    float loop_gain() const noexcept { return loop_gain_; }
    float energy() const noexcept { return energy_; }
    uint32_t noise_state() const noexcept { return noise_state_; }
    uint32_t noise_seed() const noexcept { return noise_seed_; }
    // The lowpass phase delay at the fundamental (0 without damping) and the peak point of
    // the loop filter's magnitude, as the last `tune` found them.
    float lowpass_phase_delay() const noexcept { return lowpass_phase_delay_; }
    float peak_point() const noexcept { return peak_point_; }
    // The last excitation's pick-comb delay and tone cutoff.
    uint64_t comb_delay() const noexcept { return comb_delay_; }
    float excitation_cutoff() const noexcept { return excitation_cutoff_; }
    // The loop filter's magnitude at x = sin^2(half the frequency in radians per sample).
    float loop_filter_magnitude(float x) const noexcept;

private:
    friend class StringLoopRun;

    StringLoop() = default;

    std::vector<float> delay_line_;
    std::vector<float> excitation_buffer_;
    uint64_t write_index_ = 0;
    float sample_rate_ = 48000.0f;
    float lowest_frequency_ = 20.0f;
    float read_delay_ = 2.0f;
    float frequency_ = 220.0f;
    float decay_seconds_ = 2.5f;
    float damping_ = 0.21f;
    float lowpass_state_ = 0.0f;
    float dc_pole_ = 0.0f;
    float dc_gain_ = 1.0f;
    float dc_previous_input_ = 0.0f;
    float dc_previous_output_ = 0.0f;
    float allpass_coefficient_ = 0.0f;
    float allpass_previous_input_ = 0.0f;
    float allpass_previous_output_ = 0.0f;
    float loop_gain_ = 0.0f;
    float energy_coefficient_ = 0.0f;
    float energy_ = 0.0f;
    uint32_t noise_state_ = 795749149u;
    uint32_t noise_seed_ = 795749149u;
    float lowpass_phase_delay_ = 0.0f;
    float peak_point_ = 1.0f;
    uint64_t comb_delay_ = 1;
    float excitation_cutoff_ = 0.0f;
    float smoother_previous_1_ = 0.0f;
    float smoother_previous_2_ = 0.0f;
    float smoother_tap_ = 0.25f;
    float pick_shape_ = 0.0f;
    bool band_limited_ = false;
};

// A run of samples from one loop with its running state held in locals, so that a voice's
// loop through the run keeps it in registers instead of storing and loading it around every
// write to the line: each `next_sample` reads the line, filters and writes back one sample,
// and `finish` hands the state back (StringLoop::next_sample is a run of one sample).
// Nothing may tune, excite or reset the loop between the run's start and its finish.
class StringLoopRun {
public:
    explicit StringLoopRun(StringLoop& loop) noexcept;
    bool sounding() const noexcept { return energy_ > STRING_SOUNDING_ENERGY; }
    float next_sample() noexcept;
    void finish() noexcept;

private:
    StringLoop* loop_;
    float* line_;
    uint64_t length_;
    uint64_t write_;
    // The read point's place on the ring: the delay stays through the run, so it steps
    // around the ring with the write index.
    uint64_t at_;
    float fraction_;
    float damping_;
    float dc_pole_;
    float dc_gain_;
    float allpass_coefficient_;
    float smoother_tap_;
    float loop_gain_;
    float energy_coefficient_;
    bool band_limited_;
    float lowpass_;
    float dc_input_;
    float dc_output_;
    float allpass_input_;
    float allpass_output_;
    float smoother_1_;
    float smoother_2_;
    float energy_;
};

inline StringLoopRun::StringLoopRun(StringLoop& loop) noexcept
    : loop_(&loop), line_(loop.delay_line_.data()), length_(loop.delay_line_.size()),
      write_(loop.write_index_), damping_(loop.damping_), dc_pole_(loop.dc_pole_),
      dc_gain_(loop.dc_gain_), allpass_coefficient_(loop.allpass_coefficient_),
      smoother_tap_(loop.smoother_tap_), loop_gain_(loop.loop_gain_),
      energy_coefficient_(loop.energy_coefficient_), band_limited_(loop.band_limited_),
      lowpass_(loop.lowpass_state_), dc_input_(loop.dc_previous_input_),
      dc_output_(loop.dc_previous_output_), allpass_input_(loop.allpass_previous_input_),
      allpass_output_(loop.allpass_previous_output_), smoother_1_(loop.smoother_previous_1_),
      smoother_2_(loop.smoother_previous_2_), energy_(loop.energy_) {
    // As next_sample finds it; the delay never exceeds the ring (tune keeps it within one
    // period of the lowest frequency), so the later reads follow one place at a time.
    const uint64_t d = string_loop_detail::to_count(loop.read_delay_);
    fraction_ = loop.read_delay_ - static_cast<float>(d);
    const uint64_t base = write_ + 2 * length_ - d;
    at_ = base >= 3 * length_   ? base % length_
          : base >= 2 * length_ ? base - 2 * length_
          : base >= length_     ? base - length_
                                : base;
}

inline float StringLoopRun::next_sample() noexcept {
    const uint64_t length = length_;
    const uint64_t at = at_;
    const float t = fraction_;
    const uint64_t after = at + 1 == length ? 0 : at + 1;
    const uint64_t before = at == 0 ? length - 1 : at - 1;
    const uint64_t before_2 = before == 0 ? length - 1 : before - 1;
    const float x0 = line_[after];
    const float x1 = line_[at];
    const float x2 = line_[before];
    const float x3 = line_[before_2];
    const float c1 = 0.5f * x2 - 0.5f * x0;
    const float c2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
    const float c3 = -0.5f * x0 + 1.5f * x1 - 1.5f * x2 + 0.5f * x3;
    const float y = ((c3 * t + c2) * t + c1) * t + x1;

    const float g = damping_;
    lowpass_ = g * lowpass_ + (1.0f - g) * y;
    const float lp = lowpass_;
    const float hp = dc_pole_ * dc_output_ + dc_gain_ * (lp - dc_input_);
    dc_input_ = lp;
    dc_output_ = hp;
    const float ap = allpass_coefficient_ * (hp - allpass_output_) + allpass_input_;
    allpass_input_ = hp;
    allpass_output_ = ap;

    float smoothed = ap;
    if (band_limited_) {
        smoothed = smoother_tap_ * ap + (1.0f - 2.0f * smoother_tap_) * smoother_1_ +
                   smoother_tap_ * smoother_2_;
        smoother_2_ = smoother_1_;
        smoother_1_ = ap;
    }
    const float out = smoothed * loop_gain_;
    line_[write_] = out;
    write_ = write_ + 1 == length ? 0 : write_ + 1;
    at_ = after;
    energy_ += (out * out - energy_) * energy_coefficient_;
    return out;
}

inline void StringLoopRun::finish() noexcept {
    StringLoop& loop = *loop_;
    loop.write_index_ = write_;
    loop.lowpass_state_ = lowpass_;
    loop.dc_previous_input_ = dc_input_;
    loop.dc_previous_output_ = dc_output_;
    loop.allpass_previous_input_ = allpass_input_;
    loop.allpass_previous_output_ = allpass_output_;
    loop.smoother_previous_1_ = smoother_1_;
    loop.smoother_previous_2_ = smoother_2_;
    loop.energy_ = energy_;
}

inline float StringLoop::next_sample() noexcept {
    StringLoopRun run(*this);
    const float out = run.next_sample();
    run.finish();
    return out;
}

} // namespace synth_core::generation
