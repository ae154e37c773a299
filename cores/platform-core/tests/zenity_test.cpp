// The zenity facility, checked against the fake zenity program put first on PATH: what it
// starts, and how it reads the answers.
#include "platform_core/dialog/desktop/dialog_client.hpp"
#include "platform_core/dialog/native/implementation/native_dialogs.hpp"
#include "platform_core/testing/fake_dialogs.hpp"

#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace zenity_test {

namespace {

using namespace platform_core::dialog;
using desktop::DialogClient;
using desktop::DialogResult;
using desktop::StartOutcome;
using platform_core::testing::FakeZenity;
using platform_core::testing::ScopedEnvironmentVariable;
using Paths = std::vector<std::filesystem::path>;
using Args = std::vector<std::string>;

enum class Purpose : uint8_t { Only = 0 };

struct ZenityTest : ::testing::Test {
    base_core::testing::TemporaryFolder folder{"tavrin-zenity"};
    FakeZenity fake{folder.path()};
    DialogClient<Purpose> client{native::zenity_dialogs()};
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);

    void script(std::string_view lines) { fake.script(lines); }

    StartOutcome start(desktop::DialogRequest request, bool several = false) {
        return client.start(Purpose::Only, std::move(request), several,
                            [counter = repaints] { ++*counter; });
    }

    // Polls, as frames would, until the dialog ends (a dialog that never ends is the test
    // runner's time-out). Counts the dialogs that a poll saw still open: only those hand the
    // dialog a waker, and so are owed a repaint when they end.
    std::optional<DialogResult<Purpose>> finish() {
        std::optional<DialogResult<Purpose>> result;
        bool seen_open = false;
        while (!(result = client.poll()).has_value()) {
            seen_open = true;
            std::this_thread::yield();
        }
        polled_while_open += seen_open ? 1 : 0;
        return result;
    }
    int polled_while_open = 0;

    Args arguments(int call) { return fake.arguments(call); }
};

TEST_F(ZenityTest, StartsEachKindWithItsExactArguments) {
    const std::string sep = "--separator=\x1f";
    desktop::DialogOptions options =
        desktop::DialogOptions{}
            .with_title("Pick pages")
            .with_filter(*desktop::FileFilter::create("PDF / PNG", {"png", "pdf"}))
            .with_filter(*desktop::FileFilter::create("Raw", {"x_1-b"}));
    options.all_files_label = "All files";
    desktop::DialogOptions save_options = desktop::DialogOptions{}.with_title("Export MIDI");
    save_options.directory = "/music/";
    save_options.filters.push_back(*desktop::FileFilter::create("MIDI", {"mid"}));

    struct Case {
        desktop::DialogRequest request;
        bool several;
        desktop::WindowHandles parent;
        Args expected;
    };
    const std::vector<Case> cases = {
        {desktop::OpenRequest{options},
         true,
         {123456, ":5"},
         {"zenity", "--file-selection", "--multiple", sep, "--title=Pick pages",
          "--file-filter=PDF / PNG | *.pdf *.PDF *.png *.PNG",
          "--file-filter=Raw | *.x_1-b *.X_1-B", "--file-filter=All files | *", "--attach=123456"}},
        {desktop::OpenRequest{}, false, {}, {"zenity", "--file-selection", sep}},
        {desktop::SaveRequest{save_options, "score-tavrin.mid"},
         false,
         {42, std::nullopt},
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", sep, "--title=Export MIDI",
          "--filename=/music/score-tavrin.mid", "--file-filter=MIDI | *.mid *.MID", "--attach=42"}},
        {desktop::SaveRequest{{}, "bare.wav"},
         false,
         {},
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", sep,
          "--filename=bare.wav"}},
        {desktop::PickFolderRequest{save_options},
         false,
         {},
         {"zenity", "--file-selection", "--directory", sep, "--title=Export MIDI",
          "--filename=/music/", "--file-filter=MIDI | *.mid *.MID"}},
    };
    int call = 0;
    for (const Case& c : cases) {
        ++call;
        SCOPED_TRACE(call);
        client.attach_window(c.parent);
        ASSERT_EQ(start(c.request, c.several), StartOutcome::Started);
        EXPECT_EQ(arguments(call), c.expected);
        const auto result = finish();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->paths, Paths{}); // no answer line: cancelled
    }
}

