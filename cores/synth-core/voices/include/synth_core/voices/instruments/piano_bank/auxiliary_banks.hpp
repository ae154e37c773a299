#pragma once

#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

// The samples a sampled piano sounds around its notes: release (a key let go), resonance
// (the strings ringing on) and the sustain pedal's own noise (down and up), each category
// with the number of voices it may use. Release and resonance layers are found through a
// key-and-velocity table built once.
namespace synth_core::instruments::piano {

inline constexpr uint64_t MAX_AUXILIARY_VOICES = 64;
inline constexpr uint64_t MAX_AUXILIARY_LAYERS = 65535;
inline constexpr uint8_t MAX_LAYERS_PER_CELL = 8;

struct AuxiliaryVoiceCounts {
    uint64_t release = 0;
    uint64_t resonance = 0;
    uint64_t pedal = 0;

    // The sum, saturating.
    uint64_t total() const noexcept;

    bool operator==(const AuxiliaryVoiceCounts&) const = default;
};

// The layers (indices into the category's list, ascending) that cover one key and velocity.
struct AuxiliaryLayerCell {
    std::array<uint16_t, MAX_LAYERS_PER_CELL> layers{};
    uint8_t count = 0;

    std::span<const uint16_t> covering() const noexcept { return {layers.data(), count}; }
    bool operator==(const AuxiliaryLayerCell&) const = default;
};

// 128 x 128 cells, the cell of key k and velocity v at k x 128 + v.
using AuxiliaryLayerTable = std::vector<AuxiliaryLayerCell>;

// Immutable once built; a streamed bank shares it with every piano built from it.
struct AuxiliaryBanks {
    std::vector<PianoRegion> release_layers;
    std::vector<PianoRegion> resonance_layers;
    std::vector<PedalSample> pedal_down;
    std::vector<PedalSample> pedal_up;
    AuxiliaryLayerTable release_table;
    AuxiliaryLayerTable resonance_table;
    AuxiliaryVoiceCounts voice_counts;

    // Checks each category's voice count against its samples (0 without samples, 1..=64
    // with), the 64-voice total and the 65535-layer limit, sanitises every record and builds
    // both tables. Every refusal is InvalidInput.
    static std::expected<AuxiliaryBanks, engine::OfflineRenderError>
    create(std::vector<PianoRegion> release, std::vector<PianoRegion> resonance,
           std::vector<PedalSample> pedal_down, std::vector<PedalSample> pedal_up,
           AuxiliaryVoiceCounts counts);

    // The table of sanitised layers; more than eight layers over one cell is refused,
    // naming the first such cell in key-major order.
    static std::expected<AuxiliaryLayerTable, engine::OfflineRenderError>
    build_layer_table(std::span<const PianoRegion> layers);
};

} // namespace synth_core::instruments::piano
