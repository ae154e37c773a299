/*
 * Turns environment variables, the passwd entry and the executable's location into folder paths,
 * and compares paths. Both per-user folders go through user_folder; resolve_resource_paths first
 * picks one resource root, then lets environment variables replace the models folder and the
 * runtime separately. These functions read variables through the lookups handed to them, and the
 * of_process factories plug in the real process. Paths are compared by their components, so a
 * doubled or trailing slash makes no difference.
 */
#include "platform/paths.hpp"

#include "app/version.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TAVRIN_PRODUCT_SOURCE_DIR
#error "TAVRIN_PRODUCT_SOURCE_DIR names the product's source folder"
#endif

namespace tavrin::platform {
namespace fs = std::filesystem;

namespace {

// The parts of a path that name a place: the root and each name, without the empty names
// that repeated or trailing separators leave and without ".".
std::vector<fs::path> components_of(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        // ".." stays as an ordinary part, since removing it with the name before it would be wrong
        // when that name is a link. "/a//b/./" gives "/", "a" and "b".
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return parts;
}

bool equal_components(const fs::path& a, const fs::path& b) {
    return components_of(a) == components_of(b);
}

// True for "/", false for a name such as "a", which has no root, and for "/a", which has something
// after it.
bool is_root(const fs::path& part) {
    return !part.root_path().empty() && part.relative_path().empty();
}

// The path without its last name; none for an empty path or a bare root.
std::optional<fs::path> parent_of(const fs::path& path) {
    const std::vector<fs::path> parts = components_of(path);
    if (parts.empty() || is_root(parts.back())) {
        return std::nullopt;
    }
    // "/a/b/" gives "/a" and "/a" gives "/". A single relative name such as "a" gives an empty
    // path, which is still a value and not none.
    fs::path parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent /= parts[i];
    }
    return parent;
}

// "Exists" means the path's metadata can be read, through links.
bool metadata_readable(const fs::path& path) {
    // The error_code overload makes a missing or unreachable path answer false instead of
    // throwing.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

// Calling an empty std::function throws, so an empty lookup is tested for first.
std::optional<std::string> lookup(const EnvironmentLookup& variable, const char* name) {
    return variable ? variable(name) : std::nullopt;
}

// A variable that is unset or empty counts as absent.
std::optional<std::string> non_empty(const EnvironmentLookup& variable, const char* name) {
    std::optional<std::string> value = lookup(variable, name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// $`variable` when it is an absolute path, else the home folder joined with `under_home`;
// then the identity's folder inside it.
std::expected<fs::path, DataFolderError> user_folder(const AppIdentity& identity,
                                                     const UserEnvironment& environment,
                                                     const char* variable, const char* under_home) {
    fs::path base;
    // A relative value is passed over as if it were unset: XDG_CONFIG_HOME=conf with HOME=/home/u
    // gives the base /home/u/.config.
    if (const std::optional<std::string> value = non_empty(environment.variable, variable);
        value && fs::path(*value).is_absolute()) {
        base = *value;
    } else {
        std::optional<std::string> home = non_empty(environment.variable, "HOME");
        // The passwd entry is asked only when HOME is unset or empty. A relative HOME is accepted
        // here and then ends in NotAbsolute below.
        if (!home && environment.passwd_home) {
            home = environment.passwd_home();
        }
        // The passwd lookup's answer has not passed through non_empty, so emptiness is tested
        // again.
        if (!home || home->empty()) {
            return std::unexpected(DataFolderError::NoUserFolder);
        }
        base = fs::path(*home) / under_home;
    }
    fs::path folder = base / identity.folder_name;
    if (!folder.is_absolute()) {
        return std::unexpected(DataFolderError::NotAbsolute);
    }
    return folder;
}

// getenv gives null for an unset variable, and a std::string must not be built from null. The
// value is copied because a later change of the environment can invalidate the pointer.
std::optional<std::string> process_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> process_passwd_home() {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; the buffer then starts at 1024 bytes. Either size
    // is only a first try.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR) {
            continue;
        }
        // Doubles while the buffer is below 1 MiB: from 1024 bytes that is at most ten times.
        // ERANGE at that size ends the loop with no home folder.
        if (error == ERANGE && buffer.size() < (size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found`
        // null.
        if (error != 0 || found == nullptr || entry.pw_dir == nullptr) {
            return std::nullopt;
        }
        // pw_dir points into `buffer`, so the text is copied before the buffer is destroyed.
        return std::string(entry.pw_dir);
    }
}

// A development build runs from workspace/build/<one folder>/products/tavrin, where CMake
// places the executable of every build tree (test, release, sanitizer builds).
bool is_development_folder(const fs::path& executable_folder, const fs::path& workspace) {
    const std::vector<fs::path> folder = components_of(executable_folder);
    const std::vector<fs::path> base = components_of(workspace);
    // The length test comes first and keeps std::equal and the indexes below within `folder`. For
    // the workspace /w (2 parts), /w/build/test/products/tavrin has the required 2 + 4 = 6.
    if (folder.size() != base.size() + 4 || !std::equal(base.begin(), base.end(), folder.begin())) {
        return false;
    }
    // The parts are compared as text, so ".." must be refused here: /w/build/../products/tavrin
    // has the right length and names but does not lie under build.
    const fs::path& tree = folder[base.size() + 1];
    return folder[base.size()] == "build" && tree != ".." &&
           folder[base.size() + 2] == "products" && folder[base.size() + 3] == "tavrin";
}

} // namespace

AppIdentity AppIdentity::current() {
    return AppIdentity{
        .program_name = "tavrin",
        .display_name = "Tavrin",
        .environment_prefix = "TAVRIN",
        .version = std::string(app::VERSION),
        .folder_name = "tavrin",
    };
}

UserEnvironment UserEnvironment::of_process() {
    return UserEnvironment{.variable = process_variable, .passwd_home = process_passwd_home};
}

std::expected<fs::path, DataFolderError> app_data_folder(const AppIdentity& identity,
                                                         const UserEnvironment& environment) {
    return user_folder(identity, environment, "XDG_CONFIG_HOME", ".config");
}

std::expected<fs::path, DataFolderError> ui_state_folder(const AppIdentity& identity,
                                                         const UserEnvironment& environment) {
    return user_folder(identity, environment, "XDG_DATA_HOME", ".local/share");
}

ResourcePlaces ResourcePlaces::of_process() {
    std::optional<fs::path> executable_folder;
    std::error_code error;
    // When the link cannot be read, the folder stays unknown and resolve_resource_paths starts
    // from the product source folder instead.
    if (const fs::path executable = fs::read_symlink("/proc/self/exe", error); !error) {
        executable_folder = parent_of(executable);
    }
    return ResourcePlaces{.executable_folder = std::move(executable_folder),
                          .product_source_folder = TAVRIN_PRODUCT_SOURCE_DIR,
                          .variable = process_variable};
}

ResourceFolders resolve_resource_paths(const ResourcePlaces& places) {
    // /w/products/tavrin gives /w/products, then /w. For /tavrin the first step gives "/" and the
    // second none, which fails the check; past it, `workspace` can be dereferenced.
    const std::optional<fs::path> products = parent_of(places.product_source_folder);
    const std::optional<fs::path> workspace = products ? parent_of(*products) : std::nullopt;
    base_core::check(workspace.has_value(), "products in workspace");

    const std::optional<fs::path>& executable_folder = places.executable_folder;
    const fs::path primary =
        (executable_folder ? *executable_folder : places.product_source_folder) / "resources";
    std::optional<fs::path> secondary;
    if (executable_folder) {
        // This place lies beside the executable's folder, not in it: /x/bin gives
        // /x/Resources/resources.
        if (const std::optional<fs::path> above = parent_of(*executable_folder)) {
            secondary = *above / "Resources/resources";
        }
    }
    fs::path root = primary;
    bool root_exists = metadata_readable(primary);
    // The second place is taken only when the first is unreadable and it is readable itself. With
    // neither, `root` stays the first, so the results still name a path.
    if (!root_exists && secondary && metadata_readable(*secondary)) {
        root = *secondary;
        root_exists = true;
    }

    const bool development =
        executable_folder && is_development_folder(*executable_folder, *workspace);
    fs::path models_base = root / "models";
    fs::path runtime_base = root / "onnxruntime";
    // Both conditions matter: a build tree with its own resources uses them, and a program run
    // from elsewhere does not turn to the source folders.
    if (development && !root_exists) {
        models_base = places.product_source_folder / "assets/models";
        runtime_base = *workspace / "third-party/onnxruntime";
    }

    ResourceFolders folders;
    // An override is used as written, even if relative, and without the model's folder name added.
    if (const std::optional<std::string> models =
            non_empty(places.variable, "TAVRIN_SCAN_MODELS")) {
        folders.models_dir = *models;
    } else {
        folders.models_dir = models_base / "lumerra-2m";
    }
    // TAVRIN_SCAN_RUNTIME goes before ORT_DYLIB_PATH, and the folder search runs only when both
    // are unset or empty.
    if (const std::optional<std::string> runtime =
            non_empty(places.variable, "TAVRIN_SCAN_RUNTIME")) {
        folders.runtime = *runtime;
    } else if (const std::optional<std::string> library =
                   non_empty(places.variable, "ORT_DYLIB_PATH")) {
        folders.runtime = *library;
    } else {
        // Not finding the library here is no error: the page reader reports it when it needs it.
        const auto found = model_core::onnx::identity::resolve_runtime_library(
            with_folder(model_core::onnx::identity::RuntimeLocation{}, runtime_base));
        folders.runtime = found ? *found : runtime_base;
    }
    return folders;
}

model_core::onnx::identity::RuntimeLocation
with_folder(model_core::onnx::identity::RuntimeLocation search, fs::path folder) {
    // Comparing by components keeps "/a/b/" from being added beside "/a/b".
    const bool listed = std::any_of(search.folders.begin(), search.folders.end(),
                                    [&](const fs::path& f) { return equal_components(f, folder); });
    if (!listed) {
        search.folders.push_back(std::move(folder));
    }
    return search;
}

namespace paths {

bool is_same_file(const fs::path& a, const fs::path& b) {
    std::error_code error_a;
    std::error_code error_b;
    // canonical resolves links and "..", but fails for a path that does not exist, so each path
    // needs its own error code.
    const fs::path canonical_a = fs::canonical(a, error_a);
    const fs::path canonical_b = fs::canonical(b, error_b);
    if (!error_a && !error_b && equal_components(canonical_a, canonical_b)) {
        return true;
    }
    // Differing canonical paths do not settle it: two hard links to one file have different names
    // but share device and inode. Inode numbers are unique only within one device, so both are
    // compared.
    struct stat file_a {};
    struct stat file_b {};
    if (::stat(a.c_str(), &file_a) == 0 && ::stat(b.c_str(), &file_b) == 0) {
        return file_a.st_dev == file_b.st_dev && file_a.st_ino == file_b.st_ino;
    }
    // Reached when at least one path cannot be read, for instance a file not yet written.
    return equal_components(a, b);
}

} // namespace paths

} // namespace tavrin::platform
