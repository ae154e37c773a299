#pragma once

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

// A one-record channel through which the application hands the audio thread a batch of
// prepared changes. The batch stays owned by the application's side: the audio thread
// borrows it as a lease and hands it back through a slot of the mailbox, and the owner
// frees it, so nothing is allocated or freed on the audio thread. Posting never waits;
// a newer batch displaces an older one that has not been taken yet. A leased batch can
// be split into per-entry handles; it goes home when the last one is released.
//
// A batch type used with mapped leases provides `uint64_t slots_needed() const` (its
// entry count, but at least 1 when it carries a batch-level part) and `entries()`
// returning a `std::span` of its entries.
namespace sync_core::channel::owned {

inline constexpr uint64_t MAILBOX_DEFAULT_SLOTS = 8;
inline constexpr uint64_t MAILBOX_MAX_SLOTS = 64;
inline constexpr uint64_t MAPPED_ENTRY_COUNT = 64;

// 0 gives 8 slots, any other count at most 64.
uint64_t mailbox_slot_count(uint64_t requested) noexcept;

// The outcome of a mapped take.
enum class MappedOutcome : uint8_t {
    Mapped = 0,      // every slot the batch needs is claimed
    TooFewSlots = 1, // only the first slot is held; the batch must be refused
    Nothing = 2,     // closed, no free slot, or nothing pending
};

namespace detail {

struct MailboxSlot {
    std::atomic<void*> returned{nullptr}; // handed back, not yet reclaimed
    std::atomic<uint64_t> claim_mask{0};  // the slots the batch's lease claimed
    std::atomic<uint64_t> outstanding{0}; // live mapped handles of that batch
    std::atomic<uint8_t> claimed{0};      // 1 while a lease or a returned batch owns it
};

using FreeBatch = void (*)(void* batch) noexcept;

// The block shared by the owner end, the consumer end, leases and mapped handles. The
// typed ends below convert pointers; the algorithms live here, once for every type.
struct MailboxBlock {
    MailboxBlock(uint64_t requested_slots, FreeBatch free_batch);
    MailboxBlock(const MailboxBlock&) = delete;
    MailboxBlock& operator=(const MailboxBlock&) = delete;
    // Frees the pending batch and every batch still returned, each exactly once.
    ~MailboxBlock();

    const uint64_t slot_count;
    const std::unique_ptr<MailboxSlot[]> slots;
    std::atomic<void*> pending{nullptr};
    std::atomic<uint8_t> closed{0};
    const FreeBatch free_batch;

    struct Claim {
        uint64_t first = 0;
        void* batch = nullptr;
    };

