/*
 * Plays notes as plain sine waves with a short attack and release, behind the common instrument
 * interface. The model hands keys and the pedal to a voice pool, while each voice runs its own
 * envelope from idle through attack and held to release and adds its samples to the output. A
 * program, when present, decides only how mapping continuations are answered.
 */
#include "synth_core/synth/instruments/stand_in/stand_in_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::instruments::stand_in {

namespace {

constexpr double ATTACK_SECONDS = 0.005;
constexpr double RELEASE_SECONDS = 0.05;
constexpr double FADE_SECONDS = 0.002;
constexpr double VOICE_GAIN = 0.25;

} // namespace

uint32_t ModularProgram::oversampling_factor() const noexcept {
    return quality == 0 ? 1 : quality == 1 ? 2 : 4;
}

// The delay share shrinks as oversampling grows. Quality 1 with a delay count of 64 gives 19 + 64
// * 0.03125 / 2 = 20.
float ModularProgram::latency() const noexcept {
    const float base = quality == 0 ? 0.0f : quality == 1 ? 19.0f : 24.5f;
    if (!delay_count.has_value()) {
        return base;
    }
    return base +
           static_cast<float>(*delay_count) * 0.03125f / static_cast<float>(oversampling_factor());
}

SineVoice::SineVoice(double sample_rate) noexcept : sample_rate_(sample_rate) {}

// A voice already in release keeps its step, so a repeated release cannot slow down a fade. At
// 48000 Hz the step is 1/2400, which takes a full level to zero in 2400 samples.
void SineVoice::release() noexcept {
    if (sounding() && stage_ != Stage::Release) {
        stage_ = Stage::Release;
        release_step_ = 1.0 / (RELEASE_SECONDS * sample_rate_);
    }
}

// Also acts on a voice already in release, and the larger step wins, so a fade can only shorten
// it. At 48000 Hz the step is at least 1/96.
void SineVoice::fade() noexcept {
    if (sounding()) {
        stage_ = Stage::Release;
        release_step_ = std::max(release_step_, 1.0 / (FADE_SECONDS * sample_rate_));
    }
}

// Key 69 without detune gives 440 Hz and key 81 gives 880 Hz. Cents that are not finite count as
// no detune, and such a velocity makes the note silent.
void SineVoice::start(uint8_t key, float cents, float velocity) noexcept {
    const double detune = std::isfinite(cents) ? cents / 100.0 : 0.0;
    const double hz = 440.0 * std::exp2((instrument::clamp_key(key) + detune - 69.0) / 12.0);
    const double v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0;
    // A voice that still sounds keeps its phase and level, so the attack climbs on from where it
    // is instead of dropping to zero.
    if (stage_ == Stage::Idle) {
        phase_ = 0.0;
        level_ = 0.0;
    }
    increment_ = 2.0 * std::numbers::pi * hz / sample_rate_;
    amplitude_ = VOICE_GAIN * v;
    // Cleared so that a later fade does not compare its step with one left from the previous note.
    release_step_ = 0.0;
    stage_ = Stage::Attack;
}

// Adds to the buffers rather than overwriting them, so voices can share them and the caller must
// supply the starting contents. A voice that falls idle leaves the remaining frames untouched.
void SineVoice::render(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    const double attack_step = 1.0 / (ATTACK_SECONDS * sample_rate_);
    for (std::size_t i = 0; i < frames && sounding(); ++i) {
        if (stage_ == Stage::Attack) {
            level_ = std::min(1.0, level_ + attack_step);
            if (level_ >= 1.0) {
                stage_ = Stage::Held;
            }
        } else if (stage_ == Stage::Release) {
            level_ -= release_step_;
            if (level_ <= 0.0) {
                level_ = 0.0;
                stage_ = Stage::Idle;
                break;
            }
        }
        const auto sample = static_cast<float>(amplitude_ * level_ * std::sin(phase_));
        left[i] += sample;
        right[i] += sample;
        phase_ += increment_;
        // One subtraction is enough while the increment stays below a full turn, that is, while
        // the pitch is below the sample rate.
        if (phase_ >= 2.0 * std::numbers::pi) {
            phase_ -= 2.0 * std::numbers::pi;
        }
    }
}

namespace {

std::vector<SineVoice> make_voices(float sample_rate, uint64_t count) {
    return std::vector<SineVoice>(count, SineVoice(sample_rate));
}

} // namespace

StandInModel::StandInModel(float sample_rate, uint64_t voice_count, StandInRow row,
                           std::optional<dsp_core::memory::Shared<ModularProgram>> program,
                           dsp_core::memory::Reservation storage)
    : sample_rate_(sample_rate), row_(std::move(row)), program_(std::move(program)),
      storage_(std::move(storage)), pool_(make_voices(sample_rate, voice_count), false) {}

std::optional<engine::budget::GraphWork> StandInModel::work_model() const {
    return row_.work_model;
}

// Without a program the base class decides. With one, the answer is fixed by the program: its
// stored error for every request, or success.
std::expected<void, instrument::MappingContinuationError>
StandInModel::preflight_mapping(const instrument::MappingContinuationRequest& request) {
    if (!program_.has_value()) {
        return Instrument::preflight_mapping(request);
    }
    if ((*program_)->mapping_error.has_value()) {
        return std::unexpected(*(*program_)->mapping_error);
    }
    return {};
}

std::expected<void, instrument::MappingContinuationError>
StandInModel::install_mapping(const instrument::MappingContinuationRequest& request,
                              const instrument::MappingInstallData& data) {
    if (!program_.has_value()) {
        return Instrument::install_mapping(request, data);
    }
    // Checked again at installation, so a refused mapping is never counted.
    if (auto checked = preflight_mapping(request); !checked.has_value()) {
        return checked;
    }
    ++mappings_installed_;
    return {};
}

void StandInModel::note_on(uint8_t key, float cents, float velocity) {
    // A velocity that rounds to byte 0 is a key release, as in MIDI, and starts no voice.
    if (instrument::velocity_byte(velocity) == 0) {
        note_off(key);
        return;
    }
    pool_.note_on(key, cents, velocity);
}

void StandInModel::note_off(uint8_t key) {
    pool_.note_off(key);
}

void StandInModel::set_sustain(bool down) {
    if (row_.handles_pedal) {
        pool_.set_sustain(down);
    }
}

void StandInModel::release_all() {
    pool_.release_all();
}

// Voices do not fall silent at once: they fade over at most about 2 ms, and only while render
// keeps being called.
void StandInModel::stop_all() {
    pool_.release_all();
    for (SineVoice& voice : pool_.voices()) {
        voice.fade();
    }
}

void StandInModel::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    for (SineVoice& voice : pool_.voices()) {
        voice.render(left.first(frames), right.first(frames));
    }
}

bool StandInModel::is_silent() const {
    return active_voice_count() == 0;
}

uint64_t StandInModel::active_voice_count() const {
    const auto& voices = pool_.voices();
    return static_cast<uint64_t>(std::count_if(voices.begin(), voices.end(),
                                               [](const SineVoice& v) { return v.sounding(); }));
}

bool StandInModel::is_key_active(uint8_t key) const {
    return pool_.is_key_active(key);
}

void StandInModel::reset() {
    // In place: the voices fall silent, the pool's holds and pedal clear.
    pool_.release_all();
    for (SineVoice& voice : pool_.voices()) {
        voice = SineVoice(sample_rate_);
    }
}

} // namespace synth_core::instruments::stand_in
