/*
 * Meters memory use against a byte and allocation budget; it does the accounting and allocates
 * none of the metered memory itself. Copies of a pool share one heap state, deleted when its
 * atomic handle count falls to zero, while the used totals change only under the state's mutex. A
 * successful reserve charges those totals and returns a reservation that keeps its own pool
 * handle. Reservations on one pool can be split or moved into each other without touching the
 * totals, and release gives back whatever amount the reservation still holds.
 */
#include "dsp_core/memory/resources.hpp"

#include "base_core/check.hpp"

#include <atomic>
#include <mutex>
#include <ostream>

namespace dsp_core::memory {

struct ResourcePool::State {
    explicit State(ResourceLimits l) noexcept : limits(l) {}

    // Starts at 1 for the handle that create returns, so create itself calls no retain.
    std::atomic<uint64_t> handles{1};
    // Being const after construction, the limits can be read without taking the mutex.
    const ResourceLimits limits;
    mutable std::mutex mutex;
    StorageSize used; // guarded by mutex
};

namespace {

void retain(ResourcePool::State* state) noexcept {
    if (state != nullptr) {
        // Relaxed order is enough because the caller already holds a handle, so the count cannot
        // reach zero meanwhile.
        state->handles.fetch_add(1, std::memory_order_relaxed);
    }
}

void drop(ResourcePool::State* state) noexcept {
    // fetch_sub returns the old count, so 1 means this was the last handle. The acquire-release
    // order makes work done through other handles visible to the thread that deletes the state.
    if (state != nullptr && state->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete state; // the last handle owns the pool
    }
}

bool holds_at_least(StorageSize held, StorageSize asked) noexcept {
    // Both fields must fit: holding 100 bytes in 1 allocation does not cover a request for 10
    // bytes in 2.
    return held.bytes >= asked.bytes && held.allocations >= asked.allocations;
}

} // namespace

std::string_view message(StorageLayoutError error) noexcept {
    switch (error) {
    case StorageLayoutError::InvalidShape:
        return "synthesis storage does not match a valid construction shape";
    case StorageLayoutError::CapacityOverflow:
        return "synthesis storage exceeds an addressable allocation layout";
    }
    // Reached only when the enum holds a value outside its two enumerators.
    return "synthesis storage does not match a valid construction shape";
}

std::ostream& operator<<(std::ostream& out, StorageLayoutError error) {
    return out << (error == StorageLayoutError::InvalidShape ? "InvalidShape" : "CapacityOverflow");
}

std::expected<StorageSize, StorageLayoutError>
StorageSize::checked_total(StorageSize a, StorageSize b, StorageSize c, StorageSize d) noexcept {
    // A sum that overflows wraps, but its flag stays set through the later additions, so a wrapped
    // total is never returned. With bytes of 2^64 - 1 and 1 the first sum is 0 and the result is
    // CapacityOverflow, whatever c and d add.
    StorageSize total;
    bool overflow = __builtin_add_overflow(a.bytes, b.bytes, &total.bytes);
    overflow |= __builtin_add_overflow(total.bytes, c.bytes, &total.bytes);
    overflow |= __builtin_add_overflow(total.bytes, d.bytes, &total.bytes);
    overflow |= __builtin_add_overflow(a.allocations, b.allocations, &total.allocations);
    overflow |= __builtin_add_overflow(total.allocations, c.allocations, &total.allocations);
    overflow |= __builtin_add_overflow(total.allocations, d.allocations, &total.allocations);
    if (overflow) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }
    return total;
}

std::ostream& operator<<(std::ostream& out, const StorageSize& size) {
    return out << "StorageSize { bytes: " << size.bytes << ", allocations: " << size.allocations
               << " }";
}

std::ostream& operator<<(std::ostream& out, const ResourceLimits& limits) {
    return out << "ResourceLimits { maximum_bytes: " << limits.maximum_bytes
               << ", maximum_allocations: " << limits.maximum_allocations << " }";
}

std::string_view ResourceError::message() const noexcept {
    if (const auto* layout = std::get_if<Layout>(&cause)) {
        return memory::message(layout->error);
    }
    return "synthesis memory budget exceeded";
}

std::ostream& operator<<(std::ostream& out, const ResourceError& error) {
    if (const auto* layout = std::get_if<ResourceError::Layout>(&error.cause)) {
        return out << "Layout(" << layout->error << ")";
    }
    const auto& exceeded = std::get<ResourceError::LimitExceeded>(error.cause);
    return out << "LimitExceeded { required: " << exceeded.required
               << ", retained: " << exceeded.retained << ", limits: " << exceeded.limits << " }";
}

// ResourcePool

ResourcePool ResourcePool::create(ResourceLimits limits) {
    return ResourcePool(new State(limits));
}

ResourcePool::ResourcePool(const ResourcePool& other) noexcept : state_(other.state_) {
    retain(state_);
}

ResourcePool::ResourcePool(ResourcePool&& other) noexcept : state_(other.state_) {
    // The count stays as it is because ownership moves; the null left behind makes the other
    // destructor's drop do nothing.
    other.state_ = nullptr;
}

ResourcePool& ResourcePool::operator=(const ResourcePool& other) noexcept {
    retain(other.state_); // first, so that self-assignment keeps the pool alive
    drop(state_);
    state_ = other.state_;
    return *this;
}

