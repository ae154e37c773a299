/*
 * Checks what read_page_set and load_page_source make of whole files: PDFs with several pages,
 * photos, and bytes that are neither. The helper read fills in the usual arguments and records the
 * progress calls beside the result. The tests pin a common pattern: a batch with at least one page
 * is a success whose issues tell where reading ended, and a batch without pages is an error unless
 * a stop ended it. Page indices start at 0, while the messages count from 1.
 */
#include "page_core/normalize/intake.hpp"

#include "page_fixtures.hpp"

#include <gtest/gtest.h>

namespace intake_test {

using namespace page_core;
using namespace page_fixtures;

namespace {

const char* const NOT_PAGE_BYTES = "these bytes are neither a photo nor a PDF page";
const char* const DAMAGED_PAGE = "this page of the PDF is damaged, so it could not be drawn";
// Far more than the test files need, so neither allowance ends a read unless a test lowers it.
constexpr uint64_t NO_LIMIT = 1000;
constexpr uint64_t NO_BUDGET = 1'000'000'000;

struct Reading {
    std::expected<PageBatch, PageError> result;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
};

// The default flag is made anew for each call, so a stop requested in one test cannot reach
// another.
Reading read(const Bytes& bytes, uint32_t long_side, uint64_t page_limit = NO_LIMIT,
             uint64_t pixel_budget = NO_BUDGET, const StopFlag& stop = StopFlag::make()) {
    Reading reading;
    const PageProgress progress = [&](uint64_t done, uint64_t total) {
        reading.progress.emplace_back(done, total);
    };
    // 420 is the smallest size accepted for a page, the number that appears in the message for one
    // that is too small.
    reading.result = read_page_set(bytes, long_side, 420, page_limit, pixel_budget, stop, progress);
    return reading;
}

std::string error_text(const std::expected<PageBatch, PageError>& result) {
    // A fixed word stands for success, so a comparison with an expected message fails readably
    // instead of reaching for an error that is not there.
    return result ? std::string("pages") : result.error().text();
}

std::vector<uint64_t> page_indices(const PageBatch& batch) {
    std::vector<uint64_t> indices;
    for (const PageImage& page : batch.pages) {
        // std::get throws for a page of another origin, so this helper is for PDF batches only.
        indices.push_back(std::get<PageOrigin::PdfPage>(page.origin.value).index);
    }
    return indices;
}

// A grey PNG of the page's pixels.
Bytes png_of(const PageImage& page) {
    return encode_png(page.width, page.height, 0, 8, page.pixels);
}

} // namespace

TEST(ReadPageSet, AnEmptyFileIsNotAPage) {
    EXPECT_EQ(error_text(read({}, 2400).result), NOT_PAGE_BYTES);
    EXPECT_EQ(load_page_source({}, 0, 1400, 1).error().text(), NOT_PAGE_BYTES);
}

TEST(ReadPageSet, APdfMarkerCountsWithinTheFirst1024Bytes) {
    // The four bytes %PDF at offset 1020 end at 1023, the last byte of the window; one more
    // newline pushes the F out of it.
    const Bytes at_1020 = bytes_of(make_pdf({PdfPage{}}, std::string(1020, '\n')));
    const Bytes at_1021 = bytes_of(make_pdf({PdfPage{}}, std::string(1021, '\n')));
    EXPECT_TRUE(looks_like_pdf(at_1020));
    EXPECT_FALSE(looks_like_pdf(at_1021));
    EXPECT_FALSE(looks_like_pdf(bytes_of("%PD")));

    const Reading pdf = read(at_1020, 600);
    ASSERT_TRUE(pdf.result) << pdf.result.error().text();
    EXPECT_EQ(pdf.result->pages.size(), 1u);
    // Past them the file is neither a PDF nor a photo (not "not a picture": it may well be
    // named .pdf).
    EXPECT_EQ(error_text(read(at_1021, 600).result), NOT_PAGE_BYTES);
}

TEST(ReadPageSet, ASetStopFlagReadsNothing) {
    const StopFlag stop = StopFlag::make();
    stop.request();
    // The three stray bytes would otherwise be an error. With the flag set they give an empty
    // success like the PDF, so the stop has to be looked at before the file is judged.
    for (const Bytes& file : {bytes_of(music_pdf(3)), Bytes{1, 2, 3}}) {
        const Reading reading = read(file, 2400, NO_LIMIT, NO_BUDGET, stop);
        ASSERT_TRUE(reading.result);
        EXPECT_TRUE(reading.result->pages.empty());
        EXPECT_EQ(reading.result->issues, (std::vector<PageIssue>{{0, PageIssue::Stopped{}}}));
        EXPECT_TRUE(reading.progress.empty());
    }
}

TEST(ReadPageSet, AStopBetweenPagesKeepsThePagesRead) {
    const StopFlag stop = StopFlag::make();
    // The stop is requested from inside the progress call for the first page, which is complete by
    // then. That page is kept, and the issue names index 1, the first one not read.
    const PageProgress stop_after_first = [&](uint64_t done, uint64_t) {
        if (done == 1) {
            stop.request();
        }
    };
    const auto result = read_page_set(bytes_of(music_pdf(3)), 400, 420, NO_LIMIT, NO_BUDGET, stop,
                                      stop_after_first);
    ASSERT_TRUE(result);
    EXPECT_EQ(page_indices(*result), (std::vector<uint64_t>{0}));
    EXPECT_EQ(result->issues, (std::vector<PageIssue>{{1, PageIssue::Stopped{}}}));
    EXPECT_TRUE(result->was_stopped());
}

TEST(ReadPageSet, ThePageLimitEndsAPdf) {
    const Bytes pdf = bytes_of(music_pdf(12));
    const Reading five = read(pdf, 300, 5);
    ASSERT_TRUE(five.result);
    EXPECT_EQ(page_indices(*five.result), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(five.result->issues, (std::vector<PageIssue>{{5, PageIssue::PageLimit{5}}}));
    EXPECT_EQ(five.progress.size(), 5u);
    // The total stays at the 12 pages of the PDF although the limit allows only 5.
    EXPECT_EQ(five.progress.back(), (std::pair<uint64_t, uint64_t>{5, 12}));

    // With no page allowed nothing is read, which is an error and not an empty batch; index 0 is
    // spoken of as page 1.
    EXPECT_EQ(error_text(read(pdf, 300, 0).result),
              "Page 1 and the rest were not read: this version reads up to 0 pages at once.");
    // The first page fails (nothing fits a long side of 0), then the limit ends the PDF: the
    // error names the page with its own reason, then the limit.
    const Reading none_read = read(pdf, 0, 1);
    ASSERT_FALSE(none_read.result);
    EXPECT_EQ(none_read.result.error(),
              (PageError{PageError::NothingRead{
                  {{0, PageIssue::Unreadable{DAMAGED_PAGE}}, {1, PageIssue::PageLimit{1}}}}}));
    EXPECT_EQ(error_text(none_read.result),
              std::string("Page 1 could not be read: ") + DAMAGED_PAGE +
                  ". Page 2 and the rest were not read: this version reads up to 1 page at once.");
    EXPECT_EQ(none_read.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 12}}));
}

