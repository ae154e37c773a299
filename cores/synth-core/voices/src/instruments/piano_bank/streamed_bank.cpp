/*
 * Checks and assembles the piano bank that streaming voices play from. Creation runs in a fixed
 * order: configuration, assets, layers, auxiliary lists, memory estimate, and only then the lookup
 * table and the shared storage, so a refusal leaves nothing half built. The table holds a chosen
 * layer index for each key and velocity pair, which turns the lookup for a note into two array
 * reads. Copies of a bank share assets, layers, table and counters through shared pointers, while
 * the configuration belongs to each copy; the offline variant relies on this to change its ring
 * size alone.
 */
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include "sync_core/channel/spsc/ring.hpp"

#include <algorithm>
#include <string>
#include <tuple>

namespace synth_core::instruments::piano {

using engine::OfflineRenderError;

namespace {

// Appears only in the error text. The check itself divides by 4 in quarter_second, so the two must
// change together.
constexpr uint64_t ATTACK_MILLISECONDS = 250;
constexpr uint64_t PREFIX_FRAME_BYTES = 8; // two f32
constexpr uint64_t TAIL_RECORD_BYTES = 16; // one tail record a frame
constexpr uint64_t COMMAND_BYTES = 8;      // one packed command
// The largest frame count whose size at 16 bytes a frame still fits 64 bits: (2^60 - 1) x 16 =
// 2^64 - 16.
constexpr uint64_t TAIL_FRAME_LIMIT = (uint64_t{1} << 60) - 1;

std::unexpected<OfflineRenderError> refused(std::string text) {
    return std::unexpected(OfflineRenderError::invalid_input(std::move(text)));
}

std::string range_text(uint64_t low, uint64_t high) {
    return std::to_string(low) + "..=" + std::to_string(high);
}

// A quarter second of frames, rounded up.
uint64_t quarter_second(uint32_t rate) noexcept {
    // Adding 3 rounds the division up: 44100 Hz gives 11025 frames, and 11025 Hz gives 2757 where
    // plain division would give 2756. Widening to 64 bits first keeps the addition from wrapping.
    return (uint64_t{rate} + 3) / 4;
}

// Zero inside the range, else the steps to the nearer bound: 50 against 60..72 gives 10. Needs low
// <= high.
uint32_t distance(unsigned value, unsigned low, unsigned high) noexcept {
    return value < low ? low - value : value > high ? value - high : 0;
}

} // namespace

std::expected<void, OfflineRenderError> StreamedPianoConfig::validate() const {
    if (max_voices < 1 || max_voices > MAX_STREAMED_VOICES) {
        return refused("streamed piano max_voices must be " + range_text(1, MAX_STREAMED_VOICES));
    }
    if (decoder_workers != 1) {
        return refused("streamed piano phase-one decoder_workers must be exactly 1");
    }
    if (tail_ring_frames_per_voice < 256 || tail_ring_frames_per_voice > 262144) {
        return refused("streamed piano tail_ring_frames_per_voice must be " +
                       range_text(256, 262144));
    }
    if (command_capacity < 2 || command_capacity > 4096) {
        return refused("streamed piano command_capacity must be " + range_text(2, 4096));
    }
    if (max_resident_bytes < 1 || max_resident_bytes > 2147483648) {
        return refused("streamed piano max_resident_bytes must be " + range_text(1, 2147483648));
    }
    return {};
}

// Estimates the bytes a bank keeps resident: the loaded attack prefixes, one tail ring for each
// voice and one command ring. Each product and sum is checked, because a wrapped total would look
// small and slip under the ceiling that create compares it with.
std::expected<PianoBankMemory, OfflineRenderError>
PianoBankMemory::of(std::span<const PianoAsset> assets, const StreamedPianoConfig& config) {
    PianoBankMemory memory;
    for (const PianoAsset& asset : assets) {
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(asset.prefix_frames(), PREFIX_FRAME_BYTES, &bytes) ||
            __builtin_add_overflow(memory.prefix_bytes, bytes, &memory.prefix_bytes)) {
            return refused("streamed piano attack-prefix memory overflow");
        }
    }
    // Counts what ring_capacity gives for the configured frames, not the configured number itself,
    // so the estimate follows the ring's real size.
    const uint64_t ring =
        sync_core::channel::spsc::ring_capacity(config.tail_ring_frames_per_voice);
    uint64_t tail_frames = 0;
    if (__builtin_mul_overflow(ring, config.max_voices, &tail_frames) ||
        tail_frames > TAIL_FRAME_LIMIT) {
        return refused("streamed piano tail-ring memory overflow");
    }
    // Cannot overflow after the limit above. A ring of 4096 frames for 64 voices is 262144 frames,
    // or 4194304 bytes.
    memory.tail_ring_bytes = tail_frames * TAIL_RECORD_BYTES;
    if (__builtin_mul_overflow(sync_core::channel::spsc::ring_capacity(config.command_capacity),
                               COMMAND_BYTES, &memory.command_ring_bytes)) {
        return refused("streamed piano command-ring memory overflow");
    }
    if (__builtin_add_overflow(memory.prefix_bytes, memory.tail_ring_bytes, &memory.total) ||
        __builtin_add_overflow(memory.total, memory.command_ring_bytes, &memory.total)) {
        return refused("streamed piano total memory overflow");
    }
    return memory;
}

