/*
 * Plays piano notes through a set of main voices and, where a streamed bank brings them, pools of
 * release, resonance and pedal samples. Key and pedal calls keep per-key state (down, velocity,
 * frames held), from which the level of the key-up samples is worked out. `render` counts the held
 * time, lets the sounding voices add into a scratch buffer, and adds that to the caller's buffers
 * scaled by the smoothed output gain. Without auxiliary banks the auxiliary pointer is null, so
 * code that uses it has to test it first.
 */
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"

#include "base_core/arith.hpp"
#include "base_core/lane_math.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::instruments::piano {

using engine::OfflineRenderError;
using piano_streaming::PianoStreamHandle;

namespace {

constexpr uint64_t MAX_VOICES = 64;
constexpr float GAIN_SECONDS = 0.015f;

filter_core::smoothing::SmoothedParameterF32 gain_smoother(float gain, float rate) noexcept {
    return filter_core::smoothing::SmoothedParameterF32::create(gain, GAIN_SECONDS, rate);
}

// 10^(dB / 20) of a level clamped to -144..=6 dB, a non-finite one counting as -144.
float decibels_to_gain(float decibels) noexcept {
    const float clamped = std::isfinite(decibels) ? std::clamp(decibels, -144.0f, 6.0f) : -144.0f;
    return std::pow(10.0f, clamped / 20.0f);
}

} // namespace

std::expected<std::unique_ptr<PianoInstrument>, OfflineRenderError>
PianoInstrument::create(float sample_rate, PianoBank bank, uint64_t voice_count,
                        PianoSettings settings) {
    // The rate ends up finite and at least 8000, so later divisions by it are well defined. A
    // voice count of 0 gives one voice and 100 gives 64.
    const float rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
    settings = settings.sanitised();
    const uint64_t voices = voice_count == 0 ? 1 : std::min(voice_count, MAX_VOICES);
    PianoStreamHandle stream;
    std::unique_ptr<Auxiliary> auxiliary;
    const auto* streamed = std::get_if<std::shared_ptr<const StreamedPianoBank>>(&bank.kind);
    if (streamed != nullptr) {
        // The stream starts before any voice is made, because each voice takes its endpoint from
        // the handle. A failure here is returned as the error and no instrument is built.
        auto started = piano_streaming::start_piano_streaming(*streamed, voices);
        if (!started) {
            return std::unexpected(started.error());
        }
        stream = std::move(*started);
    }
    std::vector<SampledPianoVoice> main;
    main.reserve(voices);
    for (uint64_t i = 0; i < voices; ++i) {
        std::optional<piano_streaming::PianoStreamEndpoint> endpoint;
        if (streamed != nullptr) {
            // Main voice i takes stream slot i; the auxiliary pools below take the slots from the
            // runtime's release, resonance and pedal ranges.
            endpoint = stream.endpoint(static_cast<uint8_t>(i));
        }
        main.push_back(SampledPianoVoice::create(rate, bank, settings, std::move(endpoint)));
    }
    if (streamed != nullptr && (*streamed)->auxiliary != nullptr) {
        const piano_streaming::PianoStreamSlots& slots = stream.runtime()->slots;
        auxiliary = std::make_unique<Auxiliary>();
        auxiliary->banks = (*streamed)->auxiliary;
        auxiliary->pools = {
            AuxiliaryVoicePool::create(rate, **streamed, stream, slots.first_release(),
                                       slots.release),
            AuxiliaryVoicePool::create(rate, **streamed, stream, slots.first_resonance(),
                                       slots.resonance),
            AuxiliaryVoicePool::create(rate, **streamed, stream, slots.first_pedal(), slots.pedal)};
    }
    // Read before the bank is moved into the instrument; `streamed` points into the same bank, so
    // it must not be used after the move either.
    const bool stacks = bank.tag() != 0;
    return std::unique_ptr<PianoInstrument>(new PianoInstrument(
        rate, std::move(bank), settings, std::move(stream),
        voice::VoicePool<SampledPianoVoice>(std::move(main), stacks), std::move(auxiliary)));
}

PianoInstrument::PianoInstrument(float sample_rate, PianoBank bank, PianoSettings settings,
                                 PianoStreamHandle stream,
                                 voice::VoicePool<SampledPianoVoice> voices,
                                 std::unique_ptr<Auxiliary> auxiliary)
    : stream_(std::move(stream)), bank_(std::move(bank)), voices_(std::move(voices)),
      scratch_left_(SCRATCH_FRAMES, 0.0f), scratch_right_(SCRATCH_FRAMES, 0.0f),
      auxiliary_(std::move(auxiliary)), sample_rate_(sample_rate), settings_(settings),
      output_gain_(gain_smoother(settings.gain, sample_rate)) {}

PianoInstrument::~PianoInstrument() = default;

