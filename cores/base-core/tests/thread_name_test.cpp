#include "base_core/thread_name.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <string>
#include <thread>

namespace thread_name_test {

namespace {

std::string name_seen_by_system(std::string_view logical) {
    std::string seen;
    std::thread thread([&] {
        base_core::set_current_thread_name(logical);
        std::array<char, 64> text{};
        pthread_getname_np(pthread_self(), text.data(), text.size());
        seen = text.data();
    });
    thread.join();
    return seen;
}

} // namespace

TEST(ThreadName, SystemKeepsTheFirstFifteenBytes) {
    EXPECT_EQ(name_seen_by_system("audio-core output worker"), "audio-core outp");
    EXPECT_EQ(name_seen_by_system("audio-render-ahead"), "audio-render-ah");
    EXPECT_EQ(name_seen_by_system("tavrin-work"), "tavrin-work");
    EXPECT_EQ(name_seen_by_system(""), "");
}

TEST(ThreadName, NeverSplitsACharacter) {
    // A two-byte character on bytes 15 and 16 does not fit: the name stops before it.
    EXPECT_EQ(base_core::system_thread_name("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
    // On bytes 14 and 15 it fits whole.
    EXPECT_EQ(base_core::system_thread_name("abcdefghijklm\xC3\xA9xyz"), "abcdefghijklm\xC3\xA9");
}

} // namespace thread_name_test