// Scores every layer for each of the 16384 key and velocity pairs and keeps the lowest score.
// Being outside the key range weighs most, then outside the velocity range, then distance from the
// root, then distance from the middle velocity. For key 62 at velocity 80, a layer with keys
// 60..64, velocities 64..100 and root 60 scores 2 x 100 + 2 = 202; one with keys 63..66 pays
// 1000000 more for its missed key. A pair that no layer covers therefore still gets the nearest
// one. The layers must be sanitised first, as distance needs ordered ranges.
PianoLayerTable StreamedPianoBank::build_table(std::span<const PianoLayer> layers) noexcept {
    PianoLayerTable table{};
    for (unsigned key = 0; key < 128; ++key) {
        for (unsigned velocity = 0; velocity < 128; ++velocity) {
            uint32_t best_score = 0;
            std::size_t best = 0;
            for (std::size_t i = 0; i < layers.size(); ++i) {
                const PianoLayer& layer = layers[i];
                const unsigned middle = (unsigned{layer.velocity_low} + layer.velocity_high) / 2;
                // Fits 32 bits with fields up to 127: the largest possible sum is below 129
                // million.
                const uint32_t score =
                    distance(key, layer.key_low, layer.key_high) * 1000000 +
                    distance(velocity, layer.velocity_low, layer.velocity_high) * 10000 +
                    (key > layer.root ? key - layer.root : layer.root - key) * 100 +
                    (velocity > middle ? velocity - middle : middle - velocity);
                // The strict comparison keeps the earlier layer on a tie, so the order of the
                // layers passed in is part of the result.
                if (i == 0 || score < best_score) {
                    best_score = score;
                    best = i;
                }
            }
            table[key * 128 + velocity] = static_cast<uint16_t>(best);
        }
    }
    return table;
}

