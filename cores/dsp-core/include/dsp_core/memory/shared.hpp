#pragma once

#include "dsp_core/memory/resources.hpp"

#include "base_core/check.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Reference-counted blocks of immutable prepared data. A block holds its value and,
// optionally, the reservation that pays for the block's own memory; the last handle to go
// frees the block and only then gives the reservation back.
namespace dsp_core::memory {

namespace detail {

inline constexpr uint64_t SHARED_MAX_STRONG = (uint64_t{1} << 63) - 1;

// The part of every block before its value: the handle count and the backing (a
// reservation without a pool when there is none). Its size is fixed: callers reserve block
// sizes that assume it.
struct SharedHeader {
    explicit SharedHeader(Reservation&& b) noexcept : backing(std::move(b)) {}

    std::atomic<uint64_t> strong{1};
    Reservation backing;
};
static_assert(sizeof(SharedHeader) == 32, "a shared block header is 32 bytes");

// Stops the program unless `backing` is absent or exactly (block_bytes, 1).
void check_shared_backing(const std::optional<Reservation>& backing, uint64_t block_bytes) noexcept;

// Adds one handle; stops the program instead of passing SHARED_MAX_STRONG. Lock-free.
void increment_strong(std::atomic<uint64_t>& strong) noexcept;

} // namespace detail

template <class T> class Shared {
    static_assert(std::is_object_v<T> && !std::is_const_v<T>);

    struct Block {
        Block(Reservation&& backing, T&& v) : header(std::move(backing)), value(std::move(v)) {}

        detail::SharedHeader header;
        [[no_unique_address]] T value;
    };

public:
    // The size a backing reservation must have: the whole block as allocated.
    static constexpr uint64_t BLOCK_BYTES = sizeof(Block);
    static constexpr StorageSize block_size() noexcept { return {BLOCK_BYTES, 1}; }

    static Shared create(std::optional<Reservation> backing, T value) {
        return create_with(std::move(backing), [&value]() -> T { return std::move(value); });
    }

    // Builds the value after the backing test and before the block is allocated.
    template <class Build>
    static Shared create_with(std::optional<Reservation> backing, Build&& build) {
        detail::check_shared_backing(backing, BLOCK_BYTES);
        return create_with_checked(std::move(backing), std::forward<Build>(build));
    }

    // As `create_with`, for a value that owns memory of its own (a table it holds): `owned`
    // pays for that memory and joins the block's backing, so the last handle gives both back
    // after the value is gone. `owned` must be on the backing's pool, or both absent.
    template <class Build>
    static Shared create_owning(std::optional<Reservation> backing,
                                std::optional<Reservation> owned, Build&& build) {
        detail::check_shared_backing(backing, BLOCK_BYTES);
        base_core::check(backing.has_value() == owned.has_value(),
                         "owned memory shares the block's backing");
        if (owned) {
            base_core::check(owned->transfer_to(*backing, owned->size()).has_value(),
                             "owned memory shares the block's backing");
        }
        return create_with_checked(std::move(backing), std::forward<Build>(build));
    }

    // An empty handle (as a moved-from one): `is_null` holds and `get` stops the program.
    Shared() noexcept = default;

    Shared(const Shared& other) noexcept : block_(other.block_) {
        if (block_ != nullptr) {
            detail::increment_strong(block_->header.strong);
        }
    }
    Shared(Shared&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Shared& operator=(const Shared& other) noexcept {
        Shared copy(other);
        swap(copy);
        return *this;
    }
    Shared& operator=(Shared&& other) noexcept {
        Shared taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~Shared() { reset(); }

    Shared clone() const noexcept { return Shared(*this); }

    // Drops this handle; the last one frees the block, then releases its backing.
    void reset() noexcept {
        Block* block = std::exchange(block_, nullptr);
        if (block == nullptr || block->header.strong.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return;
        }
        Reservation backing = std::move(block->header.backing);
        std::destroy_at(block);
        std::allocator<Block>().deallocate(block, 1);
        backing.release();
    }

    void swap(Shared& other) noexcept { std::swap(block_, other.block_); }

    bool is_null() const noexcept { return block_ == nullptr; }
    const T& get() const noexcept {
        base_core::check(block_ != nullptr, "read through an empty shared handle");
        return block_->value;
    }
    const T& operator*() const noexcept { return get(); }
    const T* operator->() const noexcept { return &get(); }

    uint64_t strong_count() const noexcept {
        return block_ == nullptr ? 0 : block_->header.strong.load(std::memory_order_relaxed);
    }
    bool has_backing() const noexcept {
        return block_ != nullptr && block_->header.backing.holds_claim();
    }
    // Whether the block's memory was admitted to `pool` (never for the null pool).
    bool backed_by(const ResourcePool& pool) const noexcept {
        return has_backing() && block_->header.backing.pool().is_same_pool(pool);
    }
    bool same_block(const Shared& other) const noexcept { return block_ == other.block_; }

private:
    explicit Shared(Block* block) noexcept : block_(block) {}

    // Builds the value and the block around an already checked backing.
    template <class Build>
    static Shared create_with_checked(std::optional<Reservation> backing, Build&& build) {
        T value = std::forward<Build>(build)();
        std::allocator<Block> allocator;
        Block* block = allocator.allocate(1);
        std::construct_at(block, backing ? std::move(*backing) : Reservation(), std::move(value));
        return Shared(block);
    }

    Block* block_ = nullptr;
};

} // namespace dsp_core::memory