TEST(PageError, NothingReadNamesEachPageLookedAtThenTheLimit) {
    const std::string damaged = DAMAGED_PAGE;
    struct Case {
        PageError::NothingRead error;
        std::string text;
    };
    // An empty reason drops the colon and what follows it. In the second case the numbers come
    // from the stored index, so index 3 reads as page 4 although it is first in the list.
    const Case cases[] = {
        {{{{0, PageIssue::Unreadable{damaged}},
           {1, PageIssue::Unreadable{""}},
           {2, PageIssue::PixelBudget{60'000'000}}}},
         "Page 1 could not be read: " + damaged +
             ". Page 2 could not be read. Page 3 and the rest were not read: the pages before "
             "it fill this version's 60 megapixel budget."},
        {{{{3, PageIssue::Unreadable{damaged}}, {4, PageIssue::PageLimit{5}}}},
         "Page 4 could not be read: " + damaged +
             ". Page 5 and the rest were not read: this version reads up to 5 pages at once."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageError{c.error}.text(), c.text);
    }
}

TEST(ReadPageSet, APdfWhosePagesAllFailGivesTheFirstReason) {
    // A long side of 0 makes each page fail. As no limit is reached, the message is the bare
    // reason of the first page without its number. Failed pages still move the progress on.
    const Reading reading = read(bytes_of(music_pdf(3)), 0);
    EXPECT_EQ(error_text(reading.result), DAMAGED_PAGE);
    EXPECT_EQ(reading.progress,
              (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST(ReadPageSet, ThePixelBudgetKeepsAPageThatFillsItExactly) {
    const Bytes pdf = bytes_of(music_pdf(3));
    const Reading all = read(pdf, 500);
    ASSERT_TRUE(all.result);
    ASSERT_EQ(all.result->pages.size(), 3u);
    EXPECT_TRUE(all.result->issues.empty());
    EXPECT_EQ(all.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
    // The budget is taken from a full read, so the test does not depend on exact page sizes. One
    // pixel less must drop the third page whole and keep the first two.
    const uint64_t total = all.result->total_pixels();

    const Reading exact = read(pdf, 500, NO_LIMIT, total);
    ASSERT_TRUE(exact.result);
    EXPECT_EQ(exact.result->pages.size(), 3u);

    const Reading short_by_one = read(pdf, 500, NO_LIMIT, total - 1);
    ASSERT_TRUE(short_by_one.result);
    EXPECT_EQ(page_indices(*short_by_one.result), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(short_by_one.result->issues,
              (std::vector<PageIssue>{{2, PageIssue::PixelBudget{total - 1}}}));

    // Ten pixels do not hold even the first page. The message gives whole megapixels, hence 0.
    EXPECT_EQ(error_text(read(pdf, 500, NO_LIMIT, 10).result),
              "Page 1 and the rest were not read: the pages before it fill this version's 0 "
              "megapixel budget.");
}

TEST(ReadPageSet, PdfPagesAreStraightenedCroppedAndFitted) {
    const Reading reading = read(bytes_of(music_pdf(1)), 2400);
    ASSERT_TRUE(reading.result);
    ASSERT_EQ(reading.result->pages.size(), 1u);
    const PageImage& page = reading.result->pages[0];
    // The source size is that of the page as drawn, before cropping, so it stays 1855 while the
    // page itself gets narrower.
    EXPECT_EQ(page.transform.source_width, 1855u);
    EXPECT_EQ(page.transform.source_height, 2400u);
    EXPECT_GT(page.transform.crop_x, 0.0f);
    EXPECT_GT(page.transform.crop_y, 0.0f);
    EXPECT_LT(page.width, 1855u);
    EXPECT_EQ(page.transform.rotation_degrees, 0.0f);
}

TEST(ReadPageSet, APhotoIsOnePageStraightenedAndCropped) {
    const PageImage photo = staff_page(1200, 900, 2.0);
    // The page and pixel allowances are the PDF's alone.
    const Reading reading = read(png_of(photo), 600, 0, 0);
    ASSERT_TRUE(reading.result) << reading.result.error().text();
    ASSERT_EQ(reading.result->pages.size(), 1u);
    EXPECT_TRUE(reading.result->issues.empty());
    EXPECT_TRUE(reading.progress.empty());
    const PageImage& page = reading.result->pages[0];
    EXPECT_EQ(page.origin, PageOrigin{PageOrigin::Photo{}});
    EXPECT_EQ(page.long_side(), 600u);
    EXPECT_EQ(page.transform.source_width, 1200u);
    // The photo leans by 2 degrees, so the recorded correction is the opposite; 0.25 is one step
    // of the angle search.
    EXPECT_NEAR(page.transform.rotation_degrees, -2.0f, 0.25f);
    EXPECT_GT(page.transform.crop_x, 0.0f);
    EXPECT_LT(page.transform.scale, 1.0f);
}

TEST(ReadPageSet, APhotoCroppedBelowTheMinimumIsTooSmall) {
    // A 1000 x 800 photo whose content, with the 16-pixel margin, is 300 x 200.
    PageImage photo = plain_page(1000, 800);
    // 268 x 168 of ink plus 16 on each side makes 300 x 200. The photo itself is well above 420,
    // so the size has to be judged after cropping.
    fill_rect(photo, 300, 200, 568, 368, 0);
    const Reading reading = read(png_of(photo), 2400);
    EXPECT_EQ(error_text(reading.result),
              "this page is too small to read at 300x200; 420 pixels are needed");
}

TEST(LoadPageSource, FitsOnePageWithoutShapingIt) {
    const Bytes pdf = bytes_of(music_pdf(3));
    const auto second = load_page_source(pdf, 1, 1400, 1);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->origin, PageOrigin{PageOrigin::PdfPage{1}});
    EXPECT_EQ(second->height, 1400u);
    EXPECT_EQ(second->transform.crop_x, 0.0f);
    // Index 3 is one past the last of three pages. A PDF has its own message for that, while a
    // photo, which holds only index 0, answers like a file that is no page at all.
    EXPECT_EQ(load_page_source(pdf, 3, 1400, 1).error().text(), "this page has no page in it");

    const Bytes photo = png_of(staff_page(1200, 900, 2.0));
    const auto page = load_page_source(photo, 0, 600, 1);
    ASSERT_TRUE(page);
    // 1200 x 900 fitted to 600 is exactly 600 x 450, so nothing was cropped, and the lean of 2
    // degrees is left in place.
    EXPECT_EQ(page->width, 600u);
    EXPECT_EQ(page->height, 450u);
    EXPECT_EQ(page->transform.rotation_degrees, 0.0f);
    EXPECT_EQ(load_page_source(photo, 1, 600, 1).error().text(), NOT_PAGE_BYTES);
    EXPECT_EQ(load_page_source(bytes_of("no picture"), 0, 600, 1).error().text(), NOT_PAGE_BYTES);
}

} // namespace intake_test
