#pragma once

#include "sync_core/channel/engine_command.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Scheduled engine commands dated in the future, and the heap that keeps them in the order
// of their due frames until the block in which they fall.
namespace synth_core::schedule {

using sync_core::channel::EngineCommand;

inline constexpr uint64_t EPOCH_INDEXES = 256;

struct PendingEvent {
    static constexpr uint64_t EPOCH_BOUND = 1;

    uint64_t flags = 0;
    uint64_t epoch = 0;      // the epoch under which it was sent
    uint8_t epoch_index = 0; // the track whose epoch applies
    uint32_t receipt_present = 0;
    uint64_t receipt_ticket = 0;
    uint16_t receipt_index = 0;
    EngineCommand command;
    uint64_t due_frame = 0; // frames since the engine started
    uint64_t sequence = 0;  // strictly increasing per queue
    uint64_t generation = 0;
    uint16_t group_size = 1; // on a group's first event: its events, applied together

    bool epoch_bound() const noexcept { return (flags & EPOCH_BOUND) != 0; }
    bool has_receipt() const noexcept { return receipt_present == 1; }
    // Stale when bound to an epoch older than its track's current one.
    bool stale_under(std::span<const uint64_t> epochs) const noexcept {
        return epoch_bound() && epoch < epochs[epoch_index];
    }
    // a before b: the earlier due frame, then the lower sequence.
    static bool before(const PendingEvent& a, const PendingEvent& b) noexcept {
        return a.due_frame < b.due_frame || (a.due_frame == b.due_frame && a.sequence < b.sequence);
    }

    bool operator==(const PendingEvent&) const = default;
};

// A binary min-heap of at most `capacity` events ordered by (due frame, sequence); its
// storage exists from construction.
class PendingHeap {
public:
    explicit PendingHeap(uint64_t capacity);

    // Pushing beyond the capacity is a broken invariant (the pending count bounds it).
    void push(const PendingEvent& event) noexcept;
    // Takes member `index` out; none when there is no such member.
    std::optional<PendingEvent> remove_at(uint64_t index) noexcept;
    void clear() noexcept { length_ = 0; }

    const PendingEvent* top() const noexcept { return length_ == 0 ? nullptr : &members_[0]; }
    uint64_t size() const noexcept { return length_; }
    bool empty() const noexcept { return length_ == 0; }
    uint64_t capacity() const noexcept { return members_.size(); }
    const PendingEvent& operator[](uint64_t index) const noexcept { return members_[index]; }

    // Removes up to min(limit, 2 x length) stale members, alternating between the root and a
    // rotating position; `dropped(event)` is called for each one removed.
    template <typename Dropped>
    void sweep_stale_epochs(uint64_t& cursor, uint64_t limit, std::span<const uint64_t> epochs,
                            Dropped&& dropped) noexcept {
        const uint64_t steps = std::min(limit, 2 * length_);
        for (uint64_t step = 0; step < steps && length_ != 0; ++step) {
            uint64_t index = 0;
            if (!check_root_) {
                index = cursor % length_;
                cursor = index + 1;
            }
            check_root_ = !check_root_;
            if (members_[index].stale_under(epochs)) {
                const std::optional<PendingEvent> removed = remove_at(index);
                known_member(removed.has_value());
                dropped(*removed);
                if (index == 0) {
                    check_root_ = true;
                }
            }
        }
    }

private:
    static void known_member(bool found) noexcept;
    void sift_up(uint64_t index) noexcept;
    void sift_down(uint64_t index) noexcept;

    std::vector<PendingEvent> members_;
    uint64_t length_ = 0;
    bool check_root_ = true;
};

} // namespace synth_core::schedule
