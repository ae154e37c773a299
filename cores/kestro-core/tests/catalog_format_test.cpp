/*
 * Checks how message templates are split and filled in, how decimal points are adapted to a
 * language, and how locale tags are read. Template tests go through check_cover, which rebuilds
 * the text from the parsed segments, so parser and renderer are tested against each other as well
 * as against a table. Random templates then try brace combinations that the table does not list.
 * The language tests are plain tables of input and expected result.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/i18n/catalog_format.hpp"
#include "kestro_core/i18n/catalog_language.hpp"

namespace catalog_format_test {

using namespace kestro_core::i18n;
using namespace kestro_core::i18n::catalog_format;

namespace {

// Checks that the segments cover the template from its first to its last byte, in order,
// each where the template has it, and returns the rendering without arguments that an
// independent reading of the segments gives.
std::string check_cover(std::string_view t) {
    const auto segments = parse_template(t);
    // Byte offset of the next segment expected. Each branch moves it by the template bytes that
    // its segment takes up, so a gap or an overlap shows up at the following segment.
    std::size_t at = 0;
    std::string plain;
    for (const TemplateSegment& s : segments) {
        if (const auto* lit = std::get_if<Literal>(&s)) {
            // Compares pointers, not text: a segment has to be a view into the template itself.
            // The template must therefore outlive its segments.
            EXPECT_EQ(lit->text.data(), t.data() + at) << t;
            EXPECT_FALSE(lit->text.empty()) << t;
            EXPECT_EQ(lit->text.find_first_of("{}"), std::string_view::npos) << t;
            at += lit->text.size();
            plain += lit->text;
        } else if (const auto* esc = std::get_if<EscapedBrace>(&s)) {
            // An escaped brace takes two bytes of the template but adds one character to the
            // output, so at and plain grow by different amounts.
            EXPECT_EQ(t.substr(at, 2), std::string(2, esc->brace)) << t;
            at += 2;
            plain += esc->brace;
        } else if (const auto* ph = std::get_if<Placeholder>(&s)) {
            EXPECT_EQ(ph->text.data(), t.data() + at) << t;
            EXPECT_EQ(ph->text, "{" + std::string(ph->name) + "}") << t;
            at += ph->text.size();
            // Without arguments a placeholder stands for itself, braces included, just as render
            // leaves an unknown name in place.
            plain += ph->text;
        } else if (const auto* v = std::get_if<Verbatim>(&s)) {
            EXPECT_EQ(v->start, at) << t;
            EXPECT_EQ(v->text.data(), t.data() + at) << t;
            EXPECT_FALSE(v->text.empty()) << t;
            at += v->text.size();
            plain += v->text;
        }
    }
    // Catches a parser that stops early: the segments may all match and still leave the end of the
    // template uncovered.
    EXPECT_EQ(at, t.size()) << t;
    return plain;
}

} // namespace

TEST(CatalogFormat, RendersTheTemplateTable) {
    const FormatArgument file[] = {{"name", "score.musicxml"}};
    // Values are supplied even for names such as "0" and "first-name". The braces then stay in the
    // output because the name is not accepted, not because its argument is missing.
    const FormatArgument named[] = {{"name", "X"}, {"0", "X"}, {"first-name", "X"}, {"é", "X"}};
    const FormatArgument count[] = {{"_count2", "7"}, {"2count", "8"}};
    const FormatArgument b7[] = {{"b", "7"}};
    // The same name twice: the first entry must win.
    const FormatArgument twice[] = {{"n", "first"}, {"n", "second"}};
    // The value itself looks like a placeholder, and an argument for it exists. It must still come
    // out unchanged, since inserted values are not scanned again.
    const FormatArgument nested[] = {{"v", "{other}"}, {"other", "no"}};
    struct Case {
        const char* templ;
        std::span<const FormatArgument> args;
        const char* expected;
    };
    // Two rows worth tracing: in "Total {a{b}" the first brace starts no valid placeholder and
    // stays as text, while {b} becomes 7, giving "Total {a7". In "}{{}}{" the outer braces stand
    // alone and stay, and the two doubled ones shrink to one each, giving "}{}{".
    const Case cases[] = {
        {"Open {name}", file, "Open score.musicxml"},
        {"{{name}}", file, "{name}"},
        {"a}}b", {}, "a}b"},
        {"{missing}", file, "{missing}"},
        {"{0}", named, "{0}"},
        {"{}", named, "{}"},
        {"{ name }", named, "{ name }"},
        {"{first-name}", named, "{first-name}"},
        {"{é}", named, "{é}"},
        {"{_count2}", count, "7"},
        {"{2count}", count, "{2count}"},
        {"Total {a{b}", b7, "Total {a7"},
        {"abc{def", b7, "abc{def"},
        {"end{", b7, "end{"},
        {"end}", b7, "end}"},
        {"{n} {n}", twice, "first first"},
        {"[{v}]", nested, "[{other}]"},
        {"", file, ""},
        {"{", {}, "{"},
        {"}{{}}{", {}, "}{}{"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render(c.templ, c.args), c.expected) << c.templ;
        check_cover(c.templ);
    }
}

TEST(CatalogFormat, SegmentsCoverRandomTemplatesExactly) {
    // Brace soup over "{}a_1 é": every segment lies where the template has it, and an
    // argument-free rendering equals the segments' own texts with escapes reduced.
    const std::vector<std::string> alphabet = {"{", "}", "a", "_", "1", " ", "\u00e9"};
    // A fixed seed, so that a failing template turns up again on the next run with the same
    // standard library.
    std::mt19937 rng(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Counts picks from the alphabet, not bytes. The accented letter takes two bytes, so the
    // offsets in check_cover are also tried with multi-byte text.
    std::uniform_int_distribution<int> length(0, 24);
    for (int i = 0; i < 10000; ++i) {
        std::string t;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            t += alphabet[pick(rng)];
        }
        const std::string plain = check_cover(t);
        ASSERT_EQ(render(t, {}), plain) << t;
        // The EXPECTs inside check_cover do not end the test. Stopping at the first bad template
        // keeps one fault from being reported thousands of times.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST(CatalogLanguage, LocalizesTheDecimalPointOfBareNumbers) {
    struct Case {
        Language language;
        const char* in;
        const char* out;
    };
    // The text changes when the whole of it is one number, with an optional sign (plus, hyphen or
    // U+2212) and an optional complete exponent. A second point, a unit, a letter in front or an
    // exponent without digits leaves it as it was. English, Japanese, Korean and the cast value 12
    // keep the point.
    const Case cases[] = {
        {Language::German, "1.5", "1,5"},
        {Language::Russian, "\u22120.25", "\u22120,25"},
        {Language::French, "-0.25", "-0,25"},
        {Language::Spanish, "1.5e3", "1,5e3"},
        {Language::Portuguese, "+.5", "+,5"},
        {Language::German, "1.2.3", "1.2.3"},
        {Language::German, "1.5 %", "1.5 %"},
        {Language::German, "x1.5", "x1.5"},
        {Language::German, "12", "12"},
        {Language::German, "1.5e", "1.5e"},
        {Language::German, ".", "."},
        {Language::German, "\u2212\u22121.5", "\u2212\u22121.5"},
        {Language::English, "1.5", "1.5"},
        {Language::Japanese, "1.5", "1.5"},
        {Language::Korean, "1.5", "1.5"},
        {static_cast<Language>(12), "1.5", "1.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog_language::localize_decimal_point(c.language, c.in), c.out) << c.in;
    }
}

TEST(CatalogLanguage, ReadsTheTagTable) {
    using L = Language;
    struct Case {
        const char* tag;
        Language language;
    };
    // For Chinese a script subtag beats the region: zh-Hans-TW is Simplified. Up to three
    // three-letter subtags may come before the script; after a fourth, Hant is no longer read as
    // one and the result is Simplified. An empty subtag, one of nine letters or a character
    // outside the allowed set makes the whole tag None, while an encoding after a dot or a
    // modifier after @ is ignored.
    const Case cases[] = {
        {"en_US.UTF-8", L::English},
        {" de-DE ", L::German},
        {"\u00a0de-DE\u3000", L::German},
        {"C", L::English},
        {"c.UTF-8", L::English},
        {"POSIX", L::English},
        {"de_DE@euro", L::German},
        {"en-GB", L::English},
        {"pt-BR", L::Portuguese},
        {"de-CH-1996", L::German},
        {"JA", L::Japanese},
        {"ko_KR", L::Korean},
        {"fr", L::French},
        {"es-419", L::Spanish},
        {"ru", L::Russian},
        {"zh", L::ChineseSimplified},
        {"zh-CN", L::ChineseSimplified},
        {"zh_SG", L::ChineseSimplified},
        {"zh-Hans", L::ChineseSimplified},
        {"zh-Hans-TW", L::ChineseSimplified},
        {"zh-TW", L::ChineseTraditional},
        {"zh-HK", L::ChineseTraditional},
        {"zh-MO", L::ChineseTraditional},
        {"zh-Hant", L::ChineseTraditional},
        {"zh_Hant_CN", L::ChineseTraditional},
        {"zh-Latn", L::None},
        {"zh-cmn-Hant", L::ChineseTraditional},
        {"zh-yue-HK", L::ChineseTraditional},
        {"zh-abc-def-ghi-Hant", L::ChineseTraditional},
        {"zh-abc-def-ghi-jkl-Hant", L::ChineseSimplified},
        {"zh-cmn", L::ChineseSimplified},
        {"zh-419", L::ChineseSimplified},
        {"zh-12ab", L::ChineseSimplified},
        {"eng", L::None},
        {"deu-DE", L::None},
        {"it-IT", L::None},
        {"nl", L::None},
        {"", L::None},
        {"   ", L::None},
        {"en--US", L::None},
        {"x-en", L::None},
        {"de-DE-abcdefghi", L::None},
        {"de-\u00e9", L::None},
        {"en-US!", L::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog_language::parse_language_tag(c.tag), c.language) << "'" << c.tag << "'";
    }
    // Every tag text reads back as its own language.
    for (uint8_t b = 0; b < LANGUAGE_COUNT; ++b) {
        const auto language = static_cast<Language>(b);
        EXPECT_EQ(catalog_language::parse_language_tag(language_tag(language)), language)
            << language_tag(language);
    }
    EXPECT_EQ(language_tag(Language::None), "");
}

} // namespace catalog_format_test
