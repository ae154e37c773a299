/*
 * Checks the pull tokenizer, which returns one event for each call of next() until Eof or an
 * error, and the free functions that resolve references, decode text and find invalid UTF-8. Most
 * tokenizer tests collect a whole text through all_events(); those that need attributes, depth or
 * calls after an error drive the tokenizer themselves. The tokenizer hands out references and
 * attribute values as written, and decoding them is a separate step.
 */
#include "score_core/musicxml/utf8.hpp"
#include "score_core/musicxml/xml_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xml_tokenizer_test {

using namespace score_core::musicxml;
using K = XmlEventKind;

namespace {

// Holds its own copies of the strings, so the records don't depend on the tokenizer or its events.
// The byte range includes begin and excludes end.
struct Seen {
    K kind;
    std::string name;
    std::string content;
    size_t begin;
    size_t end;
};

// Every event up to the end, or the error that stopped the tokenizer.
std::vector<Seen> all_events(std::string_view text, XmlError* error = nullptr,
                             XmlTokenizerOptions options = {}) {
    XmlTokenizer tokenizer(text, options);
    std::vector<Seen> seen;
    // The limit keeps a tokenizer that never reaches Eof from hanging the test. A text with more
    // than 10000 events would be cut off here without an error.
    for (int guard = 0; guard < 10000; ++guard) {
        const auto event = tokenizer.next();
        if (!event) {
            if (error != nullptr) {
                *error = event.error();
            }
            return seen;
        }
        // Eof is stored before the loop ends, so expected event counts include it. After an error
        // the list holds just the events before it.
        seen.push_back({event->kind, std::string(event->name), std::string(event->content),
                        event->begin, event->end});
        if (event->kind == K::Eof) {
            break;
        }
    }
    return seen;
}

} // namespace

TEST(XmlTokenizer, YieldsEveryKindWithItsByteRange) {
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE a PUBLIC \"-//x//y\" \"z.dtd\">"
                             "<!--c--><a k='v'>t&amp;<![CDATA[<x>]]><?pi data?><b/></a>";
    const auto seen = all_events(text);
    const std::vector<K> kinds{K::Declaration, K::Doctype,   K::Comment, K::Start,
                               K::Text,        K::EntityRef, K::CData,   K::ProcessingInstruction,
                               K::Empty,       K::End,       K::Eof};
    ASSERT_EQ(seen.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(seen[i].kind, kinds[i]) << i;
        // Each event's range is exactly its markup and the ranges tile the text.
        if (i > 0) {
            EXPECT_EQ(seen[i].begin, seen[i - 1].end) << i;
        }
    }
    EXPECT_EQ(seen.back().end, text.size());
    EXPECT_EQ(text.substr(seen[3].begin, seen[3].end - seen[3].begin), "<a k='v'>");
    // The name of a reference comes without its ampersand and semicolon, and the content of a
    // CDATA section without its delimiters.
    EXPECT_EQ(seen[5].name, "amp");
    EXPECT_EQ(seen[6].content, "<x>");
    EXPECT_EQ(seen[7].name, "pi");
    EXPECT_EQ(seen[8].name, "b");
}

TEST(XmlTokenizer, GivesRawAndDecodedAttributeValues) {
    // One attribute name is in mixed case, and the other has spaces around the equals sign and
    // single quotes, to show that both forms are accepted.
    XmlTokenizer tokenizer("<note Dynamics=\"1&lt;2\" x = 'a&#x41;b'>");
    const auto event = tokenizer.next();
    ASSERT_TRUE(event);
    ASSERT_EQ(event->attributes.size(), 2u);
    const XmlAttribute* dynamics = event->find_attribute("dynamics");
    ASSERT_NE(dynamics, nullptr);
    EXPECT_EQ(dynamics->raw_value, "1&lt;2");
    EXPECT_EQ(decode_xml_text(dynamics->raw_value).value(), "1<2");
    // The exact lookup respects case and misses "Dynamics", which find_attribute() found above
    // from the lower-case name.
    EXPECT_EQ(event->find_attribute_exact("dynamics"), nullptr);
    EXPECT_EQ(decode_xml_text(event->find_attribute("x")->raw_value).value(), "aAb");
}

