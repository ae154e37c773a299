/*
 * Calls the program's entry in-process with argument lists and checks what it prints, whether it
 * succeeds and the wording of its errors. The argument tests go through one helper that folds the
 * result and the captured stream into a plain value, while the last test calls the error
 * formatters directly. The window is not meant to open here: the display variables are removed
 * before the calls that would reach it.
 */
#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace entry_test {

using namespace tavrin::app;

namespace {

struct Outcome {
    bool ok = false;
    std::string out;
    std::string error;
};

Outcome run(std::vector<std::string> args) {
    std::ostringstream out;
    const auto result = app_main(args, out);
    // The error may be read only when the result holds no value, hence the condition; a success
    // leaves the text empty.
    return {result.has_value(), out.str(), result ? std::string{} : result.error().message};
}

} // namespace

TEST(Entry, VersionAndHelpStandAlone) {
    EXPECT_EQ(run({"--version"}).out, "tavrin 0.1.3\n");
    EXPECT_TRUE(run({"--version"}).ok);
    EXPECT_EQ(run({"--help"}).out,
              "Tavrin\n\nUsage: tavrin [<score-file> | --acceptance-smoke --output-dir <directory> "
              "| --version | --help]\n");
}

TEST(Entry, EverythingElseOpensTheWindow) {
    // Without a display the window cannot open: the entry says why and the mode fails.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Option names match by exact case and --version counts only when it stands alone, so these
    // lists fall through to opening the window, as do an empty list and a name that is not valid
    // UTF-8.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--Version"},
                                                 {"--HELP"},
                                                 {"--version", "x"},
                                                 {"score.musicxml", "more"},
                                                 {"\xff\xfe.xml"}}) {
        const Outcome outcome = run(args);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_TRUE(outcome.error.starts_with("Tavrin could not start: the video system could not "
                                              "start: "))
            << outcome.error;
    }
}

TEST(Entry, AcceptanceRunNeedsExactlyItsShape) {
    const std::string usage = "Usage: tavrin --acceptance-smoke --output-dir <existing-directory>";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--acceptance-smoke"},
          {"--acceptance-smoke", "--output-dir"},
          {"--acceptance-smoke", "--out", "d"},
          {"--acceptance-smoke", "--output-dir", "d", "e"}}) {
        const Outcome outcome = run(args);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, usage);
    }
    // This list has the right shape, so it gets past the usage check and fails at the directory
    // check, with a different message.
    const Outcome empty = run({"--acceptance-smoke", "--output-dir", ""});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "Tavrin acceptance smoke failed: output directory does not exist: ");
}

TEST(Entry, ErrorsPrintAsQuotedLiterals) {
    EXPECT_EQ(quote_error("plain"), "\"plain\"");
    EXPECT_EQ(quote_error("a \"b\" \\ c"), "\"a \\\"b\\\" \\\\ c\"");
    EXPECT_EQ(quote_error("line\nfeed\r\ttab"), "\"line\\nfeed\\r\\ttab\"");
    EXPECT_EQ(quote_error(std::string("bell\x07") + '\0'), "\"bell\\u{7}\\u{0}\"");
    EXPECT_EQ(quote_error("caf\xc3\xa9 \xe2\x99\xab"), "\"caf\xc3\xa9 \xe2\x99\xab\"");
    // A byte that is not valid UTF-8 becomes U+FFFD, whose bytes are ef bf bd.
    EXPECT_EQ(quote_error("bad \xff byte"), "\"bad \xef\xbf\xbd byte\"");
    EXPECT_EQ(quote_error("\x7f"), "\"\\u{7f}\"");
    EXPECT_EQ(report_smoke_failure("x"), "Tavrin acceptance smoke failed: x");
}

} // namespace entry_test
