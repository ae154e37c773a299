/*
 * Pins down how two batches of pages join, the exact sentences that issues and errors turn into,
 * and how copies of a stop flag act together. The records are built by hand, so no picture or PDF
 * is decoded here. The sentences are compared whole, so a change of wording has to be made here as
 * well.
 */
#include "page_core/normalize/page_records.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace page_records_test {

using namespace page_core;

TEST(PageBatch, AppendRunsIssuePositionsOn) {
    PageBatch total;
    total.pages.resize(3);
    total.issues.push_back(PageIssue{1, PageIssue::Unreadable{}});
    PageBatch next;
    next.pages.resize(1);
    next.pages[0].width = 4;
    next.pages[0].height = 5;
    next.issues.push_back(PageIssue{2, PageIssue::Unreadable{"bad"}});
    total.append(std::move(next));
    ASSERT_EQ(total.pages.size(), 4u);
    ASSERT_EQ(total.issues.size(), 2u);
    // An issue takes up a position just as a page does: three pages and one issue come before the
    // second batch, so its position 2 becomes 2 + 3 + 1 = 6. Adding the page count alone would
    // give 5.
    EXPECT_EQ(total.issues[1].page, 6u);
    EXPECT_EQ(total.total_pixels(), 20u);
    EXPECT_FALSE(total.was_stopped());
    // The unreadable pages so far did not count as a stop; one Stopped issue is enough.
    total.issues.push_back(PageIssue{7, PageIssue::Stopped{}});
    EXPECT_TRUE(total.was_stopped());
}

// The second argument is the page number as printed. The limit of 1 covers the singular "page",
// and 59999999 pixels must round down to 59 megapixels, not up to 60. An unreadable page without a
// reason ends in a full stop, with no dangling colon.
TEST(PageIssue, Texts) {
    EXPECT_EQ(PageIssue::text(PageIssue::PageLimit{1}, 2),
              "Page 2 and the rest were not read: this version reads up to 1 page at once.");
    EXPECT_EQ(PageIssue::text(PageIssue::PageLimit{40}, 41),
              "Page 41 and the rest were not read: this version reads up to 40 pages at once.");
    EXPECT_EQ(PageIssue::text(PageIssue::PixelBudget{59999999}, 3),
              "Page 3 and the rest were not read: the pages before it fill this version's 59 "
              "megapixel budget.");
    EXPECT_EQ(PageIssue::text(PageIssue::Unreadable{"the ink ran"}, 1),
              "Page 1 could not be read: the ink ran");
    EXPECT_EQ(PageIssue::text(PageIssue::Unreadable{}, 1), "Page 1 could not be read.");
    EXPECT_EQ(PageIssue::text(PageIssue::Stopped{}, 9),
              "Page 9 and the rest were not read: reading was stopped.");
}

// The flag in UnreadablePicture chooses between damage (false) and a format that cannot be read
// (true).
TEST(PageError, Texts) {
    const std::pair<PageError, const char*> cases[] = {
        {{PageError::NotPageBytes{}}, "these bytes are neither a photo nor a PDF page"},
        {{PageError::UnreadablePicture{false}},
         "the picture is damaged and stops part-way through"},
        {{PageError::UnreadablePicture{true}},
         "these bytes are not a picture this version can read"},
        {{PageError::UnreadablePdf{}}, "this file is not a PDF this version can read"},
        {{PageError::DamagedPdfPage{}},
         "this page of the PDF is damaged, so it could not be drawn"},
        {{PageError::LockedPdf{}},
         "this PDF is locked; open it once in a PDF reader, save an "
         "unlocked copy, and try that"},
        {{PageError::PageTooSmall{100, 80, 420}},
         "this page is too small to read at 100x80; 420 pixels are needed"},
        {{PageError::NoSuchPage{}}, "this page has no page in it"},
        {{PageError::PhotoTooLarge{10000, 9000}},
         "this photo is too large to read: 10000x9000 pixels is more than this version reads at "
         "once (64 megapixels)"},
        {{PageError::Other{"cut short"}}, "cut short"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.text(), text);
    }
}

TEST(StopFlag, CopiesShareOneFlag) {
    const StopFlag ui = StopFlag::make();
    const StopFlag worker = ui;
    EXPECT_FALSE(worker.is_requested());
    // The thread holds its own copy, and join() makes sure the request has been made before the
    // next line looks for it.
    std::thread([ui] { ui.request(); }).join();
    EXPECT_TRUE(worker.is_requested());
    // Clearing works through any copy too, not just the one that made the request.
    worker.clear();
    EXPECT_FALSE(ui.is_requested());
}

} // namespace page_records_test
