/*
 * Writes the given text and a newline to stderr, then aborts the process.
 */
#include "base_core/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace base_core {

void fail_check(const char* text) noexcept {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace base_core
