#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

// The bank a piano is built from: none (the piano plays its modelled voices), resident
// layers fully in memory, or a streamed bank. Copies share the bank's parts.
namespace synth_core::instruments::piano {

// A fully loaded layer: its samples, tune in cents, linear gain and root key.
struct ResidentPianoLayer {
    dsp_core::memory::Shared<instrument::SampleData> samples;
    float tune = 0.0f;
    float gain = 1.0f;
    uint8_t root = 60;
};

// Never empty: at least one layer, and every table entry names one of them.
struct ResidentPianoBank {
    std::shared_ptr<const std::vector<ResidentPianoLayer>> layers;
    std::shared_ptr<const PianoLayerTable> table;
};

struct NoPianoBank {};

struct PianoBank {
    // The kind's index is the bank's tag: 0 none, 1 resident, 2 streamed.
    std::variant<NoPianoBank, ResidentPianoBank, std::shared_ptr<const StreamedPianoBank>> kind;

    uint8_t tag() const noexcept { return static_cast<uint8_t>(kind.index()); }
    const ResidentPianoBank* resident() const noexcept {
        return std::get_if<ResidentPianoBank>(&kind);
    }
    const StreamedPianoBank* streamed() const noexcept {
        const auto* bank = std::get_if<std::shared_ptr<const StreamedPianoBank>>(&kind);
        return bank != nullptr ? bank->get() : nullptr;
    }
    // The bank a render ahead of real time plays: a streamed bank's copy whose pianos wait
    // for their tails (`StreamedPianoBank::for_offline_render`); the other kinds unchanged.
    PianoBank for_offline_render() const;
};

} // namespace synth_core::instruments::piano
