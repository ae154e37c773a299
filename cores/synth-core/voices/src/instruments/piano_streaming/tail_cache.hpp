#pragma once

#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The decoded tail frames of the samples one worker streamed, kept for later notes of the same
// samples: a render strikes the same note at the same layer again and again, and each note
// would otherwise decode its tail once more from the prefix's end. Each asset's frames are
// kept from the prefix's end on, as far as streams have decoded them through from there, as
// the 16-bit samples the file stores (a frame read back is the frame the decoder gave). Within
// a byte budget: the least recently used asset's frames are dropped first. Only the worker's
// thread uses it.
namespace synth_core::instruments::piano_streaming {

using piano::StereoFrame;

class PianoTailCache {
public:
    // Frames are kept in blocks of this many, allocated whole: the bytes held are the blocks'.
    static constexpr uint64_t BLOCK_FRAMES = 4096;
    static constexpr uint64_t BLOCK_BYTES = BLOCK_FRAMES * 2 * sizeof(int16_t);

    // Nothing is kept with a budget under one block.
    PianoTailCache(uint64_t budget_bytes, uint64_t asset_count);

    bool enabled() const noexcept { return budget_bytes_ >= BLOCK_BYTES; }
    uint64_t budget_bytes() const noexcept { return budget_bytes_; }
    uint64_t held_bytes() const noexcept { return held_bytes_; }

    // The tail frames of `asset` kept, from the prefix's end on.
    uint64_t frames(uint64_t asset) const noexcept;
    // Whether they are the whole tail: a stream ended right after them.
    bool complete(uint64_t asset) const noexcept;

    // Kept frames [from, from + out.size()) of `asset` into `out`; they must all be kept.
    void read(uint64_t asset, uint64_t from, std::span<StereoFrame> out) noexcept;

    // Frames a stream of a 16-bit file decoded at tail frames [from, from + decoded.size()):
    // those that follow the asset's kept frames are added, as far as the budget goes once the
    // other assets' frames least recently used are dropped.
    void keep(uint64_t asset, uint64_t from, std::span<const StereoFrame> decoded);

    // A stream of `asset` ended after tail frame `end`: its kept frames are complete when they
    // reach that far.
    void mark_end(uint64_t asset, uint64_t end) noexcept;

private:
    using Block = std::array<int16_t, BLOCK_FRAMES * 2>;
    struct Entry {
        std::vector<std::unique_ptr<Block>> blocks;
        uint64_t frames = 0;
        uint64_t last_use = 0;
        bool complete = false;
    };

    // Drops the least recently used entry other than `keep_asset`; false when none holds
    // a block.
    bool drop_least_recent(uint64_t keep_asset) noexcept;

    std::vector<Entry> entries_; // one per asset
    uint64_t budget_bytes_ = 0;
    uint64_t held_bytes_ = 0;
    uint64_t use_clock_ = 0;
};

} // namespace synth_core::instruments::piano_streaming
