#pragma once

// The one way the program stops on a broken invariant: the short text goes to the
// error stream and the process aborts. Never used for bad input, which gets an error value.
namespace base_core {

[[noreturn]] void fail_check(const char* text) noexcept;

inline void check(bool holds, const char* text) noexcept {
    if (!holds) [[unlikely]] {
        fail_check(text);
    }
}

} // namespace base_core
