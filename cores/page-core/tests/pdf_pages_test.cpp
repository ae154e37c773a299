/*
 * Draws small PDFs built in memory and checks the size, the greys and the errors that come back.
 * Most drawing goes through render(), which opens the document, draws one page by its zero-based
 * index and reports a failure of either step with its text. The other tests call open_pdf
 * themselves, because they look at how it copes with cut, locked or meaningless bytes.
 */
#include "page_core/normalize/pdf_pages.hpp"

#include "page_fixtures.hpp"

#include <gtest/gtest.h>

namespace pdf_pages_test {

using namespace page_core;
using namespace page_fixtures;

namespace {

// A rectangle filled with one colour, in PDF units from the bottom-left corner.
std::string filled(const char* colour, int x, int y, int w, int h) {
    // "rg" sets the fill colour from three numbers between 0 and 1, "re" adds the rectangle and
    // "f" fills it, so the pieces can be joined into one content stream.
    return std::string(colour) + " rg " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(w) + " " + std::to_string(h) + " re f\n";
}

PageImage render(const std::string& pdf, uint64_t index, uint32_t long_side) {
    const auto document = open_pdf(bytes_of(pdf));
    EXPECT_TRUE(document) << document.error().text();
    auto page = render_pdf_page(*document, index, long_side);
    EXPECT_TRUE(page) << page.error().text();
    return page ? std::move(*page) : PageImage{};
}

} // namespace

TEST(RenderPdfPage, ScalesThePageToTheLongSide) {
    struct Case {
        double width;
        double height;
        uint32_t long_side;
        uint32_t rendered_width;
        uint32_t rendered_height;
    };
    // The long side sets the scale and the other side follows: 612 / 792 x 2400 = 1854.5, so about
    // 1855. In the third case 50 units x 40 pixels stops at 2000, though 4000 was asked for.
    const Case cases[] = {
        {612, 792, 2400, 1855, 2400}, // US letter
        {612, 792, 9000, 3091, 4000}, // asked beyond 4000: drawn at 4000
        {50, 50, 4000, 2000, 2000},   // at most 40 pixels a unit
        {792, 612, 100, 100, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.long_side);
        const PageImage page = render(make_pdf({{c.width, c.height, ""}}), 0, c.long_side);
        // One pixel either way is allowed for rounding the scaled side.
        EXPECT_NEAR(page.width, c.rendered_width, 1);
        EXPECT_NEAR(page.height, c.rendered_height, 1);
        EXPECT_TRUE(page.holds_its_pixels());
        EXPECT_EQ(page.transform, (PageTransform{page.width, page.height, page.width, page.height,
                                                 0.0f, 0.0f, 0.0f, 1.0f}));
    }
}

TEST(RenderPdfPage, DrawsColoursOnWhiteAsGrey) {
    // A 100-unit square page at one pixel a unit: red, green, blue and black squares.
    const std::string content = filled("1 0 0", 0, 80, 20, 20) + filled("0 1 0", 20, 80, 20, 20) +
                                filled("0 0 1", 40, 80, 20, 20) + filled("0 0 0", 60, 80, 20, 20);
    // The blank page in front shows that index 1 draws the second page, not the first.
    const PageImage page = render(make_pdf({{100, 100, ""}, {100, 100, content}}), 1, 100);
    ASSERT_EQ(page.width, 100u);
    EXPECT_EQ(page.origin, PageOrigin{PageOrigin::PdfPage{1}});
    // Rows count from the top while PDF units count from the bottom, so squares at y 80 to 100
    // land in rows 0 to 19. Row 10 runs through the middle of them.
    const auto at = [&](uint32_t x, uint32_t y) { return page.pixels[size_t{y} * 100 + x]; };
    // Full red, green and blue weigh in at about 0.30, 0.58 and 0.11 of 255. Bare paper stays at
    // 255, both beside the squares and below them.
    EXPECT_EQ(at(10, 10), 76);
    EXPECT_EQ(at(30, 10), 149);
    EXPECT_EQ(at(50, 10), 29);
    EXPECT_EQ(at(70, 10), 0);
    EXPECT_EQ(at(90, 10), 255);
    EXPECT_EQ(at(50, 60), 255);
}

TEST(OpenPdf, RebuildsAMissingCrossReferenceTable) {
    const std::string pdf = music_pdf(2);
    // Cuts the file at the last "xref" in it, which also drops the closing offset a reader
    // normally starts from. The pages have to be found from the objects themselves.
    const std::string without_xref = pdf.substr(0, pdf.rfind("xref"));
    const auto document = open_pdf(bytes_of(without_xref));
    ASSERT_TRUE(document) << document.error().text();
    EXPECT_EQ(document->page_count(), 2u);
    const auto page = render_pdf_page(*document, 1, 800);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height, 800u);
    // The right size alone would also fit an empty white page; a pixel darker than 50 shows that
    // the content was drawn.
    EXPECT_LT(*std::min_element(page->pixels.begin(), page->pixels.end()), 50);
}

TEST(OpenPdf, ALockedPdfAsksForAnUnlockedCopy) {
    TempFolder folder;
    write_file(folder.path("open.pdf"), bytes_of(music_pdf(1)));
    // Needs the qpdf program on the machine. The first password is the one for opening the file,
    // so it cannot be read without it; an owner password alone would not lock it.
    ASSERT_TRUE(run_program({"qpdf", "--encrypt", "reader-secret", "owner-secret", "256", "--",
                             folder.path("open.pdf"), folder.path("locked.pdf")}));
    const auto document = open_pdf(read_file(folder.path("locked.pdf")));
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().text(), "this PDF is locked; open it once in a PDF reader, save an "
                                       "unlocked copy, and try that");
}

TEST(OpenPdf, BytesThatAreNoPdfAreUnreadable) {
    // A header with no objects, a bare header and no bytes at all must end in the same error, not
    // in a document of zero pages.
    for (const std::string& text : {std::string("%PDF-1.4\nnothing else here at all\n"),
                                    std::string("%PDF"), std::string()}) {
        const auto document = open_pdf(bytes_of(text));
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().text(), "this file is not a PDF this version can read");
    }
}

} // namespace pdf_pages_test
