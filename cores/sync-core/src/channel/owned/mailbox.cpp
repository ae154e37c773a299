/*
 * Passes type-erased batches to a consumer through one pending pointer and back through per-slot
 * return pointers, using atomics alone after construction. A take claims a slot before it removes
 * the pending batch. The batch goes home through its first slot, by hand_back or by the last
 * release_entry. Whoever calls take_returned gets the batch and its claim mask, and the slots stay
 * claimed until that mask is given to free_claims.
 */
#include "sync_core/channel/owned/mailbox.hpp"

#include <algorithm>
#include <bit>

namespace sync_core::channel::owned {

uint64_t mailbox_slot_count(uint64_t requested) noexcept {
    if (requested == 0) {
        return MAILBOX_DEFAULT_SLOTS;
    }
    return std::min(requested, MAILBOX_MAX_SLOTS);
}

namespace detail {

MailboxBlock::MailboxBlock(uint64_t requested_slots, FreeBatch free_batch)
    : slot_count(mailbox_slot_count(requested_slots)),
      slots(std::make_unique<MailboxSlot[]>(slot_count)), free_batch(free_batch) {}

MailboxBlock::~MailboxBlock() {
    if (void* const batch = pending.exchange(nullptr, std::memory_order_acq_rel)) {
        free_batch(batch);
    }
    for (uint64_t i = 0; i < slot_count; ++i) {
        if (void* const batch = slots[i].returned.exchange(nullptr, std::memory_order_acquire)) {
            free_batch(batch);
        }
    }
}

void* MailboxBlock::post(void* batch, bool& refused) noexcept {
    refused = closed.load(std::memory_order_acquire) != 0;
    if (refused) {
        return nullptr;
    }
    // A batch that was still pending comes back to the caller, so the newest post replaces an
    // older one instead of queueing behind it.
    return pending.exchange(batch, std::memory_order_acq_rel);
}

std::optional<MailboxBlock::Claim> MailboxBlock::take() noexcept {
    if (closed.load(std::memory_order_acquire) != 0) {
        return std::nullopt;
    }
    for (uint64_t i = 0; i < slot_count; ++i) {
        uint8_t expected = 0;
        if (!slots[i].claimed.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
            continue;
        }
        // The slot is claimed first so that a batch taken out has a way home; when every slot is
        // busy it stays pending.
        void* const batch = pending.exchange(nullptr, std::memory_order_acq_rel);
        if (batch == nullptr) {
            slots[i].claimed.store(0, std::memory_order_release);
            return std::nullopt;
        }
        return Claim{i, batch};
    }
    return std::nullopt;
}

// Claims all the slots needed or keeps the first alone. With 4 free slots, first 0 and needed 3,
// the mask grows from 0b0001 to 0b0111. A needed count of 0 cannot match the one bit already set,
// so it also yields the first bit.
uint64_t MailboxBlock::claim_more(uint64_t first, uint64_t needed) noexcept {
    const uint64_t first_bit = uint64_t{1} << first;
    uint64_t mask = first_bit;
    for (uint64_t i = 0; i < slot_count && static_cast<uint64_t>(std::popcount(mask)) < needed;
         ++i) {
        if (i == first) {
            continue;
        }
        uint8_t expected = 0;
        if (slots[i].claimed.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
            mask |= uint64_t{1} << i;
        }
    }
    if (static_cast<uint64_t>(std::popcount(mask)) == needed) {
        return mask;
    }
    free_claims(mask & ~first_bit);
    return first_bit;
}

void MailboxBlock::hand_back(uint64_t first, uint64_t mask, void* batch) noexcept {
    base_core::check(first < slot_count, "mailbox slot in range");
    MailboxSlot& slot = slots[first];
    // Relaxed is enough: the release store below publishes the mask to the acquire in
    // take_returned.
    slot.claim_mask.store(mask, std::memory_order_relaxed);
    slot.returned.store(batch, std::memory_order_release);
}

void MailboxBlock::begin_mapped(uint64_t first, uint64_t mask, uint64_t handles) noexcept {
    base_core::check(first < slot_count, "mailbox slot in range");
    MailboxSlot& slot = slots[first];
    slot.outstanding.store(handles, std::memory_order_release);
    slot.claim_mask.store(mask, std::memory_order_relaxed);
}

void MailboxBlock::release_entry(uint64_t first, void* batch) noexcept {
    base_core::check(first < slot_count, "mailbox slot in range");
    MailboxSlot& slot = slots[first];
    // fetch_sub gives the count before the decrement, so 1 marks the last handle.
    if (slot.outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        slot.returned.store(batch, std::memory_order_release);
    }
}

void* MailboxBlock::take_returned(uint64_t slot, uint64_t& mask) noexcept {
    base_core::check(slot < slot_count, "mailbox slot in range");
    void* const batch = slots[slot].returned.exchange(nullptr, std::memory_order_acquire);
    mask = batch != nullptr ? slots[slot].claim_mask.load(std::memory_order_relaxed) : 0;
    return batch;
}

void MailboxBlock::free_claims(uint64_t mask) noexcept {
    for (uint64_t i = 0; i < slot_count; ++i) {
        if ((mask >> i) & 1) {
            slots[i].claimed.store(0, std::memory_order_release);
        }
    }
}

} // namespace detail
} // namespace sync_core::channel::owned