void PianoInstrument::note_on(uint8_t key, float cents, float velocity) {
    key = instrument::clamp_key(key);
    const uint8_t byte = instrument::velocity_byte(velocity);
    // Velocity byte 0 counts as a key release, so a key marked down has a stored velocity of at
    // least 1.
    if (byte == 0) {
        note_off(key);
        return;
    }
    key_down_[key] = 1;
    key_velocity_[key] = byte;
    // Held time restarts even if the key was already down: the release level depends on the latest
    // strike.
    frames_held_[key] = 0;
    voices_.note_on(key, cents, velocity);
}

// Starts the release or resonance layers that the table lists for the key and its strike velocity;
// key 60 at velocity 100 is entry 60 * 128 + 100 = 7780. The caller must have checked
// `auxiliary_`, and must call this before it clears the held time.
void PianoInstrument::start_key_samples(std::size_t category, uint8_t key) noexcept {
    AuxiliaryVoicePool& pool = auxiliary_->pools[category];
    const AuxiliaryBanks& banks = *auxiliary_->banks;
    const auto& layers = category == RELEASE ? banks.release_layers : banks.resonance_layers;
    const auto& table = category == RELEASE ? banks.release_table : banks.resonance_table;
    const uint8_t velocity = std::min<uint8_t>(key_velocity_[key], 127);
    float held = static_cast<float>(frames_held_[key]) / sample_rate_;
    held = std::isfinite(held) && held > 0.0f ? held : 0.0f;
    for (const uint16_t index : table[key * 128u + velocity].covering()) {
        const PianoRegion& layer = layers[index];
        // The level drops with the seconds held: volume -10 dB with rt_decay 3 gives -16 dB after
        // 2 seconds, a gain of about 0.158.
        const float level = decibels_to_gain(layer.volume - layer.rt_decay * held);
        const float gain =
            velocity_tracking(static_cast<float>(velocity) / 127.0f, layer.amp_veltrack) * level;
        // The negated comparison skips a NaN gain as well as zero, and the empty test is what
        // allows the result of `choose` to be dereferenced.
        if (pool.voices().empty() || !(gain > 0.0f)) {
            continue;
        }
        pool.choose()->start(layer.asset, key, layer.root, layer.pitch_keytrack,
                             layer.tune + settings_.tune_cents, gain);
    }
}

void PianoInstrument::note_off(uint8_t key) {
    key = instrument::clamp_key(key);
    // A note-off for a key that is not down does nothing, so a repeated one cannot start the
    // release samples twice.
    if (key_down_[key] != 1) {
        return;
    }
    if (auxiliary_ != nullptr) {
        start_key_samples(RELEASE, key);
        start_key_samples(RESONANCE, key);
    }
    key_down_[key] = 0;
    frames_held_[key] = 0;
    // Under the pedal the main voice sounds on; the key is now marked up, which is how
    // `set_sustain(false)` finds it later.
    if (pedal_down_ == 0) {
        voices_.note_off_with_pedal(key);
    }
}

void PianoInstrument::set_sustain(bool down) {
    const uint8_t value = down ? 1 : 0;
    // Repeating the current pedal state must not play another pedal sample.
    if (value == pedal_down_) {
        return;
    }
    pedal_down_ = value;
    if (auxiliary_ != nullptr) {
        const AuxiliaryBanks& banks = *auxiliary_->banks;
        const std::vector<PedalSample>& list = down ? banks.pedal_down : banks.pedal_up;
        if (!list.empty()) {
            uint64_t& counter =
                down ? auxiliary_->pedal_down_counter : auxiliary_->pedal_up_counter;
            // Down and up samples take turns on separate counters: with three in a list, the
            // counter runs 0, 1, 2, 0.
            const PedalSample& sample = list[counter % list.size()];
            counter = (counter + 1) % list.size();
            AuxiliaryVoicePool& pool = auxiliary_->pools[PEDAL];
            // Lifting the pedal cuts pedal samples still playing, but only when the bank has an up
            // sample to follow them.
            if (!down) {
                pool.stop_all();
            }
            const float gain = decibels_to_gain(sample.volume);
            if (gain > 0.0f && !pool.voices().empty()) {
                // Equal key and root with zero key tracking leave the tune setting as the only
                // pitch shift.
                pool.choose()->start(sample.asset, 60, 60, 0.0f, settings_.tune_cents, gain);
            }
        }
    }
    if (!down) {
        // Releases the notes the pedal was holding; keys still pressed wait for their own
        // note-off.
        for (unsigned key = 0; key < 128; ++key) {
            if (key_down_[key] == 0) {
                voices_.note_off_with_pedal(static_cast<uint8_t>(key));
            }
        }
    }
}

void PianoInstrument::clear_keys() noexcept {
    key_down_.fill(0);
    key_velocity_.fill(0);
    frames_held_.fill(0);
    pedal_down_ = 0;
}