std::expected<StreamedPianoBank, OfflineRenderError>
StreamedPianoBank::create(std::vector<PianoAsset> assets, std::vector<PianoLayer> layers,
                          std::optional<AuxiliaryBanks> auxiliary, StreamedPianoConfig config) {
    // Comes first because later steps use max_voices and the ring sizes without checking their
    // ranges again.
    if (auto valid = config.validate(); !valid) {
        return std::unexpected(valid.error());
    }
    if (assets.empty()) {
        return refused("streamed piano bank must contain at least one asset");
    }
    if (assets.size() > MAX_BANK_ASSETS) {
        return refused("streamed piano bank has " + std::to_string(assets.size()) +
                       " assets; maximum is " + std::to_string(MAX_BANK_ASSETS));
    }
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const uint32_t rate = assets[i].metadata.sample_rate;
        const uint64_t required = quarter_second(rate);
        if (assets[i].prefix_frames() < required) {
            return refused("streamed piano asset " + std::to_string(i) + " attack prefix has " +
                           std::to_string(assets[i].prefix_frames()) + " frames; at " +
                           std::to_string(rate) + " Hz at least " + std::to_string(required) +
                           " frames (" + std::to_string(ATTACK_MILLISECONDS) + " ms) are required");
        }
    }
    if (layers.empty()) {
        return refused("streamed piano bank must contain at least one layer");
    }
    if (layers.size() > MAX_BANK_LAYERS) {
        return refused("streamed piano bank has " + std::to_string(layers.size()) +
                       " layers; maximum is " + std::to_string(MAX_BANK_LAYERS));
    }
    // Must run before the sort and the table, which both read the key and velocity ranges as
    // ordered and within 0..127.
    PianoLayer::sanitise(layers);
    // Runs before the sort, so the index in the message is the caller's own.
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (layers[j].asset >= assets.size()) {
            return refused("streamed piano layer " + std::to_string(j) +
                           " references missing asset " + std::to_string(layers[j].asset));
        }
    }
    if (auxiliary.has_value()) {
        const uint64_t total = auxiliary->voice_counts.total();
        // Equality is refused as well, so that at least one voice is left for the main layers:
        // with max_voices 64, 63 auxiliary voices pass and 64 do not.
        if (total >= config.max_voices) {
            return refused(std::to_string(total) + " auxiliary voices leave no room under " +
                           "max_voices=" + std::to_string(config.max_voices));
        }
        const auto check_regions =
            [&](const char* category,
                const std::vector<PianoRegion>& list) -> std::expected<void, OfflineRenderError> {
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].asset >= assets.size()) {
                    return refused(std::string(category) + " auxiliary layer " + std::to_string(i) +
                                   " references missing asset " + std::to_string(list[i].asset));
                }
            }
            return {};
        };
        const auto check_pedal =
            [&](const char* direction,
                const std::vector<PedalSample>& list) -> std::expected<void, OfflineRenderError> {
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].asset >= assets.size()) {
                    return refused("pedal-" + std::string(direction) + " sample " +
                                   std::to_string(i) + " references missing asset " +
                                   std::to_string(list[i].asset));
                }
            }
            return {};
        };
        // The braced list runs all four checks before the loop starts; the loop then reports the
        // first failure in the order written.
        for (auto checked :
             {check_regions("release", auxiliary->release_layers),
              check_regions("resonance", auxiliary->resonance_layers),
              check_pedal("down", auxiliary->pedal_down), check_pedal("up", auxiliary->pedal_up)}) {
            if (!checked) {
                return std::unexpected(checked.error());
            }
        }
    }
    // Gives the layers an order set by their contents, so that ties in build_table do not depend
    // on the order the caller listed them in. Layers equal in all six fields keep their given
    // order.
    std::stable_sort(layers.begin(), layers.end(), [](const PianoLayer& a, const PianoLayer& b) {
        return std::tie(a.key_low, a.key_high, a.velocity_low, a.velocity_high, a.root, a.asset) <
               std::tie(b.key_low, b.key_high, b.velocity_low, b.velocity_high, b.root, b.asset);
    });
    // The memory is measured before the table is built: a refused bank costs no table.
    auto memory = PianoBankMemory::of(assets, config);
    if (!memory) {
        return std::unexpected(memory.error());
    }
    // A total equal to the ceiling is accepted.
    if (memory->total > config.max_resident_bytes) {
        return refused("streamed piano requires " + std::to_string(memory->total) +
                       " resident bytes but the configured ceiling is " +
                       std::to_string(config.max_resident_bytes));
    }
    // Built from the sorted layers before they are moved away. Its entries are positions in that
    // vector, so the layers must not be reordered afterwards; storing them as const holds to that.
    auto table = std::make_shared<const PianoLayerTable>(build_table(layers));
    assets.shrink_to_fit();
    layers.shrink_to_fit();
    StreamedPianoBank bank;
    bank.assets = std::make_shared<const std::vector<PianoAsset>>(std::move(assets));
    bank.layers = std::make_shared<const std::vector<PianoLayer>>(std::move(layers));
    bank.table = std::move(table);
    bank.counters = std::make_shared<PianoStreamCounters>();
    if (auxiliary.has_value()) {
        bank.auxiliary = std::make_shared<const AuxiliaryBanks>(std::move(*auxiliary));
    }
    bank.config = config;
    bank.memory = *memory;
    return bank;
}

// Key and velocity above 127 are read as 127, which keeps the index inside the table: key 60 at
// velocity 100 reads entry 60 x 128 + 100 = 7780. The reference points into the shared layers and
// is valid while some bank still holds them.
const PianoLayer& StreamedPianoBank::layer_for(uint8_t key, uint8_t velocity) const noexcept {
    const uint16_t index =
        (*table)[std::min<unsigned>(key, 127) * 128 + std::min<unsigned>(velocity, 127)];
    return (*layers)[index];
}

// The copy shares samples, layers, table and counters with this bank; only the wait flag and the
// ring size differ. A configured ring already smaller than the offline size is kept.
StreamedPianoBank StreamedPianoBank::for_offline_render() const {
    StreamedPianoBank copy = *this;
    copy.waits_for_tails = true;
    // A render that waits for every tail frame needs no deep ring to ride out a late worker;
    // every track's piano holds one ring per voice, so a live-sized ring would multiply into
    // tens of megabytes beside the song.
    copy.config.tail_ring_frames_per_voice =
        std::min<uint64_t>(copy.config.tail_ring_frames_per_voice, OFFLINE_TAIL_RING_FRAMES);
    return copy;
}

// A bank without auxiliary samples reports default counts, so callers need no null test.
AuxiliaryVoiceCounts StreamedPianoBank::auxiliary_voices() const noexcept {
    return auxiliary != nullptr ? auxiliary->voice_counts : AuxiliaryVoiceCounts{};
}

} // namespace synth_core::instruments::piano
