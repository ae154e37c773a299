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

// The threads of this process, counted in /proc/self/task.
std::size_t thread_count();
// The same, after one thread has been started and joined, so that helper threads a runtime
// starts with the first thread (ThreadSanitizer's) are already counted: a baseline.
std::size_t baseline_thread_count();
// Waits (bounded) until the process has `count` threads; false when it never got there.
// Also the check after a join: a joined thread can stay listed for a moment, as the kernel
// wakes the joiner before it takes the finished task off the list.
bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds limit);
// The kernel id of the calling thread, and whether a thread of that id is still listed.
int current_thread_id();
bool thread_exists(int thread_id);

} // namespace base_core::testing
