/*
 * Watches the threads of this process through /proc/self/task, which holds one folder per thread,
 * named by its kernel id. The waiting functions poll against a deadline on the steady clock, which
 * changes to the system time do not affect.
 */
#include "base_core/testing/threads.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace base_core::testing {

std::size_t threads_named(std::string_view shown) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        // `shown` must already be cut to the length the system keeps, as the comparison is exact.
        std::string name;
        // A thread that ended while the folder was read has no readable name any more.
        if (std::getline(comm, name) && name == shown) {
            ++count;
        }
    }
    return count;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

std::size_t thread_count() {
    std::size_t count = 0;
    std::error_code error;
    // Both the opening and the increment report through `error`, so a failure ends the count
    // instead of throwing.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

std::size_t baseline_thread_count() {
    int joined_id = 0;
    std::thread([&joined_id] { joined_id = current_thread_id(); }).join();
    // The joined thread can still be listed for a moment; counting it would make the baseline one
    // too high.
    while (thread_exists(joined_id)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return thread_count();
}

bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits for the exact count, not for at least or at most that many.
    while (thread_count() != count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int current_thread_id() {
    // The kernel id, unlike `std::thread::id`, matches the folder names that `thread_exists` looks
    // up.
    return static_cast<int>(gettid());
}

bool thread_exists(int thread_id) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(thread_id));
}

} // namespace base_core::testing
