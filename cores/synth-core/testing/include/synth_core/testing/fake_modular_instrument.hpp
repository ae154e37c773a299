#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <cstdint>
#include <optional>

// A silent instrument with the modular instrument's capabilities whose answers to a mapping
// continuation a test chooses, for the engine's continuation path while the modular
// instrument does not install mappings itself.
namespace synth_core::testing {

class FakeModularInstrument final : public instrument::Instrument {
public:
    // What preflight and install answer: none continues the mapping on the running voices.
    std::optional<instrument::MappingContinuationError> mapping_error;
    std::optional<engine::budget::GraphWork> work;
    float latency_frames = 0.0f;
    uint64_t preflights = 0;
    uint64_t mappings_installed = 0; // successful installs

    std::optional<engine::budget::GraphWork> work_model() const override { return work; }
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping(const instrument::MappingContinuationRequest& request) override;
    std::expected<void, instrument::MappingContinuationError>
    install_mapping(const instrument::MappingContinuationRequest& request,
                    const instrument::MappingInstallData& data) override;
    bool supports_global_expression() const override { return true; }
    bool set_global_expression(const instrument::Expression&) override { return true; }
    bool supports_independent_notes() const override { return true; }
    float latency() const override { return latency_frames; }
    bool has_native_sustain() const override { return true; }

    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    uint64_t active_voice_count() const override { return 0; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}
};

} // namespace synth_core::testing
