/*
 * Drives a DialogClient against a fake of the native dialogs and follows a dialog from start to
 * result. A test calls start, tells the fake how the dialog ends, then polls: poll gives nullopt
 * while the dialog is open and a DialogResult once it has ended, which frees the client for the
 * next start. The fake is shared with the client, so a test can see through it what was started
 * and whether the operation is still alive. The repaint counter is shared too: its value counts
 * repaint requests and its use count shows who still holds the callable.
 */
#include "platform_core/dialog/desktop/dialog_client.hpp"
#include "platform_core/testing/fake_dialogs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace dialog_client_test {

namespace {

using namespace platform_core::dialog::desktop;
using platform_core::dialog::native::DialogKind;
using platform_core::dialog::native::NativeFilter;
using platform_core::testing::FakeNativeDialogs;
using Paths = std::vector<std::filesystem::path>;

// A tag that start takes and the result hands back. It does not choose the dialog: the table of
// kinds below starts save dialogs under Open too.
enum class Purpose : uint8_t { Save = 0, Open = 1 };

struct ClientTest : ::testing::Test {
    // Must stay above client, whose initializer reads it; members are initialized in declaration
    // order.
    std::shared_ptr<FakeNativeDialogs> fake = std::make_shared<FakeNativeDialogs>();
    DialogClient<Purpose> client{fake};
    // Counts repaints; the token's use count shows whether the client still holds the callable.
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);

    // The lambda owns a copy of the shared pointer, so each live copy of the callable adds one to
    // the use count. With no dialog pending the count is 1, the fixture's own.
    std::function<void()> repaint() {
        return [counter = repaints] { ++*counter; };
    }
    static DialogRequest open() { return OpenRequest{}; }
    static DialogRequest save(std::string name = "a.mid") {
        return SaveRequest{{}, std::move(name)};
    }
};

TEST_F(ClientTest, StartsOnceRepaintsAndReturnsThePathsWithThePurpose) {
    EXPECT_FALSE(client.is_pending());
    EXPECT_EQ(client.poll(), std::nullopt);

    EXPECT_EQ(client.start(Purpose::Open, open(), true, repaint()), StartOutcome::Started);
    EXPECT_EQ(repaints->load(), 1);
    EXPECT_TRUE(client.is_pending());
    EXPECT_EQ(client.pending_purpose(), Purpose::Open);

    // A second start is dropped; the first keeps running.
    auto second = repaints;
    // The refused callable must be destroyed at once: had the client kept it, the use count below
    // would be 4.
    EXPECT_EQ(client.start(Purpose::Save, save(), false, [second] {}), StartOutcome::NotStarted);
    EXPECT_EQ(second.use_count(), 3); // the fixture, `second` and the first dialog's callable
    EXPECT_EQ(fake->started().size(), 1u);
    EXPECT_EQ(client.pending_purpose(), Purpose::Open);

    // Open: one poll per call, nothing returned.
    EXPECT_EQ(client.poll(), std::nullopt);
    EXPECT_EQ(client.poll(), std::nullopt);
    // The count of 2 leaves out the poll made before start, when there was no dialog to ask.
    EXPECT_EQ(fake->poll_count(), 2u);
    EXPECT_TRUE(client.is_pending());

    // Deliberately not in sorted order, since the vector comparison also checks that the paths
    // come back in the order the dialog gave them.
    const Paths chosen = {"/m/c.pdf", "/m/a b.png", "/m/b.musicxml"};
    fake->answer(chosen);
    EXPECT_EQ(client.poll(), (DialogResult<Purpose>{Purpose::Open, chosen}));
    EXPECT_FALSE(client.is_pending());
    EXPECT_EQ(client.pending_purpose(), std::nullopt);
    EXPECT_FALSE(fake->operation_alive());
    EXPECT_EQ(repaints.use_count(), 2); // the waker cell went with the dialog
    // A result is delivered once; the next poll finds an idle client.
    EXPECT_EQ(client.poll(), std::nullopt);
}

// Cancelling is an answer in its own right: the result holds an empty list, not the nullopt that a
// broken dialog gives.
TEST_F(ClientTest, CancelledDialogsGiveEmptyLists) {
    ASSERT_EQ(client.start(Purpose::Open, open(), true, repaint()), StartOutcome::Started);
    fake->answer({});
    EXPECT_EQ(client.poll(), (DialogResult<Purpose>{Purpose::Open, Paths{}}));

    ASSERT_EQ(client.start(Purpose::Save, save(), false, repaint()), StartOutcome::Started);
    fake->answer({});
    EXPECT_EQ(client.poll(), (DialogResult<Purpose>{Purpose::Save, Paths{}}));
    EXPECT_FALSE(client.is_pending());
}

// An exception from the native side and a plain refusal both become Failed. Unlike a successful
// start, neither asks for a repaint, so the counter stays 0 through both rounds.
TEST_F(ClientTest, FailuresToStartLeaveNothingPendingAndReleaseTheCallable) {
    for (const auto mode :
         {FakeNativeDialogs::StartMode::Throw, FakeNativeDialogs::StartMode::Refuse}) {
        fake->set_start_mode(mode);
        EXPECT_EQ(client.start(Purpose::Save, save(), false, repaint()), StartOutcome::Failed);
        EXPECT_FALSE(client.is_pending());
        EXPECT_EQ(client.poll(), std::nullopt);
        EXPECT_EQ(repaints->load(), 0);
        EXPECT_EQ(repaints.use_count(), 1);
    }
    // The client starts the next dialog normally.
    fake->set_start_mode(FakeNativeDialogs::StartMode::Run);
    EXPECT_EQ(client.start(Purpose::Save, save(), false, repaint()), StartOutcome::Started);
}