TEST(XmlTokenizer, PassesOverTheDoctypeSubsetWithoutExpandingIt) {
    // An internal subset with a quoted '>' and ']' and a comment: passed over as one event,
    // and the entity it declares is never expanded.
    const std::string text = "<!DOCTYPE a [<!ENTITY e \"x>]y\"><!-- ] > --><!ENTITY f 'z'>]>"
                             "<a>&e;</a>";
    const auto seen = all_events(text);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, K::Doctype);
    EXPECT_EQ(seen[1].kind, K::Start);
    EXPECT_EQ(seen[2].kind, K::EntityRef);
    EXPECT_EQ(seen[2].name, "e");
    // The subset declares e, yet resolving it fails, because resolve_reference() is given only the
    // name and knows no declared entities.
    EXPECT_EQ(resolve_reference("e").error(), XmlReferenceError::UnknownEntity);
}

TEST(XmlTokenizer, ReportsMalformedMarkupWithItsPosition) {
    struct Case {
        std::string text;
        size_t position;
    };
    // The position is the byte offset where the faulty item begins: the end tag at 3, the
    // attribute at 3, the y at 8 that lacks a space before it, or the repeated x at 9. Markup that
    // never closes is reported where it opened, at 0 in these cases.
    const Case cases[] = {
        {"<a></b>", 3},         {"<a x=1>", 3},       {"<a x>", 3},       {"<a x=\"1\"y=\"2\">", 8},
        {"<a x='1' x='2'>", 9}, {"<!-- open", 0},     {"<a", 0},          {"< a>", 0},
        {"<![CDATA[x", 0},      {"<!DOCTYPE a [", 0}, {"<a>&amp</a>", 3}, {"<!ELEMENT a>", 0},
        {"<? x?>", 0},          {"</a", 0},
    };
    for (const Case& c : cases) {
        XmlError error;
        all_events(c.text, &error);
        EXPECT_EQ(error.position, c.position) << c.text;
        EXPECT_FALSE(error.description.empty()) << c.text;
    }
}

TEST(XmlTokenizer, KeepsFailingAtTheSamePlaceAfterAnError) {
    XmlTokenizer tokenizer("<a></b><c>");
    ASSERT_TRUE(tokenizer.next());
    // The tokenizer must not skip ahead to the valid start tag of c. A second call repeats the
    // same error.
    const auto first = tokenizer.next();
    const auto second = tokenizer.next();
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error(), second.error());
}

TEST(XmlTokenizer, LetsAnEndTagWithNoOpenElementThrough) {
    // The reader decides what a stray end tag at the top level means.
    const auto seen = all_events("</a><b></b>");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, K::End);
    EXPECT_EQ(seen[0].name, "a");
}

TEST(XmlTokenizer, HandlesDeepNestingWithoutRecursion) {
    // Deep enough that a tokenizer calling itself for each level would be likely to exhaust the
    // stack. The loop below is written out because the 400000 tags exceed the limit in
    // all_events().
    constexpr size_t DEPTH = 200000;
    std::string text;
    for (size_t i = 0; i < DEPTH; ++i) {
        text += "<a>";
    }
    for (size_t i = 0; i < DEPTH; ++i) {
        text += "</a>";
    }
    XmlTokenizer tokenizer(text);
    size_t deepest = 0;
    while (true) {
        const auto event = tokenizer.next();
        // Also ends the loop on an error, which would otherwise repeat forever.
        ASSERT_TRUE(event);
        deepest = std::max(deepest, tokenizer.depth());
        if (event->kind == K::Eof) {
            break;
        }
    }
    EXPECT_EQ(deepest, DEPTH);
    EXPECT_EQ(tokenizer.depth(), 0u);
}

