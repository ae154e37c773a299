/*
 * Checks which piano bank a search picks, from the list of candidate folders to the loaded bank.
 * The list is first compared as plain paths; then table cases each lay out a temporary folder,
 * adjust the environment and return the bank folder they expect. The search runs with its output
 * captured, and its result is told by tag: 0 for the empty bank, 2 for a loaded one, whose first
 * asset path leads back to the folder it came from. The last two tests load folders directly and
 * read the running process, whose environment variables they change for the whole test program.
 */
#include "score_audio_core/piano_bank/discovery.hpp"

#include "bank_fixture.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <stdlib.h>

namespace piano_bank_discovery_test {

using namespace score_audio_core::piano_bank;
using bank_fixture::Bank;
using bank_fixture::error_text;
using base_core::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// An environment inside the temporary folder: nothing set, the executable at
// folder/app/bin/tavrin, the sources at folder/src/cores/score-audio-core.
BankEnvironment environment_in(const fs::path& folder) {
    BankEnvironment environment;
    environment.executable = folder / "app/bin/tavrin";
    // The build tree candidate climbs two levels from here, so its bank belongs under
    // folder/src/target/model-assets. The folder is not created here; a case that needs it on disk
    // has to make it.
    environment.core_source_folder = folder / "src/cores/score-audio-core";
    return environment;
}

// Must match the candidate derived from the executable app/bin/tavrin: its parent folder plus
// resources/piano-banks. Some cases expect this bank to be found, others place it here to show
// that the search stopped earlier.
fs::path beside_executable(const fs::path& folder) {
    return folder / "app/bin/resources/piano-banks/salamander-grand-v3";
}

// The bank the search resolves to, with whatever it printed.
struct Resolved {
    PianoBank bank;
    std::string printed;
};

Resolved resolve(const BankEnvironment& environment) {
    // gtest allows one open capture per stream, so both are started before the search and ended by
    // the two reads after it. What went to stderr is appended after stdout, whatever the order of
    // printing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Resolved resolved{resolve_piano_bank(environment), {}};
    resolved.printed = testing::internal::GetCapturedStdout();
    resolved.printed += testing::internal::GetCapturedStderr();
    return resolved;
}

// The folder of the first asset's file, two levels up ("<bank>/bank/...").
fs::path bank_folder_of(const PianoBank& bank) {
    // An asset at res/bank/pedal/down.wav gives res/bank/pedal, then res/bank, then res. The bank
    // must be a loaded one with at least one asset, so callers check the tag first.
    return fs::path(*bank.streamed()->assets->front().path)
        .parent_path()
        .parent_path()
        .parent_path();
}

} // namespace

TEST(PianoBankDiscovery, ListsCandidatesInOrder) {
    BankEnvironment environment;
    environment.resource_dir = "/nonexistent/root";
    environment.app_dir = "/opt/app";
    environment.executable = "/opt/tavrin/bin/tavrin";
    environment.core_source_folder = "/src/tavrin/cores/score-audio-core";
    const std::vector<fs::path> expected = {
        "/nonexistent/root",
        "/opt/app/usr/share/quillon/piano-banks/salamander-grand-v3",
        "/opt/tavrin/bin/resources/piano-banks/salamander-grand-v3",
        "/opt/tavrin/bin/../Resources/piano-banks/salamander-grand-v3",
        "/usr/share/quillon/piano-banks/salamander-grand-v3",
        "/src/tavrin/cores/score-audio-core/../../target/model-assets/quillon/"
        "salamander-grand-v3",
    };
    // Listing does not ask whether a folder exists: /nonexistent/root stays in. Path equality goes
    // by the elements and resolves nothing, so the two dots have to remain in the candidates as
    // written.
    EXPECT_EQ(bank_folder_candidates(environment), expected);

    // Without the variables or the executable's path only the last two remain; an empty
    // variable still counts as set.
    environment = {};
    environment.core_source_folder = "/src";
    EXPECT_EQ(bank_folder_candidates(environment).size(), 2u);
    environment.resource_dir = "";
    environment.executable = "tavrin"; // no parent folder
    EXPECT_EQ(bank_folder_candidates(environment).front(), fs::path(""));
    // The resource folder and the two fixed candidates make three; a bare program name adds
    // neither of the two folders derived from the executable.
    EXPECT_EQ(bank_folder_candidates(environment).size(), 3u);
}

