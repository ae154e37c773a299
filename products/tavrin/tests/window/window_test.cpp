// The main window on a virtual X server (the test runs under scripts/with_xvfb.sh).
#include "app/window.hpp"

#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace tavrin::app;

// The ids of visible windows named "Tavrin", as xdotool finds them.
std::string tavrin_windows() {
    std::string found;
    if (FILE* pipe = ::popen("xdotool search --onlyvisible --name '^Tavrin$' 2>/dev/null", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            found += buffer;
        }
        ::pclose(pipe);
    }
    return found;
}

TEST(MainWindow, AWorkThreadThatCannotStartClosesTheWindowWithItsReason) {
    base_core::testing::TemporaryFolder folder("tavrin-window");
    AppStartOptions options;
    const auto lookup = [root = folder.path()](const char* name) -> std::optional<std::string> {
        const std::string variable = name;
        if (variable == "HOME") {
            return (root / "home").string();
        }
        if (variable == "XDG_CONFIG_HOME") {
            return (root / "config").string();
        }
        if (variable == "XDG_DATA_HOME") {
            return (root / "data").string();
        }
        return std::nullopt;
    };
    options.environment = {lookup, [] { return std::optional<std::string>(); }};
    bool asked = false;
    bool window_was_open = false;
    options.spawner = [&](std::function<void()>) -> std::expected<std::thread, std::error_code> {
        asked = true;
        window_was_open = !tavrin_windows().empty();
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto shown = start_native_window(std::nullopt, std::move(options));
    ASSERT_FALSE(shown.has_value());
    const std::string reason =
        WorkerStartError{std::make_error_code(std::errc::resource_unavailable_try_again)}.message();
    EXPECT_NE(shown.error().find(reason), std::string::npos) << shown.error();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window_was_open);
    EXPECT_EQ(tavrin_windows(), "");
}

} // namespace
