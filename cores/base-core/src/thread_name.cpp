/*
 * Gives the calling thread a name the system accepts and reads it back. Setting cuts the logical
 * name first, without splitting a UTF-8 character, so what is read back may be shorter than what
 * was passed.
 */
#include "base_core/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace base_core {

std::string_view system_thread_name(std::string_view logical) noexcept {
    std::size_t length = std::min(logical.size(), SYSTEM_THREAD_NAME_BYTES);
    // A continuation byte right after the cut means a character would be split.
    while (length > 0 && length < logical.size() &&
           (static_cast<unsigned char>(logical[length]) & 0xC0u) == 0x80u) {
        // Steps back until the cut falls before a lead byte; a name that already fits is left
        // whole.
        --length;
    }
    return logical.substr(0, length);
}

void set_current_thread_name(std::string_view logical) {
    const std::string_view name = system_thread_name(logical);
    // Zero-filled with one extra byte, so the copy is always terminated.
    std::array<char, SYSTEM_THREAD_NAME_BYTES + 1> text{};
    std::memcpy(text.data(), name.data(), name.size());
    pthread_setname_np(pthread_self(), text.data());
}

std::string current_thread_name() {
    std::array<char, 64> text{};
    // A failed query gives an empty name.
    if (pthread_getname_np(pthread_self(), text.data(), text.size()) != 0) {
        return {};
    }
    return text.data();
}

} // namespace base_core
