#pragma once

#include "dsp_core/memory/shared.hpp"

#include "base_core/check.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

namespace synth_core::phase_reconstruction {

// A counted reference to an immutable prepared block: either a checked shared block of the
// synthesis memory (tag 1: cloning past the count limit stops the program with "shared
// strong-reference count overflow", and the last handle frees the block, then gives its
// reservation back) or an ordinary atomically counted block (tag 0). Readers reach the value
// the same way through either. Cloning and dropping never allocate; the last drop frees.
template <class T> class PlanHandle {
public:
    PlanHandle() noexcept = default;
    explicit PlanHandle(dsp_core::memory::Shared<T> block) noexcept
        : holder_(std::move(block)), value_(locate()) {}
    explicit PlanHandle(std::shared_ptr<const T> block) noexcept
        : holder_(std::move(block)), value_(locate()) {}

    PlanHandle(PlanHandle&& other) noexcept
        : holder_(std::exchange(other.holder_, Holder{})),
          value_(std::exchange(other.value_, nullptr)) {}
    PlanHandle& operator=(PlanHandle&& other) noexcept {
        PlanHandle taken(std::move(other));
        std::swap(holder_, taken.holder_);
        std::swap(value_, taken.value_);
        return *this;
    }
    PlanHandle(const PlanHandle&) = delete;
    PlanHandle& operator=(const PlanHandle&) = delete;
    ~PlanHandle() = default;

    // Another reference to the same block.
    PlanHandle clone() const noexcept {
        PlanHandle copy;
        if (const auto* shared = std::get_if<dsp_core::memory::Shared<T>>(&holder_)) {
            copy.holder_ = shared->clone();
        } else {
            copy.holder_ = std::get<std::shared_ptr<const T>>(holder_);
        }
        copy.value_ = value_;
        return copy;
    }

    // 1 for a shared block of the synthesis memory, 0 for an ordinary counted block.
    uint8_t tag() const noexcept { return static_cast<uint8_t>(holder_.index()); }

    bool is_null() const noexcept { return value_ == nullptr; }
    const T& get() const noexcept {
        base_core::check(value_ != nullptr, "read through an empty plan handle");
        return *value_;
    }
    const T& operator*() const noexcept { return get(); }
    const T* operator->() const noexcept { return &get(); }

    // The number of references to the block (0 for an empty handle).
    uint64_t strong_count() const noexcept {
        if (const auto* shared = std::get_if<dsp_core::memory::Shared<T>>(&holder_)) {
            return shared->strong_count();
        }
        return static_cast<uint64_t>(std::get<std::shared_ptr<const T>>(holder_).use_count());
    }

private:
    using Holder = std::variant<std::shared_ptr<const T>, dsp_core::memory::Shared<T>>;

    const T* locate() const noexcept {
        if (const auto* shared = std::get_if<dsp_core::memory::Shared<T>>(&holder_)) {
            return shared->is_null() ? nullptr : &shared->get();
        }
        return std::get<std::shared_ptr<const T>>(holder_).get();
    }

    Holder holder_;
    const T* value_ = nullptr;
};

} // namespace synth_core::phase_reconstruction
