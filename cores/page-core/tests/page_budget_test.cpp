#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/pdf_pages.hpp"

#include "page_fixtures.hpp"

#include "base_core/testing/sanitizers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace page_budget_test {

// Page files made to hurt: pages that take hours or gigabytes to draw, a PDF without pages,
// and photos whose metadata holds the PDF marker.
using namespace page_core;
using namespace page_fixtures;

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// Budgets small enough for a test: one processor second, or 256 MB.
const PageRenderBudget ONE_SECOND{1, 1024 * MIB, 60};
const PageRenderBudget SMALL_MEMORY{60, 256 * MIB, 120};

std::string music_content() {
    std::string content = "0 g\n";
    for (int line = 0; line < 5; ++line) {
        content += "60 " + std::to_string(700 - line * 8) + " 492 0.8 re f\n";
    }
    return content;
}

std::string repeated(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

std::expected<PageImage, PageError> draw(const std::string& pdf, const PageRenderBudget& budget,
                                         const StopFlag* stop = nullptr) {
    const auto document = open_pdf(bytes_of(pdf));
    EXPECT_TRUE(document) << document.error().text();
    return render_pdf_page(*document, 0, 2400, budget, stop);
}

} // namespace

TEST(PageBudget, APagePastItsBudgetIsRefusedWithTheLimitItPassed) {
    struct Case {
        const char* name;
        std::string pdf;
        PageRenderBudget budget;
        PageError expected;
        const char* text;
    };
    const std::vector<Case> cases{
        {"a hundred million strokes in a few KB", nested_forms_pdf(4, 100), ONE_SECOND,
         PageError{PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Time, 1}},
         "this page takes longer than 1 seconds to draw, the most this version gives one page"},
        {"200,000 saves of the graphics state", unmatched_saves_pdf(200'000), SMALL_MEMORY,
         PageError{PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Memory, 256 * MIB}},
         "this page needs more than 256 MB of memory to draw, the most this version gives one "
         "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.budget.memory_bytes == SMALL_MEMORY.memory_bytes &&
            base_core::testing::skips_address_space_limit(
                std::string("PageBudget.APagePastItsBudgetIsRefusedWithTheLimitItPassed (") +
                c.name + ")")) {
            continue;
        }
        EXPECT_LT(c.pdf.size(), 8192u);
        const auto page = draw(c.pdf, c.budget);
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), c.expected);
        EXPECT_EQ(page.error().text(), c.text);
    }
    // An ordinary page is drawn within the same budgets (in a plain build, about a tenth of a
    // second; an instrumented build on a loaded machine is given the time it is slower by).
    for (PageRenderBudget budget : {ONE_SECOND, SMALL_MEMORY}) {
        budget.cpu_seconds *= base_core::testing::INSTRUMENTED_SLOWDOWN;
        const auto page = draw(make_pdf({{612, 792, music_content()}}), budget);
        ASSERT_TRUE(page.has_value()) << page.error().text();
        EXPECT_EQ(page->height, 2400u);
        EXPECT_TRUE(page->holds_its_pixels());
    }
}

TEST(PageBudget, AStopEndsThePageBeingDrawn) {
    // Without the stop this page would take hours, far beyond any test's time.
    const std::string pdf = nested_forms_pdf(4, 100);
    const StopFlag stop = StopFlag::make();
    const PageRenderBudget hours{36000, 1024 * MIB, 36000};
    auto drawing = std::async(std::launch::async, [&] { return draw(pdf, hours, &stop); });
    stop.request();
    const auto page = drawing.get();
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().text(), "reading was stopped");

    // Through intake the stop is the set's Stopped issue at the page it ended.
    const StopFlag set_stop = StopFlag::make();
    const PageProgress stop_on_first = [&](uint64_t done, uint64_t) {
        if (done == 1) {
            set_stop.request();
        }
    };
    const auto batch =
        read_page_set(bytes_of(make_pdf({{612, 792, music_content()}, {612, 792, ""}})), 600, 420,
                      40, 1'000'000'000, set_stop, stop_on_first, hours);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->pages.size(), 1u);
    EXPECT_EQ(batch->issues, (std::vector<PageIssue>{{1, PageIssue::Stopped{}}}));
}