// Two nullopts must be told apart here: poll returning nullopt means still open, while a result
// whose list is nullopt means the dialog broke. An exception thrown during the poll does not
// escape but ends the dialog in this second way.
TEST_F(ClientTest, BrokenMachineryGivesThePurposeWithoutAList) {
    fake->set_start_mode(FakeNativeDialogs::StartMode::ThrowOnPoll);
    ASSERT_EQ(client.start(Purpose::Save, save(), false, repaint()), StartOutcome::Started);
    EXPECT_EQ(client.poll(), (DialogResult<Purpose>{Purpose::Save, std::nullopt}));
    EXPECT_FALSE(client.is_pending());
    EXPECT_FALSE(fake->operation_alive());

    fake->set_start_mode(FakeNativeDialogs::StartMode::Run);
    ASSERT_EQ(client.start(Purpose::Open, open(), true, repaint()), StartOutcome::Started);
    fake->fail();
    EXPECT_EQ(client.poll(), (DialogResult<Purpose>{Purpose::Open, std::nullopt}));
    EXPECT_FALSE(client.is_pending());
}

TEST_F(ClientTest, AWakeFromAnotherThreadRequestsARepaint) {
    ASSERT_EQ(client.start(Purpose::Open, open(), true, repaint()), StartOutcome::Started);
    EXPECT_EQ(client.poll(), std::nullopt); // hands the dialog its waker
    // The answer is set before the wake, so a poll prompted by the repaint already finds it. The
    // join makes both visible to this thread before the checks.
    std::thread other([this] {
        fake->answer({"/x"});
        EXPECT_TRUE(fake->wake());
    });
    other.join();
    // One repaint came from start and one from the wake.
    EXPECT_EQ(repaints->load(), 2);
    EXPECT_EQ(client.poll(), (DialogResult<Purpose>{Purpose::Open, Paths{"/x"}}));
}

// The flag matters only to an OpenRequest, where true gives OpenMany and false OpenOne; a save
// keeps its kind under either value, and a folder request ignores true.
TEST_F(ClientTest, SeveralFilesOnlyForOpenRequests) {
    struct Case {
        DialogRequest request;
        bool allow_several;
        DialogKind kind;
    };
    const std::vector<Case> cases = {
        {open(), true, DialogKind::OpenMany},
        {open(), false, DialogKind::OpenOne},
        {save("n.wav"), true, DialogKind::Save},
        {save("n.wav"), false, DialogKind::Save},
        {PickFolderRequest{}, true, DialogKind::PickFolder},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(client.start(Purpose::Open, c.request, c.allow_several, repaint()),
                  StartOutcome::Started);
        EXPECT_EQ(fake->started().back().kind, c.kind);
        // Each dialog has to be ended and polled before the next round, or the next start would
        // give NotStarted.
        fake->answer({});
        ASSERT_TRUE(client.poll().has_value());
    }
    // Indexes follow the case table: 2 is the first save, 0 is an open request, which carries no
    // file name.
    EXPECT_EQ(fake->started()[2].file_name, "n.wav");
    EXPECT_EQ(fake->started()[0].file_name, std::nullopt);
}

// The window handles are read when a dialog starts. Attaching 9 while the first dialog is pending
// changes the template for later starts, but that dialog keeps parent 7.
TEST_F(ClientTest, TheDialogGetsItsOptionsAndThePendingOneKeepsItsParent) {
    client.attach_window(WindowHandles{7, ":3"});
    EXPECT_EQ(client.window_template(), (WindowHandles{7, ":3"}));
    DialogOptions options = DialogOptions{}
                                .with_title("Pick")
                                .with_filter(*FileFilter::create("B", {"b", "a"}))
                                .with_filter(*FileFilter::create("C", {"c"}));
    options.directory = "/music";
    options.all_files_label = "All files";
    ASSERT_EQ(client.start(Purpose::Open, OpenRequest{options}, true, repaint()),
              StartOutcome::Started);
    client.attach_window(WindowHandles{9, std::nullopt});
    EXPECT_EQ(client.window_template(), (WindowHandles{9, std::nullopt}));

    const auto first = fake->started().at(0);
    EXPECT_EQ(first.parent, (WindowHandles{7, ":3"}));
    EXPECT_EQ(first.title, "Pick");
    EXPECT_EQ(first.directory, std::filesystem::path("/music"));
    // Extensions given as b, a arrive sorted as a, b, and the all-files label becomes one more
    // filter, placed last, with the pattern *.
    EXPECT_EQ(first.filters,
              (std::vector<NativeFilter>{{"B", {"a", "b"}}, {"C", {"c"}}, {"All files", {"*"}}}));
    fake->answer({});
    ASSERT_TRUE(client.poll().has_value());

    client.attach_window(WindowHandles{});
    ASSERT_EQ(client.start(Purpose::Open, open(), true, repaint()), StartOutcome::Started);
    EXPECT_EQ(fake->started().at(1).parent, WindowHandles{});
    EXPECT_TRUE(fake->started().at(1).filters.empty());
    EXPECT_EQ(fake->started().at(1).title, std::nullopt);
}

// Destroying the client is enough to end a pending dialog; no poll is needed. The use count
// falling to 1 shows that the callable went with it.
TEST_F(ClientTest, DroppingTheClientDropsThePendingDialog) {
    {
        DialogClient<Purpose> local{fake};
        ASSERT_EQ(local.start(Purpose::Open, open(), true, repaint()), StartOutcome::Started);
        EXPECT_TRUE(fake->operation_alive());
    }
    EXPECT_FALSE(fake->operation_alive());
    EXPECT_EQ(repaints.use_count(), 1);
}

} // namespace

} // namespace dialog_client_test