TEST(XmlTokenizer, TrimOptionDropsBlankTextAndTrimsTheRest) {
    XmlTokenizerOptions options;
    options.trim_text = true;
    const std::string text = "<a>\n  <b> x y </b>\n</a>";
    const auto seen = all_events(text, nullptr, options);
    // Two start tags, one text, two end tags and Eof. The line breaks around b are blank and yield
    // no events.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[2].kind, K::Text);
    EXPECT_EQ(seen[2].content, "x y");
    // The range shrinks with the content, so with trimming on the ranges no longer cover the text
    // without gaps. The space inside the text stays.
    EXPECT_EQ(text.substr(seen[2].begin, seen[2].end - seen[2].begin), "x y");
}

TEST(XmlReferences, ResolvesOnlyPredefinedEntitiesAndCharacterReferences) {
    // The hexadecimal marker may be x or X, and a leading plus sign is accepted. Results are
    // UTF-8, so #xE9 becomes two bytes and #x1F3B5 four.
    const std::pair<std::string, std::string> good[] = {
        {"lt", "<"},    {"gt", ">"},    {"amp", "&"},         {"apos", "'"},
        {"quot", "\""}, {"#65", "A"},   {"#x41", "A"},        {"#X41", "A"},
        {"#+66", "B"},  {"#x+43", "C"}, {"#xE9", "\xC3\xA9"}, {"#x1F3B5", "\xF0\x9F\x8E\xB5"},
    };
    for (const auto& [content, text] : good) {
        EXPECT_EQ(resolve_reference(content).value(), text) << content;
    }
    // There are three kinds of failure. Names are case-sensitive, so AMP is unknown; a surrogate
    // or a value past 10FFFF is a number but not a character; and an empty, signed negative or
    // malformed number, or one that needs more than 32 bits, is invalid.
    const std::pair<std::string, std::string> bad[] = {
        {"nbsp", "unknown entity &nbsp;"},
        {"AMP", "unknown entity &AMP;"},
        {"#xD800", "&#xD800; is not a character"},
        {"#x110000", "&#x110000; is not a character"},
        {"#x100000000", "invalid character reference &#x100000000;"},
        {"#", "invalid character reference &#;"},
        {"#12a", "invalid character reference &#12a;"},
        {"#-5", "invalid character reference &#-5;"},
    };
    for (const auto& [content, message] : bad) {
        const auto resolved = resolve_reference(content);
        ASSERT_FALSE(resolved) << content;
        EXPECT_EQ(describe_reference_error(resolved.error(), content), message);
    }
    // Decoding a whole text fails with the finished message instead of an error code, and one bad
    // reference fails the entire text.
    EXPECT_EQ(decode_xml_text("a&nbsp;b").error(), "unknown entity &nbsp;");
}

TEST(Utf8, DescribesTheFirstInvalidSequence) {
    // The index is where the bad sequence starts, and the byte count covers the part that was
    // still well formed: E2 82 followed by a bracket gives 2. A text that ends in the middle of a
    // possible sequence is incomplete, not invalid. After ED the byte A0 is not allowed, so the
    // surrogate fails after 1 byte.
    const std::pair<std::string, std::string> cases[] = {
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC3(", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x8E(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // a surrogate
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},     // overlong
        {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& [text, message] : cases) {
        const auto error = find_utf8_error(text);
        ASSERT_TRUE(error) << message;
        EXPECT_EQ(error->message(), message);
    }
    // A byte order mark, two-byte and four-byte characters and plain ASCII are all valid, and so
    // is an empty text.
    EXPECT_TRUE(is_utf8("\xEF\xBB\xBF\xC3\xA9\xF0\x9F\x8E\xB5 plain"));
    EXPECT_TRUE(is_utf8(""));
}

} // namespace xml_tokenizer_test
