#pragma once

// What the application's tests share: start options over a temporary home.
#include "app/app.hpp"

#include "base_core/testing/temporary_folder.hpp"
#include "tavrin_app/testing/fake_output.hpp"
#include "platform_core/testing/fake_dialogs.hpp"

#include <map>
#include <optional>
#include <string>

namespace app_test {

// Start options over a temporary home with its own XDG folders.
struct TestPlace {
    base_core::testing::TemporaryFolder folder{"tavrin-app"};
    std::map<std::string, std::string> variables{
        {"HOME", (folder / "home").string()},
        {"XDG_CONFIG_HOME", (folder / "config").string()},
        {"XDG_DATA_HOME", (folder / "data").string()},
    };

    tavrin::app::AppStartOptions options() const {
        tavrin::app::AppStartOptions options;
        const auto lookup = [variables =
                                 variables](const char* name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            if (found == variables.end()) {
                return std::nullopt;
            }
            return found->second;
        };
        options.environment = {lookup, [] { return std::optional<std::string>(); }};
        options.places = {folder / "bin", folder / "src" / "products" / "tavrin", lookup};
        options.sound.load_bank = [] { return tavrin::app::PianoBank{}; }; // no bank here
        // No sound device: a device-free output answers every start.
        options.sound.start_output = [](uint8_t, const tavrin::app::PianoBank&)
            -> std::unique_ptr<tavrin::app::PlaybackOutput> {
            return std::make_unique<tavrin::app_testing::FakePlaybackOutput>(
                std::make_shared<tavrin::app_testing::FakeOutputRecord>());
        };
        options.dialogs = std::make_shared<platform_core::testing::FakeNativeDialogs>();
        return options;
    }
};

} // namespace app_test
