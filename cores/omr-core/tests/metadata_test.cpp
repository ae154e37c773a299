/*
 * Checks Metadata::from_json, which reads a model description from JSON or returns an error whose
 * message gives the reason with its line and column. Accepted documents are compared field by
 * field, in the object form and in the array form, where position replaces the key. Refused ones
 * go through the refusal helper and are compared by their full text, so a change in wording or in
 * the reported position fails a test.
 */
#include "omr_core/engine/lumerra/metadata/metadata.hpp"

#include <gtest/gtest.h>

namespace metadata_test {

using omr_core::lumerra::metadata::Attribute;
using omr_core::lumerra::metadata::Metadata;

namespace {

const char* const WELL_FORMED = R"({
  "maxTokens": 512,
  "classes": ["measure", "note_quarter", "clef_G2"],
  "attrs": [{"name": "dots", "offset": 0, "size": 4, "vocab": ["0", "1", "2", "3+"]}],
  "detectors": {"2m": {"stride": 8, "kInfer": 300}}
})";

// An accepted document gives a marker that equals none of the expected messages, so it fails as an
// ordinary mismatch and error() is not called on a successful result.
std::string refusal(const std::string& json) {
    const auto read = Metadata::from_json(json);
    return read ? std::string("(accepted)") : read.error().message();
}

} // namespace

TEST(Metadata, ReadsTheObjectForm) {
    const auto read = Metadata::from_json(WELL_FORMED);
    // Stops here on a refusal, since the checks below read the value.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->max_tokens, 512u);
    EXPECT_EQ(read->classes, (std::vector<std::string>{"measure", "note_quarter", "clef_G2"}));
    EXPECT_EQ(read->attrs, (std::vector<Attribute>{{"dots", 0, 4, {"0", "1", "2", "3+"}}}));
    EXPECT_EQ(read->detectors.two_m.stride, 8u);
    EXPECT_EQ(read->detectors.two_m.k_infer, 300u);
}

// Keys may come in any order, and unknown ones are skipped with all they hold, at the top level
// and inside "2m" alike. In the array forms the order is fixed: stride before kInfer, and name,
// offset, size, vocab for an attribute.
TEST(Metadata, AcceptsReversedKeysUnknownKeysArraysAndEscapes) {
    // Reversed keys and a key outside the table holding a nested object.
    const auto reversed = Metadata::from_json(
        R"({"detectors": {"2m": {"kInfer": 3, "stride": 4, "extra": [1, {"a": null}]}},
            "unknown": {"nested": {"deeper": [true, false, -1.5e3, "x"]}},
            "attrs": [], "classes": ["a\u00e9\"\\\/\n", "\ud834\udd1e"], "maxTokens": 7})");
    ASSERT_TRUE(reversed) << reversed.error().message();
    EXPECT_EQ(reversed->max_tokens, 7u);
    EXPECT_EQ(reversed->detectors.two_m.stride, 4u);
    EXPECT_EQ(reversed->classes[0], "a\xC3\xA9\"\\/\n");
    EXPECT_EQ(reversed->classes[1], "\xF0\x9D\x84\x9E");
    // The array form: an integer, two empty arrays and a Detectors object.
    const auto array_form = Metadata::from_json(R"([5, [], [], {"2m": [16, 100]}])");
    ASSERT_TRUE(array_form) << array_form.error().message();
    EXPECT_EQ(array_form->max_tokens, 5u);
    EXPECT_EQ(array_form->detectors.two_m.k_infer, 100u);
    // An Attribute as an array of four.
    const auto attribute =
        Metadata::from_json(R"([5, [], [["voice", 4, 2, ["1", "2"]]], {"2m": [1, 2]}])");
    ASSERT_TRUE(attribute) << attribute.error().message();
    EXPECT_EQ(attribute->attrs, (std::vector<Attribute>{{"voice", 4, 2, {"1", "2"}}}));
    // Blank lines after the document.
    EXPECT_TRUE(Metadata::from_json(std::string(WELL_FORMED) + "\n\n \t\r\n"));
}

