#include "base_core/thread_name.hpp"

#include <pthread.h>

namespace base_core {

std::string system_thread_name(std::string_view logical) noexcept {
    return std::string(logical.substr(0, SYSTEM_THREAD_NAME_BYTES));
}

void set_thread_name(std::string_view logical) noexcept {
    // A fixed buffer: naming a thread allocates nothing.
    char name[SYSTEM_THREAD_NAME_BYTES + 1] = {};
    logical.substr(0, SYSTEM_THREAD_NAME_BYTES).copy(name, SYSTEM_THREAD_NAME_BYTES);
    (void)pthread_setname_np(pthread_self(), name);
}

std::string current_thread_name() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        return {};
    }
    return name;
}

} // namespace base_core
