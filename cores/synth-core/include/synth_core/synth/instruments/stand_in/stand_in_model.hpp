#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/synth/instrument/contract.hpp"
#include "synth_core/synth/voice/pool/voice_pool.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace synth_core::modular::patch {
struct PatchDocument;
}

// The stand-in for the modular instrument until its own implementation arrives: sine voices
// with a 5 ms attack and a 50 ms release in a voice pool, answering the interface as the
// modular instrument does.
namespace synth_core::instruments::stand_in {

// The compiled modular program as far as the factory and the engine read it: its voice mode
// (3 = compiled for polyphony), its quality (0..=2, picking the oversampling factor 1, 2 or
// 4), an optional delay setting and its per-voice graph work model; the storage an
// instrument built from it within a pool reserves there, and the refusal its mapping
// preflight and install give (none: a mapping continues on the running voices).
struct ModularProgram {
    static constexpr uint32_t POLYPHONIC = 3;

    uint32_t voice_mode = POLYPHONIC;
    uint8_t quality = 0;
    std::optional<uint32_t> delay_count;
    std::optional<engine::budget::GraphWork> work;
    dsp_core::memory::StorageSize storage;
    std::optional<instrument::MappingContinuationError> mapping_error;
    // The patch document it was compiled from (a scene writes it), and the number of prepared
    // wavetable mixtures it holds.
    std::shared_ptr<const modular::patch::PatchDocument> document;
    uint64_t wavetable_mixtures = 0;

    bool polyphonic() const noexcept { return voice_mode == POLYPHONIC; }
    // 1, 2 or 4 for quality 0, 1, 2 (higher qualities read as 2).
    uint32_t oversampling_factor() const noexcept;
    // The base latency of the quality (0, 19 or 24.5 frames), plus the delay setting's
    // count x 0.03125 divided by the oversampling factor.
    float latency() const noexcept;
};

// One sine voice: a linear attack to full level in 5 ms, a linear release from full level
// to silence in 50 ms, a quick 2 ms fade for stop_all.
class SineVoice {
public:
    explicit SineVoice(double sample_rate = 48000.0) noexcept;

    bool sounding() const noexcept { return stage_ != Stage::Idle; }
    bool gated() const noexcept { return stage_ == Stage::Attack || stage_ == Stage::Held; }
    void release() noexcept;
    void fade() noexcept;
    void start(uint8_t key, float cents, float velocity) noexcept;
    // Adds the voice into both channels.
    void render(std::span<float> left, std::span<float> right) noexcept;

private:
    enum class Stage : uint8_t { Idle, Attack, Held, Release };

    double sample_rate_ = 48000.0;
    double phase_ = 0.0;
    double increment_ = 0.0;
    double amplitude_ = 0.0;
    double level_ = 0.0;
    double release_step_ = 0.0;
    Stage stage_ = Stage::Idle;
};

// What a stand-in answers besides the playing core.
struct StandInRow {
    instrument::InstrumentKind kind = instrument::InstrumentKind::Fm;
    bool native_sustain = false;                         // slot 18
    bool handles_pedal = false;                          // slot 17 reaches the pool's pedal
    bool modular = false;                                // slots 9 and 11 answer true
    float latency = 0.0f;                                // slot 14
    std::optional<engine::budget::GraphWork> work_model; // slot 6
};

class StandInModel final : public instrument::Instrument {
public:
    StandInModel(float sample_rate, uint64_t voice_count, StandInRow row,
                 std::optional<dsp_core::memory::Shared<ModularProgram>> program = std::nullopt,
                 dsp_core::memory::Reservation storage = {});

    uint64_t voice_count() const noexcept { return pool_.size(); }
    const StandInRow& row() const noexcept { return row_; }
    float sample_rate() const noexcept { return sample_rate_; }
    // The modular stand-in's compiled program (its own reference).
    const std::optional<dsp_core::memory::Shared<ModularProgram>>& program() const noexcept {
        return program_;
    }

    // The pool storage the modular stand-in holds (no claim without a pool).
    const dsp_core::memory::Reservation& storage() const noexcept { return storage_; }
    uint64_t mappings_installed() const noexcept { return mappings_installed_; }

    std::optional<engine::budget::GraphWork> work_model() const override;
    // The modular stand-in answers its program's mapping refusal, or continues.
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping(const instrument::MappingContinuationRequest& request) override;
    std::expected<void, instrument::MappingContinuationError>
    install_mapping(const instrument::MappingContinuationRequest& request,
                    const instrument::MappingInstallData& data) override;
    bool supports_global_expression() const override { return row_.modular; }
    bool supports_independent_notes() const override { return row_.modular; }
    float latency() const override { return row_.latency; }
    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void set_sustain(bool down) override;
    bool has_native_sustain() const override { return row_.native_sustain; }
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    void reset() override;

private:
    float sample_rate_;
    StandInRow row_;
    std::optional<dsp_core::memory::Shared<ModularProgram>> program_;
    dsp_core::memory::Reservation storage_;
    uint64_t mappings_installed_ = 0;
    voice::VoicePool<SineVoice> pool_;
};

} // namespace synth_core::instruments::stand_in
