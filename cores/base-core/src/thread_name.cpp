#include "base_core/thread_name.hpp"

#include <array>

#include <pthread.h>

namespace base_core {

std::string_view system_thread_name(std::string_view logical) noexcept {
    if (logical.size() <= SYSTEM_THREAD_NAME_BYTES) {
        return logical;
    }
    std::size_t end = SYSTEM_THREAD_NAME_BYTES;
    // Step back over continuation bytes so that no character is cut.
    while (end > 0 && (static_cast<unsigned char>(logical[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    return logical.substr(0, end);
}

bool name_current_thread(std::string_view logical) noexcept {
    std::array<char, SYSTEM_THREAD_NAME_BYTES + 1> name{};
    const std::string_view kept = system_thread_name(logical);
    kept.copy(name.data(), kept.size());
    return pthread_setname_np(pthread_self(), name.data()) == 0;
}

std::string current_thread_name() {
    std::array<char, SYSTEM_THREAD_NAME_BYTES + 1> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) {
        return {};
    }
    return std::string(name.data());
}

} // namespace base_core
