#pragma once

#include "base_core/check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// A fixed-capacity ring with one producer and one consumer. Each end takes its own
// one-byte try-lock, so neither end ever waits: a push fails when the ring is full or
// another push is running, a pop finds nothing when the ring is empty or another pop is
// running. Elements are copied whole into and out of slots that are allocated once.
namespace sync_core::channel::spsc {

// The capacity for a requested count: the smallest power of two that is at least
// max(n, 2). Counts beyond 2^63 give 2^63, which no allocation can satisfy.
uint64_t ring_capacity(uint64_t requested) noexcept;

// The shared block of one ring. Both ends hold it by reference count; the slot buffer
// lives as long as the block. Indices are free-running 64-bit counts: write − read is
// the number of elements held and lies in 0..=capacity.
template <typename T> struct RingBlock {
    static_assert(std::is_nothrow_copy_constructible_v<T> && std::is_nothrow_copy_assignable_v<T>,
                  "ring elements are copied on the real-time side and must not throw");

    // Every slot starts as `empty`, the value that the element's consumers ignore.
    explicit RingBlock(uint64_t requested, const T& empty = T{})
        : capacity(ring_capacity(requested)), mask(capacity - 1), slots(capacity, empty) {}

    RingBlock(const RingBlock&) = delete;
    RingBlock& operator=(const RingBlock&) = delete;

    const uint64_t capacity;
    const uint64_t mask;
    std::vector<T> slots;

    // Producer side: the write index, the producer lock and the producer's last view of
    // the read index (touched only under the producer lock).
    alignas(64) std::atomic<uint64_t> write_index{0};
    std::atomic<uint8_t> producer_lock{0};
    uint64_t producer_read_view = 0;

    // Consumer side, on its own cache line.
    alignas(64) std::atomic<uint64_t> read_index{0};
    std::atomic<uint8_t> consumer_lock{0};
    uint64_t consumer_write_view = 0;

    bool push(const T& element) noexcept {
        if (producer_lock.exchange(1, std::memory_order_acquire) != 0) {
            return false;
        }
        const uint64_t w = write_index.load(std::memory_order_relaxed);
        if (w - producer_read_view == capacity) {
            producer_read_view = read_index.load(std::memory_order_acquire);
            if (w - producer_read_view == capacity) {
                producer_lock.store(0, std::memory_order_release);
                return false;
            }
        }
        slot(w) = element;
        write_index.store(w + 1, std::memory_order_release);
        producer_lock.store(0, std::memory_order_release);
        return true;
    }

    // Stores as many of `elements` as fit, in order; returns how many.
    uint64_t push_slice(std::span<const T> elements) noexcept {
        if (producer_lock.exchange(1, std::memory_order_acquire) != 0) {
            return 0;
        }
        const uint64_t w = write_index.load(std::memory_order_relaxed);
        if (capacity - (w - producer_read_view) < elements.size()) {
            producer_read_view = read_index.load(std::memory_order_acquire);
        }
        const uint64_t n = std::min<uint64_t>(elements.size(), capacity - (w - producer_read_view));
        store_run(w, elements.first(n));
        write_index.store(w + n, std::memory_order_release);
        producer_lock.store(0, std::memory_order_release);
        return n;
    }

    // Stores all of `elements`, in order, or none of them: false when the lock is busy or
    // the free space is smaller than the slice.
    bool push_all(std::span<const T> elements) noexcept {
        if (producer_lock.exchange(1, std::memory_order_acquire) != 0) {
            return false;
        }
        const uint64_t w = write_index.load(std::memory_order_relaxed);
        if (capacity - (w - producer_read_view) < elements.size()) {
            producer_read_view = read_index.load(std::memory_order_acquire);
            if (capacity - (w - producer_read_view) < elements.size()) {
                producer_lock.store(0, std::memory_order_release);
                return false;
            }
        }
        store_run(w, elements);
        write_index.store(w + elements.size(), std::memory_order_release);
        producer_lock.store(0, std::memory_order_release);
        return true;
    }

    // Copies up to min(limit, buffer size) of the oldest elements into `buffer`, in
    // order; returns how many. The slots keep their values.
    uint64_t pop_batch(std::span<T> buffer, uint64_t limit) noexcept {
        if (consumer_lock.exchange(1, std::memory_order_acquire) != 0) {
            return 0;
        }
        const uint64_t wanted = std::min<uint64_t>(limit, buffer.size());
        const uint64_t r = read_index.load(std::memory_order_relaxed);
        if (consumer_write_view - r < wanted) {
            consumer_write_view = write_index.load(std::memory_order_acquire);
        }
        const uint64_t n = std::min<uint64_t>(consumer_write_view - r, wanted);
        load_run(r, buffer.first(n));
        read_index.store(r + n, std::memory_order_release);
        consumer_lock.store(0, std::memory_order_release);
        return n;
    }

    std::optional<T> pop() noexcept {
        if (consumer_lock.exchange(1, std::memory_order_acquire) != 0) {
            return std::nullopt;
        }
        const uint64_t r = read_index.load(std::memory_order_relaxed);
        if (consumer_write_view == r) {
            consumer_write_view = write_index.load(std::memory_order_acquire);
        }
        std::optional<T> element;
        if (consumer_write_view != r) {
            element.emplace(slot(r));
            read_index.store(r + 1, std::memory_order_release);
        }
        consumer_lock.store(0, std::memory_order_release);
        return element;
    }

    // Consumer side: drops everything pending (the read index moves on by
    // min(write - read, capacity)). False, with nothing dropped, when another pop is running.
    bool discard_all() noexcept {
        if (consumer_lock.exchange(1, std::memory_order_acquire) != 0) {
            return false;
        }
        const uint64_t r = read_index.load(std::memory_order_relaxed);
        consumer_write_view = write_index.load(std::memory_order_acquire);
        read_index.store(r + std::min(consumer_write_view - r, capacity),
                         std::memory_order_release);
        consumer_lock.store(0, std::memory_order_release);
        return true;
    }

    // The number of elements held as seen at this moment; exact only when neither end
    // is working.
    uint64_t held() const noexcept {
        const uint64_t r = read_index.load(std::memory_order_acquire);
        return write_index.load(std::memory_order_acquire) - r;
    }

private:
    T& slot(uint64_t index) noexcept {
        const uint64_t at = index & mask;
        base_core::check(at < slots.size(), "ring slot in range");
        return slots[at];
    }

    // A run of at most `capacity` elements from `index` on lies in at most two stretches
    // of the slots: up to the buffer's end, then from its start.
    void store_run(uint64_t index, std::span<const T> elements) noexcept {
        base_core::check(elements.size() <= slots.size(), "ring run within its capacity");
        const uint64_t at = index & mask;
        const uint64_t first = std::min<uint64_t>(elements.size(), slots.size() - at);
        std::copy_n(elements.begin(), first, slots.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(elements.begin() + static_cast<std::ptrdiff_t>(first), elements.end(),
                  slots.begin());
    }

    void load_run(uint64_t index, std::span<T> buffer) const noexcept {
        base_core::check(buffer.size() <= slots.size(), "ring run within its capacity");
        const uint64_t at = index & mask;
        const uint64_t first = std::min<uint64_t>(buffer.size(), slots.size() - at);
        const auto from = slots.begin() + static_cast<std::ptrdiff_t>(at);
        std::copy_n(from, first, buffer.begin());
        std::copy_n(slots.begin(), buffer.size() - first,
                    buffer.begin() + static_cast<std::ptrdiff_t>(first));
    }
};

template <typename T> class RingConsumer;

// The producer end. Move-only: a ring has one producer.
template <typename T> class RingProducer {
public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<RingBlock<T>> shared) noexcept
        : block(std::move(shared)) {}
    RingProducer(RingProducer&&) noexcept = default;
    RingProducer& operator=(RingProducer&&) noexcept = default;
    RingProducer(const RingProducer&) = delete;
    RingProducer& operator=(const RingProducer&) = delete;

    bool push(const T& element) noexcept { return live().push(element); }
    uint64_t push_slice(std::span<const T> elements) noexcept {
        return live().push_slice(elements);
    }
    uint64_t capacity() const noexcept { return live().capacity; }
    uint64_t held() const noexcept { return live().held(); }
    bool connected() const noexcept { return block != nullptr; }

private:
    RingBlock<T>& live() const noexcept {
        base_core::check(block != nullptr, "live ring end");
        return *block;
    }

    std::shared_ptr<RingBlock<T>> block;
};

// The consumer end. Move-only: a ring has one consumer.
template <typename T> class RingConsumer {
public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<RingBlock<T>> shared) noexcept
        : block(std::move(shared)) {}
    RingConsumer(RingConsumer&&) noexcept = default;
    RingConsumer& operator=(RingConsumer&&) noexcept = default;
    RingConsumer(const RingConsumer&) = delete;
    RingConsumer& operator=(const RingConsumer&) = delete;

    std::optional<T> pop() noexcept { return live().pop(); }
    uint64_t pop_batch(std::span<T> buffer, uint64_t limit) noexcept {
        return live().pop_batch(buffer, limit);
    }
    bool discard_all() noexcept { return live().discard_all(); }
    uint64_t capacity() const noexcept { return live().capacity; }
    uint64_t held() const noexcept { return live().held(); }
    bool connected() const noexcept { return block != nullptr; }

private:
    RingBlock<T>& live() const noexcept {
        base_core::check(block != nullptr, "live ring end");
        return *block;
    }

    std::shared_ptr<RingBlock<T>> block;
};

template <typename T> struct SpscRing {
    using Producer = RingProducer<T>;
    using Consumer = RingConsumer<T>;

    // Builds the shared block with every slot empty (`T{}`). Allocation failure ends
    // the process.
    static std::pair<Producer, Consumer> with_capacity(uint64_t requested) noexcept {
        auto block = std::make_shared<RingBlock<T>>(requested);
        return {Producer(block), Consumer(std::move(block))};
    }
};

} // namespace sync_core::channel::spsc
