/*
 * Measures synthetic pages and checks the verdict, its score and the sentence shown for it. Pages
 * are plain paper with black or grey rectangles, so sharpness, contrast and the dark share can be
 * worked out by hand. The cases sit close to the limits between verdicts, and the last test runs a
 * white page all the way from measurement to sentence.
 */
#include "page_core/normalize/quality.hpp"

#include "page_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quality_test {

using namespace page_core;
using namespace page_core::normalize::quality;
using page_fixtures::fill_rect;
using page_fixtures::plain_page;

namespace {

// Black horizontal lines of `thickness` rows every ten rows, on white.
PageImage lined_page(uint32_t thickness) {
    PageImage page = plain_page(100, 100);
    // Ten lines, at rows 5 to 95, so each row of thickness makes a tenth of the page dark.
    for (uint32_t top = 5; top < 100; top += 10) {
        fill_rect(page, 0, top, 100, top + thickness, 0);
    }
    return page;
}

} // namespace

TEST(PageQuality, MeasuresAndJudgesPages) {
    struct Case {
        const char* name;
        std::function<PageImage()> make;
        QualityKind kind;
        // Carries the measure behind the verdict: the dark share for TooDark, the contrast for
        // LowContrast, the sharpness for Readable and TooBlurry.
        float score;
        float sharpness;
        float contrast;
        float dark_fraction;
        bool blank = false;
    };
    const Case cases[] = {
        {"two columns", [] { return plain_page(2, 100, 0); }, QualityKind::TooBlurry, 0, 0, 0, 1},
        {"white", [] { return plain_page(100, 100); }, QualityKind::LittleContent, 0, 0, 0, 0,
         true},
        {"black", [] { return plain_page(100, 100, 0); }, QualityKind::TooDark, 1, 0, 0, 1},
        {"one black dot",
         [] {
             PageImage page = plain_page(100, 100);
             fill_rect(page, 50, 50, 51, 51, 0);
             return page;
         },
         QualityKind::LowContrast, 0, 4, 0, 0.0001f},
        {"one-pixel lines", [] { return lined_page(1); }, QualityKind::Readable, 2, 2, 1, 0.1f},
        {"two-pixel lines", [] { return lined_page(2); }, QualityKind::Readable, 1, 1, 1, 0.2f},
        {"softened two-pixel lines",
         [] {
             PageImage page = lined_page(2);
             for (uint32_t top = 5; top < 100; top += 10) {
                 // Grey rows on both sides halve the step at each edge: the black row now meets
                 // 128 where it met 255, so sharpness falls to 128 / 255. Grey 128 is not dark, so
                 // the dark share stays at 0.2.
                 fill_rect(page, 0, top - 1, 100, top, 128);
                 fill_rect(page, 0, top + 2, 100, top + 3, 128);
             }
             return page;
         },
         QualityKind::TooBlurry, 128.0f / 255.0f, 128.0f / 255.0f, 1, 0.2f},
        {"exactly 45 % dark",
         [] {
             PageImage page = plain_page(100, 100);
             fill_rect(page, 0, 0, 100, 45, 0);
             return page;
         },
         QualityKind::Readable, 1, 1, 1, 0.45f},
        {"46 % dark",
         [] {
             PageImage page = plain_page(100, 100);
             // One row more than the case before, 46 of 100, tips the page over: exactly 45 % is
             // still readable.
             fill_rect(page, 0, 0, 100, 46, 0);
             return page;
         },
         QualityKind::TooDark, 0.46f, 1, 1, 0.46f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QualityVerdict verdict = assess(c.make());
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_FLOAT_EQ(verdict.score, c.score);
        EXPECT_FLOAT_EQ(verdict.sharpness, c.sharpness);
        EXPECT_FLOAT_EQ(verdict.contrast, c.contrast);
        EXPECT_FLOAT_EQ(verdict.dark_fraction, c.dark_fraction);
        // The blank flag has a meaning for this kind alone, where it chooses between two
        // sentences; for the others it is left open.
        if (c.kind == QualityKind::LittleContent) {
            EXPECT_EQ(verdict.blank, c.blank);
        }
    }
}

TEST(PageQuality, AGreyPixelCountsAsDarkAt127AndNotAt128) {
    PageImage page = plain_page(10, 10);
    fill_rect(page, 0, 0, 10, 3, 127);
    fill_rect(page, 0, 3, 10, 6, 128);
    // Only the three rows of 127 count, 30 of 100 pixels; counting 128 as well would give 0.6. The
    // page's own method must use the same limit as the assessment.
    EXPECT_FLOAT_EQ(assess(page).dark_fraction, 0.3f);
    EXPECT_FLOAT_EQ(page.dark_fraction(), 0.3f);
}

TEST(PageQuality, Sentences) {
    const std::pair<QualityVerdict, const char*> cases[] = {
        {{QualityKind::Readable}, "This page can be read."},
        {{QualityKind::TooBlurry},
         "This page is too blurry to read. Rest the paper flat, hold the phone still, and take it "
         "again in better light."},
        {{QualityKind::LowContrast},
         "The paper and the ink look about the same brightness. Try again with more light and no "
         "shadow over the page."},
        {{QualityKind::LittleContent, false},
         "There is not much on this page. Check that you photographed the music, not the cover."},
        {{QualityKind::LittleContent, true},
         "This page has nothing on it. If the music should continue here, a page of the file may "
         "be missing."},
        {{QualityKind::TooDark},
         "Too much of this page is dark for it to be a page of music. Check that the sheet itself "
         "is in the picture, not a cover, a shadow or the desk it was lying on."},
    };
    for (const auto& [verdict, sentence] : cases) {
        EXPECT_EQ(text(verdict), sentence);
    }
    // Entry 4 is the sentence for a blank page, so the order of the table above matters here.
    EXPECT_EQ(text(assess(plain_page(50, 50))), cases[4].second);
}

} // namespace quality_test
