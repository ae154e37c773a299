/*
 * Pins the exact wording shown for sets of pages: warnings about poor pages, reasons why reading
 * failed or stopped, the summary line with its counts, and titles taken from file paths. The tests
 * build small page entries and issues by hand, pass them with an English or German catalog to the
 * text functions, and compare whole strings. A changed word, space or full stop in a catalog
 * therefore fails here. The helpers give entries printed page numbers starting at 1, while issues
 * carry an index starting at 0.
 */
#include "ui/workspace/page_text.hpp"

#include "app/open_source.hpp"
#include "text_test_catalogs.hpp"

#include "tavrin_engine/domain/drop.hpp"

#include <gtest/gtest.h>

namespace page_text_test {

namespace {

using kestro_core::i18n::Language;
using page_core::PageIssue;
using page_core::normalize::quality::QualityKind;
using page_core::normalize::quality::QualityVerdict;
using tavrin::pages::page_quality_messages;
using tavrin::pages::page_set_summary;
using tavrin::workspace::page_quality_text;
using tavrin::workspace::page_set_title;
using tavrin::workspace::page_warning_text;
using tavrin_engine::domain::PageEntry;
using tavrin_engine::domain::PageSet;
using text_test::catalog_in;
using text_test::english;
using text_test::expect_finished;

// The number is the one printed in the sentence, so it starts at 1. Fields other than the verdict
// and the position keep their defaults.
PageEntry page(uint64_t number, QualityKind kind, bool blank = false) {
    PageEntry entry;
    entry.verdict = QualityVerdict{kind, blank};
    entry.position = number;
    return entry;
}

// A readable page has no warning, even when it is marked blank. The blank flag picks the wording
// only between the two LittleContent rows: "looks blank" when set, "very little ink" when not.
TEST(PageWarningText, EachPoorVerdictHasItsWarning) {
    const struct {
        PageEntry entry;
        std::optional<std::string> text;
    } cases[] = {
        {page(1, QualityKind::Readable), std::nullopt},
        {page(1, QualityKind::Readable, true), std::nullopt},
        {page(2, QualityKind::TooBlurry), "Page 2 is blurry. Hold the camera still and try again."},
        {page(3, QualityKind::LowContrast),
         "Page 3 has low contrast. Photograph it in even light."},
        {page(4, QualityKind::LittleContent, true), "Page 4 looks blank. Check the page order."},
        {page(4, QualityKind::LittleContent, false),
         "Page 4 has very little ink. Check that the music is in the frame."},
        {page(15, QualityKind::TooDark),
         "Page 15 is too dark. Photograph the sheet in better light."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_warning_text(english(), c.entry), c.text);
    }
}

// The first argument is the page number as printed, with no offset added: 21 gives "page 21".
TEST(PageQualityText, IssuesReadWithTheirPageAndLimit) {
    const auto catalog = english();
    EXPECT_EQ(page_quality_text(21, PageIssue::PageLimit{20}, catalog),
              "Reading stopped before page 21. Open up to 20 pages at a time.");
    EXPECT_EQ(page_quality_text(5, PageIssue::PixelBudget{40000000}, catalog),
              "Page 5 exceeds the 40 MP limit for this set. Try a smaller set.");
    // The pixel limit is cut down to whole megapixels, not rounded: 39999999 / 1000000 gives 39,
    // although it is one pixel short of 40 MP.
    EXPECT_EQ(page_quality_text(5, PageIssue::PixelBudget{39999999}, catalog),
              "Page 5 exceeds the 39 MP limit for this set. Try a smaller set.");
    EXPECT_EQ(page_quality_text(4, PageIssue::Stopped{}, catalog),
              "Reading stopped before page 4.");
}

// The reason comes from the reader as ready-made text, so the German sentence leaves it out
// instead of mixing languages. An empty reason in English selects a sentence with advice, so that
// no colon is left with nothing after it.
TEST(PageQualityText, TheReadersReasonShowsOnlyInEnglish) {
    const auto german = catalog_in(Language::German);
    EXPECT_EQ(page_quality_text(3, PageIssue::Unreadable{"torn"}, english()),
              "Page 3 could not be read: torn");
    EXPECT_EQ(page_quality_text(3, PageIssue::Unreadable{"torn"}, german),
              "Seite 3 lie\u00df sich nicht lesen.");
    EXPECT_EQ(page_quality_text(3, PageIssue::Unreadable{""}, english()),
              "Page 3 could not be read. Try another copy.");
    EXPECT_EQ(page_quality_text(3, PageIssue::Unreadable{""}, german),
              "Seite 3 lie\u00df sich nicht lesen.");
}

// Warnings come first even when an issue concerns an earlier page: here page 1 failed, yet its
// message follows those for pages 2 and 4. Within each group the input order stays.
TEST(PageQualityMessages, WarningsComeBeforeIssuesInTheirOwnOrder) {
    const std::vector<PageEntry> pages = {
        page(2, QualityKind::TooDark),
        page(3, QualityKind::Readable),
        page(4, QualityKind::LittleContent, true),
    };
    // These indexes start at 0 and gain one when printed: 0 becomes "Page 1" and 4 becomes "page
    // 5". The entries above already hold printed numbers.
    const std::vector<PageIssue> issues = {
        PageIssue{0, PageIssue::Unreadable{"torn"}},
        PageIssue{4, PageIssue::Stopped{}},
    };
    const std::vector<std::string> expected = {
        "Page 2 is too dark. Photograph the sheet in better light.",
        "Page 4 looks blank. Check the page order.",
        "Page 1 could not be read: torn",
        "Reading stopped before page 5.",
    };
    const auto messages = page_quality_messages(pages, issues, english());
    EXPECT_EQ(messages, expected);
    for (const std::string& message : messages) {
        expect_finished(message);
    }
    EXPECT_TRUE(page_quality_messages({}, {}, english()).empty());
}

// Builds a set whose unread pages follow directly after the held ones. With held 10 and unread 4,
// the entries are pages 1 to 10 and the issues have indexes 10 to 13, so 14 pages in all. The file
// counts keep their defaults.
PageSet page_set(std::string title, uint64_t held, uint64_t unread) {
    PageSet set;
    set.title = std::move(title);
    for (uint64_t i = 0; i < held; ++i) {
        set.entries.push_back(page(i + 1, QualityKind::Readable));
    }
    for (uint64_t i = 0; i < unread; ++i) {
        set.batch.issues.push_back(PageIssue{held + i, PageIssue::Stopped{}});
    }
    return set;
}

TEST(PageSetSummary, TitleAndCountsOfFilesOrPages) {
    const auto catalog = english();
    PageSet files = page_set("scan (+2)", 12, 0);
    files.files_opened = 2;
    files.files_total = 3;
    EXPECT_EQ(page_set_summary(catalog, files), "scan (+2) \u00b7 12 pages from 2 of 3 files");
    files.files_total = 1;
    files.files_opened = 0;
    // The noun follows the total, not the number opened: 0 of 1 takes "file", while 2 of 3 takes
    // "files".
    EXPECT_EQ(page_set_summary(catalog, files), "scan (+2) \u00b7 12 pages from 0 of 1 file");
    // Every chosen file read: the pages alone.
    files.files_opened = 3;
    files.files_total = 3;
    EXPECT_EQ(page_set_summary(catalog, files), "scan (+2) \u00b7 12 pages");

    // The total is the sum of held pages and issues, 10 + 4 = 14.
    EXPECT_EQ(page_set_summary(catalog, page_set("book", 10, 4)),
              "book \u00b7 10 of 14 pages read");
    // Only a count of exactly 1 takes the singular; 0 takes the plural, as does 21.
    for (uint64_t count : {0, 1, 2, 5, 21}) {
        EXPECT_EQ(page_set_summary(catalog, page_set("photo", count, 0)),
                  "photo \u00b7 " + std::to_string(count) + (count == 1 ? " page" : " pages"));
    }
    EXPECT_EQ(page_set_summary(catalog_in(Language::German), page_set("foto", 1, 0)),
              "foto \u00b7 1 Seite");
}

// A title is the first file's name without folder or extension, and "(+n)" counts the files after
// it: three paths give "(+2)". An empty list still gets a title.
TEST(PageTitles, PageSetsAndSourcesAreNamedByTheirFirstFile) {
    using tavrin::app::OpenSource;
    EXPECT_EQ(page_set_title({}), "pages");
    EXPECT_EQ(page_set_title({"/music/scan.pdf"}), "scan");
    EXPECT_EQ(page_set_title({"/music/scan.pdf", "b.png", "c.jpg"}), "scan (+2)");
    EXPECT_EQ((OpenSource{OpenSource::ScoreFile{"/music/Etude.musicxml"}}.title()), "Etude");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((OpenSource{OpenSource::PageFiles{{"/music/scan.pdf", "b.png"}}}.title()),
              "scan (+1)");
    EXPECT_EQ((OpenSource{OpenSource::Sample{}}.title()), "Canon in D");
}

} // namespace

} // namespace page_text_test
