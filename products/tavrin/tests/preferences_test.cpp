/*
 * Checks how the appearance setting is parsed from text, loaded from disk, located through the
 * environment and saved again. Parsing ignores lines it cannot use and falls back to Dark when
 * none is left; loading adds the failures of real files, which also end in Dark. Saving writes one
 * canonical line that loading reads back, and reports its result as a bool, with a message on the
 * error stream for write errors only. The tests that need real files work in a temporary folder of
 * their own.
 */
#include "platform/preferences.hpp"

#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace preferences_test {

namespace fs = std::filesystem;
using namespace tavrin::platform;
using base_core::testing::read_file;
using base_core::testing::TemporaryFolder;

TEST(Preferences, ParsingKeepsTheLastExactAppearanceLine) {
    struct Row {
        std::string_view text;
        Appearance expected;
    };
    // Since Dark is also the fallback, a row that expects it cannot tell a rejected line from an
    // accepted one; the rows with an earlier light line can. With light followed by dark=x the
    // result stays Light, so a bad value is skipped and does not reset the setting. Names and
    // values are case-sensitive, and Unicode white space around them is trimmed. The literal with
    // the ideographic space is split because a hex escape runs on through every hex digit and
    // would swallow the first letter of "appearance".
    const Row rows[] = {
        {"", Appearance::Dark},
        {"appearance=light", Appearance::Light},
        {"appearance=system\n", Appearance::System},
        {"appearance=dark\n", Appearance::Dark},
        {"  appearance =  system \r\n", Appearance::System},
        {"\tappearance\t=\tlight\t\n", Appearance::Light},
        {"Appearance=light", Appearance::Dark},
        {"appearance=Light", Appearance::Dark},
        {"appearance=light\nappearance=system", Appearance::System},
        {"appearance=light\r\nappearance=bright\r\n", Appearance::Light},
        {"appearance=dark=x", Appearance::Dark},
        {"appearance=light\nappearance=dark=x", Appearance::Light},
        {"appearance light\nappearance", Appearance::Dark},
        {"appearance light\nappearance=system\nlight", Appearance::System},
        {"foo=bar\nappearance=light", Appearance::Light},
        {"foo=bar\nappearance=light\nfoo=dark", Appearance::Light},
        {"appearance=light\n\n\n", Appearance::Light},
        {"appearance=\xC2\xA0light\xC2\xA0\n", Appearance::Light},
        {"\xE3\x80\x80"
         "appearance\xE2\x80\x83=system",
         Appearance::System},
        {"appearance=li ght", Appearance::Dark},
        {"appearance=\xE2\x80\x8Blight", Appearance::Dark}, // a zero-width space is no white space
        {"=light", Appearance::Dark},
        {"appearance=\nappearance=", Appearance::Dark},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_preferences(row.text), row.expected) << row.text;
    }
}

TEST(Preferences, LoadingAnythingUnreadableGivesDark) {
    const TemporaryFolder scratch("tavrin-preferences");
    EXPECT_EQ(load_preferences(std::nullopt), Appearance::Dark);
    EXPECT_EQ(load_preferences(scratch / "missing.txt"), Appearance::Dark);
    // A folder under the expected name exists but cannot be read as text, which is a different
    // failure from a missing file.
    fs::create_directory(scratch / "preferences.txt");
    EXPECT_EQ(load_preferences(scratch / "preferences.txt"), Appearance::Dark);
    // One invalid byte rejects the whole file: the good light line before it does not count. The
    // byte 0xFF never occurs in UTF-8.
    EXPECT_EQ(load_preferences(scratch.write("bad.txt", "appearance=light\n\xFF\n")),
              Appearance::Dark);
    // The byte 0xC3 opens a two-byte character that the end of the file cuts off, which is invalid
    // UTF-8 too.
    EXPECT_EQ(load_preferences(scratch.write("cut.txt", "appearance=light\n\xC3")),
              Appearance::Dark);
    // A pipe is not waited on.
    ASSERT_EQ(::mkfifo((scratch / "pipe.txt").c_str(), 0600), 0);
    // No process has this pipe open for writing, so a plain blocking open would hang the test here
    // instead of failing it.
    EXPECT_EQ(load_preferences(scratch / "pipe.txt"), Appearance::Dark);

    // A readable file gives something other than Dark, which shows that the results above come
    // from the failures.
    EXPECT_EQ(load_preferences(scratch.write("light.txt", "appearance=light\n")),
              Appearance::Light);
    // Valid text beyond ASCII is accepted, so the rejections above concern broken encoding and not
    // every high byte.
    EXPECT_EQ(load_preferences(scratch.write("utf8.txt", "# f\xC3\xBCr\nappearance=system")),
              Appearance::System);
}

