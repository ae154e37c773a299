/*
 * Keeps pending events in a binary heap inside an array sized once at construction, with the event
 * that PendingEvent::before puts first at index 0. Adding and removing each break the order at one
 * slot at most, and the two sift loops repair it by swapping along a single path.
 */
#include "synth_core/engine/schedule/pending/pending_heap.hpp"

#include "base_core/check.hpp"

#include <utility>

namespace synth_core::schedule {

PendingHeap::PendingHeap(uint64_t capacity) : members_(capacity) {}

void PendingHeap::known_member(bool found) noexcept {
    base_core::check(found, "known heap member");
}

void PendingHeap::push(const PendingEvent& event) noexcept {
    base_core::check(length_ < members_.size(), "pending heap within its capacity");
    members_[length_] = event;
    // The new event is not yet counted in length_, which is fine because sifting up only looks at
    // lower indexes.
    sift_up(length_);
    ++length_;
}

void PendingHeap::sift_up(uint64_t index) noexcept {
    while (index > 0) {
        const uint64_t parent = (index - 1) / 2;
        if (!PendingEvent::before(members_[index], members_[parent])) {
            return;
        }
        std::swap(members_[index], members_[parent]);
        index = parent;
    }
}

void PendingHeap::sift_down(uint64_t index) noexcept {
    while (true) {
        const uint64_t left = 2 * index + 1;
        if (left >= length_) {
            return;
        }
        uint64_t child = left;
        if (left + 1 < length_ && PendingEvent::before(members_[left + 1], members_[left])) {
            child = left + 1;
        }
        if (!PendingEvent::before(members_[child], members_[index])) {
            return;
        }
        std::swap(members_[index], members_[child]);
        index = child;
    }
}

std::optional<PendingEvent> PendingHeap::remove_at(uint64_t index) noexcept {
    if (index >= length_) {
        return std::nullopt;
    }
    const PendingEvent removed = members_[index];
    --length_;
    if (index == length_) {
        return removed;
    }
    members_[index] = members_[length_];
    // The last event fills the hole and may come from another branch, so it can belong higher as
    // well as lower. With 1, 10, 2, 11, 12, 3, removing index 3 puts 3 below 10, and it must move
    // up.
    if (index > 0 && PendingEvent::before(members_[index], members_[(index - 1) / 2])) {
        sift_up(index);
    } else {
        sift_down(index);
    }
    return removed;
}

} // namespace synth_core::schedule
