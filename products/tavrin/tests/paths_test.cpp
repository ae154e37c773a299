/*
 * Checks where the program looks for its files: the user's configuration and state folders, the
 * scan models and the runtime library, and how paths are compared on the way. Most tests pass a
 * made-up environment and a temporary folder into the lookup functions, so the result depends on
 * the table row and not on the machine. Two tests read the running process instead, to check that
 * the real lookups are wired to the environment, the passwd entry and the executable's place. The
 * resource tests share a fixture that lays out a small workspace, and several of them add or
 * remove folders between calls, so their steps must stay in order.
 */
#include "platform/paths.hpp"

#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace paths_test {

namespace fs = std::filesystem;
using namespace tavrin::platform;
using base_core::testing::TemporaryFolder;

namespace {

// A fixed environment: the listed variables are set, every other one is unset.
EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
    // The closure owns the map, so the lookup stays valid after this function returns.
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        // An unlisted name gives nullopt, while a variable listed as "" gives an empty string. The
        // tables below use both, because the code under test has to treat them alike.
        if (found == variables.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// "{t}" in a table's text stands for the test's temporary folder.
std::string in_scratch(std::string text, const fs::path& scratch) {
    // The search starts again from the front after each replacement, so the folder's own path must
    // not contain "{t}" or the loop would not end.
    for (size_t at = text.find("{t}"); at != std::string::npos; at = text.find("{t}")) {
        text.replace(at, 3, scratch.string());
    }
    return text;
}

} // namespace

// Runs 11 rows against both folders, 22 cases. An absolute XDG path wins; an empty or relative one
// is passed over. HOME comes next, with an empty value counting as unset, and the passwd entry
// last. A relative home folder is an error and not a reason to move on: HOME "rel" gives
// NotAbsolute even though the passwd folder is usable.
TEST(UserFolders, FollowTheXdgVariablesThenTheHomeFolder) {
    struct Folder {
        const char* variable;
        const char* under_home;
        std::expected<fs::path, DataFolderError> (*find)(const AppIdentity&,
                                                         const UserEnvironment&);
    };
    // Both folders follow the same rule and differ only in the variable and the folder below home.
    const Folder folders[] = {{"XDG_CONFIG_HOME", ".config", app_data_folder},
                              {"XDG_DATA_HOME", ".local/share", ui_state_folder}};
    struct Row {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> passwd;
        std::string expected; // "{home}" is the folder under the home folder
        // When this is set, the expected path is not looked at.
        std::optional<DataFolderError> error;
    };
    // With XDG_CONFIG_HOME unset, "{t}/h/{home}/tavrin" becomes "h/.config/tavrin" in the
    // temporary folder; for XDG_DATA_HOME it becomes "h/.local/share/tavrin".
    const Row rows[] = {
        {"{t}/x", "{t}/h", "{t}/p", "{t}/x/tavrin", {}},
        {"{t}/x", std::nullopt, std::nullopt, "{t}/x/tavrin", {}},
        {std::nullopt, "{t}/h", "{t}/p", "{t}/h/{home}/tavrin", {}},
        {"", "{t}/h", "{t}/p", "{t}/h/{home}/tavrin", {}},
        {"rel/x", "{t}/h", "{t}/p", "{t}/h/{home}/tavrin", {}},
        {std::nullopt, "", "{t}/p", "{t}/p/{home}/tavrin", {}},
        {std::nullopt, std::nullopt, "{t}/p", "{t}/p/{home}/tavrin", {}},
        {std::nullopt, "rel", "{t}/p", "", DataFolderError::NotAbsolute},
        {std::nullopt, std::nullopt, "rel", "", DataFolderError::NotAbsolute},
        {std::nullopt, std::nullopt, std::nullopt, "", DataFolderError::NoUserFolder},
        {"", "", "", "", DataFolderError::NoUserFolder},
    };
    const TemporaryFolder scratch;
    for (const Folder& folder : folders) {
        for (const Row& row : rows) {
            std::map<std::string, std::string> variables;
            if (row.xdg) {
                variables[folder.variable] = in_scratch(*row.xdg, scratch.path());
            }
            if (row.home) {
                variables["HOME"] = in_scratch(*row.home, scratch.path());
            }
            // The other folder's variable never counts.
            variables[folder.variable == std::string("XDG_DATA_HOME") ? "XDG_CONFIG_HOME"
                                                                      : "XDG_DATA_HOME"] =
                scratch.path() / "other";
            // An empty passwd_home stands for a system without that lookup, so the code under test
            // has to cope with it: the row with nothing set must end in NoUserFolder.
            UserEnvironment environment{.variable = environment_of(variables), .passwd_home = {}};
            if (row.passwd) {
                const std::string passwd = in_scratch(*row.passwd, scratch.path());
                // Captured by value, since the string's scope ends before the lookup is called.
                environment.passwd_home = [passwd] { return std::optional(passwd); };
            }
            const auto found = folder.find(AppIdentity::current(), environment);
            std::string expected = in_scratch(row.expected, scratch.path());
            // Done after "{t}" is filled in; 6 is the length of "{home}". Rows decided by the XDG
            // variable have no such mark and stay as they are.
            if (const size_t at = expected.find("{home}"); at != std::string::npos) {
                expected.replace(at, 6, folder.under_home);
            }
            SCOPED_TRACE(std::string(folder.variable) + " " + row.xdg.value_or("(unset)") +
                         " HOME " + row.home.value_or("(unset)") + " passwd " +
                         row.passwd.value_or("(none)"));
            if (row.error) {
                // This has to be an ASSERT, because reading error() from a result that holds a
                // value is undefined.
                ASSERT_FALSE(found.has_value());
                EXPECT_EQ(found.error(), *row.error);
            } else {
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(*found, fs::path(expected));
            }
        }
    }
    // Nothing was made on the way.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(UserFolders, ProcessLookupsReadTheEnvironmentAndThePasswdEntry) {
    const UserEnvironment environment = UserEnvironment::of_process();
    EXPECT_EQ(environment.variable("TAVRIN_SURELY_UNSET_VARIABLE"), std::nullopt);
    const char* path = std::getenv("PATH");
    // PATH has to be set for this test, as a std::string cannot be built from a null pointer.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(environment.variable("PATH"), std::string(path));
    const passwd* entry = ::getpwuid(::getuid());
    // getpwuid returns null when the user has no entry, so this stops the test before pw_dir is
    // read.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(environment.passwd_home(), std::string(entry->pw_dir));

    const AppIdentity identity = AppIdentity::current();
    EXPECT_EQ(identity.program_name, "tavrin");
    EXPECT_EQ(identity.display_name, "Tavrin");
    EXPECT_EQ(identity.environment_prefix, "TAVRIN");
    // The version is spelled out, so raising it means changing this line too.
    EXPECT_EQ(identity.version, "0.1.3");
    // The folder name is the last part of each user folder expected above, such as
    // ".config/tavrin".
    EXPECT_EQ(identity.folder_name, identity.program_name);
}

// Gives each test a fresh temporary folder with "ws" as the workspace and "ws/products/tavrin" as
// the product in it. The product folder starts empty, so a test makes for itself the resources or
// library it wants found.
class ResourcePaths : public testing::Test {
protected:
    ResourcePaths() {
        workspace = scratch / "ws";
        product = workspace / "products/tavrin";
        fs::create_directories(product);
    }