    // Owner: null and `refused` set after close, else the displaced batch (maybe null).
    void* post(void* batch, bool& refused) noexcept;
    // Consumer: claims the first free slot and takes the pending batch; on failure no
    // slot stays claimed.
    std::optional<Claim> take() noexcept;
    // Consumer: claims further slots until the mask holds `needed` bits. On failure the
    // extra claims are undone and only the first slot's bit is returned.
    uint64_t claim_more(uint64_t first, uint64_t needed) noexcept;
    // Stores the claim mask, then the batch as returned in the first slot.
    void hand_back(uint64_t first, uint64_t mask, void* batch) noexcept;
    // Records the claim mask and the number of live handles of a mapped batch.
    void begin_mapped(uint64_t first, uint64_t mask, uint64_t handles) noexcept;
    // One handle gone; the last one hands the batch back.
    void release_entry(uint64_t first, void* batch) noexcept;
    // Owner: takes the batch returned in `slot`, if any, with its claim mask.
    void* take_returned(uint64_t slot, uint64_t& mask) noexcept;
    // Owner: frees the claims of a reclaimed batch.
    void free_claims(uint64_t mask) noexcept;
};

} // namespace detail

template <typename Batch> struct MailboxBatchEntry {
    using type = typename decltype(std::declval<Batch&>().entries())::element_type;
};

// A handle on one entry of a mapped batch. Releasing the last handle of a batch hands
// the batch back to the owner. An empty handle holds nothing.
template <typename Batch> class MappedEntry {
public:
    using Entry = typename MailboxBatchEntry<Batch>::type;

    MappedEntry() = default;
    MappedEntry(Entry* entry, Batch* batch, std::shared_ptr<detail::MailboxBlock> block,
                uint64_t first) noexcept
        : entry_ptr(entry), batch(batch), block(std::move(block)), first(first) {}
    MappedEntry(MappedEntry&& other) noexcept
        : entry_ptr(std::exchange(other.entry_ptr, nullptr)),
          batch(std::exchange(other.batch, nullptr)), block(std::move(other.block)),
          first(other.first) {}
    MappedEntry& operator=(MappedEntry&& other) noexcept {
        if (this != &other) {
            release();
            entry_ptr = std::exchange(other.entry_ptr, nullptr);
            batch = std::exchange(other.batch, nullptr);
            block = std::move(other.block);
            first = other.first;
        }
        return *this;
    }
    MappedEntry(const MappedEntry&) = delete;
    MappedEntry& operator=(const MappedEntry&) = delete;
    ~MappedEntry() { release(); }

    Entry* entry() const noexcept { return entry_ptr; }
    bool empty() const noexcept { return entry_ptr == nullptr; }

    // Drops this handle; the last handle of its batch sends the batch home.
    void release() noexcept {
        if (entry_ptr == nullptr) {
            return;
        }
        block->release_entry(first, batch);
        entry_ptr = nullptr;
        batch = nullptr;
        block.reset();
    }

private:
    Entry* entry_ptr = nullptr;
    Batch* batch = nullptr;
    std::shared_ptr<detail::MailboxBlock> block;
    uint64_t first = 0;
};

// The consumer's hold on one batch. The batch is used in place and goes home when the
// lease is released (or dropped), unless it was split into mapped handles.
template <typename Batch> class MailboxLease {
public:
    MailboxLease() = default;
    MailboxLease(std::shared_ptr<detail::MailboxBlock> block, Batch* batch, uint64_t first,
                 uint64_t mask) noexcept
        : block(std::move(block)), batch_ptr(batch), first(first), mask(mask) {}
    MailboxLease(MailboxLease&& other) noexcept
        : block(std::move(other.block)), batch_ptr(std::exchange(other.batch_ptr, nullptr)),
          first(other.first), mask(other.mask) {}
    MailboxLease& operator=(MailboxLease&& other) noexcept {
        if (this != &other) {
            release();
            block = std::move(other.block);
            batch_ptr = std::exchange(other.batch_ptr, nullptr);
            first = other.first;
            mask = other.mask;
        }
        return *this;
    }
    MailboxLease(const MailboxLease&) = delete;
    MailboxLease& operator=(const MailboxLease&) = delete;
    ~MailboxLease() { release(); }

    // The leased batch, null once it has been handed on.
    Batch* batch() const noexcept { return batch_ptr; }
    uint64_t first_slot() const noexcept { return first; }
    uint64_t claim_mask() const noexcept { return mask; }

    // Hands the batch back if the lease still holds it, then drops the lease's reference.
    void release() noexcept {
        if (batch_ptr != nullptr) {
            block->hand_back(first, mask, batch_ptr);
            batch_ptr = nullptr;
        }
        block.reset();
    }

    // Splits the batch into one handle per entry (the first 64). A batch without entries
    // goes home at once.
    std::array<MappedEntry<Batch>, MAPPED_ENTRY_COUNT> map() noexcept {
        base_core::check(batch_ptr != nullptr, "active lease");
        Batch* const batch = std::exchange(batch_ptr, nullptr);
        std::array<MappedEntry<Batch>, MAPPED_ENTRY_COUNT> handles;
        const auto entries = batch->entries();
        const uint64_t filled = std::min<uint64_t>(entries.size(), MAPPED_ENTRY_COUNT);
        if (filled == 0) {
            block->hand_back(first, mask, batch);
        } else {
            block->begin_mapped(first, mask, filled);
            for (uint64_t i = 0; i < filled; ++i) {
                handles[i] = MappedEntry<Batch>(&entries[i], batch, block, first);
            }
        }
        release();
        return handles;
    }

private:
    std::shared_ptr<detail::MailboxBlock> block;
    Batch* batch_ptr = nullptr;
    uint64_t first = 0;
    uint64_t mask = 0;
};

// What a post gives back: after close the posted batch itself (refused); otherwise the
// batch it displaced, if any, which the caller frees on its own thread.
template <typename Batch> struct MailboxPost {
    bool refused = false;
    std::unique_ptr<Batch> batch;
};

template <typename Batch> struct MappedTake {
    MappedOutcome outcome = MappedOutcome::Nothing;
    MailboxLease<Batch> lease;
};

// The owner end, on the application's thread.
template <typename Batch> class MailboxOwner {
public:
    MailboxOwner() = default;
    explicit MailboxOwner(std::shared_ptr<detail::MailboxBlock> shared) noexcept
        : block(std::move(shared)) {}
    MailboxOwner(MailboxOwner&&) noexcept = default;
    MailboxOwner& operator=(MailboxOwner&&) noexcept = default;
    MailboxOwner(const MailboxOwner&) = delete;
    MailboxOwner& operator=(const MailboxOwner&) = delete;

    MailboxPost<Batch> post(std::unique_ptr<Batch> batch) noexcept {
        bool refused = false;
        void* const displaced = live().post(batch.get(), refused);
        if (refused) {
            return {true, std::move(batch)};
        }
        batch.release(); // now pending in the mailbox
        return {false, std::unique_ptr<Batch>(static_cast<Batch*>(displaced))};
    }

    // Takes every returned batch home, hands each to `take_home` as its owner, and frees
    // the slots its lease claimed. Returns the number of batches.
    template <typename TakeHome> uint64_t reclaim(TakeHome&& take_home) noexcept {
        detail::MailboxBlock& shared = live();
        uint64_t count = 0;
        for (uint64_t slot = 0; slot < shared.slot_count; ++slot) {
            uint64_t mask = 0;
            if (void* const batch = shared.take_returned(slot, mask)) {
                take_home(std::unique_ptr<Batch>(static_cast<Batch*>(batch)));
                shared.free_claims(mask);
                ++count;
            }
        }
        return count;
    }

    uint64_t reclaim() noexcept {
        return reclaim([](std::unique_ptr<Batch>) noexcept {});
    }

    uint64_t slot_count() const noexcept { return live().slot_count; }

    // A second owner end on the same mailbox (posts and reclaims are safe from both).
    MailboxOwner share() const noexcept { return MailboxOwner(block); }

private:
    detail::MailboxBlock& live() const noexcept {
        base_core::check(block != nullptr, "live mailbox end");
        return *block;
    }

    std::shared_ptr<detail::MailboxBlock> block;
};

// The consumer end, on the audio thread. Dropping it closes the mailbox: posts are
// refused from then on.
template <typename Batch> class MailboxConsumer {
public:
    MailboxConsumer() = default;
    explicit MailboxConsumer(std::shared_ptr<detail::MailboxBlock> shared) noexcept
        : block(std::move(shared)) {}
    MailboxConsumer(MailboxConsumer&&) noexcept = default;
    MailboxConsumer& operator=(MailboxConsumer&& other) noexcept {
        if (this != &other) {
            close();
            block = std::move(other.block);
        }
        return *this;
    }
    MailboxConsumer(const MailboxConsumer&) = delete;
    MailboxConsumer& operator=(const MailboxConsumer&) = delete;
    ~MailboxConsumer() { close(); }

    // Claims one slot and takes the pending batch.
    std::optional<MailboxLease<Batch>> take_lease() noexcept {
        const auto claim = live().take();
        if (!claim) {
            return std::nullopt;
        }
        return MailboxLease<Batch>(block, static_cast<Batch*>(claim->batch), claim->first,
                                   uint64_t{1} << claim->first);
    }

    // Claims as many slots as the batch needs.
    MappedTake<Batch> take_mapped_lease() noexcept {
        const auto claim = live().take();
        if (!claim) {
            return {};
        }
        Batch* const batch = static_cast<Batch*>(claim->batch);
        const uint64_t needed = static_cast<const Batch&>(*batch).slots_needed();
        const uint64_t first_bit = uint64_t{1} << claim->first;
        if (needed == 0 || needed > block->slot_count) {
            return {MappedOutcome::TooFewSlots,
                    MailboxLease<Batch>(block, batch, claim->first, first_bit)};
        }
        const uint64_t mask = block->claim_more(claim->first, needed);
        const MappedOutcome outcome = static_cast<uint64_t>(std::popcount(mask)) == needed
                                          ? MappedOutcome::Mapped
                                          : MappedOutcome::TooFewSlots;
        return {outcome, MailboxLease<Batch>(block, batch, claim->first, mask)};
    }

    // Marks the mailbox closed and drops this end's reference.
    void close() noexcept {
        if (block != nullptr) {
            block->closed.store(1, std::memory_order_release);
            block.reset();
        }
    }

private:
    detail::MailboxBlock& live() const noexcept {
        base_core::check(block != nullptr, "live mailbox end");
        return *block;
    }

    std::shared_ptr<detail::MailboxBlock> block;
};

template <typename Batch> struct OwnedMailbox {
    using Owner = MailboxOwner<Batch>;
    using Consumer = MailboxConsumer<Batch>;

    // 0 gives 8 slots, any other count at most 64. Allocation failure ends the process.
    static std::pair<Owner, Consumer> with_capacity(uint64_t requested) noexcept {
        auto block = std::make_shared<detail::MailboxBlock>(requested, [](void* batch) noexcept {
            std::unique_ptr<Batch>(static_cast<Batch*>(batch));
        });
        return {Owner(block), Consumer(std::move(block))};
    }
};

} // namespace sync_core::channel::owned