// Cuts the auxiliary samples without a fade and rewinds both pedal counters, so the next pedal
// move plays the first sample of its list.
void PianoInstrument::stop_auxiliary() noexcept {
    if (auxiliary_ == nullptr) {
        return;
    }
    for (AuxiliaryVoicePool& pool : auxiliary_->pools) {
        pool.stop_all();
    }
    auxiliary_->pedal_down_counter = auxiliary_->pedal_up_counter = 0;
}

void PianoInstrument::release_all() {
    clear_keys();
    voices_.release_all(); // auxiliary samples play on to their end
}

// Sounding main voices get a short fade, which later `render` calls carry out, while auxiliary
// samples stop at once.
void PianoInstrument::stop_all() {
    clear_keys();
    voices_.clear_holds();
    for (SampledPianoVoice& voice : voices_.voices()) {
        if (voice.sounding()) {
            voice.fade_out();
        }
    }
    stop_auxiliary();
}

void PianoInstrument::reset() {
    clear_keys();
    voices_.clear();
    for (SampledPianoVoice& voice : voices_.voices()) {
        voice.reset_to_construction();
    }
    stop_auxiliary();
    // Setting current and target together makes the gain jump to the setting, with no ramp into
    // the first note.
    output_gain_.current = output_gain_.target = settings_.gain;
}

// Parameters of another instrument kind change nothing. The output gain glides to its new target,
// and auxiliary samples already playing keep the tuning they started with, since only the main
// voices receive the new settings.
void PianoInstrument::set_parameters(const instrument::InstrumentParameters& parameters) {
    const std::optional<PianoSettings> received = PianoSettings::from_parameters(parameters);
    if (!received.has_value()) {
        return;
    }
    settings_ = received->sanitised();
    output_gain_.target = settings_.gain;
    for (SampledPianoVoice& voice : voices_.voices()) {
        voice.set_parameters(settings_);
    }
}

uint64_t PianoInstrument::active_voice_count() const {
    uint64_t count = 0;
    for (const SampledPianoVoice& voice : voices_.voices()) {
        count += voice.sounding() ? 1 : 0;
    }
    if (auxiliary_ != nullptr) {
        for (const AuxiliaryVoicePool& pool : auxiliary_->pools) {
            count += pool.active_count();
        }
    }
    return count;
}

bool PianoInstrument::is_silent() const {
    const auto sounding = [](const SampledPianoVoice& voice) { return voice.sounding(); };
    if (std::any_of(voices_.voices().begin(), voices_.voices().end(), sounding)) {
        return false;
    }
    return auxiliary_ == nullptr ||
           std::all_of(auxiliary_->pools.begin(), auxiliary_->pools.end(),
                       [](const AuxiliaryVoicePool& pool) { return pool.active_count() == 0; });
}

void PianoInstrument::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames == 0) {
        return;
    }
    // Counted before the silence test, because a key can be held longer than its note sounds and
    // its release level still depends on that time.
    for (unsigned key = 0; key < 128; ++key) {
        if (key_down_[key] == 1) {
            frames_held_[key] = base_core::saturating_add(frames_held_[key], uint64_t{frames});
        }
    }
    if (is_silent()) {
        // The smoother moves on through silence too, so a gain change takes the same time whether
        // or not anything sounds.
        output_gain_.advance(frames);
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t m = std::min(SCRATCH_FRAMES, frames - done);
        const std::span<float> scratch_left(scratch_left_.data(), m);
        const std::span<float> scratch_right(scratch_right_.data(), m);
        // Voices add to what is in the scratch, so each chunk has to start from zeros.
        std::fill(scratch_left.begin(), scratch_left.end(), 0.0f);
        std::fill(scratch_right.begin(), scratch_right.end(), 0.0f);
        for (SampledPianoVoice& voice : voices_.voices()) {
            if (voice.sounding()) {
                voice.render(scratch_left, scratch_right, m);
            }
        }
        if (auxiliary_ != nullptr) {
            for (AuxiliaryVoicePool& pool : auxiliary_->pools) {
                pool.render(scratch_left, scratch_right, m);
            }
        }
        // The chunk lies within both sides (done + m <= frames) and the scratch (its spans):
        // the sums index them unchecked.
        float* const out_left = left.data() + done;
        float* const out_right = right.data() + done;
        const float* const from_left = scratch_left.data();
        const float* const from_right = scratch_right.data();
        // At rest, every step gives the gain itself: the chunk is scaled in one pass a side.
        if (output_gain_.at_rest()) {
            const float g = output_gain_.current;
            base_core::lane_math::add_scaled(out_left, from_left, g, m);
            base_core::lane_math::add_scaled(out_right, from_right, g, m);
        } else {
            for (std::size_t i = 0; i < m; ++i) {
                const float step = output_gain_.next();
                out_left[i] += from_left[i] * step;
                out_right[i] += from_right[i] * step;
            }
        }
        done += m;
    }
}

} // namespace synth_core::instruments::piano
