#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "synth_core/voices/instruments/piano/piano_settings.hpp"
#include "synth_core/voices/instruments/piano/piano_voices.hpp"
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

// The piano behind the voice choices "Piano" and "Soft piano": modelled voices without a
// bank, resident sample voices, or streamed ones with release, resonance and pedal samples.
// It handles the sustain pedal itself (a note-off with the pedal down still starts its
// release and resonance samples) and is not wrapped.
namespace synth_core::instruments::piano {

class PianoInstrument final : public instrument::Instrument {
public:
    static constexpr std::size_t SCRATCH_FRAMES = 256;

    // A non-finite rate becomes 48000, a lower one 8000; settings sanitised; 0 voices give 1,
    // at most 64. A streamed bank starts its worker; a refused start is returned and leaves
    // no thread behind.
    static std::expected<std::unique_ptr<PianoInstrument>, engine::OfflineRenderError>
    create(float sample_rate, PianoBank bank, uint64_t voice_count, PianoSettings settings);

    PianoInstrument(const PianoInstrument&) = delete;
    PianoInstrument& operator=(const PianoInstrument&) = delete;
    // Voices and pools go first, the stream handle (which joins the worker) last.
    ~PianoInstrument() override;

    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void set_sustain(bool down) override;
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters& parameters) override;
    void render(std::span<float> left, std::span<float> right) override;
    // No voice sounds: active_voice_count() == 0, asked of the voices until one sounds.
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override { return voices_.is_key_active(key); }
    bool retrigger_reuses_voice() const override { return !voices_.stack_same_key(); }
    void reset() override;

    // For observation.
    float sample_rate() const noexcept { return sample_rate_; }
    const PianoSettings& settings() const noexcept { return settings_; }
    const filter_core::smoothing::SmoothedParameterF32& output_gain() const noexcept {
        return output_gain_;
    }
    const voice::VoicePool<SampledPianoVoice>& voices() const noexcept { return voices_; }
    const piano_streaming::PianoStreamHandle& stream() const noexcept { return stream_; }
    // Release, resonance and pedal pools; none without auxiliary banks.
    const std::array<AuxiliaryVoicePool, 3>* auxiliary_pools() const noexcept {
        return auxiliary_ != nullptr ? &auxiliary_->pools : nullptr;
    }
    bool pedal_down() const noexcept { return pedal_down_ != 0; }

private:
    struct Auxiliary {
        std::shared_ptr<const AuxiliaryBanks> banks;
        std::array<AuxiliaryVoicePool, 3> pools; // release, resonance, pedal
        uint64_t pedal_down_counter = 0;
        uint64_t pedal_up_counter = 0;
    };
    static constexpr std::size_t RELEASE = 0;
    static constexpr std::size_t RESONANCE = 1;
    static constexpr std::size_t PEDAL = 2;

    PianoInstrument(float sample_rate, PianoBank bank, PianoSettings settings,
                    piano_streaming::PianoStreamHandle stream,
                    voice::VoicePool<SampledPianoVoice> voices,
                    std::unique_ptr<Auxiliary> auxiliary);

    // The release or resonance layers of a key going up.
    void start_key_samples(std::size_t category, uint8_t key) noexcept;
    void clear_keys() noexcept;
    void stop_auxiliary() noexcept;

    // Declared first so that it is dropped last.
    piano_streaming::PianoStreamHandle stream_;
    PianoBank bank_;
    voice::VoicePool<SampledPianoVoice> voices_;
    std::array<uint8_t, 128> key_down_{};
    std::vector<float> scratch_left_;
    std::vector<float> scratch_right_;
    std::array<uint8_t, 128> key_velocity_{};
    std::array<uint64_t, 128> frames_held_{};
    std::unique_ptr<Auxiliary> auxiliary_;
    float sample_rate_;
    PianoSettings settings_;
    filter_core::smoothing::SmoothedParameterF32 output_gain_;
    uint8_t pedal_down_ = 0;
};

} // namespace synth_core::instruments::piano