TEST_F(ZenityTest, OutsideTextArrivesAsOneArgumentAndRunsNothing) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const std::string dir = "/tmp/a b/$(touch x)/-rf";
    const std::string name = "it's \"q\" `touch y`; rm -rf x.mid";
    desktop::DialogOptions options;
    options.directory = dir;
    ASSERT_EQ(start(desktop::SaveRequest{options, name}), StartOutcome::Started);
    const Args args = arguments(1);
    finish();
    std::filesystem::current_path(cwd);
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5], "--filename=" + dir + "/" + name);
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    EXPECT_FALSE(std::filesystem::exists(folder / "y"));
    // The child reads nothing and writes its errors nowhere.
    EXPECT_EQ(base_core::testing::read_file(folder / "log" / "1.stdio"), "/dev/null\n/dev/null\n");
}

TEST_F(ZenityTest, ReadsTheAnswerByExitStatus) {
    script("0 /m/a b\\x1f/m/line\\nfeed\\x1f/m/c\\n\n"
           "0 /m/one\\n\n"
           "1 /m/ignored\\n\n"
           "5 /m/x\\n\n"
           "kill /m/x\n"
           "0 \n");
    struct Case {
        bool several;
        std::optional<Paths> paths;
    };
    const std::vector<Case> cases = {
        {true, Paths{"/m/a b", "/m/line\nfeed", "/m/c"}},
        {false, Paths{"/m/one"}},
        {true, Paths{}},
        {true, std::nullopt},
        {true, std::nullopt},
        {true, Paths{}},
    };
    int call = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++call);
        ASSERT_EQ(start(desktop::OpenRequest{}, c.several), StartOutcome::Started);
        const auto result = finish();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->paths, c.paths);
    }
    // One repaint when each started, and one when each ended that a poll had seen open (one
    // that ended before the first poll hands its answer to that poll). The reader thread wakes
    // after it publishes the answer, so the last repaint may follow the last poll.
    const int owed = call + polled_while_open;
    while (repaints->load() < owed) {
        std::this_thread::yield();
    }
    EXPECT_EQ(repaints->load(), owed);
}

TEST_F(ZenityTest, WithoutZenityTheStartFails) {
    ScopedEnvironmentVariable empty_path{"PATH", (folder / "nothing here").string()};
    EXPECT_EQ(start(desktop::OpenRequest{}, true), StartOutcome::Failed);
    EXPECT_FALSE(client.is_pending());
    EXPECT_EQ(repaints.use_count(), 1);
}

TEST_F(ZenityTest, DroppingTheClientEndsTheDialogWithoutWaiting) {
    script("block\n");
    // A descriptor of this process that is not closed on exec must not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    ScopedEnvironmentVariable check_fd{"FAKE_ZENITY_CHECK_FD", std::to_string(leaky)};
    pid_t pid = 0;
    {
        DialogClient<Purpose> local{native::zenity_dialogs()};
        ASSERT_EQ(local.start(Purpose::Only, desktop::OpenRequest{}, true, [] {}),
                  StartOutcome::Started);
        pid = fake.process_id(1);
        EXPECT_EQ(local.poll(), std::nullopt);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    ::close(leaky);
    // Gone and reaped: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(base_core::testing::read_file(folder / "log" / "1.fd"), "closed\n");
}

TEST(ZenityAnswer, SplitsOnTheSeparatorAfterOneFinalLineFeed) {
    EXPECT_EQ(native::paths_from_handles("a\x1f"
                                         "b\n"),
              (Paths{"a", "b"}));
    EXPECT_EQ(native::paths_from_handles("a b\n"), (Paths{"a b"}));
    EXPECT_EQ(native::paths_from_handles("a\n\n"), (Paths{"a\n"}));
    EXPECT_EQ(native::paths_from_handles(""), Paths{});
    EXPECT_EQ(native::paths_from_handles("\n"), Paths{});
    EXPECT_EQ(native::paths_from_handles("\x1f"
                                         "a\x1f\x1f"),
              (Paths{"a"}));
}

} // namespace

} // namespace zenity_test
