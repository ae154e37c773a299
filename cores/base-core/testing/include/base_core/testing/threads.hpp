#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace base_core::testing {

// How many threads of this process the system shows under `shown` (its 15-byte name).
std::size_t threads_named(std::string_view shown);

// Waits, yielding, until the condition holds; false when it still does not after `limit`.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace base_core::testing
