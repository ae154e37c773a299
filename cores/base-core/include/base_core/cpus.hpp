#pragma once

#include <cstddef>

namespace base_core {

// The CPUs the process may run on (its affinity mask), at least 1.
std::size_t usable_cpu_count() noexcept;

} // namespace base_core
