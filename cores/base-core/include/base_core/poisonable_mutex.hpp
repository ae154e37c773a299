#pragma once

#include <exception>
#include <mutex>

namespace base_core {

// A mutex that remembers when an exception left a section that held it, so the next holder
// can tell that the guarded state may be half changed. Once poisoned it stays poisoned.
class PoisonableMutex {
public:
    class [[nodiscard]] Guard {
    public:
        explicit Guard(PoisonableMutex& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()),
              poisoned_(owner.poisoned_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        // Poisons the mutex when the guard is left by an exception.
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) {
                owner_.poisoned_ = true;
            }
        }

        // Whether an earlier holder was left by an exception.
        bool was_poisoned() const noexcept { return poisoned_; }

    private:
        PoisonableMutex& owner_;
        std::lock_guard<std::mutex> lock_;
        int exceptions_;
        bool poisoned_;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    bool poisoned_ = false; // only touched while the mutex is held
};

} // namespace base_core
