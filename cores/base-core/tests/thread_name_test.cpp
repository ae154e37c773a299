#include "base_core/thread_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(ThreadName, TheSystemKeepsTheFirstFifteenBytes) {
    EXPECT_EQ(base_core::system_thread_name("audio-core-piano-stream"), "audio-core-pian");
    EXPECT_EQ(base_core::system_thread_name("short"), "short");
    std::string seen;
    std::thread named([&seen] {
        base_core::set_thread_name("audio-core-piano-stream");
        seen = base_core::current_thread_name();
    });
    named.join();
    EXPECT_EQ(seen, "audio-core-pian");
}