    // Resolves with an executable in `executable_folder` (made if missing) and `variables`.
    ResourceFolders resolve(const std::optional<fs::path>& executable_folder,
                            std::map<std::string, std::string> variables = {}) const {
        if (executable_folder) {
            fs::create_directories(*executable_folder);
        }
        // Only the given variables are visible, so an override set in the developer's own shell
        // cannot change a result.
        return resolve_resource_paths(ResourcePlaces{.executable_folder = executable_folder,
                                                     .product_source_folder = product,
                                                     .variable = environment_of(variables)});
    }

    TemporaryFolder scratch{"tavrin-resources"};
    fs::path workspace;
    fs::path product;
};

// Every block uses its own executable folder, so the folders made for one do not affect the next,
// except where the bundle is used twice on purpose.
TEST_F(ResourcePaths, InstalledLayoutsUseTheResourcesFolderBesideOrAboveTheExecutable) {
    // Beside the executable, with the library inside: the resolver finds it.
    const fs::path bin = scratch / "opt/bin";
    // An empty file is enough, since the library is found by its name and place and is not loaded.
    const fs::path library = scratch.write("opt/bin/resources/onnxruntime/libonnxruntime.so.1", "");
    // The models folder was never made, yet its path is returned: the resolver does not require it
    // to exist. The runtime is the library file itself, because one was found.
    EXPECT_EQ(resolve(bin), (ResourceFolders{bin / "resources/models/lumerra-2m", library}));

    // Only Resources/resources one level up.
    const fs::path bundle = scratch / "App/Contents/MacOS";
    fs::create_directories(scratch / "App/Contents/Resources/resources");
    const fs::path root = scratch / "App/Contents/Resources/resources";
    // No library lies below this root, so the runtime is the folder and not a file.
    EXPECT_EQ(resolve(bundle), (ResourceFolders{root / "models/lumerra-2m", root / "onnxruntime"}));

    // Beside wins over above.
    fs::create_directories(bundle / "resources");
    // The same executable folder as before now gives another answer, because the nearer folder
    // exists. Making it earlier would spoil the check above.
    EXPECT_EQ(resolve(bundle).models_dir, bundle / "resources/models/lumerra-2m");

    // Neither: the folder beside the executable all the same, the runtime folder itself.
    const fs::path bare = scratch / "bare/bin";
    EXPECT_EQ(resolve(bare), (ResourceFolders{bare / "resources/models/lumerra-2m",
                                              bare / "resources/onnxruntime"}));
    // Resolving only works out paths; it makes no folders.
    EXPECT_FALSE(fs::exists(bare / "resources"));

    // No executable folder: the product's own resources folder.
    EXPECT_EQ(resolve(std::nullopt), (ResourceFolders{product / "resources/models/lumerra-2m",
                                                      product / "resources/onnxruntime"}));
}

// A development build is recognised by its place: "build", exactly one folder for the build tree,
// then "products/tavrin", all below the workspace two levels above the product. Models then come
// from the product's assets and the runtime from the workspace's third-party folder.
TEST_F(ResourcePaths, DevelopmentBuildsUseTheSourceTree) {
    const fs::path source_models = product / "assets/models/lumerra-2m";
    const fs::path source_runtime = workspace / "third-party/onnxruntime";
    // Every build tree under workspace/build, however the path is written.
    for (const fs::path& executable_folder :
         {workspace / "build/test/products/tavrin", workspace / "build/asan/products/tavrin/",
          fs::path(workspace.string() + "//build/./release/products//tavrin")}) {
        // The last path is joined as a string because the "/" operator would take "//build" as
        // absolute and drop the workspace. Its doubled slashes and "." and the trailing slash of
        // the second path must not hide the match.
        SCOPED_TRACE(executable_folder);
        EXPECT_EQ(resolve(executable_folder), (ResourceFolders{source_models, source_runtime}));
    }
    // Near misses are installed layouts.
    for (const fs::path& executable_folder :
         {workspace / "build/products/tavrin", workspace / "build/a/b/products/tavrin",
          workspace / "target/debug", workspace / "out/test/products/tavrin",
          scratch / "build/test/products/tavrin", workspace / "build/test/products/other"}) {
        // In turn: no build tree name, two names instead of one, a different output folder twice,
        // a build folder outside the workspace, and another product. None has a resources folder
        // beside it, so the place alone decides.
        SCOPED_TRACE(executable_folder);
        EXPECT_EQ(resolve(executable_folder).models_dir,
                  executable_folder / "resources/models/lumerra-2m");
    }
    // A resources folder beside a development executable wins.
    const fs::path test_tree = workspace / "build/test/products/tavrin";
    fs::create_directories(test_tree / "resources");
    EXPECT_EQ(resolve(test_tree).models_dir, test_tree / "resources/models/lumerra-2m");
    // Without this the nearer folder would still win, and the workspace library below would not be
    // looked for.
    fs::remove_all(test_tree / "resources");
    // The library found in the workspace's runtime folder.
    const fs::path library =
        scratch.write("ws/third-party/onnxruntime/linux-x64/libonnxruntime.so.1", "");
    // The search goes into the platform subfolder "linux-x64" and returns the file. Earlier in
    // this test, with no library there, the runtime was the folder itself.
    EXPECT_EQ(resolve(test_tree).runtime, library);
}

// Models and runtime are overridden independently, and an empty value counts as unset.
// TAVRIN_SCAN_RUNTIME comes before ORT_DYLIB_PATH, which is used when the first is empty. An
// override is neither checked for existence nor made absolute: "rel/b.so" comes back as it is.
TEST_F(ResourcePaths, EnvironmentOverridesAreUsedUnchanged) {
    const fs::path bin = scratch / "bin";
    scratch.write("bin/resources/onnxruntime/libonnxruntime.so.1", "");
    struct Row {
        std::map<std::string, std::string> variables;
        fs::path models;
        fs::path runtime;
    };
    const fs::path default_models = bin / "resources/models/lumerra-2m";
    const fs::path default_runtime = bin / "resources/onnxruntime/libonnxruntime.so.1";
    const Row rows[] = {
        {{{"TAVRIN_SCAN_MODELS", ""}}, default_models, default_runtime},
        {{{"TAVRIN_SCAN_MODELS", "/nowhere/models//"}}, "/nowhere/models//", default_runtime},
        {{{"TAVRIN_SCAN_RUNTIME", "/nowhere/a.so"}, {"ORT_DYLIB_PATH", "/nowhere/b.so"}},
         default_models,
         "/nowhere/a.so"},
        {{{"TAVRIN_SCAN_RUNTIME", ""}, {"ORT_DYLIB_PATH", "rel/b.so"}}, default_models, "rel/b.so"},
        {{{"TAVRIN_SCAN_RUNTIME", "/nowhere/folder"}}, default_models, "/nowhere/folder"},
        {{{"ORT_DYLIB_PATH", ""}}, default_models, default_runtime},
    };
    for (const Row& row : rows) {
        const ResourceFolders folders = resolve(bin, row.variables);
        // Compares the raw text, since path equality ignores repeated slashes and would accept
        // "/nowhere/models/" for "/nowhere/models//".
        EXPECT_EQ(folders.models_dir.native(), row.models.native());
        EXPECT_EQ(folders.runtime.native(), row.runtime.native());
    }
}

TEST_F(ResourcePaths, TheRunningTestFindsTheWorkspaceRuntime) {
    const ResourcePlaces places = ResourcePlaces::of_process();
    ASSERT_TRUE(places.executable_folder.has_value());
    // The folder of the running test program, whichever of the test binaries it is.
    EXPECT_EQ(fs::canonical(*places.executable_folder),
              fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()));
    // The test data folder lies two levels below the product folder.
    const fs::path source = fs::path(TAVRIN_TEST_DATA_DIR).parent_path().parent_path();
    EXPECT_EQ(places.product_source_folder, source);

