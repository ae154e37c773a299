#pragma once

#include "sync_core/channel/spsc/ring.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

// The ring through which the real-time side hands heap records back to the thread that
// owns them, so that the real-time side never frees. Beside the ring sits a one-record
// pending slot through which the owner posts its newest record; a newer post displaces
// an older one that has not been taken yet. On a return ring the owner's thread is the
// ring's consumer and the real-time thread is its producer.
namespace sync_core::channel::spsc {

template <typename T> struct ReturnBlock {
    explicit ReturnBlock(uint64_t requested) : ring(requested, nullptr) {}
    ReturnBlock(const ReturnBlock&) = delete;
    ReturnBlock& operator=(const ReturnBlock&) = delete;

    // The last reference frees the record still pending and every record still in the
    // ring, each exactly once.
    ~ReturnBlock() {
        std::unique_ptr<T> never_taken(pending.exchange(nullptr, std::memory_order_acq_rel));
        while (const std::optional<T*> returned = ring.pop()) {
            std::unique_ptr<T> record(*returned);
        }
    }

    RingBlock<T*> ring;                 // owning pointers, null when empty
    std::atomic<T*> pending{nullptr};   // newest posted record, not yet taken
    std::atomic<uint64_t> held_flag{0}; // 1 while the real-time end holds a record
};

// The owner end, on the application's thread: posts records and frees what comes back.
template <typename T> class ReturnOwner {
public:
    ReturnOwner() = default;
    explicit ReturnOwner(std::shared_ptr<ReturnBlock<T>> shared) noexcept
        : block(std::move(shared)) {}
    ReturnOwner(ReturnOwner&&) noexcept = default;
    ReturnOwner& operator=(ReturnOwner&&) noexcept = default;
    ReturnOwner(const ReturnOwner&) = delete;
    ReturnOwner& operator=(const ReturnOwner&) = delete;

    // Frees every record the real-time side has handed back, one pop at a time, each
    // outside the consumer lock. Stops early when the lock is busy. Returns how many
    // records it freed.
    uint64_t drain() noexcept {
        uint64_t freed = 0;
        while (const std::optional<T*> returned = live().ring.pop()) {
            std::unique_ptr<T> record(*returned);
            record.reset();
            ++freed;
        }
        return freed;
    }

    // Drains, then places `record` in the pending slot. A record that the real-time side
    // never took is freed here.
    void post(std::unique_ptr<T> record) noexcept {
        drain();
        std::unique_ptr<T> displaced(
            live().pending.exchange(record.release(), std::memory_order_acq_rel));
    }

    // True while the real-time end keeps a record that it failed to return.
    bool realtime_holds_record() const noexcept {
        return live().held_flag.load(std::memory_order_relaxed) != 0;
    }

    uint64_t capacity() const noexcept { return live().ring.capacity; }

private:
    ReturnBlock<T>& live() const noexcept {
        base_core::check(block != nullptr, "live ring end");
        return *block;
    }

    std::shared_ptr<ReturnBlock<T>> block;
};

// The real-time end: takes posted records and gives them back without freeing them.
template <typename T> class ReturnRealtime {
public:
    ReturnRealtime() = default;
    explicit ReturnRealtime(std::shared_ptr<ReturnBlock<T>> shared) noexcept
        : block(std::move(shared)) {}
    ReturnRealtime(ReturnRealtime&& other) noexcept
        : block(std::move(other.block)), held(std::move(other.held)) {}
    ReturnRealtime& operator=(ReturnRealtime&& other) noexcept {
        if (this != &other) {
            release();
            block = std::move(other.block);
            held = std::move(other.held);
        }
        return *this;
    }
    ReturnRealtime(const ReturnRealtime&) = delete;
    ReturnRealtime& operator=(const ReturnRealtime&) = delete;
    ~ReturnRealtime() { release(); }

    // Takes the pending record. Nothing while a record is still held: a held record has
    // to go home first.
    std::unique_ptr<T> take() noexcept {
        if (held != nullptr) {
            return nullptr;
        }
        return std::unique_ptr<T>(live().pending.exchange(nullptr, std::memory_order_acq_rel));
    }

    // Pushes the record's pointer into the ring. When the lock is busy or the ring is
    // full the record becomes this end's held record and the answer is false.
    bool give_back(std::unique_ptr<T> record) noexcept {
        if (record == nullptr) {
            return true;
        }
        base_core::check(held == nullptr, "one held record");
        if (live().ring.push(record.get())) {
            record.release(); // the owner frees it now
            return true;
        }
        held = std::move(record);
        block->held_flag.store(1, std::memory_order_relaxed);
        return false;
    }

    // Tries once to return the held record. True when nothing is held afterwards.
    bool return_held() noexcept {
        if (held == nullptr) {
            return true;
        }
        if (!live().ring.push(held.get())) {
            return false;
        }
        held.release(); // the owner frees it now
        block->held_flag.store(0, std::memory_order_relaxed);
        return true;
    }

    // The exchange of one block: return a held record first (and stop there if that
    // fails), else take the pending record, let `use` work on it in place, and give it
    // straight back. Returns true when a record was taken.
    template <typename Use> bool exchange_block(Use&& use) noexcept {
        if (!return_held()) {
            return false;
        }
        std::unique_ptr<T> record = take();
        if (record == nullptr) {
            return false;
        }
        use(*record);
        give_back(std::move(record));
        return true;
    }

    bool holds_record() const noexcept { return held != nullptr; }

private:
    // Teardown: one attempt to send the held record home; when that fails it is freed
    // here, the only place where the real-time side frees a record.
    void release() noexcept {
        if (block == nullptr) {
            return;
        }
        if (held != nullptr) {
            if (block->ring.push(held.get())) {
                held.release();
            } else {
                held.reset();
            }
            block->held_flag.store(0, std::memory_order_relaxed);
        }
        block.reset();
    }

    ReturnBlock<T>& live() const noexcept {
        base_core::check(block != nullptr, "live ring end");
        return *block;
    }

    std::shared_ptr<ReturnBlock<T>> block;
    std::unique_ptr<T> held;
};

template <typename T> struct ReturnRing {
    using Owner = ReturnOwner<T>;
    using Realtime = ReturnRealtime<T>;

    // Allocation failure ends the process.
    static std::pair<Owner, Realtime> with_capacity(uint64_t requested) noexcept {
        auto block = std::make_shared<ReturnBlock<T>>(requested);
        return {Owner(block), Realtime(std::move(block))};
    }
};

} // namespace sync_core::channel::spsc
