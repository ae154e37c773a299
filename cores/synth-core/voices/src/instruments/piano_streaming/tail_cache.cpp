/*
 * Stores decoded tails as blocks of 16-bit stereo pairs, one growing run per asset, all counted
 * against a single byte total. A stream looks at `frames` and `complete`, copies out with `read`,
 * hands what it decodes beyond that to `keep`, and reports its end to `mark_end`. `read` and
 * `keep` stamp the asset from a shared clock, by which `drop_least_recent` picks what to give up.
 */
#include "tail_cache.hpp"

#include "pcm16.hpp"

#include <algorithm>

namespace synth_core::instruments::piano_streaming {

PianoTailCache::PianoTailCache(uint64_t budget_bytes, uint64_t asset_count)
    : budget_bytes_(budget_bytes) {
    // Without entries, the bounds checks elsewhere make each asset look empty and `keep` do
    // nothing.
    if (enabled()) {
        entries_.resize(asset_count);
    }
}

uint64_t PianoTailCache::frames(uint64_t asset) const noexcept {
    return asset < entries_.size() ? entries_[asset].frames : 0;
}

bool PianoTailCache::complete(uint64_t asset) const noexcept {
    return asset < entries_.size() && entries_[asset].complete;
}

void PianoTailCache::read(uint64_t asset, uint64_t from, std::span<StereoFrame> out) noexcept {
    Entry& entry = entries_[asset];
    entry.last_use = ++use_clock_;
    uint64_t done = 0;
    while (done < out.size()) {
        const uint64_t frame = from + done;
        const Block& block = *entry.blocks[frame / BLOCK_FRAMES];
        const uint64_t offset = frame % BLOCK_FRAMES;
        // Stops at the block's edge: 200 frames from 4000 are 96 of block 0, then 104 of block 1.
        const uint64_t n = std::min<uint64_t>(out.size() - done, BLOCK_FRAMES - offset);
        pcm16_stereo_to_frames(block.data() + 2 * offset, out.data() + done, n);
        done += n;
    }
}

void PianoTailCache::keep(uint64_t asset, uint64_t from, std::span<const StereoFrame> decoded) {
    if (asset >= entries_.size()) {
        return;
    }
    Entry& entry = entries_[asset];
    entry.last_use = ++use_clock_;
    if (entry.complete || entry.frames < from || entry.frames >= from + decoded.size()) {
        return; // nothing new, or a gap before these frames
    }
    // Skips what is already kept: with 300 frames kept and 256 decoded from 256 on, `i` starts at
    // 44 and the count ends at 512.
    for (uint64_t i = entry.frames - from; i < decoded.size(); ++i) {
        const uint64_t offset = entry.frames % BLOCK_FRAMES;
        if (offset == 0 && entry.frames / BLOCK_FRAMES == entry.blocks.size()) {
            while (held_bytes_ + BLOCK_BYTES > budget_bytes_) {
                if (!drop_least_recent(asset)) {
                    // The frames added so far stay, still without a gap.
                    return;
                }
            }
            entry.blocks.push_back(std::make_unique<Block>());
            held_bytes_ += BLOCK_BYTES;
        }
        int16_t* to = entry.blocks[entry.frames / BLOCK_FRAMES]->data() + 2 * offset;
        // The decoder's sample is a 16-bit value x 2^-15, so scaling back gives a whole number and
        // the cast loses nothing.
        to[0] = static_cast<int16_t>(decoded[i].left * PCM16_UNSCALE);
        to[1] = static_cast<int16_t>(decoded[i].right * PCM16_UNSCALE);
        ++entry.frames;
    }
}

void PianoTailCache::mark_end(uint64_t asset, uint64_t end) noexcept {
    // Where the budget cut `keep` short, the count is below `end` and the tail stays incomplete.
    if (asset < entries_.size() && entries_[asset].frames == end) {
        entries_[asset].complete = true;
    }
}

bool PianoTailCache::drop_least_recent(uint64_t keep_asset) noexcept {
    Entry* oldest = nullptr;
    for (uint64_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = entries_[k];
        // The asset being extended is spared, as are entries without blocks, which would free
        // nothing.
        if (k != keep_asset && !entry.blocks.empty() &&
            (oldest == nullptr || entry.last_use < oldest->last_use)) {
            oldest = &entry;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    // Counted before the entry is cleared, which also forgets its frame count and complete mark.
    held_bytes_ -= oldest->blocks.size() * BLOCK_BYTES;
    *oldest = Entry{};
    return true;
}

} // namespace synth_core::instruments::piano_streaming
