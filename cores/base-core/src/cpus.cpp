/*
 * Counts the processors the calling thread's affinity mask allows, giving 1 when the mask cannot
 * be read.
 */
#include "base_core/cpus.hpp"

#include <sched.h>

namespace base_core {

std::size_t usable_cpu_count() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&cpus);
    return count > 1 ? static_cast<std::size_t>(count) : 1;
}

} // namespace base_core
