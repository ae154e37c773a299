#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <array>
#include <cstdint>
#include <memory>

// The wrapper the instrument factory puts around every product except the piano. It forwards
// every operation to the instrument it holds; for an instrument without a pedal of its own
// it holds back note endings while the pedal is down and delivers them when it comes up.
namespace synth_core::instruments::stand_in {

class SustainPedalWrapper final : public instrument::Instrument {
public:
    // Asks the inner instrument once whether it handles the pedal itself.
    explicit SustainPedalWrapper(std::unique_ptr<instrument::Instrument> inner);

    instrument::Instrument& inner() noexcept { return *inner_; }
    const instrument::Instrument& inner() const noexcept { return *inner_; }

    std::optional<instrument::EffectiveControls> effective_controls() const override;
    bool enable_staged_storage() override;
    std::expected<bool, instrument::AdmissionError> try_enable_staged_storage() override;
    instrument::StagedBlockRender* staged_render() override;
    std::expected<instrument::CompactProbeResult, instrument::ProbeError>
    probe_compact(const instrument::ProbeRequest& request) override;
    std::expected<instrument::ProbeResult, instrument::ProbeError>
    probe(const instrument::ProbeRequest& request) override;
    std::optional<engine::budget::GraphWork> work_model() const override;
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping(const instrument::MappingContinuationRequest& request) override;
    std::expected<void, instrument::MappingContinuationError>
    install_mapping(const instrument::MappingContinuationRequest& request,
                    const instrument::MappingInstallData& data) override;
    bool supports_global_expression() const override;
    bool set_global_expression(const instrument::Expression& values) override;
    bool supports_independent_notes() const override;
    bool voice_event(const instrument::VoiceEvent& event) override;
    bool is_note_active(instrument::NoteIdentity identity) const override;
    float latency() const override;
    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void set_sustain(bool down) override;
    bool has_native_sustain() const override { return native_sustain_; }
    bool reuses_sounding_voice() const override;
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters& parameters) override;
    void render(std::span<float> left, std::span<float> right) override;
    void set_transport(instrument::MusicalTransport& transport) override;
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    bool retrigger_reuses_voice() const override;
    void reset() override;

    static constexpr std::size_t DEFERRED_IDENTITIES = 64;

    // One deferred note-identity end.
    struct ActiveKeySlot {
        uint64_t occupied = 0;
        instrument::NoteIdentity identity = 0;
        bool operator==(const ActiveKeySlot&) const = default;
    };

    bool pedal_down() const noexcept { return pedal_ != 0; }
    bool key_deferred(uint8_t key) const noexcept { return held_[instrument::clamp_key(key)] != 0; }
    const std::array<ActiveKeySlot, DEFERRED_IDENTITIES>& deferred() const noexcept {
        return table_;
    }

private:
    // Defers the end of a sounding identity; when 64 sounding identities are already
    // deferred its end goes to the inner instrument at once (an end lost would hang the
    // note).
    bool claim(instrument::NoteIdentity identity);
    bool end_identity(instrument::NoteIdentity identity);
    void clear() noexcept;

    std::array<ActiveKeySlot, DEFERRED_IDENTITIES> table_{};
    std::array<uint8_t, 128> held_{};
    std::unique_ptr<instrument::Instrument> inner_;
    bool native_sustain_ = false;
    uint8_t pedal_ = 0;
};

} // namespace synth_core::instruments::stand_in
