#pragma once

#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/voices/instruments/piano_bank/auxiliary_banks.hpp"
#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// A sampled piano whose samples are too large to keep in memory: for every sample file only
// its attack prefix is resident and the rest streams from disk while a note sounds. The bank
// is validated once, then shared read-only by every piano built from it.
namespace synth_core::instruments::piano {

inline constexpr uint64_t MAX_STREAMED_VOICES = 64;
inline constexpr uint64_t MAX_BANK_ASSETS = 65535;
inline constexpr uint64_t MAX_BANK_LAYERS = 65536;
// The tail ring per voice of a render that waits for its tails (`for_offline_render`). The
// render fills its rings itself when one runs dry, so a short ring costs no waiting, and
// every voice slot's ring is set up and cleared at each render's start.
inline constexpr uint64_t OFFLINE_TAIL_RING_FRAMES = 1024;

struct StreamedPianoConfig {
    uint64_t max_voices = 64;                    // 1..=64, main plus auxiliary
    uint64_t decoder_workers = 1;                // exactly 1
    uint64_t tail_ring_frames_per_voice = 16384; // 256..=262144, rounded up to a power of two
    uint64_t command_capacity = 1024;            // 2..=4096, rounded up to a power of two
    uint64_t max_resident_bytes = 134217728;     // 1..=2147483648

    // The first field out of range, with its text.
    std::expected<void, engine::OfflineRenderError> validate() const;

    bool operator==(const StreamedPianoConfig&) const = default;
};

// Resident memory of a bank: its attack prefixes (8 bytes a frame), its tail rings (16 bytes
// a record, one ring per voice) and its command ring (8 bytes a command).
struct PianoBankMemory {
    uint64_t prefix_bytes = 0;
    uint64_t tail_ring_bytes = 0;
    uint64_t command_ring_bytes = 0;
    uint64_t total = 0;

    static std::expected<PianoBankMemory, engine::OfflineRenderError>
    of(std::span<const PianoAsset> assets, const StreamedPianoConfig& config);

    bool operator==(const PianoBankMemory&) const = default;
};

// Diagnostic counters of the streaming, shared by the bank and every piano built from it.
// The u64 counters only grow; the last two are plain stores of the worker.
struct PianoStreamCounters {
    std::atomic<uint64_t> tail_underruns{0};
    std::atomic<uint64_t> start_commands_dropped{0};
    std::atomic<uint64_t> stop_commands_dropped{0};
    std::atomic<uint64_t> stream_failures{0};
    std::atomic<uint64_t> stale_tail_records{0};
    std::atomic<uint64_t> worker_packet_reads{0};
    std::atomic<uint64_t> foreign_packet_reads{0};
    std::atomic<uint32_t> open_streams{0};
    std::atomic<uint8_t> last_failure{0};
};

// Which layer plays key k at velocity v: entry k x 128 + v.
using PianoLayerTable = std::array<uint16_t, 128 * 128>;

struct StreamedPianoBank {
    std::shared_ptr<const std::vector<PianoAsset>> assets;
    std::shared_ptr<const std::vector<PianoLayer>> layers; // sanitised, sorted
    std::shared_ptr<const PianoLayerTable> table;
    std::shared_ptr<PianoStreamCounters> counters;
    std::shared_ptr<const AuxiliaryBanks> auxiliary; // none: null
    StreamedPianoConfig config;
    PianoBankMemory memory;
    // Set only on a render's own copy (`for_offline_render`): a voice whose next frame has
    // not been decoded yet waits for the worker instead of skipping it, so that a render
    // running ahead of real time hears every frame. Live playback never waits.
    bool waits_for_tails = false;

    // Validates the configuration, the assets (at least one, at most 65535, each with a
    // quarter second of prefix), the layers (at least one, at most 65536, every asset index
    // present) and the auxiliary banks (room for a main voice under max_voices, every asset
    // present); sanitises and sorts the layers, builds the table and checks the resident
    // memory against its ceiling. Every refusal is InvalidInput.
    static std::expected<StreamedPianoBank, engine::OfflineRenderError>
    create(std::vector<PianoAsset> assets, std::vector<PianoLayer> layers,
           std::optional<AuxiliaryBanks> auxiliary, StreamedPianoConfig config);

    // The table for a list of sanitised layers: per key and velocity the layer of smallest
    // score (key distance, then velocity distance, then root distance, then distance from
    // the velocity range's middle); the earlier layer on equal scores.
    static PianoLayerTable build_table(std::span<const PianoLayer> layers) noexcept;

    const PianoLayer& layer_for(uint8_t key, uint8_t velocity) const noexcept;
    // A copy sharing all the bank's data, whose pianos wait for their tails through rings of
    // at most OFFLINE_TAIL_RING_FRAMES frames per voice.
    StreamedPianoBank for_offline_render() const;
    AuxiliaryVoiceCounts auxiliary_voices() const noexcept;
};

} // namespace synth_core::instruments::piano