TEST(PianoBankDiscovery, TakesTheFirstExistingCandidateOnly) {
    struct Case {
        std::string name;
        // Lays out the folder and returns the environment and the bank folder expected
        // (empty: the empty bank).
        std::function<fs::path(const fs::path& folder, BankEnvironment& environment)> arrange;
    };
    // Returns the bank folder it wrote, so a case can lay out a bank and name it as the expected
    // one in a single statement.
    const auto valid_bank = [](const fs::path& folder) { return Bank::standard().write(folder); };
    const Case cases[] = {
        {"resource dir holding the manifest",
         [&](const fs::path& folder, BankEnvironment& environment) {
             environment.resource_dir = (folder / "res").string();
             // A second valid bank at a later candidate: if the order were wrong the search would
             // still load something, but the folder comparison would fail.
             valid_bank(beside_executable(folder));
             return valid_bank(folder / "res");
         }},
        {"resource dir as a root of banks",
         [&](const fs::path& folder, BankEnvironment& environment) {
             environment.resource_dir = (folder / "root").string();
             return valid_bank(folder / "root/piano-banks/salamander-grand-v3");
         }},
        {"resource dir with neither: empty, the bank beside the executable not tried",
         [&](const fs::path& folder, BankEnvironment& environment) {
             // The folder exists but holds no manifest and no piano-banks tree. Existing is enough
             // to end the search, so the valid bank below must stay unused.
             fs::create_directories(folder / "plain");
             environment.resource_dir = (folder / "plain").string();
             valid_bank(beside_executable(folder));
             return fs::path();
         }},
        {"missing resource dir: the search goes on",
         [&](const fs::path& folder, BankEnvironment& environment) {
             // This path is set but not created, which is what lets the search move on to the
             // application folder.
             environment.resource_dir = (folder / "absent").string();
             environment.app_dir = (folder / "appdir").string();
             return valid_bank(folder / "appdir/usr/share/quillon/piano-banks/salamander-grand-v3");
         }},
        {"bank beside the executable",
         [&](const fs::path& folder, BankEnvironment&) {
             return valid_bank(beside_executable(folder));
         }},
        {"bank in the build tree",
         [&](const fs::path& folder, BankEnvironment& environment) {
             // The candidate runs through this folder and back up by two dots, and the system
             // resolves such a path only if the folder exists. It then lands in folder/src/target.
             fs::create_directories(environment.core_source_folder);
             return valid_bank(folder / "src/target/model-assets/quillon/salamander-grand-v3");
         }},
        {"first existing candidate a plain file: empty, later ones not tried",
         [&](const fs::path& folder, BankEnvironment& environment) {
             environment.app_dir = (folder / "appdir").string();
             const auto file = folder / "appdir/usr/share/quillon/piano-banks/salamander-grand-v3";
             fs::create_directories(file.parent_path());
             // The temporary stream closes at the end of the statement, so the file is complete
             // before the search meets it.
             std::ofstream(file) << "x";
             valid_bank(beside_executable(folder));
             return fs::path();
         }},
        {"linked bank folder",
         [&](const fs::path& folder, BankEnvironment&) {
             // Just the parent is made, leaving the last name free for the link. The bank behind
             // the link is valid, so the link itself is the one reason for an empty result.
             fs::create_directories(beside_executable(folder).parent_path());
             fs::create_directory_symlink(valid_bank(folder / "real"), beside_executable(folder));
             return fs::path();
         }},
        {"linked manifest",
         [&](const fs::path& folder, BankEnvironment&) {
             const auto bank = valid_bank(beside_executable(folder));
             // The manifest is moved out and linked back under its old name. Reading through the
             // link would give a valid bank, so the case fails if links are followed.
             fs::rename(bank / "quillon.bank.v1.json", folder / "manifest.json");
             fs::create_symlink(folder / "manifest.json", bank / "quillon.bank.v1.json");
             return fs::path();
         }},
        {"linked samples folder",
         [&](const fs::path& folder, BankEnvironment&) {
             const auto bank = valid_bank(beside_executable(folder));
             // The same move for the samples: the manifest stays a regular file, and the folder
             // holding the audio is the link.
             fs::rename(bank / "bank", folder / "samples");
             fs::create_directory_symlink(folder / "samples", bank / "bank");
             return fs::path();
         }},
        {"nothing anywhere", [](const fs::path&, BankEnvironment&) { return fs::path(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps a bank laid out by one from being found by the next.
        const TemporaryFolder folder;
        BankEnvironment environment = environment_in(folder.path());
        // Runs before the search, since it both writes the files and may change the environment
        // passed by reference.
        const fs::path expected = c.arrange(folder.path(), environment);
        const Resolved resolved = resolve(environment);
        // Holds for refused banks too: falling back to the empty bank prints nothing.
        EXPECT_EQ(resolved.printed, "");
        if (expected.empty()) {
            EXPECT_EQ(resolved.bank.tag(), 0u);
        } else {
            // Has to stop the test on failure, because the next check reaches into the streamed
            // bank.
            ASSERT_EQ(resolved.bank.tag(), 2u);
            // Compares the folders on disk rather than their spelling, so a path that passes
            // through two dots still matches the plain one.
            EXPECT_TRUE(fs::equivalent(bank_folder_of(resolved.bank), expected))
                << bank_folder_of(resolved.bank);
        }
    }
}

TEST(PianoBankDiscovery, LoadsABankFolderOrSaysWhyNot) {
    const TemporaryFolder folder;
    const auto bank = Bank::standard().write(folder / "bank-a");
    EXPECT_TRUE(load_bank_folder(bank));
    EXPECT_EQ(error_text(load_bank_folder(folder / "none")), "No such file or directory");

    Bank other = Bank::standard();
    // The version alone is changed, which shows that it is part of the identity a bank is accepted
    // by.
    other.manifest["bank"]["version"] = "4";
    EXPECT_EQ(error_text(load_bank_folder(other.write(folder / "bank-b"))),
              "unsupported piano bank identity");
    // The file has to go first, as a folder cannot be created under a name that a file holds.
    fs::remove(folder / "bank-b/quillon.bank.v1.json");
    fs::create_directories(folder / "bank-b/quillon.bank.v1.json");
    EXPECT_EQ(error_text(load_bank_folder(folder / "bank-b")),
              "not a regular file: " + (folder / "bank-b/quillon.bank.v1.json").string());
    // The manifest is still there and readable, so the error comes from the missing samples
    // folder.
    fs::remove_all(bank / "bank");
    EXPECT_EQ(error_text(load_bank_folder(bank)), "No such file or directory");
}

TEST(PianoBankDiscovery, ReadsTheRunningProcess) {
    const TemporaryFolder folder;
    const auto bank = Bank::standard().write(folder / "bank");
    ASSERT_EQ(::setenv("QUILLON_RESOURCE_DIR", bank.c_str(), 1), 0);
    // Removes a value the test program may have been started with, so that the check for an unset
    // folder below does not depend on the caller.
    ASSERT_EQ(::unsetenv("APPDIR"), 0);
    const BankEnvironment environment = BankEnvironment::of_process();
    EXPECT_EQ(environment.resource_dir, bank.string());
    EXPECT_FALSE(environment.app_dir);
    ASSERT_TRUE(environment.executable);
    // Tied to the name of the test executable; renaming that target means changing this text.
    EXPECT_EQ(environment.executable->filename(), "score_audio_core_tests");
    EXPECT_TRUE(fs::is_directory(environment.core_source_folder / "src/piano_bank"));
    // The call without arguments takes its folder from the process, so the variable must still be
    // set here.
    EXPECT_EQ(resolve_piano_bank().tag(), 2u);
    ASSERT_EQ(::unsetenv("QUILLON_RESOURCE_DIR"), 0);
}

} // namespace piano_bank_discovery_test
