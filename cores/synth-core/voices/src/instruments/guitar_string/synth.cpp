/*
 * Models one guitar string that plays a single note at a time. note_on checks that the key can be
 * played, derives open, capo or fretted articulation, and excites the string; if a different note
 * was sounding, its next few milliseconds are first rendered into a ring buffer under a fade.
 * render adds that tail to the new string signal, runs both through the body, and applies mute,
 * gain and pan. Releasing shortens the string's decay, whereas stop_all ramps the mute level to
 * zero; both end in fall_silent.
 */
#include "synth_core/voices/instruments/guitar_string/synth.hpp"

#include "synth_core/voices/instruments/guitar/synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace synth_core::instruments::guitar_string {

using filter_core::smoothing::SmoothedParameterF32;

namespace {

constexpr float BODY_SILENCE = 1e-10f;

// The factors are listed as decay multiplier, damping offset and attack multiplier, the order in
// which articulation_factors returns them.
struct FretRow {
    uint8_t fret;
    ArticulationFactors factors;
};
// The frets must ascend, and articulation_factors has the limits 7 and 12 built into its choice of
// rows.
constexpr std::array<FretRow, 4> FRET_TABLE = {{
    {1, {0.88f, 0.065f, 1.22f}},
    {7, {1.08f, -0.025f, 0.92f}},
    {12, {1.02f, 0.01f, 1.04f}},
    {24, {0.92f, 0.045f, 1.14f}},
}};

float lerp(float a, float b, float t) noexcept {
    return a * (1.0f - t) + b * t;
}

// Runs from 0 to 1 with flat ends and gives 0.5 at 0.5; x must already lie within 0 to 1.
float smoothstep(float x) noexcept {
    return (3.0f - 2.0f * x) * x * x;
}

// Rounds up and gives at least 1, so the result can be used as a divisor: 3 ms is 144 samples at
// 48000 Hz and 133 at 44100 Hz.
uint64_t ramp_samples(float sample_rate, float ms) noexcept {
    return std::max<uint64_t>(static_cast<uint64_t>(std::ceil(sample_rate * ms / 1000.0f)), 1);
}

float string_rate(float requested) noexcept {
    return std::clamp(std::isfinite(requested) ? requested : 48000.0f, 8000.0f, 384000.0f);
}

} // namespace

// note_on passes 0 for an open string, 1 for a string open at the capo and 2 for a fretted note.
// Only the last uses the table.
ArticulationFactors articulation_factors(uint8_t articulation, uint8_t fret,
                                         uint8_t capo) noexcept {
    if (articulation == 0) {
        return {};
    }
    if (articulation == 1) {
        return {1.04f, 0.025f, 1.08f};
    }
    // The table counts frets from the nut, so the capo is added. Fret 8 with capo 2 gives f = 10,
    // between rows 7 and 12 at t = 0.6, and a decay factor of 1.08 * 0.4 + 1.02 * 0.6 = 1.044.
    // Outside frets 1 to 24 the clamp holds the end row.
    const auto f = static_cast<uint8_t>(fret + capo);
    const std::size_t upper = f < 8 ? 1 : (f < 13 ? 2 : 3);
    const FretRow& lo = FRET_TABLE[upper - 1];
    const FretRow& hi = FRET_TABLE[upper];
    const float t = std::clamp(static_cast<float>(int(f) - int(lo.fret)) /
                                   static_cast<float>(hi.fret - lo.fret),
                               0.0f, 1.0f);
    return {lerp(lo.factors.decay, hi.factors.decay, t),
            lerp(lo.factors.damping_offset, hi.factors.damping_offset, t),
            lerp(lo.factors.attack, hi.factors.attack, t)};
}