TEST(PageBudget, APagePastItsBudgetIsSkippedAndTheOtherPagesAreRead) {
    struct Case {
        const char* name;
        std::string heavy_content;
        PageRenderBudget budget;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"too slow", repeated("0 0 m 612 792 l S\n", 400'000), ONE_SECOND,
         "this page takes longer than 1 seconds to draw, the most this version gives one page"},
        {"too large", repeated("q\n", 200'000), SMALL_MEMORY,
         "this page needs more than 256 MB of memory to draw, the most this version gives one "
         "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.budget.memory_bytes == SMALL_MEMORY.memory_bytes &&
            base_core::testing::skips_address_space_limit(
                std::string("PageBudget.APagePastItsBudgetIsSkippedAndTheOtherPagesAreRead (") +
                c.name + ")")) {
            continue;
        }
        const std::string pdf = make_pdf({{612, 792, music_content()},
                                          {612, 792, c.heavy_content},
                                          {612, 792, music_content()}});
        const auto batch = read_page_set(bytes_of(pdf), 600, 420, 40, 1'000'000'000,
                                         StopFlag::make(), {}, c.budget);
        ASSERT_TRUE(batch.has_value()) << batch.error().text();
        ASSERT_EQ(batch->pages.size(), 2u);
        EXPECT_EQ(std::get<PageOrigin::PdfPage>(batch->pages[1].origin.value).index, 2u);
        ASSERT_EQ(batch->issues.size(), 1u);
        EXPECT_EQ(batch->issues[0], (PageIssue{1, PageIssue::Unreadable{c.reason}}));
        EXPECT_EQ(PageIssue::text(batch->issues[0].kind, 2),
                  std::string("Page 2 could not be read: ") + c.reason);
    }
}

// Once a file's pages have taken its own budget, each further page has the late budget, so
// that a file of many pages made slow ends in minutes; read again (the view opened it, now the
// read takes it), the pages that passed their budget are not drawn again.
TEST(PageBudget, AFileHasABudgetOfItsOwnAndFailedPagesAreNotDrawnAgain) {
    const std::string pdf = shared_nested_forms_pdf(4, 4, 100, music_content());
    EXPECT_LT(pdf.size(), 8192u);
    // The last page, an ordinary one, is drawn within the late budget (an instrumented build
    // is given the time it is slower by).
    const uint32_t late = base_core::testing::INSTRUMENTED_SLOWDOWN;
    PageRenderBudget budget{2 * late, 1024 * MIB, 60 * late};
    budget.file_seconds = 1;
    budget.late_page_seconds = late;
    const auto first =
        read_page_set(bytes_of(pdf), 600, 420, 40, 1'000'000'000, StopFlag::make(), {}, budget);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_EQ(first->pages.size(), 1u);
    EXPECT_EQ(std::get<PageOrigin::PdfPage>(first->pages[0].origin.value).index, 4u);
    const auto over = [](uint64_t page, uint32_t seconds) {
        return PageIssue{
            page, PageIssue::Unreadable{"this page takes longer than " + std::to_string(seconds) +
                                        " seconds to draw, the most this version gives one page"}};
    };
    EXPECT_EQ(first->issues, (std::vector<PageIssue>{over(0, 2 * late), over(1, late),
                                                     over(2, late), over(3, late)}));

    const auto again =
        read_page_set(bytes_of(pdf), 800, 420, 40, 1'000'000'000, StopFlag::make(), {}, budget);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again->issues, first->issues);
    ASSERT_EQ(again->pages.size(), 1u);
}

TEST(PageKind, AFileIsToldByItsFirstBytesNotByAMarkerInside) {
    // "%PDF" inside a photo's own text or comment, well within the first 1024 bytes.
    const Bytes grey(64 * 48, 200);
    Bytes text_chunk{'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    for (const char c : std::string("%PDF-1.7 scanned by a copier")) {
        text_chunk.push_back(static_cast<uint8_t>(c));
    }
    const Bytes png =
        insert_png_chunk(encode_png(64, 48, 0, 8, grey), png_chunk("tEXt", text_chunk));
    Bytes jpeg = encode_jpeg(grey, 64, 48, 1);
    const std::string com = std::string("\xFF\xFE") + '\0' + "\x1B" + "%PDF-1.4 from the scanner";
    jpeg.insert(jpeg.begin() + 2, com.begin(), com.end());

    struct Case {
        const char* name;
        Bytes bytes;
        bool pdf;
    };
    const std::vector<Case> cases{
        {"a PNG with %PDF in a text chunk", png, false},
        {"a JPEG with %PDF in a comment", jpeg, false},
        {"a PDF after a few bytes of junk", bytes_of(make_pdf({PdfPage{}}, "junk\n")), true},
        {"a plain PDF", bytes_of(make_pdf({PdfPage{}})), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looks_like_pdf(c.bytes), c.pdf);
        const auto batch = read_page_set(c.bytes, 600, 1, 40, 1'000'000'000, StopFlag::make(), {});
        ASSERT_TRUE(batch.has_value()) << batch.error().text();
        ASSERT_EQ(batch->pages.size(), 1u);
        EXPECT_EQ(std::holds_alternative<PageOrigin::PdfPage>(batch->pages[0].origin.value), c.pdf);
    }
}

TEST(PageKind, APdfWithoutPagesSaysSo) {
    const Bytes empty = bytes_of(make_pdf({}));
    const auto batch = read_page_set(empty, 600, 1, 40, 1'000'000'000, StopFlag::make(), {});
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error(), PageError{PageError::NoSuchPage{true}});
    EXPECT_EQ(batch.error().text(), "this PDF has no pages in it");
    EXPECT_EQ(load_page_source(empty, 0, 1400, 1).error().text(), "this PDF has no pages in it");
    // A page past the end of a PDF that has pages is still "no such page".
    EXPECT_EQ(load_page_source(bytes_of(make_pdf({PdfPage{}})), 1, 1400, 1).error(),
              PageError{PageError::NoSuchPage{}});
}

} // namespace page_budget_test
