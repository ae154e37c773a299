/*
 * Checks how FileFilter::create turns a label and raw extensions into a normalized filter or an
 * error, and how DialogOptions gathers a title and filters. The filter rules sit in one table,
 * where each row gives the input with either the stored form or the expected error. The options
 * are built by chained calls, each working on the outcome of the one before.
 */
#include "platform_core/dialog/desktop/dialog_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialog_request_test {

namespace {

using platform_core::dialog::desktop::DialogOptions;
using platform_core::dialog::desktop::FileFilter;
using platform_core::dialog::desktop::FilterError;
using Kind = FilterError::Kind;

struct FilterCase {
    const char* name;
    std::string label;
    std::vector<std::string_view> extensions;
    // Expected: the stored label and extensions, or the error.
    std::string stored_label;
    std::vector<std::string> stored;
    // When this is set, the stored label and extensions of the row are not compared.
    std::optional<FilterError> error;
};

// The label is checked first: a blank label with the bad extension * still reports EmptyLabel.
// Extensions are then trimmed, stripped of leading dots, lower-cased, freed of duplicates and
// sorted, so mid, MID, .mid and ..mid leave a single mid. An error carries the text as it was
// passed in, such as " a b " with its outer spaces.
TEST(FileFilter, NormalizesOrRefusesAsOneTable) {
    const std::vector<FilterCase> cases = {
        {"label trimmed", " MIDI ", {"mid"}, "MIDI", {"mid"}, std::nullopt},
        {"unicode spaces trimmed",
         "\u00a0\u3000MIDI\u2003",
         {"mid"},
         "MIDI",
         {"mid"},
         std::nullopt},
        {"blank label", "   ", {"*"}, "", {}, FilterError{Kind::EmptyLabel, {}}},
        {"empty label", "", {}, "", {}, FilterError{Kind::EmptyLabel, {}}},
        {"cases and dots fold", "M", {"mid", "MID", ".mid", "..mid"}, "M", {"mid"}, std::nullopt},
        {"spaces around", "M", {" \t.Mid\u00a0"}, "M", {"mid"}, std::nullopt},
        {"letters digits _ -", "M", {"A_1-b"}, "M", {"a_1-b"}, std::nullopt},
        {"star", "M", {"*"}, "", {}, FilterError{Kind::InvalidExtension, "*"}},
        {"inner dot", "M", {"a.b"}, "", {}, FilterError{Kind::InvalidExtension, "a.b"}},
        {"inner space", "M", {"a b"}, "", {}, FilterError{Kind::InvalidExtension, "a b"}},
        {"dot alone", "M", {"."}, "", {}, FilterError{Kind::InvalidExtension, "."}},
        {"non-ASCII letter",
         "M",
         {"\u00e9"},
         "",
         {},
         FilterError{Kind::InvalidExtension, "\u00e9"}},
        {"kept untrimmed", "M", {" a b "}, "", {}, FilterError{Kind::InvalidExtension, " a b "}},
        {"blank extension", "M", {"  "}, "", {}, FilterError{Kind::InvalidExtension, "  "}},
        {"no extensions", "M", {}, "", {}, FilterError{Kind::EmptyExtensions, {}}},
        {"sorted by bytes", "X", {"xml", "musicxml"}, "X", {"musicxml", "xml"}, std::nullopt},
        {"prefix first", "X", {"mxl", "mx", "m"}, "X", {"m", "mx", "mxl"}, std::nullopt},
        {"first failure wins",
         "M",
         {"ok", "a.b", "*"},
         "",
         {},
         FilterError{Kind::InvalidExtension, "a.b"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto filter = FileFilter::create(c.label, c.extensions);
        if (c.error) {
            // ASSERT leaves the test here, so error() is not read from a filter that was created.
            ASSERT_FALSE(filter.has_value());
            EXPECT_EQ(filter.error(), *c.error);
        } else {
            // The streamed text is evaluated only if the assertion fails, which is when an error
            // exists to read.
            ASSERT_TRUE(filter.has_value()) << filter.error().debug_text();
            EXPECT_EQ(filter->label(), c.stored_label);
            EXPECT_EQ(filter->extensions(), c.stored);
        }
    }
}

// Only InvalidExtension shows its text, in quotes; the other two kinds print just their name.
TEST(FileFilter, ErrorsHaveTheirDebugForms) {
    EXPECT_EQ((FilterError{Kind::EmptyLabel, {}}).debug_text(), "EmptyLabel");
    EXPECT_EQ((FilterError{Kind::EmptyExtensions, {}}).debug_text(), "EmptyExtensions");
    EXPECT_EQ((FilterError{Kind::InvalidExtension, "a b"}).debug_text(),
              "InvalidExtension(\"a b\")");
}

// A title of nothing but spaces, Unicode ones included, counts as none. Any other title is kept
// exactly, so " T " keeps its spaces, whereas a filter label would be trimmed.
TEST(DialogOptions, BlankTitleMeansNoneAndFiltersAppendInOrder) {
    EXPECT_EQ(DialogOptions{}.with_title("  ").title, std::nullopt);
    EXPECT_EQ(DialogOptions{}.with_title("\u2003").title, std::nullopt);
    EXPECT_EQ(DialogOptions{}.with_title(" T ").title, " T ");
    // A blank title also clears one set earlier; it is not skipped.
    EXPECT_EQ(DialogOptions{}.with_title("T").with_title("").title, std::nullopt);

    const auto a = FileFilter::create("A", {"a"});
    const auto b = FileFilter::create("B", {"b"});
    const DialogOptions options = DialogOptions{}.with_filter(*a).with_filter(*b);
    ASSERT_EQ(options.filters.size(), 2u);
    EXPECT_EQ(options.filters[0].label(), "A");
    EXPECT_EQ(options.filters[1].label(), "B");
    EXPECT_EQ(DialogOptions{}, (DialogOptions{{}, std::nullopt, std::nullopt, std::nullopt}));
}

} // namespace

} // namespace dialog_request_test
