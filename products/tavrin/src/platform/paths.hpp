#pragma once

#include "model_core/onnx/identity.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Where the program keeps and finds its files: its per-user folders, the recognition models
// and the ONNX Runtime library, and whether two paths name one file.
namespace tavrin::platform {

// The program's names for the platform layer.
struct AppIdentity {
    std::string program_name;
    std::string display_name;
    std::string environment_prefix;
    std::string version;
    std::string folder_name; // the program's folder inside the per-user locations

    // This program's identity, built anew on each call.
    static AppIdentity current();

    bool operator==(const AppIdentity&) const = default;
};

// Reads one environment variable: none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// What the per-user folders are found from. Tests pass their own lookups; an empty lookup
// finds nothing.
struct UserEnvironment {
    EnvironmentLookup variable;
    // The home folder of the user's passwd entry; none when there is no entry.
    std::function<std::optional<std::string>()> passwd_home;

    // The process's environment and the passwd entry of its real user.
    static UserEnvironment of_process();
};

enum class DataFolderError : uint8_t {
    NoUserFolder, // neither the variable nor a home folder is known
    NotAbsolute,  // the folder found is a relative path
};

// The folder that holds the program's own files (its preferences): $XDG_CONFIG_HOME when set
// to an absolute path, else the home folder's ".config", joined with the identity's folder
// name. Nothing is created.
std::expected<std::filesystem::path, DataFolderError>
app_data_folder(const AppIdentity& identity,
                const UserEnvironment& environment = UserEnvironment::of_process());

// The folder that holds the window's saved state: $XDG_DATA_HOME by the same rules, with
// ".local/share" under the home folder. Nothing is created.
std::expected<std::filesystem::path, DataFolderError>
ui_state_folder(const AppIdentity& identity = AppIdentity::current(),
                const UserEnvironment& environment = UserEnvironment::of_process());

// Where the recognition models and the ONNX Runtime library are. Neither needs to exist.
struct ResourceFolders {
    std::filesystem::path models_dir;
    // The library when it was found, else the folder to search, or an override unchanged.
    std::filesystem::path runtime;

    bool operator==(const ResourceFolders&) const = default;
};

// What the resource folders are found from.
struct ResourcePlaces {
    // The folder of the running executable; none when it is unknown.
    std::optional<std::filesystem::path> executable_folder;
    // The product's source folder, fixed at build time; its grandparent is the workspace.
    std::filesystem::path product_source_folder;
    EnvironmentLookup variable;

    // The running executable (/proc/self/exe), the built-in source folder, the environment.
    static ResourcePlaces of_process();
};

// Finds the resource folders once, at start-up. Never fails: every branch gives paths.
// Stops the program when the product source folder has no grandparent.
ResourceFolders resolve_resource_paths(const ResourcePlaces& places = ResourcePlaces::of_process());

// The search with `folder` appended, unless an equal path is listed already.
model_core::onnx::identity::RuntimeLocation
with_folder(model_core::onnx::identity::RuntimeLocation search, std::filesystem::path folder);

namespace paths {

// True when both paths name the same file or folder: equal canonical paths, else equal
// device and inode numbers, else (when either cannot be read) equal paths as written.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace paths

} // namespace tavrin::platform
