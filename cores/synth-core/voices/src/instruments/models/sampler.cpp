/*
 * Plays one stereo sample at the pitch of the keys, with an envelope per voice. The synth prepares
 * the sample once and shares it with its voices, and checks parameters against the sample's frame
 * count before passing them on. A voice turns its note into a step in sample frames, reads at a
 * fractional position, and mixes into the buffers until its envelope or its stop fade makes it
 * idle. The synth sums the voices in chunks and applies one smoothed gain to the sum.
 */
#include "synth_core/voices/instruments/models/sampler.hpp"

#include "synth_core/signal/sample/prepared/levels/reduction.hpp"

#include <cstring>

namespace synth_core::instruments::models {

using dsp_core::memory::Shared;
using instrument::SampleData;

namespace {

float tune_of(float cents) noexcept {
    // The limits are eight octaves either way, a factor between 1/256 and 256 on the step.
    return std::clamp(std::isfinite(cents) ? cents : 0.0f, -9600.0f, 9600.0f);
}

float sampler_rate(float requested) noexcept {
    return std::isfinite(requested) ? std::max(requested, 8000.0f) : 48000.0f;
}

std::vector<SamplerVoice> build_voices(float rate, uint64_t count,
                                       const SharedPreparedSample& prepared,
                                       const SamplerParameters& parameters) {
    // A count of 0 still gives one voice.
    const uint64_t n = std::clamp<uint64_t>(count, 1, 64);
    std::vector<SamplerVoice> voices;
    voices.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        voices.emplace_back(rate, prepared->base_handle().clone(), prepared, parameters);
    }
    return voices;
}

// The sample as the voices read it: its levels made once, the edge frames held.
SharedPreparedSample prepared_sampler_sample(Shared<SampleData> data) {
    return std::make_shared<const sample::PreparedSample>(
        sample::prepare_sample(std::move(data), sample::SampleEdge::Clamp));
}

} // namespace

SamplerVoice::SamplerVoice(float sample_rate, Shared<SampleData> data, const SamplerParameters& p)
    : SamplerVoice(sample_rate, data.clone(), prepared_sampler_sample(data.clone()), p) {}

SamplerVoice::SamplerVoice(float sample_rate, Shared<SampleData> data,
                           SharedPreparedSample prepared_sample, const SamplerParameters& p)
    : base_step(double(data->sample_rate) / double(sampler_rate(sample_rate))),
      sample_data(std::move(data)), prepared(std::move(prepared_sample)),
      output_rate(sampler_rate(sample_rate)), fade(StopFade::create(output_rate)), parameters(p) {
    set_parameters(p);
    note = static_cast<float>(parameters.root_key);
    step = std::exp2(double(tune_of(parameters.tune_cents)) / 1200.0) * base_step;
}

void SamplerVoice::compute_coefficients() noexcept {
    // A reference, so the bounded values are written back and render() reads the bounded sustain.
    SamplerParameters& p = parameters;
    p.attack_ms = bounded(p.attack_ms, 5.0f, 0.5f, 20000.0f);
    p.decay_ms = bounded(p.decay_ms, 150.0f, 1.0f, 20000.0f);
    p.sustain = bounded(p.sustain, 0.7f, 0.0f, 1.0f);
    p.release_ms = bounded(p.release_ms, 250.0f, 2.0f, 30000.0f);
    const float k = output_rate / 1000.0f;
    // The attack aims at 1.3 so that it reaches 1 in finite time: from 0, the distance shrinks
    // from 1.3 to 0.3 over attack_ms, and ln(1.3 / 0.3) is 1.466337.
    attack_coefficient = 1.0f - std::exp(-1.466337f / std::max(p.attack_ms * k, 1.0f));
    // The decay aims 0.001 below the sustain level so that it crosses it after decay_ms. At
    // sustain 0.7 the distance shrinks from 0.301 to 0.001, a depth of ln(301), about 5.71; at
    // sustain 1 the logarithm is 0 and the floor takes over.
    const float depth = std::max(std::log((1.0f - p.sustain + 0.001f) / 0.001f), 0x1p-23f);
    decay_coefficient = 1.0f - std::exp(-depth / std::max(p.decay_ms * k, 1.0f));
    // The release aims at -0.0001, and ln(10001) is 9.210441: from 1 the level would meet 0 after
    // release_ms, so the cut at 0.0001 comes slightly sooner.
    release_coefficient = 1.0f - std::exp(-9.210441f / std::max(p.release_ms * k, 1.0f));
}