// The crossfade buffer holds 4 ms, 192 samples at 48000 Hz, and is never empty, so the modulo by
// its size is valid. The pan gains are both 1 in the centre, and 0 and about 1.41 at the far
// right, which keeps the sum of their squares at 2.
GuitarStringSynth::GuitarStringSynth(float sample_rate, const GuitarStringParameters& payload)
    : parameters_(GuitarParameters::sanitize(payload.guitar)), open_key_(payload.open_key),
      capo_(payload.capo), string_number_(payload.string_number),
      crossfade_(static_cast<std::size_t>(
                     std::max(std::ceil(double(string_rate(sample_rate)) * 4.0 / 1000.0), 1.0)),
                 0.0f),
      string_(generation::StringLoop::create(
          string_rate(sample_rate), 20.0f,
          guitar::string_seed(payload.string_number, parameters_.seed))),
      body_(guitar::GuitarBody::create(string_rate(sample_rate), parameters_.body_size)),
      sample_rate_(string_rate(sample_rate)),
      body_energy_coefficient_(1.0f - std::exp(-1.0f / (0.02f * sample_rate_))),
      gain_(SmoothedParameterF32::create(parameters_.gain, 0.015f, sample_rate_)),
      pan_left_(
          SmoothedParameterF32::create(std::sqrt(1.0f - parameters_.pan), 0.015f, sample_rate_)),
      pan_right_(
          SmoothedParameterF32::create(std::sqrt(1.0f + parameters_.pan), 0.015f, sample_rate_)),
      body_mix_(SmoothedParameterF32::create(parameters_.body_mix, 0.015f, sample_rate_)) {
    string_.set_decay_seconds(parameters_.decay_seconds);
    string_.tune();
    string_.set_damping(0.6f * parameters_.damping);
    string_.tune();
}

// Reads released_ to choose between the release and the note's decay, so callers must settle that
// flag first. For a released note a parameter change thus updates the release time instead of
// bringing back the long decay.
void GuitarStringSynth::apply_articulation(uint8_t articulation, uint8_t fret) noexcept {
    const ArticulationFactors f = articulation_factors(articulation, fret, capo_);
    const float damping = std::clamp(parameters_.damping + f.damping_offset, 0.0f, 1.0f) * 0.6f;
    string_.set_damping(std::isfinite(damping) ? damping : 0.21f);
    string_.tune();
    const float decay =
        released_ ? parameters_.release_ms * 0.001f : f.decay * parameters_.decay_seconds;
    string_.set_decay_seconds(std::clamp(std::isfinite(decay) ? decay : 2.5f, 0.05f, 20.0f));
    string_.tune();
    // A larger attack factor means a longer attack, and so a smaller step.
    attack_increment_ =
        1.0f / std::max(f.attack * sample_rate_ * parameters_.attack_ms * 0.001f, 1.0f);
}

// Plays the old string ahead by the length of the buffer and stores it under a fade from 1 to 0.
// It must run before damping, decay or parameters change, so that the tail still sounds like the
// old note.
void GuitarStringSynth::capture_crossfade() noexcept {
    const std::size_t n = crossfade_.size();
    const float b = static_cast<float>(std::max<std::size_t>(n - 1, 1));
    const bool ringing = string_.sounding();
    for (std::size_t i = 0; i < n; ++i) {
        // Starts at the slot render will read next, so an unfinished earlier tail lines up in time
        // with the new one. The two are added and faded together.
        const std::size_t j = (crossfade_position_ + i) % n;
        const float fade = 1.0f - smoothstep(static_cast<float>(i) / b);
        if (ringing) {
            const float shape = guitar::attack_shape(attack_position_, attack_increment_);
            const float s = string_.sounding() ? string_.next_sample() * shape : 0.0f;
            crossfade_[j] = (s + crossfade_[j]) * fade;
        } else {
            crossfade_[j] *= fade;
        }
    }
    crossfade_remaining_ = n;
    // The old sound now lives in the buffer alone, leaving the string and attack free for the next
    // note.
    string_.reset();
    attack_position_ = 0.0f;
}

// Ramps over 3 ms from the present level, so turning round halfway causes no jump. From 1 to 0 at
// 48000 Hz this is 144 steps of -1/144.
void GuitarStringSynth::start_mute_ramp(float target) noexcept {
    mute_target_ = target;
    mute_count_ = ramp_samples(sample_rate_, 3.0f);
    mute_step_ = (target - mute_level_) / static_cast<float>(mute_count_);
}