    const fs::path real_workspace = source.parent_path().parent_path();
    // Strips "products/tavrin" from the executable's folder: "build/test/products/tavrin" leaves
    // "build/test", whose parent must be the workspace's build folder.
    const fs::path build_tree = places.executable_folder->parent_path().parent_path();
    // Canonical paths are compared so that symbolic links do not matter. A resources folder beside
    // the executable also skips the rest, because it would win over the source tree.
    if (fs::canonical(build_tree.parent_path()) != fs::canonical(real_workspace / "build") ||
        fs::exists(*places.executable_folder / "resources")) {
        GTEST_SKIP() << "this build tree is not under the workspace's build folder";
    }
    // The development layout, with the library that scripts/setup.sh installs.
    const ResourceFolders folders = resolve_resource_paths(
        ResourcePlaces{places.executable_folder, places.product_source_folder, environment_of({})});
    // The environment passed in is empty, so overrides set for the test run have no effect on
    // these two results.
    EXPECT_EQ(folders.models_dir, source / "assets/models/lumerra-2m");
    EXPECT_EQ(folders.runtime,
              real_workspace / "third-party/onnxruntime/linux-x64/libonnxruntime.so.1");
}

// The workspace is taken as the folder two levels above the product, so a path too short for that
// ends the program with a message. Each EXPECT_DEATH runs its call in a child process, which lets
// the loop go on to the next path. The variable lookup is left empty, and the last call shows that
// this counts as having no overrides.
TEST(ResourcePathsDeathTest, AProductFolderWithoutAGrandparentStopsStartUp) {
    for (const char* product : {"/tavrin", "/", "tavrin", ""}) {
        EXPECT_DEATH(resolve_resource_paths(ResourcePlaces{std::nullopt, product, {}}),
                     "products in workspace")
            << product;
    }
    // "products/tavrin" has the empty relative path above it, as a workspace.
    EXPECT_EQ(
        resolve_resource_paths(ResourcePlaces{std::nullopt, "products/tavrin", {}}).models_dir,
        fs::path("products/tavrin/resources/models/lumerra-2m"));
}