void SamplerVoice::compute_step() noexcept {
    const double pitch = std::clamp(double(note), -150.0, 150.0);
    // Twelve semitones above the root key double the step, so the sample plays an octave higher.
    step = std::exp2((pitch - double(parameters.root_key)) / 12.0) *
           std::exp2(double(tune_of(parameters.tune_cents)) / 1200.0) * base_step;
}

void SamplerVoice::set_parameters(const SamplerParameters& p) noexcept {
    parameters = p;
    compute_coefficients();
    // Uses the current note, so a change of root key or tuning also bends a note that is already
    // sounding.
    compute_step();
}

void SamplerVoice::start(uint8_t key, float detune_cents, float velocity) noexcept {
    // Only a voice caught in its stop fade restarts from level 0. Otherwise the level stays, and
    // the new attack climbs from there without a jump.
    if (fade.fading) {
        level = 0.0f;
        fade.clear();
    }
    note = note_pitch(key, detune_cents);
    const float v = unit_velocity(velocity);
    velocity_gain = v * v;
    compute_step();
    position = 0.0;
    ended = false;
    stage = SamplerStage::Attack;
}

void SamplerVoice::release() noexcept {
    if (gated()) {
        stage = SamplerStage::Release;
    }
}

void SamplerVoice::render(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    const auto length = static_cast<double>(sample_data->left.size());
    const double loop_start = parameters.loop_start;
    const double loop_end = parameters.loop_end;
    for (std::size_t i = 0; i < frames && stage != SamplerStage::Idle; ++i) {
        float l = 0.0f;
        float r = 0.0f;
        if (!ended) {
            const sample::StereoFrame read = prepared->read(position, step);
            l = read.left;
            r = read.right;
            position += step;
            if (parameters.looping != 0) {
                if (position >= loop_end) {
                    // fmod rather than one subtraction, since a step may be longer than the loop.
                    // With a loop from 100 to 200, position 350.5 becomes fmod(250.5, 100) + 100 =
                    // 150.5. loop_end must lie above loop_start, as fmod by 0 gives NaN.
                    position = std::fmod(position - loop_start, loop_end - loop_start) + loop_start;
                }
            } else if (position >= length) {
                // From the next frame on nothing is read and the voice adds zeros, but it counts
                // as busy until the release runs out.
                ended = true;
                stage = SamplerStage::Release;
            }
        }
        switch (stage) {
        case SamplerStage::Attack:
            level += (1.3f - level) * attack_coefficient;
            if (level >= 1.0f) {
                level = 1.0f;
                stage = SamplerStage::Decay;
            }
            break;
        case SamplerStage::Decay:
            level += ((parameters.sustain - 0.001f) - level) * decay_coefficient;
            if (parameters.sustain >= level) {
                stage = SamplerStage::Sustain;
            }
            break;
        case SamplerStage::Sustain:
            // Glides to a sustain level changed by set_parameters() while the note is held.
            level += (parameters.sustain - level) * decay_coefficient;
            break;
        case SamplerStage::Release:
            level += (-0.0001f - level) * release_coefficient;
            if (level <= 0.0001f) {
                level = 0.0f;
                stage = SamplerStage::Idle;
            }
            break;
        case SamplerStage::Idle:
            break;
        }
        const float g = std::clamp(level, 0.0f, 1.0f) * velocity_gain;
        l *= g;
        r *= g;
        if (fade.fading) {
            l *= fade.level;
            r *= fade.level;
            fade.level *= fade.coefficient;
            // The fade ends at 0.001 of its start. This frame is still added below, then the loop
            // stops on the idle stage.
            if (fade.level < 0.001f) {
                stage = SamplerStage::Idle;
                level = 0.0f;
                position = 0.0;
                ended = false;
                fade.clear();
            }
        }
        left[i] += l;
        right[i] += r;
    }
}