TEST(Preferences, ThePathIsInTheDataFolder) {
    const auto environment = [](std::optional<std::string> config,
                                std::optional<std::string> home) {
        // The strings are captured by copy because this function is called after the outer lambda
        // has returned and its parameters are gone.
        return UserEnvironment{.variable = [=](const char* name) -> std::optional<std::string> {
                                   return std::string_view(name) == "XDG_CONFIG_HOME" ? config
                                          : std::string_view(name) == "HOME"          ? home
                                                                             : std::nullopt;
                               },
                               .passwd_home = [] { return std::optional<std::string>(); }};
    };
    EXPECT_EQ(preferences_path(environment("/t/c", std::nullopt)),
              fs::path("/t/c/tavrin/preferences.txt"));
    // The .config folder is added only below HOME; XDG_CONFIG_HOME already names the configuration
    // folder itself.
    EXPECT_EQ(preferences_path(environment(std::nullopt, "/t/h")),
              fs::path("/t/h/.config/tavrin/preferences.txt"));
    EXPECT_EQ(preferences_path(environment(std::nullopt, std::nullopt)), std::nullopt);
    // A relative home is refused, since the path would otherwise depend on the current folder of
    // the process.
    EXPECT_EQ(preferences_path(environment(std::nullopt, "rel")), std::nullopt);
}

TEST(Preferences, SavingRewritesTheWholeFileWithOneLine) {
    const TemporaryFolder scratch("tavrin-preferences");
    // Missing folders are made.
    const fs::path path = scratch / "a/b/tavrin/preferences.txt";
    // The capture spans every save up to the end of this test, where the empty text shows that
    // successful saves print nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(save_preferences(Appearance::Light, path));
    EXPECT_EQ(read_file(path), "appearance=light\n");
    // Extra keys and longer old text are gone.
    scratch.write("a/b/tavrin/preferences.txt", "foo=bar\nappearance=system\nmore=text here\n");
    // The old text is longer than the new line, so a write that did not cut the file first would
    // leave its remains behind.
    EXPECT_TRUE(save_preferences(Appearance::Dark, path));
    EXPECT_EQ(read_file(path), "appearance=dark\n");
    // Dark comes last in the list, and the check of the file after the loop relies on that.
    for (const Appearance appearance : {Appearance::System, Appearance::Light, Appearance::Dark}) {
        ASSERT_TRUE(save_preferences(appearance, path));
        EXPECT_EQ(load_preferences(path), appearance);
    }
    EXPECT_EQ(read_file(path), "appearance=dark\n");
    // A relative path with no folder part.
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so it is put back right after the save,
    // before other tests run or the scratch folder is removed.
    fs::current_path(scratch.path());
    EXPECT_TRUE(save_preferences(Appearance::System, "plain.txt"));
    fs::current_path(before);
    EXPECT_EQ(read_file(scratch / "plain.txt"), "appearance=system\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Preferences, ALinkIsWrittenThroughAndStaysALink) {
    const TemporaryFolder scratch("tavrin-preferences");
    const fs::path real = scratch.write("real.txt", "appearance=dark\nfoo=1\n");
    fs::create_symlink(real, scratch / "preferences.txt");
    ASSERT_TRUE(save_preferences(Appearance::Light, scratch / "preferences.txt"));
    // Saving by renaming a new file over the path would replace the link with a regular file; the
    // text has to go into the link's target instead.
    EXPECT_TRUE(fs::is_symlink(scratch / "preferences.txt"));
    EXPECT_EQ(read_file(real), "appearance=light\n");
}

TEST(Preferences, FailedSavesReportOnlyWriteErrors) {
    const TemporaryFolder scratch("tavrin-preferences");
    // A regular file where a folder should be: the folders cannot be made, nothing is printed.
    scratch.write("file", "keep");
    testing::internal::CaptureStderr();
    // "file" is not a folder, so "file/tavrin" cannot be created and the save fails before any
    // write is tried.
    EXPECT_FALSE(save_preferences(Appearance::Light, scratch / "file/tavrin/preferences.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(scratch / "file"), "keep");

    // A folder in the file's place: the system's reason on the error stream.
    fs::create_directories(scratch / "tavrin/preferences.txt/inside");
    testing::internal::CaptureStderr();
    // Here the parent folder exists and opening the path itself fails. The non-empty folder must
    // survive, so the save may not clear the path first.
    EXPECT_FALSE(save_preferences(Appearance::Light, scratch / "tavrin/preferences.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavrin: the settings were not saved: Is a directory\n");
    EXPECT_TRUE(fs::exists(scratch / "tavrin/preferences.txt/inside"));

    // A pipe nobody reads: refused at once instead of waiting for a reader.
    ASSERT_EQ(::mkfifo((scratch / "pipe.txt").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // Opening a pipe for writing normally waits for a reader. A non-blocking open fails at once
    // with ENXIO, whose text is the one expected below.
    EXPECT_FALSE(save_preferences(Appearance::Light, scratch / "pipe.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavrin: the settings were not saved: No such device or address\n");
}

} // namespace preferences_test
