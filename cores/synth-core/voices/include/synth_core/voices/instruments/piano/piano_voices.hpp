#pragma once

#include "synth_core/voices/envelope/adsr.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "synth_core/voices/instruments/piano/piano_settings.hpp"
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// The voices that make a piano's sound: a modelled voice (12 struck-string partials, two
// detuned oscillators each, and a hammer noise burst) when the piano has no bank, a resident
// sample voice, or a streamed one that plays its sample's resident prefix, then the frames
// its worker decodes. Every operation runs on the audio thread and allocates nothing.
namespace synth_core::instruments::piano {

// A layer's velocity tracking at a velocity 0..=1: with q = 1 - v^2 and the percentage as a
// fraction t (1 when not finite or above 100), 1 - q t when t >= 0, else q (-t).
float velocity_tracking(float unit_velocity, float amp_veltrack) noexcept;

class ModelledPianoVoice {
public:
    static constexpr std::size_t PARTIALS = 12;

    ModelledPianoVoice(float sample_rate, const PianoSettings& settings) noexcept;

    bool active() const noexcept { return active_ != 0; }
    bool releasing() const noexcept { return release_ != 0; }
    void release() noexcept;
    void start(uint8_t key, float pitch_offset, float velocity) noexcept;
    // The next frame; none when the voice is not active (it stops for this block).
    std::optional<StereoFrame> frame() noexcept;
    // New settings; an active voice is tuned anew, keeping its levels and phases.
    void set_settings(const PianoSettings& settings) noexcept;
    // Silent at once; `fully` also returns the oscillators, key, pitch offset and noise
    // generator to their construction values.
    void reset(bool fully) noexcept;

    float partial_level(std::size_t i) const noexcept { return level_[i]; }
    bool partial_silent(std::size_t i) const noexcept;

private:
    void tune() noexcept;
    // Both oscillators of every partial back to x = 0, y = 1.
    void restart_oscillators() noexcept;

    std::array<float, PARTIALS> smoothed_{};
    std::array<float, PARTIALS> level_{};
    std::array<float, PARTIALS> sustain_multiplier_{};
    std::array<float, PARTIALS> release_multiplier_{};
    std::array<float, PARTIALS> x1_{}, y1_{}, sin1_{}, cos1_{};
    std::array<float, PARTIALS> x2_{}, y2_{}, sin2_{}, cos2_{};
    float sample_rate_;
    PianoSettings settings_;
    float pitch_offset_ = 0.0f;
    float velocity_squared_ = 0.0f;
    float smoothing_;
    float left_gain_ = 1.0f;
    float right_gain_ = 1.0f;
    uint32_t noise_position_ = 0;
    uint32_t noise_length_ = 0;
    float previous_white_ = 0.0f;
    float noise_filter_ = 0.0f;
    uint32_t noise_state_ = 1;
    uint32_t start_counter_ = 0;
    uint8_t key_ = 60;
    uint8_t active_ = 0;
    uint8_t release_ = 0;
};

// What the two sampled kinds share: settings, key, pitch offset, the envelope (legacy form,
// attack 0.5 ms, decay 1 ms, sustain 1), the low-pass and the output of a frame.
struct SampledTone {
    float sample_rate = 48000.0f;
    PianoSettings settings;
    float pitch_offset = 0.0f;
    float low_left = 0.0f;
    float low_right = 0.0f;
    envelope::AdsrEnvelope envelope;
    uint8_t key = 60;
    // The low-pass coefficient and the two pan gains of `output`, kept while the velocity
    // term (bit for bit), the key and the settings they were made from stay.
    float low_pass = 0.0f;
    float left_pan = 1.0f;
    float right_pan = 1.0f;
    uint32_t coefficient_velocity_bits = 0;
    uint8_t coefficient_key = 0;
    bool coefficients_valid = false;

