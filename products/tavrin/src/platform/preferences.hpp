#pragma once

#include "platform/paths.hpp"

#include "kestro_core/theme/appearance.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

// The user's appearance choice, kept between runs in "preferences.txt" in the program's data
// folder: one line "appearance=" and "system", "light" or "dark".
namespace tavrin::platform {

using kestro_core::theme::Appearance;

// The preferences file in the data folder; none when the data folder is unknown.
std::optional<std::filesystem::path>
preferences_path(const UserEnvironment& environment = UserEnvironment::of_process());

// The saved appearance. Never fails: no location, a file that cannot be read or is not UTF-8
// text, or a file without a valid appearance line reads as Dark.
Appearance
load_preferences(const std::optional<std::filesystem::path>& location = preferences_path());

// The last line whose key is exactly "appearance" and whose value is exactly "system",
// "light" or "dark", with Unicode white space around both ignored; Dark when there is none.
Appearance parse_preferences(std::string_view text);

// Rewrites the file with the one appearance line, making missing folders first. False when
// the folders cannot be made (silently) or the file cannot be written (then a line on the
// error stream gives the system's reason).
bool save_preferences(Appearance appearance, const std::filesystem::path& path);

} // namespace tavrin::platform
