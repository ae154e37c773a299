#pragma once

#include "base_core/lane_math.hpp"
#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "synth_core/voices/envelope/adsr.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/instruments/models/parameters.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

// The skeleton the polyphonic synth models share: a voice pool that reuses a voice still
// sounding the same key, chunks of at most 256 frames mixed in two scratch buffers, one
// output gain gliding over 15 ms (with a payload's pan, two side gains too), a 3 ms stop
// fade, and the pitch rule.
namespace synth_core::instruments::models {

using envelope::AdsrEnvelope;
using envelope::AdsrSettings;
using envelope::AdsrStage;

inline constexpr std::size_t CHUNK_FRAMES = 256;

// A payload value: a non-finite value takes its default, then the range.
inline float bounded(float value, float fallback, float low, float high) noexcept {
    return std::clamp(std::isfinite(value) ? value : fallback, low, high);
}

// A non-finite rate becomes 48000, a lower one 8000; there is no upper bound.
float model_sample_rate(float requested) noexcept;

// 440 x 2^((pitch - 69) / 12) in binary32; a non-finite pitch is 69, clamped to -150..=150.
float pitch_frequency(float pitch) noexcept;

// A non-finite value becomes 0, then clamped to 0..=1.
float unit_velocity(float velocity) noexcept;

// The note's pitch in semitones: the key plus the detune (non-finite counts as 0).
float note_pitch(uint8_t key, float detune_cents) noexcept;

// The side gains of a pan position: sqrt(1 - pan) left, sqrt(1 + pan) right.
inline std::pair<float, float> pan_gains(float pan) noexcept {
    return {std::sqrt(1.0f - pan), std::sqrt(1.0f + pan)};
}

// A payload with a pan: the model mixes its mono voice sum through two smoothed side gains.
template <typename P>
concept Panned = requires(const P& p) {
    { p.pan } -> std::convertible_to<float>;
};

// The per-voice stop fade: 60 dB in 3 ms.
struct StopFade {
    float level = 1.0f;
    float coefficient = 1.0f;
    bool fading = false;

    static StopFade create(float sample_rate) noexcept;

    // Scales s by the fade while fading; true when the fade has just ended, the voice's
    // owner then clears it.
    bool apply(float& s) noexcept {
        if (!fading) {
            return false;
        }
        s *= level;
        level *= coefficient;
        if (level < 0.001f) {
            fading = false;
            level = 1.0f;
            return true;
        }
        return false;
    }
    void clear() noexcept {
        fading = false;
        level = 1.0f;
    }

    bool operator==(const StopFade&) const = default;
};

// What the skeleton needs of a model's voice, besides the pool's needs: its sample with the
// model's chain (before the stop fade), its cleared state when the fade ends, parameters,
// reset, and its stop fade.
template <typename V, typename P>
concept ModelVoice = voice::PoolVoice<V> && requires(V& v, const P& p) {
    { v.next_sample() } -> std::same_as<float>;
    v.clear_after_fade();
    v.apply_parameters(p);
    v.reset();
    { v.fade } -> std::same_as<StopFade&>;
};

// The model's payload: sanitised at the model's rate (`sanitize_for`), its gain.
template <typename V, typename P, instrument::InstrumentKind KIND>
requires ModelVoice<V, P> && std::is_trivially_copyable_v<P>
class ModelSkeleton : public instrument::Instrument {
public:
    static_assert(sizeof(P) <= instrument::InstrumentParameters::PAYLOAD_BYTES,
                  "the payload fits a parameter message");