    static SampledTone create(float sample_rate, const PianoSettings& settings) noexcept;
    // The voice sounds while its envelope is not idle, and releases in its release stage.
    bool sounding() const noexcept { return envelope.stage() != envelope::AdsrStage::Idle; }
    bool releasing() const noexcept { return envelope.stage() == envelope::AdsrStage::Release; }
    // Release follows the settings; attack, decay and sustain stay.
    void set_settings(const PianoSettings& settings) noexcept;
    // The low-pass coefficient and pan gains for `velocity_term`, worked out again only when
    // it, the key or the settings changed.
    void refresh_coefficients(float velocity_term) noexcept;
    // Low-pass, envelope step and output of one source frame.
    StereoFrame output(StereoFrame source, float velocity_term, float layer_gain) noexcept;
    // The pitch step for a layer: cents from key, root, tune and pitch offset (f32), the rate
    // ratio in f64.
    double step(uint32_t source_rate, uint8_t root, float layer_tune) const noexcept;
};

class ResidentPianoVoice {
public:
    ResidentPianoVoice(float sample_rate, const ResidentPianoBank& bank,
                       const PianoSettings& settings) noexcept;

    bool sounding() const noexcept { return tone_.sounding(); }
    bool releasing() const noexcept { return tone_.releasing(); }
    void release() noexcept { tone_.envelope.gate_off(); }
    void start(uint8_t key, float pitch_offset, float velocity) noexcept;
    std::optional<StereoFrame> frame() noexcept;
    void set_settings(const PianoSettings& settings) noexcept;
    void reset() noexcept;

private:
    void update_step() noexcept;

    ResidentPianoBank bank_;
    uint64_t layer_ = 0;
    double position_ = 0.0;
    double step_ = 1.0;
    float velocity_gain_ = 0.0f;
    SampledTone tone_;
};

class StreamedPianoVoice {
public:
    StreamedPianoVoice(float sample_rate, std::shared_ptr<const StreamedPianoBank> bank,
                       const PianoSettings& settings,
                       piano_streaming::PianoStreamEndpoint endpoint) noexcept;

    bool sounding() const noexcept { return tone_.sounding(); }
    bool releasing() const noexcept { return tone_.releasing(); }
    void release() noexcept { tone_.envelope.gate_off(); }
    void start(uint8_t key, float pitch_offset, float velocity) noexcept;
    std::optional<StereoFrame> frame() noexcept;
    // Adds one frame after another into both spans (of one length) while the voice sounds:
    // the frames `frame` would give, with the layer and its prefix looked up once a call.
    void render(std::span<float> left, std::span<float> right) noexcept;
    void set_settings(const PianoSettings& settings) noexcept;
    void reset() noexcept;
    // The playback step anew for the key, layer, tune and pitch offset.
    void update_step() noexcept;

    const piano_streaming::PianoStreamEndpoint& endpoint() const noexcept { return endpoint_; }
    const piano_streaming::PianoStreamCursor& cursor() const noexcept { return cursor_; }
    double step() const noexcept { return step_; }

private:
    StereoFrame end_of_voice() noexcept;
    // The next frame of a sounding voice, whose layer has `prefix` and `layer_gain`.
    StereoFrame next(const instrument::SampleData& prefix, float layer_gain) noexcept;

    piano_streaming::PianoStreamEndpoint endpoint_;
    piano_streaming::PianoStreamCursor cursor_;
    std::shared_ptr<const StreamedPianoBank> bank_;
    uint64_t layer_ = 0;
    double position_ = 0.0;
    double step_ = 1.0;
    StereoFrame current_;
    float velocity_factor_ = 0.0f;
    SampledTone tone_;
};

// One main voice of a piano, of the kind its bank gives, with the quick fade (60 dB in
// 3 ms) that stop_all uses.
class SampledPianoVoice {
public:
    // A streamed bank's voice needs its endpoint.
    static SampledPianoVoice create(float sample_rate, const PianoBank& bank,
                                    const PianoSettings& settings,
                                    std::optional<piano_streaming::PianoStreamEndpoint> endpoint);

