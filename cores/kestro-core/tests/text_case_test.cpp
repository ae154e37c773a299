#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/text/case.hpp"

namespace text_case_test {

using namespace kestro_core;

TEST(TextCase, FullMappingsInTheRootLocale) {
    struct Case {
        std::string in;
        std::string lower;
        std::string upper;
    };
    const Case cases[] = {
        {"Open Recent", "open recent", "OPEN RECENT"},
        {"", "", ""},
        // Final sigma at the end of a word only; the root locale has no Turkish dotless i.
        {"\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3",
         "\u03BF\u03B4\u03BF\u03C2 \u03BF\u03B4\u03BF\u03C2",
         "\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3"},
        {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},
        {"Stra\u00dfe", "stra\u00dfe", "STRASSE"},
        // Ill-formed bytes pass through unchanged.
        {"A\xFF"
         "B",
         "a\xFF"
         "b",
         "A\xFF"
         "B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(text::to_upper(c.in), c.upper) << c.in;
    }
}

TEST(TextCase, FirstCharacterOfEachLowercaseMapping) {
    EXPECT_EQ(text::lower_first_char(U'A'), U'a');
    EXPECT_EQ(text::lower_first_char(U'/'), U'/');
    EXPECT_EQ(text::lower_first_char(U'\u0130'), U'i');      // two characters, the first kept
    EXPECT_EQ(text::lower_first_char(U'\u03A3'), U'\u03C3'); // no word around it: not final
    EXPECT_EQ(text::lower_first_char(U'\u212A'), U'k');      // the Kelvin sign
    EXPECT_EQ(text::lower_first_char(U'\U00010400'), U'\U00010428');
    EXPECT_EQ(text::lower_first_char(0xD800), char32_t{0xD800});
    EXPECT_EQ(text::lower_first_char(0x110000), char32_t{0x110000});
}

TEST(TextCase, ScalarsReadIllFormedSequencesAsOneReplacementEach) {
    const auto scalars = [](std::string_view s) {
        std::vector<char32_t> out;
        for (std::size_t pos = 0; pos < s.size();) {
            out.push_back(text::next_scalar(s, pos));
        }
        return out;
    };
    EXPECT_EQ(scalars("a\u00e9\u697d\U0001F3B5"),
              (std::vector<char32_t>{U'a', U'\u00e9', U'\u697d', U'\U0001F3B5'}));
    // A cut three-byte sequence is one replacement; a byte that starts nothing is one each.
    EXPECT_EQ(scalars("\xE2\x82x"), (std::vector<char32_t>{0xFFFD, U'x'}));
    EXPECT_EQ(scalars("\xC0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
    EXPECT_EQ(scalars("\xED\xA0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(text::count_scalars("i\u0307st"), 4u);
    EXPECT_EQ(text::trim_white_space("\u3000\t open \u00a0\n"), "open");
}

} // namespace text_case_test