    void note_on(uint8_t key, float cents, float velocity) override {
        // A velocity byte of 0 is the key's note-off.
        if (instrument::velocity_byte(velocity) == 0) {
            note_off(key);
            return;
        }
        voices_.note_on(key, cents, velocity);
    }
    void note_off(uint8_t key) override { voices_.note_off(key); }
    void release_all() override { voices_.release_all(); }
    void stop_all() override {
        voices_.clear_holds();
        for (V& v : voices_.voices()) {
            if (v.sounding()) {
                v.fade.fading = true;
            }
        }
    }
    void set_parameters(const instrument::InstrumentParameters& message) override {
        if (message.kind != static_cast<uint32_t>(KIND)) {
            return;
        }
        P raw;
        std::memcpy(&raw, message.payload.data(), sizeof(P));
        parameters_ = sanitize_for(sample_rate_, raw);
        gain_.target = parameters_.gain;
        if constexpr (Panned<P>) {
            const auto [l, r] = pan_gains(parameters_.pan);
            if (std::isfinite(l)) {
                pan_left_.target = l;
            }
            if (std::isfinite(r)) {
                pan_right_.target = r;
            }
        }
        voices_.apply_parameters(parameters_);
    }
    void render(std::span<float> left, std::span<float> right) override {
        const std::size_t frames = std::min(left.size(), right.size());
        if (is_silent()) {
            gain_.advance(frames);
            if constexpr (Panned<P>) {
                pan_left_.advance(frames);
                pan_right_.advance(frames);
            }
            return;
        }
        for (std::size_t start = 0; start < frames; start += CHUNK_FRAMES) {
            const std::size_t n = std::min(CHUNK_FRAMES, frames - start);
            // The voices are mono: both sides of the mix are the one sum.
            std::fill_n(scratch_.begin(), n, 0.0f);
            voices_.render_pluck(std::span(scratch_).first(n));
            // Within both sides (start + n <= frames) and the scratch (n <= CHUNK_FRAMES): the
            // sums index them unchecked.
            float* const out_left = left.data() + start;
            float* const out_right = right.data() + start;
            const float* const mono = scratch_.data();
            bool resting = gain_.at_rest();
            if constexpr (Panned<P>) {
                resting = resting && pan_left_.at_rest() && pan_right_.at_rest();
            }
            if (resting) {
                // Gains at rest hand out the same values every frame: the same sums as the
                // loop below, four frames at a time, each lane taking a frame's operations.
                const float g = gain_.current;
                if constexpr (Panned<P>) {
                    const float l = pan_left_.current;
                    const float r = pan_right_.current;
                    using base_core::lane_math::load4;
                    using base_core::lane_math::store4;
                    std::size_t i = 0;
                    for (; i + 4 <= n; i += 4) {
                        const auto scaled = load4(mono + i) * g;
                        store4(out_left + i, load4(out_left + i) + l * scaled);
                        store4(out_right + i, load4(out_right + i) + scaled * r);
                    }
                    for (; i < n; ++i) {
                        const float scaled = mono[i] * g;
                        out_left[i] += l * scaled;
                        out_right[i] += scaled * r;
                    }
                } else {
                    base_core::lane_math::add_scaled(out_left, mono, g, n);
                    base_core::lane_math::add_scaled(out_right, mono, g, n);
                }
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const float g = gain_.next();
                if constexpr (Panned<P>) {
                    const float l = pan_left_.next();
                    out_left[i] += l * (mono[i] * g);
                    const float r = pan_right_.next();
                    out_right[i] += mono[i] * g * r;
                } else {
                    out_left[i] += mono[i] * g;
                    out_right[i] += mono[i] * g;
                }
            }
        }
    }
    bool is_silent() const override { return active_voice_count() == 0; }
    uint64_t active_voice_count() const override {
        const auto& all = voices_.voices();
        return static_cast<uint64_t>(
            std::count_if(all.begin(), all.end(), [](const V& v) { return v.sounding(); }));
    }
    bool is_key_active(uint8_t key) const override { return voices_.is_key_active(key); }
    void reset() override {
        voices_.clear();
        for (V& v : voices_.voices()) {
            v.reset();
        }
        if (std::isfinite(parameters_.gain)) {
            gain_.current = parameters_.gain;
            gain_.target = parameters_.gain;
        }
        if constexpr (Panned<P>) {
            const auto [l, r] = pan_gains(parameters_.pan);
            if (std::isfinite(l)) {
                pan_left_.current = pan_left_.target = l;
            }
            if (std::isfinite(r)) {
                pan_right_.current = pan_right_.target = r;
            }
        }
    }

    float sample_rate() const noexcept { return sample_rate_; }
    const P& parameters() const noexcept { return parameters_; }
    const filter_core::smoothing::SmoothedParameterF32& gain() const noexcept { return gain_; }
    const filter_core::smoothing::SmoothedParameterF32& pan_left() const noexcept {
        return pan_left_;
    }
    const filter_core::smoothing::SmoothedParameterF32& pan_right() const noexcept {
        return pan_right_;
    }
    const voice::VoicePool<V>& pool() const noexcept { return voices_; }
    std::size_t voice_count() const noexcept { return voices_.size(); }

protected:
    // The rate and parameters sanitised, voice i built by make_voice(rate, parameters, i).
    template <typename Make>
    ModelSkeleton(float sample_rate, uint64_t voice_count, const P& raw, Make make_voice)
        : sample_rate_(model_sample_rate(sample_rate)),
          parameters_(sanitize_for(sample_rate_, raw)),
          voices_(build(sample_rate_, voice_count, parameters_, make_voice), false),
          gain_(filter_core::smoothing::SmoothedParameterF32::create(parameters_.gain, 0.015f,
                                                                     sample_rate_)),
          pan_left_(filter_core::smoothing::SmoothedParameterF32::create(
              pan_gains(pan_of(parameters_)).first, 0.015f, sample_rate_)),
          pan_right_(filter_core::smoothing::SmoothedParameterF32::create(
              pan_gains(pan_of(parameters_)).second, 0.015f, sample_rate_)) {}

private:
    template <typename Make>
    static std::vector<V> build(float rate, uint64_t count, const P& parameters, Make make) {
        const uint64_t n = std::clamp<uint64_t>(count, 1, 64);
        std::vector<V> built;
        built.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            built.push_back(make(rate, parameters, static_cast<uint32_t>(i)));
        }
        return built;
    }

    float sample_rate_;
    P parameters_;
    voice::VoicePool<V> voices_;
    std::array<float, CHUNK_FRAMES> scratch_{};
    filter_core::smoothing::SmoothedParameterF32 gain_;
    // Unused (at 1) by a model without a pan.
    filter_core::smoothing::SmoothedParameterF32 pan_left_;
    filter_core::smoothing::SmoothedParameterF32 pan_right_;

    static float pan_of(const P& p) noexcept {
        if constexpr (Panned<P>) {
            return p.pan;
        } else {
            (void)p;
            return 0.0f;
        }
    }
};

} // namespace synth_core::instruments::models