// A folder is appended unless an equal one is already listed; the first spelling and the order of
// adding stay. Doubled or trailing slashes and "." do not make a path different. ".." is not
// worked out, so "a/b/.." is kept as written, and the relative "a/b" and the absolute "/a/b" are
// two entries.
TEST(RuntimeSearch, WithFolderSkipsAnEqualPath) {
    model_core::onnx::identity::RuntimeLocation search;
    search = with_folder(std::move(search), "a/b");
    for (const char* same : {"a//b/", "a/./b", "./a/b", "a/b"}) {
        search = with_folder(std::move(search), same);
    }
    search = with_folder(std::move(search), "a/c");
    search = with_folder(std::move(search), "a/b/..");
    search = with_folder(std::move(search), "/a/b");
    EXPECT_EQ(search.folders, (std::vector<fs::path>{"a/b", "a/c", "a/b/..", "/a/b"}));
    // Adding folders leaves the explicit path unset.
    EXPECT_FALSE(search.explicit_path.has_value());
}

// Files that exist are compared by what they are on disk, so symbolic links, hard links and linked
// folders agree with their target. When neither path exists, the paths themselves decide, with
// doubled slashes ignored. A missing path never equals an existing one.
TEST(SameFile, NamesOfOneFileAgreeAndOthersDoNot) {
    const TemporaryFolder scratch("tavrin-same-file");
    const fs::path& t = scratch.path();
    scratch.write("d/f", "x");
    scratch.write("d/File", "one");
    // Differs from the file above only in case, so this needs a case-sensitive file system;
    // elsewhere both writes would reach one file.
    scratch.write("d/file", "two");
    fs::create_symlink(t / "d/f", t / "link");
    fs::create_hard_link(t / "d/f", t / "hard");
    fs::create_directory_symlink(t / "d", t / "folder-link");
    struct Row {
        fs::path a;
        fs::path b;
        bool same;
    };
    const Row rows[] = {
        {t / "d/f", t / "d/f", true},
        {t / "d/f", t / "link", true},
        {t / "hard", t / "d/f", true},
        {t / "d//f", t / "d/f", true},
        {t / "d/./f", t / "d/f", true},
        {t / "folder-link/f", t / "d/f", true},
        {t / "d", t / "folder-link", true},
        {t / "d/", t / "d", true},
        {t / "missing-1", t / "missing-2", false},
        {t / "missing-1", t / "missing-1", true},
        {t / "missing//1", t / "missing/1", true},
        {t / "missing-1", t / "d/f", false},
        {t / "d/File", t / "d/file", false},
        {t / "d", t / "d/f", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(paths::is_same_file(row.a, row.b), row.same) << row.a << " " << row.b;
        // Checked in both directions, as the answer must not depend on the order of the arguments.
        EXPECT_EQ(paths::is_same_file(row.b, row.a), row.same) << row.b << " " << row.a;
    }
}

} // namespace paths_test