// The checks come before any change of state, so a refused note leaves the one that sounds
// untouched. A velocity that converts to zero acts as a note-off.
void GuitarStringSynth::note_on(uint8_t key, float cents, float velocity) {
    if (!std::isfinite(velocity)) {
        return;
    }
    key = instrument::clamp_key(key);
    if (instrument::velocity_byte(velocity) == 0) {
        note_off(key);
        return;
    }
    if (!std::isfinite(cents)) {
        return;
    }
    // set_parameters stores the open key and capo as they arrive, so they are checked here at each
    // note.
    if (open_key_ < 24 || open_key_ > 96 || capo_ > 12) {
        return;
    }
    const int low = int(open_key_) + int(capo_);
    // The top key is 24 semitones above the open string wherever the capo sits: open key 40 with
    // capo 2 accepts 42 to 64.
    if (int(key) < low || int(key) - low > 24 - int(capo_)) {
        return;
    }
    const float pitch = std::clamp(static_cast<float>(key) + cents / 100.0f, -150.0f, 150.0f);
    const float frequency = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
    // The upper limit is an eighth of the sample rate, 6000 Hz at 48000. The lower one equals the
    // 20 Hz the string loop was created with.
    if (!std::isfinite(frequency) || frequency < 20.0f || frequency > 0.125f * sample_rate_) {
        return;
    }
    if (!sounding_) {
        string_.reset();
        attack_position_ = 0.0f;
    } else if (!(active_ && key_ == key && detune_cents_ == cents)) {
        // Striking the same key at the same detune skips this and excites the string while it
        // still rings.
        capture_crossfade();
    }
    active_ = true;
    key_ = key;
    detune_cents_ = cents;
    articulation_ = int(key) != low ? 2 : (capo_ != 0 ? 1 : 0);
    fret_ = static_cast<uint8_t>(int(key) - low);
    // Must be cleared before apply_articulation, which would otherwise choose the release decay.
    released_ = false;
    release_pending_ = false;
    apply_articulation(articulation_, fret_);
    const float m = std::min(velocity, 1.0f);
    const float brightness = std::clamp((0.45f * m + 0.65f) * parameters_.brightness, 0.0f, 1.0f);
    string_.excite(frequency, m * m, brightness, parameters_.pluck_position);
    // A stop_all may have left the level at or on its way to zero.
    if (mute_target_ == 0.0f) {
        start_mute_ramp(1.0f);
    }
    sounding_ = body_energy_ >= BODY_SILENCE || crossfade_remaining_ != 0 || string_.sounding();
}

void GuitarStringSynth::release() noexcept {
    string_.set_decay_seconds(guitar::release_decay_seconds(parameters_.release_ms));
    string_.tune();
    released_ = true;
}

void GuitarStringSynth::note_off(uint8_t key) {
    if (!active_ || key_ != instrument::clamp_key(key)) {
        return;
    }
    // Remembered even while the pedal holds the note, so that set_sustain can release it when the
    // pedal comes up.
    release_pending_ = true;
    if (!pedal_down_ && !released_) {
        release();
    }
}

void GuitarStringSynth::set_sustain(bool down) {
    pedal_down_ = down;
    if (!down && release_pending_ && !released_) {
        release();
    }
}

void GuitarStringSynth::release_all() {
    pedal_down_ = false;
    release_pending_ = true;
    if (!released_) {
        release();
    }
}

// Leaves the string's decay alone and mutes the output; render calls fall_silent once the level
// reaches zero. A ramp already heading down is not started again.
void GuitarStringSynth::stop_all() {
    pedal_down_ = false;
    release_pending_ = true;
    if (sounding_ && mute_target_ != 0.0f) {
        start_mute_ramp(0.0f);
    }
}

void GuitarStringSynth::reseed() noexcept {
    string_.set_noise_seed(guitar::string_seed(string_number_, parameters_.seed));
}

void GuitarStringSynth::set_parameters(const instrument::InstrumentParameters& message) {
    if (message.kind != static_cast<uint32_t>(instrument::InstrumentKind::GuitarString)) {
        return;
    }
    GuitarStringParameters raw;
    // Copying the bytes avoids reading the payload through a pointer of another type. The payload
    // must be at least as long as the struct.
    std::memcpy(&raw, message.payload.data(), sizeof raw);
    const GuitarParameters p = GuitarParameters::sanitize(raw.guitar);
    const bool string_changed =
        raw.open_key != open_key_ || raw.capo != capo_ || raw.string_number != string_number_;
    // Both comparisons need the old values, which are overwritten below.
    const bool reseed_needed = p.seed != parameters_.seed || raw.string_number != string_number_;
    // A changed string ends its note: the sound moves into the crossfade, and sounding_ stays set
    // so that render plays it out. With no articulation left, the call further down is skipped
    // until the next note_on.
    if (string_changed) {
        if (sounding_) {
            capture_crossfade();
        }
        active_ = false;
        articulation_ = ARTICULATION_NONE;
        released_ = false;
        release_pending_ = false;
    }
    parameters_ = p;
    open_key_ = raw.open_key;
    capo_ = raw.capo;
    string_number_ = raw.string_number;
    if (reseed_needed) {
        reseed();
    }
    if (articulation_ != ARTICULATION_NONE) {
        apply_articulation(articulation_, fret_);
    }
    body_.set_size(parameters_.body_size);
    // Must list the values in the same order as the smoothers below. Setting the target alone lets
    // a sounding note glide to the new value.
    const float targets[4] = {parameters_.body_mix, parameters_.gain,
                              std::sqrt(1.0f - parameters_.pan), std::sqrt(1.0f + parameters_.pan)};
    SmoothedParameterF32* smoothers[4] = {&body_mix_, &gain_, &pan_left_, &pan_right_};
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::isfinite(targets[i])) {
            smoothers[i]->target = targets[i];
        }
    }
}