void SamplerVoice::reset() noexcept {
    stage = SamplerStage::Idle;
    level = 0.0f;
    position = 0.0;
    ended = false;
    fade.clear();
    note = static_cast<float>(parameters.root_key);
    velocity_gain = 0.0f;
    step = std::exp2(double(tune_of(parameters.tune_cents)) / 1200.0) * base_step;
}

SamplerSynth::SamplerSynth(float sample_rate, uint64_t voice_count, Shared<SampleData> sample_data,
                           const SamplerParameters& parameters)
    : sample_rate_(sampler_rate(sample_rate)),
      prepared_(prepared_sampler_sample(std::move(sample_data))),
      parameters_(SamplerParameters::sanitize(prepared_->frames(), parameters)),
      voices_(build_voices(sample_rate_, voice_count, prepared_, parameters_), false),
      gain_(filter_core::smoothing::SmoothedParameterF32::create(parameters_.gain, 0.015f,
                                                                 sample_rate_)) {}

void SamplerSynth::note_on(uint8_t key, float cents, float velocity) {
    // A velocity that rounds to byte 0 counts as a note-off for the key.
    if (instrument::velocity_byte(velocity) == 0) {
        note_off(key);
        return;
    }
    voices_.note_on(key, cents, velocity);
}

void SamplerSynth::stop_all() {
    voices_.clear_holds();
    for (SamplerVoice& v : voices_.voices()) {
        if (v.sounding()) {
            // Only marks the voice: render() carries out the fade, so the voice stays active until
            // enough frames have been rendered.
            v.fade.fading = true;
        }
    }
}

void SamplerSynth::set_parameters(const instrument::InstrumentParameters& message) {
    // The payload's bytes mean SamplerParameters only for this kind, so the test must precede the
    // copy.
    if (message.kind != static_cast<uint32_t>(instrument::InstrumentKind::Sampler)) {
        return;
    }
    SamplerParameters raw;
    std::memcpy(&raw, message.payload.data(), sizeof raw);
    parameters_ = SamplerParameters::sanitize(prepared_->frames(), raw);
    // Only the target moves, so the gain glides to it; reset() sets both and jumps.
    gain_.target = parameters_.gain;
    for (SamplerVoice& v : voices_.voices()) {
        v.set_parameters(parameters_);
    }
}

uint64_t SamplerSynth::active_voice_count() const {
    const auto& all = voices_.voices();
    return static_cast<uint64_t>(
        std::count_if(all.begin(), all.end(), [](const SamplerVoice& v) { return v.sounding(); }));
}

void SamplerSynth::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames == 0) {
        return;
    }
    if (is_silent()) {
        // The gain keeps moving through silence, so the next note does not meet a stale glide.
        gain_.advance(frames);
        return;
    }
    for (std::size_t start = 0; start < frames; start += CHUNK_FRAMES) {
        const std::size_t n = std::min(CHUNK_FRAMES, frames - start);
        std::fill_n(scratch_left_.begin(), n, 0.0f);
        std::fill_n(scratch_right_.begin(), n, 0.0f);
        for (SamplerVoice& v : voices_.voices()) {
            if (v.sounding()) {
                v.render(std::span(scratch_left_).first(n), std::span(scratch_right_).first(n));
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Taken once per frame, for both channels and after the voices are summed; a call per
            // voice or channel would run the smoothing too fast.
            const float g = gain_.next();
            left[start + i] += scratch_left_[i] * g;
            right[start + i] += scratch_right_[i] * g;
        }
    }
}

void SamplerSynth::reset() {
    voices_.clear();
    for (SamplerVoice& v : voices_.voices()) {
        v.reset();
    }
    if (std::isfinite(parameters_.gain)) {
        gain_.current = parameters_.gain;
        gain_.target = parameters_.gain;
    }
}

} // namespace synth_core::instruments::models
