/*
 * Checks how dropped and opened files are sorted, named and shown, without reading a file from
 * disk: paths are plain values and page images are built in memory. The first tests cover the path
 * rules, that is, which dropped files count, what a page is called and what an export is called.
 * The later ones follow the pages themselves: a batch with pages and issues becomes a set that is
 * looked up by position, and a view accepts an image just for the page it is showing.
 */
#include "tavrin_engine/domain/drop.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace drop_test {

namespace {

using namespace tavrin_engine::domain;
namespace fs = std::filesystem;

TEST(DroppedFiles, ChoosesPagesScoreOrNothing) {
    using Paths = std::vector<fs::path>;
    // Extensions match in either case, the empty path is left out, and the remaining pages keep
    // the order in which they were dropped.
    EXPECT_EQ(drop::choose_dropped_file({"x.PDF", "", "y.jpeg", "z.Png"}),
              (DroppedFiles{DroppedFiles::Pages{Paths{"x.PDF", "y.jpeg", "z.Png"}}}));
    // One score outweighs the pages dropped with it, whether it comes before or after them, and
    // the pages are then not part of the answer.
    EXPECT_EQ(drop::choose_dropped_file({"a.pdf", "b.musicxml"}),
              (DroppedFiles{DroppedFiles::Score{"a.pdf"}}));
    EXPECT_EQ(drop::choose_dropped_file({"", "s.mxl", "a.png"}),
              (DroppedFiles{DroppedFiles::Score{"s.mxl"}}));
    // A list of nothing but empty paths gives the same answer as an empty list.
    EXPECT_EQ(drop::choose_dropped_file({"", ""}), (DroppedFiles{DroppedFiles::Nothing{}}));
    EXPECT_EQ(drop::choose_dropped_file({}), (DroppedFiles{DroppedFiles::Nothing{}}));
}

TEST(DroppedFiles, KnowsPageFileExtensions) {
    // The last extension alone counts, so "a.pdf.txt" fails, and ".jpg" is a name with a leading
    // dot, not an extension. The byte \xff is not valid UTF-8 and must give false instead of
    // throwing.
    const std::pair<const char*, bool> cases[] = {
        {"a.pdf", true},        {"dir/b.JPEG", true}, {"c.Jpg", true},    {"d.png", true},
        {"a.tiff", false},      {"jpg", false},       {".jpg", false},    {"a.pdf.txt", false},
        {"noextension", false}, {"a.", false},        {"a.p\xff", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(drop::is_page_file_extension(path), expected) << path;
    }
}

TEST(PageNames, StemOrPage) {
    EXPECT_EQ(page_name_from_path("dir/Sonata.pdf"), "Sonata");
    EXPECT_EQ(page_name_from_path("scan.2.png"), "scan.2");
    // The bytes FF FE are not UTF-8 and cannot be shown as a title, so the name falls back to
    // "page", as it does for a path that ends in a slash.
    EXPECT_EQ(page_name_from_path("dir/\xff\xfe.pdf"), "page");
    EXPECT_EQ(page_name_from_path("dir/"), "page");
}

TEST(ExportNames, StemAndSuffix) {
    EXPECT_EQ(export_file_name_mid("dir/Etude No. 3.musicxml"), "Etude No. 3-tavrin.mid");
    // The backslash has to end the folder part here too, though std::filesystem treats it as an
    // ordinary character on POSIX systems.
    EXPECT_EQ(export_file_name_wav("C:\\scores\\Air.mxl"), "Air-tavrin.wav");
    EXPECT_EQ(export_file_name_musicxml("Prelude"), "Prelude-tavrin.musicxml");
    EXPECT_EQ(export_file_name_mxl(".hidden"), ".hidden-tavrin.mxl");
    EXPECT_EQ(export_file_name_mid(".hidden"), ".hidden-tavrin.mid");
    EXPECT_EQ(export_file_name_mid("dir/"), "score-tavrin.mid");
    // U+3000 is the ideographic space. It is trimmed like an ASCII blank, which leaves no stem, so
    // "score" takes its place.
    EXPECT_EQ(export_file_name_mid("  \u3000.mid"), "score-tavrin.mid");
    EXPECT_EQ(export_file_name_mid(" Air \t.musicxml"), "Air-tavrin.mid");
}

TEST(ExportNames, LongStemIsCutOnACharacterBoundary) {
    std::string stem;
    for (int i = 0; i < 100; ++i) {
        stem += "\xe6\x97\xa5"; // three bytes each: 300 bytes
    }
    // The name may take 255 bytes. With the 10 bytes of "tavrin.mid" and the hyphen, 244 are left
    // for the stem: 81 characters, or 243 bytes. With the 15 bytes of "tavrin.musicxml", 239 are
    // left: 79 characters, or 237 bytes.
    for (const std::string_view suffix : {"tavrin.mid", "tavrin.musicxml"}) {
        const std::string name = suffix == "tavrin.mid" ? export_file_name_mid(stem + ".xml")
                                                        : export_file_name_musicxml(stem + ".xml");
        ASSERT_LE(name.size(), 255u);
        const size_t stem_bytes = name.size() - suffix.size() - 1;
        EXPECT_LE(stem_bytes, 254 - suffix.size());
        EXPECT_GT(stem_bytes, 254 - suffix.size() - 3);
        EXPECT_EQ(stem_bytes % 3, 0u);
        EXPECT_EQ(name.substr(0, stem_bytes), stem.substr(0, stem_bytes));
    }
}

TEST(ReadProgress, Fraction) {
    // 5 of 4 is capped at 1, and a total of 0 gives no fraction instead of a division by zero. A
    // first argument of 1 gives 1 even then, while 0 gives none although its counts would make a
    // half.
    EXPECT_EQ(ReadProgress::of(3, 5, 4).fraction(), 1.0f);
    EXPECT_EQ(ReadProgress::of(3, 1, 4).fraction(), 0.25f);
    EXPECT_EQ(ReadProgress::of(2, 0, 0).fraction(), std::nullopt);
    EXPECT_EQ(ReadProgress::of(3, 0, 0).fraction(), std::nullopt);
    EXPECT_EQ(ReadProgress::of(1, 0, 0).fraction(), 1.0f);
    EXPECT_EQ(ReadProgress::of(1, 9, 3).fraction(), 1.0f);
    EXPECT_EQ(ReadProgress::of(0, 1, 2).fraction(), std::nullopt);
}

page_core::PageImage grey_page(uint32_t width, uint32_t height, uint8_t grey,
                               page_core::PageOrigin origin) {
    return page_core::PageImage::make(origin, std::vector<uint8_t>(size_t{width} * height, grey),
                                      width, height);
}

TEST(PageSets, EntriesSkipIssuePositions) {
    using page_core::PageOrigin;
    page_core::PageBatch batch;
    batch.pages.push_back(grey_page(4, 3, 200, {PageOrigin::PdfPage{0}}));
    batch.pages.push_back(grey_page(5, 2, 100, {PageOrigin::PdfPage{2}}));
    batch.pages.push_back(grey_page(2, 2, 50, {PageOrigin::Photo{}}));
    // The issues take positions 1 and 4 counted from zero, so the three pages fall on 0, 2 and 3.
    // The entries show these counted from one: 1, 3 and 4.
    batch.issues.push_back({1, page_core::PageIssue::Unreadable{"damaged page"}});
    batch.issues.push_back({4, page_core::PageIssue::PageLimit{40}});

    PageSet set = PageSet::build("Etude", batch);
    set.add_file("dir/etude.pdf");

    ASSERT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(set.entries[0].position, 1u);
    EXPECT_EQ(set.entries[1].position, 3u);
    EXPECT_EQ(set.entries[2].position, 4u);
    EXPECT_EQ(set.entries[1].width, 5u);
    EXPECT_EQ(set.entries[1].height, 2u);
    EXPECT_EQ(set.issue_texts.size(), 2u);
    // The issue at position 4 is worded with 5, since the text counts from one as well.
    EXPECT_EQ(set.issue_texts[1],
              page_core::PageIssue::text(page_core::PageIssue::PageLimit{40}, 5));
    EXPECT_EQ(set.position_sources.size(), 5u);
    EXPECT_EQ(set.files, std::vector<fs::path>{"dir/etude.pdf"});
    EXPECT_EQ(set.selected, 0u);
    EXPECT_FALSE(set.files_opened);

    ASSERT_TRUE(set.preview);
    EXPECT_EQ(set.preview->flag, 1);
    // The 4 by 3 grey page becomes four bytes a pixel, 48 in all, with grey repeated in the three
    // colours and alpha set to 255.
    EXPECT_EQ(set.preview->pixels.size(), 4u * 4 * 3);
    EXPECT_EQ((std::vector<uint8_t>(set.preview->pixels.begin(), set.preview->pixels.begin() + 4)),
              (std::vector<uint8_t>{200, 200, 200, 255}));

    // Lookups count from zero. Position 2 came from PDF page 2, so the entry carries that index;
    // the photo at position 3 has no page number and gives 0.
    EXPECT_EQ(set.page_entry(2), (std::pair<std::string, uint64_t>{"dir/etude.pdf", 2}));
    EXPECT_EQ(set.page_entry(3), (std::pair<std::string, uint64_t>{"dir/etude.pdf", 0}));
    const auto third = set.page_source_path(3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->width, 2u);
    EXPECT_EQ(third->pixels[0], 50);
    EXPECT_EQ(set.page_source_path(0), set.preview);
    // Positions 1 and 4 hold issues and 5 is one past the end. The largest value would wrap to 0
    // if a lookup added one before its range check.
    for (const uint64_t empty :
         {uint64_t{1}, uint64_t{4}, uint64_t{5}, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_FALSE(set.source_of_page(empty)) << empty;
        EXPECT_FALSE(set.page_entry(empty)) << empty;
        EXPECT_FALSE(set.page_source_path(empty)) << empty;
    }
    EXPECT_TRUE(set.source_of_page(2));
}

TEST(PageSets, SetWithoutPages) {
    page_core::PageBatch batch;
    batch.issues.push_back({0, page_core::PageIssue::Stopped{}});
    const PageSet set = PageSet::build("x", batch);
    EXPECT_TRUE(set.entries.empty());
    EXPECT_FALSE(set.preview);
    // The selection is 0 although there is no entry 0, so code that uses it as an index has to
    // check for entries first.
    EXPECT_EQ(set.selected, 0u);
}

TEST(PageViews, KeepOnlyTheShownPagesImage) {
    PageView view;
    view.reset(3, "Etude");
    DisplayImage image{{1, 2, 3, 255}, 1, 1, 0};
    // An image for page 2 arrives while page 3 is shown, so it is turned away. A missing image for
    // the right page is turned away as well, and the view stays as it was.
    EXPECT_FALSE(view.set_caption(2, image));
    EXPECT_FALSE(view.image);
    EXPECT_FALSE(view.set_caption(3, std::nullopt));
    EXPECT_TRUE(view.set_caption(3, image));
    EXPECT_EQ(view.image, image);
    view.reset(4, "Next");
    EXPECT_EQ(view.title, "Next");
    EXPECT_FALSE(view.image);
    EXPECT_EQ(view.page, 4u);
}

} // namespace

} // namespace drop_test