ResourcePool& ResourcePool::operator=(ResourcePool&& other) noexcept {
    // Without this test a self-move would drop the handle and then null it, losing the pool.
    if (this != &other) {
        drop(state_);
        state_ = other.state_;
        other.state_ = nullptr;
    }
    return *this;
}

ResourcePool::~ResourcePool() {
    drop(state_);
}

std::expected<Reservation, ResourceError> ResourcePool::reserve(StorageSize size) const {
    base_core::check(state_ != nullptr, "reserve on a null resource pool");
    // The limit test and the charge share one lock, so two threads cannot both pass against the
    // same remaining budget.
    const std::lock_guard lock(state_->mutex);
    StorageSize total;
    // Overflow is tested before the limits because a wrapped total could look small enough to
    // pass.
    if (__builtin_add_overflow(state_->used.bytes, size.bytes, &total.bytes) ||
        __builtin_add_overflow(state_->used.allocations, size.allocations, &total.allocations)) {
        return std::unexpected(
            ResourceError{ResourceError::Layout{StorageLayoutError::CapacityOverflow}});
    }
    // A total equal to the limit is allowed. With a maximum of 100 bytes and 60 used, a request
    // for 40 passes and one for 41 fails, leaving the used totals unchanged.
    if (total.bytes > state_->limits.maximum_bytes ||
        total.allocations > state_->limits.maximum_allocations) {
        return std::unexpected(
            ResourceError{ResourceError::LimitExceeded{size, state_->used, state_->limits}});
    }
    state_->used = total;
    return Reservation(*this, size);
}

ResourceLimits ResourcePool::limits() const noexcept {
    return state_ == nullptr ? ResourceLimits{} : state_->limits;
}

StorageSize ResourcePool::used() const noexcept {
    if (state_ == nullptr) {
        return {};
    }
    const std::lock_guard lock(state_->mutex);
    return state_->used;
}

uint64_t ResourcePool::handle_count() const noexcept {
    // The value is a snapshot that other threads may change at once; handles held inside
    // reservations are counted too.
    return state_ == nullptr ? 0 : state_->handles.load(std::memory_order_relaxed);
}

void detail::give_back(const ResourcePool& pool, StorageSize size) noexcept {
    ResourcePool::State* state = pool.state_;
    if (state == nullptr) {
        return;
    }
    const std::lock_guard lock(state->mutex);
    // The difference is built in a separate value, so the used totals are written only after both
    // subtractions have been checked.
    StorageSize remaining;
    const bool below_zero =
        __builtin_sub_overflow(state->used.bytes, size.bytes, &remaining.bytes) ||
        __builtin_sub_overflow(state->used.allocations, size.allocations, &remaining.allocations);
    base_core::check(!below_zero, "each synthesis reservation is released exactly once");
    state->used = remaining;
}

// Reservation

Reservation::Reservation(Reservation&& other) noexcept
    : pool_(std::move(other.pool_)), size_(other.size_) {
    // The moved pool handle is already null; clearing the size makes the source read as empty as
    // well.
    other.size_ = {};
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The old amount must go back to its own pool before pool_ and size_ are overwritten, or
        // it would stay charged there.
        release();
        pool_ = std::move(other.pool_);
        size_ = other.size_;
        other.size_ = {};
    }
    return *this;
}

void Reservation::release() noexcept {
    // The pool is null after the first release, so a second call does nothing.
    if (pool_.is_null()) {
        return;
    }
    detail::give_back(pool_, size_);
    size_ = {};
    // This comes last because give_back needs the handle, and dropping it may delete the state
    // along with the mutex that give_back locks.
    pool_ = ResourcePool();
}

std::expected<Reservation, ResourceError> Reservation::split(StorageSize size) noexcept {
    if (!holds_at_least(size_, size)) {
        return std::unexpected(
            ResourceError{ResourceError::Layout{StorageLayoutError::InvalidShape}});
    }
    // The pool totals stay the same, since the two parts add up to the old amount. Splitting (40,
    // 1) from (100, 3) leaves (60, 2) here.
    size_.bytes -= size.bytes;
    size_.allocations -= size.allocations;
    return Reservation(pool_, size);
}

std::expected<void, StorageLayoutError>
Reservation::can_transfer_to(const Reservation& target, StorageSize size) const noexcept {
    // A charge can only move within one pool, because each pool's totals must match the
    // reservations that will be given back to it.
    if (pool_.is_null() || !pool_.is_same_pool(target.pool_)) {
        return std::unexpected(StorageLayoutError::InvalidShape);
    }
    if (!holds_at_least(size_, size)) {
        return std::unexpected(StorageLayoutError::InvalidShape);
    }
    // Only the overflow flags matter here; nothing is changed, so callers can test a transfer
    // before committing to it.
    uint64_t ignored = 0;
    if (__builtin_add_overflow(target.size_.bytes, size.bytes, &ignored) ||
        __builtin_add_overflow(target.size_.allocations, size.allocations, &ignored)) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }
    return {};
}

std::expected<void, StorageLayoutError> Reservation::transfer_to(Reservation& target,
                                                                 StorageSize size) noexcept {
    if (auto tested = can_transfer_to(target, size); !tested) {
        return tested;
    }
    // The test above rules out wrapping in all four updates, so the transfer happens whole or not
    // at all. If the target is this same reservation, the subtractions and additions cancel.
    size_.bytes -= size.bytes;
    size_.allocations -= size.allocations;
    target.size_.bytes += size.bytes;
    target.size_.allocations += size.allocations;
    return {};
}

} // namespace dsp_core::memory
