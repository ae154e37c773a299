#include "base_core/thread_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace base_core;

TEST(ThreadName, KeepsFifteenBytesWithoutCuttingACharacter) {
    EXPECT_EQ(system_thread_name("audio-render-ahead"), "audio-render-ah");
    EXPECT_EQ(system_thread_name("tavrin-work"), "tavrin-work");
    EXPECT_EQ(system_thread_name("exactly-15-byte"), "exactly-15-byte");
    // "é" would take bytes 15 and 16: the whole character goes.
    EXPECT_EQ(system_thread_name("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
    EXPECT_EQ(system_thread_name("abcdefghijklm\xC3\xA9z"), "abcdefghijklm\xC3\xA9");
}

TEST(ThreadName, TheSystemReportsTheShortenedName) {
    std::string seen;
    std::thread thread([&] {
        EXPECT_TRUE(name_current_thread("audio-render-ahead"));
        seen = current_thread_name();
    });
    thread.join();
    EXPECT_EQ(seen, "audio-render-ah");
}