// Puts the mute level back to 1, so the next note starts at full level after a stop_all. The pedal
// and the parameters are kept.
void GuitarStringSynth::fall_silent() noexcept {
    string_.reset();
    body_.clear();
    std::fill(crossfade_.begin(), crossfade_.end(), 0.0f);
    active_ = false;
    crossfade_position_ = 0;
    crossfade_remaining_ = 0;
    articulation_ = ARTICULATION_NONE;
    sounding_ = false;
    released_ = false;
    release_pending_ = false;
    detune_cents_ = 0.0f;
    attack_position_ = 0.0f;
    body_energy_ = 0.0f;
    mute_level_ = 1.0f;
    mute_target_ = 1.0f;
    mute_step_ = 0.0f;
    mute_count_ = 0;
}

// Adds to the buffers instead of overwriting them, for as many frames as the shorter one holds.
// Each smoother steps once per frame, whether the string sounds or not.
void GuitarStringSynth::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    const std::size_t n = crossfade_.size();
    for (std::size_t i = 0; i < frames; ++i) {
        if (!sounding_) {
            // Moves the smoothers over the frames left in the block, so parameter changes go on
            // gliding through silence.
            const uint64_t rest = frames - i;
            for (SmoothedParameterF32* s : {&gain_, &pan_left_, &pan_right_, &body_mix_}) {
                s->advance(rest);
            }
            return;
        }
        const float shape = guitar::attack_shape(attack_position_, attack_increment_);
        float s = string_.sounding() ? string_.next_sample() * shape : 0.0f;
        // The tail joins ahead of the body filter, so old and new notes share one body. Each slot
        // is zeroed after use because capture_crossfade adds to what it finds there.
        if (crossfade_remaining_ != 0) {
            s += crossfade_[crossfade_position_];
            crossfade_[crossfade_position_] = 0.0f;
            crossfade_position_ = (crossfade_position_ + 1) % n;
            --crossfade_remaining_;
        }
        const float y = body_.process(s, body_mix_.next());
        // Measured before mute and gain, so a gain of zero does not end the note.
        body_energy_ += (y * y - body_energy_) * body_energy_coefficient_;
        const float out = y * mute_level_ * gain_.next();
        left[i] += pan_left_.next() * out;
        right[i] += pan_right_.next() * out;
        if (mute_count_ != 0) {
            // The last step assigns the target itself; adding steps could miss zero by a rounding
            // error, and the test for exactly 0.0 below would fail.
            mute_level_ = mute_count_ == 1 ? mute_target_ : mute_level_ + mute_step_;
            --mute_count_;
        }
        if (mute_level_ == 0.0f ||
            (body_energy_ < BODY_SILENCE && !string_.sounding() && crossfade_remaining_ == 0)) {
            fall_silent();
        }
    }
}

// Stays true for a released note until it has died away.
bool GuitarStringSynth::is_key_active(uint8_t key) const {
    return sounding_ && active_ && key_ == instrument::clamp_key(key);
}

// Goes further than fall_silent: it lifts the pedal, restarts the noise seed and sets the
// smoothers' current values as well as their targets, so no glide is left over.
void GuitarStringSynth::reset() {
    fall_silent();
    pedal_down_ = false;
    reseed();
    const float values[4] = {parameters_.body_mix, parameters_.gain,
                             std::sqrt(1.0f - parameters_.pan), std::sqrt(1.0f + parameters_.pan)};
    SmoothedParameterF32* smoothers[4] = {&body_mix_, &gain_, &pan_left_, &pan_right_};
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::isfinite(values[i])) {
            smoothers[i]->current = values[i];
            smoothers[i]->target = values[i];
        }
    }
}

} // namespace synth_core::instruments::guitar_string
