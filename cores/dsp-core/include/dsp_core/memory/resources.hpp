#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string_view>
#include <utility>
#include <variant>

// The synthesis memory budget. The pool allocates nothing itself: it counts the bytes and
// the separate allocations that synthesis records are about to make, admits them against
// fixed limits, and takes them back when the reservation that paid for them is destroyed.
namespace dsp_core::memory {

enum class StorageLayoutError : uint8_t {
    InvalidShape = 0,
    CapacityOverflow = 1,
};

std::string_view message(StorageLayoutError error) noexcept;
std::ostream& operator<<(std::ostream& out, StorageLayoutError error);

// An amount of synthesis storage.
struct StorageSize {
    uint64_t bytes = 0;
    uint64_t allocations = 0;

    // The component-wise sum of four sizes, or CapacityOverflow when either sum passes
    // 64 bits.
    static std::expected<StorageSize, StorageLayoutError>
    checked_total(StorageSize a, StorageSize b, StorageSize c, StorageSize d) noexcept;

    bool operator==(const StorageSize&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StorageSize& size);

struct ResourceLimits {
    uint64_t maximum_bytes = 0;
    uint64_t maximum_allocations = 0;

    bool operator==(const ResourceLimits&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ResourceLimits& limits);

struct ResourceError {
    struct Layout {
        StorageLayoutError error = StorageLayoutError::InvalidShape;
        bool operator==(const Layout&) const = default;
    };
    struct LimitExceeded {
        StorageSize required;  // the amount asked for
        StorageSize retained;  // the pool's use just before the request
        ResourceLimits limits; // the pool's limits
        bool operator==(const LimitExceeded&) const = default;
    };

    std::variant<Layout, LimitExceeded> cause;

    std::string_view message() const noexcept;
    bool operator==(const ResourceError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ResourceError& error);

class Reservation;
class ResourcePool;

namespace detail {
// Gives `size` back to the pool's totals. Taking the totals below zero is a broken
// invariant (a claim given back twice) and stops the program. Reservations call this when
// they are destroyed; nothing else should.
void give_back(const ResourcePool& pool, StorageSize size) noexcept;
} // namespace detail

// A counted handle to one pool. Copying the handle shares the pool; the pool goes when its
// last handle goes. A default-made handle refers to no pool.
class ResourcePool {
public:
    ResourcePool() noexcept = default;
    static ResourcePool create(ResourceLimits limits);

    ResourcePool(const ResourcePool& other) noexcept;
    ResourcePool(ResourcePool&& other) noexcept;
    ResourcePool& operator=(const ResourcePool& other) noexcept;
    ResourcePool& operator=(ResourcePool&& other) noexcept;
    ~ResourcePool();

    // Admits `size` if the pool's totals stay within its limits (equality admits). Any
    // thread may call it; it holds the pool's mutex for a few instructions only.
    std::expected<Reservation, ResourceError> reserve(StorageSize size) const;

    bool is_null() const noexcept { return state_ == nullptr; }
    bool is_same_pool(const ResourcePool& other) const noexcept { return state_ == other.state_; }
    ResourceLimits limits() const noexcept;
    StorageSize used() const noexcept;
    uint64_t handle_count() const noexcept;

    struct State;

private:
    explicit ResourcePool(State* state) noexcept : state_(state) {}
    friend class Reservation;
    friend void detail::give_back(const ResourcePool& pool, StorageSize size) noexcept;

    State* state_ = nullptr;
};

// A claim on a pool, owned by one holder and never copied. Destroying it (or calling
// `release`) gives its current size back to the pool exactly once. A default-made or
// moved-from reservation holds no claim.
class Reservation {
public:
    Reservation() noexcept = default;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { release(); }

    // Gives the claim back now; afterwards the reservation holds nothing.
    void release() noexcept;

    // Carves `size` out of this reservation into a new one on the same pool.
    std::expected<Reservation, ResourceError> split(StorageSize size) noexcept;

    // Moves `size` from this reservation to `target`, both on the same pool.
    std::expected<void, StorageLayoutError> transfer_to(Reservation& target,
                                                        StorageSize size) noexcept;
    // The tests of `transfer_to` without the move.
    std::expected<void, StorageLayoutError> can_transfer_to(const Reservation& target,
                                                            StorageSize size) const noexcept;

    StorageSize size() const noexcept { return size_; }
    const ResourcePool& pool() const noexcept { return pool_; }
    bool holds_claim() const noexcept { return !pool_.is_null(); }

private:
    friend class ResourcePool;
    Reservation(ResourcePool pool, StorageSize size) noexcept
        : pool_(std::move(pool)), size_(size) {}

    ResourcePool pool_;
    StorageSize size_;
};

} // namespace dsp_core::memory
