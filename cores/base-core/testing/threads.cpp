#include "base_core/testing/threads.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace base_core::testing {

std::size_t threads_named(std::string_view shown) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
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
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace base_core::testing
