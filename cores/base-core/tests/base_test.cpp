/*
 * Pins down the edges of the arithmetic, text and check helpers: saturation, rounding, malformed
 * UTF-8, and input the number readers must refuse. Each test stands alone and calls the functions
 * directly, with values chosen at or just past a limit.
 */
#include "base_core/arith.hpp"
#include "base_core/check.hpp"
#include "base_core/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace base_test {

using namespace base_core;

TEST(Arith, SaturatingAddStopsAtTheTop) {
    // The true sum is 4294967300, five above the 32-bit maximum, so it is held at the maximum
    // instead of wrapping to 4.
    EXPECT_EQ(saturating_add(uint32_t{4294967290u}, uint32_t{10}), 4294967295u);
    EXPECT_EQ(saturating_add(uint32_t{1}, uint32_t{2}), 3u);
    EXPECT_EQ(saturating_add(std::numeric_limits<uint64_t>::max(), uint64_t{1}),
              std::numeric_limits<uint64_t>::max());
    // The product would be 2 to the power 80, far past 64 bits.
    EXPECT_EQ(saturating_mul(uint64_t{1} << 40, uint64_t{1} << 40),
              std::numeric_limits<uint64_t>::max());
}

TEST(Arith, RoundsHalfAwayFromZeroAndSaturates) {
    // Both halves move away from zero, so 2.5 and -2.5 round to values of equal size.
    EXPECT_EQ(round_to_i64(2.5), 3);
    EXPECT_EQ(round_to_i64(-2.5), -3);
    EXPECT_EQ(round_to_i64(2.4999), 2);
    // A negative value saturates at the lower end of an unsigned type, which is 0.
    EXPECT_EQ(round_to_u32(-7.0), 0u);
    EXPECT_EQ(round_to_u32(5e12), 4294967295u);
    EXPECT_EQ(round_to_u64(std::numeric_limits<double>::infinity()),
              std::numeric_limits<uint64_t>::max());
    // NaN has no nearest integer and no side to saturate to; the result is fixed as 0.
    EXPECT_EQ(round_to_i32(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(round_to_i64(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(Text, FoldsAsciiCaseOnly) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Score-Partwise", "score-partwise"));
    EXPECT_FALSE(equals_ignoring_ascii_case("note", "notes"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9")); // É and é are not folded
    EXPECT_EQ(ascii_lowercase("MiXeD 1"), "mixed 1");
    EXPECT_EQ(trim_ascii_whitespace("\n\t 42 \r\n"), "42");
}

TEST(Text, JoinsTextsWithASeparatorBetweenNeighbours) {
    EXPECT_EQ(join_texts({}, ", "), "");
    const std::vector<std::string> one = {"12"};
    EXPECT_EQ(join_texts(one, ", "), "12");
    // The empty middle item must leave two separators in a row.
    const std::vector<std::string> three = {"12", "", "10"};
    EXPECT_EQ(join_texts(three, "\u3001"), "12\u3001\u300110");
}

TEST(Text, TrimsEveryUnicodeWhiteSpaceCharacter) {
    // Each character with the White_Space property, then look-alikes that do not have it.
    const char* const spaces[] = {"\t",           "\n",           "\v",
                                  "\f",           "\r",           " ",
                                  "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                  "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                  "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                  "\xE3\x80\x80"};
    for (const char* space : spaces) {
        // The same space stands at the front, in the middle and twice at the end: the middle one
        // must survive, and the doubled one shows that a whole run is removed.
        const std::string text = std::string(space) + "a" + space + "b" + space + space;
        EXPECT_EQ(trim_unicode_white_space(text), std::string("a") + space + "b") << text;
        // The reported length must equal the full encoding of the character, from one to three
        // bytes.
        EXPECT_EQ(unicode_white_space_length(text, 0), std::string_view(space).size());
    }
    // Some of these sit right next to an accepted value: E2 80 8B follows the range ending at E2
    // 80 8A, and C2 A1 follows C2 A0.
    const char* const kept[] = {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xC2\xA1", "\xE1\xA0\x8E", "x"};
    for (const char* text : kept) {
        EXPECT_EQ(trim_unicode_white_space(text), text);
    }
    // Truncated sequences and stray continuation bytes are kept as they are.
    EXPECT_EQ(trim_unicode_white_space(" \xC2"), "\xC2");
    // E3 80 followed by an ASCII blank is no three-byte space, so only the blank goes.
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80 "), "\xE3\x80");
    // The first E2 fails to match and is kept as one byte; the scan then finds the complete space
    // E2 80 80 behind it and trims that.
    EXPECT_EQ(trim_unicode_white_space("\xE2\xE2\x80\x80"), "\xE2");
    EXPECT_EQ(trim_unicode_white_space(" \t\xC2\xA0"), "");
    // Position 1 is the end of the text and must give 0 rather than read past it.
    EXPECT_EQ(unicode_white_space_length("a", 1), 0u);
}

TEST(Text, ChecksUtf8) {
    EXPECT_TRUE(is_utf8("de-DE \xE6\xA5\xBD \xF0\x9F\x8E\xB5"));
    // In order: two overlong forms, a surrogate, a value above U+10FFFF, a truncated sequence, a
    // lone continuation byte, and an invalid byte after a valid one.
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xE6\xA5", "\x80", "a\xFF"}) {
        EXPECT_FALSE(is_utf8(bad)) << bad;
    }
    // No-break space, ideographic space, line separator and ASCII blanks are trimmed.
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0 de-DE\xE3\x80\x80\xE2\x80\xA8\t"), "de-DE");
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80"), "");
    // A broken sequence at an end is a character like any other, and stays.
    EXPECT_EQ(trim_unicode_white_space(" \xA0x\xE3 "), "\xA0x\xE3");
}

TEST(Text, NumberReadersAreStrict) {
    EXPECT_EQ(parse_i64("-12"), -12);
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    // One above the largest 32-bit value: refused, not wrapped to 0.
    EXPECT_FALSE(parse_u32("4294967296"));
    EXPECT_FALSE(parse_u64("-1"));
    // Plus signs, blanks and trailing characters are refused, so callers have to trim before
    // reading a number.
    EXPECT_FALSE(parse_i32("+3"));
    EXPECT_FALSE(parse_i32(" 3"));
    EXPECT_FALSE(parse_i32("3x"));
    EXPECT_FALSE(parse_i32(""));
    EXPECT_EQ(parse_f64("72.5"), 72.5);
    EXPECT_EQ(parse_f64(".5"), 0.5);
    EXPECT_EQ(parse_f32("-1e2"), -100.0f);
    EXPECT_FALSE(parse_f64("inf"));
    EXPECT_FALSE(parse_f64("nan"));
    // Too large for a double, so it gives none rather than infinity.
    EXPECT_FALSE(parse_f64("1e999"));
    EXPECT_FALSE(parse_f64("1.0 "));
}

TEST(CheckDeathTest, StopsWithItsText) {
    // The failing check runs in a child process, and its error output must contain the text; the
    // test itself goes on to the passing check.
    EXPECT_DEATH(check(false, "known heap member"), "known heap member");
    check(true, "never shown");
}

} // namespace base_test