    // What the voice pool asks.
    bool sounding() const noexcept;
    bool gated() const noexcept { return sounding() && !fading_ && !releasing(); }
    bool releasing() const noexcept;
    void release() noexcept;
    void start(uint8_t key, float pitch_offset, float velocity) noexcept;

    // Adds up to `frames` frames into both buffers, stopping when the voice falls silent.
    void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
    void set_parameters(const PianoSettings& settings) noexcept;
    // Back to idle at once, the fade cleared.
    void reset() noexcept;
    // As reset; the modelled kind also returns to its construction values.
    void reset_to_construction() noexcept;
    void fade_out() noexcept;
    bool fading() const noexcept { return fading_; }

    const StreamedPianoVoice* streamed() const noexcept {
        return std::get_if<StreamedPianoVoice>(&kind_);
    }
    const ModelledPianoVoice* modelled() const noexcept;

private:
    using Kind =
        std::variant<std::unique_ptr<ModelledPianoVoice>, ResidentPianoVoice, StreamedPianoVoice>;

    SampledPianoVoice(Kind kind, float sample_rate) noexcept;

    Kind kind_;
    float fade_gain_ = 1.0f;
    float fade_multiplier_;
    bool fading_ = false;
};

// A release, resonance or pedal sample: a streamed one-shot without envelope or filter.
class AuxiliaryVoice {
public:
    AuxiliaryVoice(float sample_rate, std::shared_ptr<const std::vector<PianoAsset>> assets,
                   piano_streaming::PianoStreamEndpoint endpoint) noexcept;

    bool active() const noexcept { return active_; }
    float gain() const noexcept { return gain_; }
    uint64_t asset() const noexcept { return asset_; }
    double step() const noexcept { return step_; }
    const piano_streaming::PianoStreamCursor& cursor() const noexcept { return cursor_; }

    // Plays `asset` for `key`: pitch_keytrack cents per key from `root` plus `tune`, at
    // `gain` (0..=4). A missing asset or a prefix shorter than 2 frames plays nothing.
    void start(uint64_t asset, uint8_t key, uint8_t root, float pitch_keytrack, float tune,
               float gain) noexcept;
    void stop() noexcept;
    // Makes the next source frame available, from the frames at hand a frame loop gathered
    // (`PianoStreamEndpoint::at_hand`); false on an underrun or when the voice ended.
    bool advance(const instrument::SampleData& prefix,
                 piano_streaming::PianoFramesAtHand& frames_at_hand) noexcept;
    // Adds up to `frames` frames while it plays.
    void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;

private:
    piano_streaming::PianoStreamEndpoint endpoint_;
    piano_streaming::PianoStreamCursor cursor_;
    std::shared_ptr<const std::vector<PianoAsset>> assets_;
    uint64_t asset_ = 0;
    double step_ = 1.0;
    double position_ = 0.0;
    StereoFrame current_;
    float sample_rate_;
    float gain_ = 0.0f;
    bool active_ = false;
};

class AuxiliaryVoicePool {
public:
    AuxiliaryVoicePool() = default;
    // `count` voices whose endpoints take the slots from `first_slot` on.
    static AuxiliaryVoicePool create(float sample_rate, const StreamedPianoBank& bank,
                                     const piano_streaming::PianoStreamHandle& stream,
                                     uint64_t first_slot, uint64_t count);

    // The first voice not playing, else the one at the cursor; the cursor moves past it.
    AuxiliaryVoice* choose() noexcept;
    void stop_all() noexcept;
    void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
    uint64_t active_count() const noexcept;

    std::vector<AuxiliaryVoice>& voices() noexcept { return voices_; }
    const std::vector<AuxiliaryVoice>& voices() const noexcept { return voices_; }
    uint64_t cursor = 0;

private:
    std::vector<AuxiliaryVoice> voices_;
};

} // namespace synth_core::instruments::piano