// Columns count from 1. A wrong type is reported at the first character of the value, a missing
// field at the closing brace of its object, and input that ends too soon one past its last
// character: 25 characters give column 26. When both detector fields are missing, stride is named
// first.
TEST(Metadata, RefusesWithTheReasonAndWhereItWasFound) {
    // Whole numbers must be written as such: 4.0 and 1e3 are refused as floating point, and the
    // message repeats them as written. 18446744073709551616 is one more than the largest 64-bit
    // unsigned value and counts as out of range. The two cases with a raw control byte and a raw
    // 0xFF byte use ordinary literals, because a raw literal would keep the \x escape as text.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"maxTokens": 1, "maxTokens": 1, "classes": [], "attrs": [], "detectors": {"2m": [1, 2]}})",
         "duplicate field `maxTokens` at line 1 column 30"},
        {R"({"maxTokens": 1, "classes": [], "attrs": [], "detectors": {"2m": {"stride": 1}}})",
         "missing field `kInfer` at line 1 column 78"},
        {R"({"maxTokens": 1, "classes": [], "attrs": [], "detectors": {"2m": {}}})",
         "missing field `stride` at line 1 column 67"},
        {R"({"classes": [], "attrs": [], "detectors": {"2m": [1, 2]}})",
         "missing field `maxTokens` at line 1 column 57"},
        {R"([5, [], [["voice", 4, 2]], {"2m": [1, 2]}])",
         "invalid length 3, expected struct Attribute with 4 elements at line 1 column 24"},
        {R"([5, [], []])", "invalid length 3, expected struct Metadata with 4 elements at line 1 "
                           "column 11"},
        {R"([5, [], [], {"2m": [1]}])",
         "invalid length 1, expected struct Detector with 2 elements at line 1 column 22"},
        {R"([5, [], [], {"2m": [1, 2]}, 6])", "trailing characters at line 1 column 27"},
        {R"([5, [], [], []])",
         "invalid length 0, expected struct Detectors with 1 element at line 1 column 14"},
        {"\"metadata\"", "invalid type: string \"metadata\", expected struct Metadata at line 1 "
                         "column 1"},
        {R"([5, [], [7], {"2m": [1, 2]}])",
         "invalid type: integer `7`, expected struct Attribute at line 1 column 10"},
        {R"([-1, [], [], {"2m": [1, 2]}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {R"([1, [], [{"name": "dots", "offset": -1, "size": 4, "vocab": []}], {"2m": [1, 2]}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 37"},
        {R"([1, [], [{"name": "dots", "offset": 2.5, "size": 4, "vocab": []}], {"2m": [1, 2]}])",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 37"},
        {R"([2.5, [], [], {"2m": [1, 2]}])",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 2"},
        {R"([4.0, [], [], {"2m": [1, 2]}])",
         "invalid type: floating point `4.0`, expected u64 at line 1 column 2"},
        {R"([1e3, [], [], {"2m": [1, 2]}])",
         "invalid type: floating point `1e3`, expected u64 at line 1 column 2"},
        {R"([18446744073709551616, [], [], {"2m": [1, 2]}])",
         "number out of range at line 1 column 2"},
        {R"([5, "x", [], {"2m": [1, 2]}])",
         "invalid type: string \"x\", expected a sequence at line 1 column 5"},
        {R"([5, [1], [], {"2m": [1, 2]}])",
         "invalid type: integer `1`, expected a string at line 1 column 6"},
        {R"([5, [], [], {"2m": [1, 2]}] [])", "trailing characters at line 1 column 29"},
        {std::string(WELL_FORMED) + "\n{}", "trailing characters at line 7 column 1"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"([5, [], [], {"2m": [1, 2])", "EOF while parsing an object at line 1 column 26"},
        {R"([5, ["a\q"], [], {"2m": [1, 2]}])", "invalid escape at line 1 column 9"},
        {"[5, [\"a\x01\"], [], {\"2m\": [1, 2]}]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"[5, [\"\xFF\"], [], {\"2m\": [1, 2]}]", "invalid unicode code point at line 1 column 7"},
        {R"({"maxTokens": 01})", "invalid number at line 1 column 16"},
        {R"({"maxTokens": 1,})", "trailing comma at line 1 column 17"},
        {R"({"x": [1 2]})", "expected `,` or `]` at line 1 column 10"},
    };
    for (const auto& [json, message] : cases) {
        // Prints the document on a mismatch, as the cases have no names.
        EXPECT_EQ(refusal(json), message) << json;
    }
}

// Skipping an unknown value is also bound by the depth limit, so nesting cannot grow the stack
// without end.
TEST(Metadata, RefusesDeeplyNestedUnknownValuesWithoutRunningOutOfStack) {
    const std::string deep =
        "{\"skip\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The text before the brackets is 9 characters long, so column 138 is the 129th opening
    // bracket: reading stops there and not after all 100000.
    EXPECT_EQ(refusal(deep), "recursion limit exceeded at line 1 column 138");
}

} // namespace metadata_test
