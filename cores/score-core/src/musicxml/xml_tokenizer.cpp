/*
 * Cuts a text into XML events on demand and turns raw text with references into plain characters.
 * next() looks at the byte at position_ and reads a reference or a run of text itself, or hands
 * markup to read_markup(), which passes DOCTYPEs, end tags and start tags to their own readers.
 * Names and contents are slices of the text, which must outlive the tokenizer. Nothing is decoded
 * on the way: attribute values stay raw and references come out as events, so resolve_reference()
 * and decode_xml_text() are separate steps. The stack open_ ties end tags to start tags, and the
 * first error is final.
 */
#include "score_core/musicxml/xml_tokenizer.hpp"

#include "score_core/musicxml/utf8.hpp"

#include "base_core/text.hpp"

#include <algorithm>

namespace score_core::musicxml {
namespace {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a tag or attribute name.
constexpr bool ends_name(char c) {
    return is_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'';
}

// Needs at <= text.size(), since the subtraction is unsigned and would wrap otherwise. The length
// test comes first, so a prefix cut off by the end of the text is no match.
bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.substr(at, prefix.size()) == prefix;
}

// Writes one code point as one to four bytes, the lead byte holding the top bits and each later
// byte six more. 0xE9 gives 0xC3 0xA9, and 0x20AC gives 0xE2 0x82 0xAC. Surrogates and values
// above 0x10FFFF are not caught here; resolve_reference() rejects them before the call.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80u) {
        out += static_cast<char>(code);
    } else if (code < 0x800u) {
        out += static_cast<char>(0xC0u | (code >> 6));
        out += static_cast<char>(0x80u | (code & 0x3Fu));
    } else if (code < 0x10000u) {
        out += static_cast<char>(0xE0u | (code >> 12));
        out += static_cast<char>(0x80u | ((code >> 6) & 0x3Fu));
        out += static_cast<char>(0x80u | (code & 0x3Fu));
    } else {
        out += static_cast<char>(0xF0u | (code >> 18));
        out += static_cast<char>(0x80u | ((code >> 12) & 0x3Fu));
        out += static_cast<char>(0x80u | ((code >> 6) & 0x3Fu));
        out += static_cast<char>(0x80u | (code & 0x3Fu));
    }
}

// The digits of a character reference as a 32-bit number: an optional "+", then at least
// one digit of the base, nothing else.
std::optional<uint32_t> parse_code(std::string_view digits, uint32_t base) {
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // Wider than the result on purpose: value is at most 0xFFFFFFFF before each step, so value *
    // base + digit cannot overflow 64 bits, and the test after it stops a long run of digits at
    // once.
    uint64_t value = 0;
    for (const char c : digits) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

// The end of a reference that starts with "&" at `at`: the position of its ";", or none
// when the text ends, or a space or markup comes first.
std::optional<size_t> find_reference_end(std::string_view text, size_t at) {
    // For "&amp;" at 0 this gives 4. Stopping at a space or markup keeps a stray "&" from reaching
    // for a semicolon much further on, as in "a & b;".
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ';') {
            return i;
        }
        if (is_space(c) || c == '<' || c == '&' || c == '>' || c == '"' || c == '\'') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

// Ignores ASCII case and returns the first match in tag order. Names that differ only in case may
// stand in one tag, because is_repeated() compares them exactly. The pointer leads into this
// event's own attributes.
const XmlAttribute* XmlEvent::find_attribute(std::string_view wanted) const {
    for (const XmlAttribute& attribute : attributes) {
        if (base_core::equals_ignoring_ascii_case(attribute.name, wanted)) {
            return &attribute;
        }
    }
    return nullptr;
}

const XmlAttribute* XmlEvent::find_attribute_exact(std::string_view wanted) const {
    for (const XmlAttribute& attribute : attributes) {
        if (attribute.name == wanted) {
            return &attribute;
        }
    }
    return nullptr;
}

XmlTokenizer::XmlTokenizer(std::string_view text, XmlTokenizerOptions options)
    : text_(text), options_(options) {}

// Records the error as well as returning it, so later calls of next() give the same error again
// instead of reading on from the middle of broken markup.
std::expected<XmlEvent, XmlError> XmlTokenizer::fail(size_t position, std::string description) {
    position_ = position;
    error_ = XmlError{position, std::move(description)};
    return std::unexpected(*error_);
}

// Must be asked before the new attribute is added to attributes_, or the name would be found as
// its own repeat.
bool XmlTokenizer::is_repeated(std::string_view name) {
    // A short list is searched; a long one is kept in a set as well, so that a tag of very
    // many attributes costs time in proportion to them, not to their square.
    if (attributes_.size() < ATTRIBUTES_SEARCHED) {
        return std::any_of(attributes_.begin(), attributes_.end(),
                           [&](const XmlAttribute& seen) { return seen.name == name; });
    }
    // The first long call copies in the names gathered so far. After that the insert below both
    // tests and records a name, so the set keeps up with attributes_ without another pass.
    if (attribute_names_.empty()) {
        for (const XmlAttribute& seen : attributes_) {
            attribute_names_.insert(seen.name);
        }
    }
    return !attribute_names_.insert(name).second;
}

// Returns one event and moves position_ past it. At the end of the text it returns Eof, and does
// so again on each further call.
std::expected<XmlEvent, XmlError> XmlTokenizer::next() {
    if (error_) {
        return std::unexpected(*error_);
    }
    // read_tag() appends to this list without emptying it, so attributes of an earlier tag have to
    // go here.
    attributes_.clear();
    if (!attribute_names_.empty()) {
        // Dropped rather than cleared: clearing keeps every bucket of a huge tag and would
        // cost as much again at each later long tag.
        std::unordered_set<std::string_view>().swap(attribute_names_);
    }
    // Goes round again only when trimming leaves nothing of a run of white space; every other path
    // returns.
    while (true) {
        const size_t begin = position_;
        if (begin >= text_.size()) {
            XmlEvent event;
            event.kind = XmlEventKind::Eof;
            event.begin = event.end = text_.size();
            return event;
        }
        const char c = text_[begin];
        if (c == '<') {
            return read_markup();
        }
        if (c == '&') {
            const auto end = find_reference_end(text_, begin);
            if (!end) {
                return fail(begin, "an entity reference is not closed by ';'");
            }
            position_ = *end + 1;
            XmlEvent event;
            event.kind = XmlEventKind::EntityRef;
            event.begin = begin;
            event.end = position_;
            // The name is what stands between "&" and ";", such as "amp" or "#65", which is the
            // form resolve_reference() takes.
            event.name = text_.substr(begin + 1, *end - begin - 1);
            return event;
        }
        const size_t stop = std::min(text_.find_first_of("<&", begin), text_.size());
        // Moved before trimming, so that skipping a blank run still makes progress.
        position_ = stop;
        std::string_view content = text_.substr(begin, stop - begin);
        size_t event_begin = begin;
        size_t event_end = stop;
        if (options_.trim_text) {
            const size_t first = content.find_first_not_of(" \t\n\r");
            if (first == std::string_view::npos) {
                continue;
            }
            const size_t last = content.find_last_not_of(" \t\n\r");
            // The range follows the trimmed content: for " ab " at 10, first is 1 and last is 2,
            // so the event covers 11 to 13.
            event_begin = begin + first;
            event_end = begin + last + 1;
            content = content.substr(first, last - first + 1);
        }
        XmlEvent event;
        event.kind = XmlEventKind::Text;
        event.begin = event_begin;
        event.end = event_end;
        event.content = content;
        return event;
    }
}

// Tells the kinds of markup apart by their opening bytes. The longer openings are tried before the
// plain "<!", which would otherwise take comments, CDATA and DOCTYPE as unknown. The readers it
// calls take their start from position_, so it stays unchanged until an event is complete.
std::expected<XmlEvent, XmlError> XmlTokenizer::read_markup() {
    const size_t begin = position_;
    XmlEvent event;
    event.begin = begin;
    if (starts_with_at(text_, begin, "<!--")) {
        // The search starts after the opening, so the dashes of "<!-->" do not close the comment
        // they open. For "<!--a-->" at 0, close is 5, the content is "a" and reading goes on at 8.
        const size_t close = text_.find("-->", begin + 4);
        if (close == std::string_view::npos) {
            return fail(begin, "a comment is not closed");
        }
        position_ = close + 3;
        event.kind = XmlEventKind::Comment;
        event.content = text_.substr(begin + 4, close - begin - 4);
    } else if (starts_with_at(text_, begin, "<![CDATA[")) {
        const size_t close = text_.find("]]>", begin + 9);
        if (close == std::string_view::npos) {
            return fail(begin, "a CDATA section is not closed");
        }
        position_ = close + 3;
        event.kind = XmlEventKind::CData;
        event.content = text_.substr(begin + 9, close - begin - 9);
    } else if (text_.size() - begin >= 9 &&
               base_core::equals_ignoring_ascii_case(text_.substr(begin, 9), "<!DOCTYPE")) {
        return read_doctype();
    } else if (starts_with_at(text_, begin, "<!")) {
        return fail(begin, "unknown markup after '<!'");
    } else if (starts_with_at(text_, begin, "<?")) {
        const size_t close = text_.find("?>", begin + 2);
        if (close == std::string_view::npos) {
            return fail(begin, "a processing instruction is not closed");
        }
        const std::string_view inside = text_.substr(begin + 2, close - begin - 2);
        // Without white space the whole inside is the target. The content keeps its leading space:
        // a target of "xml" followed by " version" gives the content " version".
        const size_t name_end = std::min(inside.find_first_of(" \t\n\r"), inside.size());
        event.name = inside.substr(0, name_end);
        if (event.name.empty()) {
            return fail(begin, "a processing instruction has no target");
        }
        event.content = inside.substr(name_end);
        // The match is exact, so a target written "XML" is an ordinary processing instruction.
        event.kind =
            event.name == "xml" ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction;
        position_ = close + 2;
    } else if (starts_with_at(text_, begin, "</")) {
        return read_end_tag();
    } else {
        return read_tag();
    }
    event.end = position_;
    return event;
}

// Looks for the ">" that ends the DOCTYPE, passing over those in quotes or inside the brackets of
// an internal subset. In "<!DOCTYPE a [<!ENTITY b '>'>]>" the first ">" is quoted, the second is
// within the brackets and the third ends it.
std::expected<XmlEvent, XmlError> XmlTokenizer::read_doctype() {
    const size_t begin = position_;
    size_t i = begin + 9;
    size_t brackets = 0;
    char quote = 0;
    while (i < text_.size()) {
        const char c = text_[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            ++i;
            continue;
        }
        // Comments inside the brackets are jumped over whole, since an apostrophe in one would
        // otherwise open a quote and hide the real end.
        if (brackets > 0 && starts_with_at(text_, i, "<!--")) {
            const size_t close = text_.find("-->", i + 4);
            if (close == std::string_view::npos) {
                break;
            }
            i = close + 3;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            // brackets is unsigned, so lowering it from zero would wrap and the closing ">" would
            // never be recognised.
            if (brackets == 0) {
                return fail(i, "unexpected ']' in a DOCTYPE");
            }
            --brackets;
        } else if (c == '>' && brackets == 0) {
            XmlEvent event;
            event.kind = XmlEventKind::Doctype;
            event.begin = begin;
            event.content = text_.substr(begin + 9, i - begin - 9);
            position_ = i + 1;
            event.end = position_;
            return event;
        }
        ++i;
    }
    return fail(begin, "a DOCTYPE is not closed");
}

// Accepts a name, optional white space and ">", nothing more: "</a >" passes and "</a b>" fails.
std::expected<XmlEvent, XmlError> XmlTokenizer::read_end_tag() {
    const size_t begin = position_;
    size_t i = begin + 2;
    while (i < text_.size() && !ends_name(text_[i])) {
        ++i;
    }
    const std::string_view name = text_.substr(begin + 2, i - begin - 2);
    if (name.empty()) {
        return fail(begin, "an end tag has no name");
    }
    while (i < text_.size() && is_space(text_[i])) {
        ++i;
    }
    if (i >= text_.size() || text_[i] != '>') {
        return fail(begin, "an end tag is not closed by '>'");
    }
    // Compared byte for byte with the innermost open tag, which is removed only on a match. With
    // nothing open, the end tag is returned unmatched.
    if (!open_.empty()) {
        if (open_.back() != name) {
            return fail(begin, "the end tag </" + std::string(name) +
                                   "> does not match the start tag <" + std::string(open_.back()) +
                                   ">");
        }
        open_.pop_back();
    }
    position_ = i + 1;
    XmlEvent event;
    event.kind = XmlEventKind::End;
    event.begin = begin;
    event.end = position_;
    event.name = name;
    return event;
}

// Reads the name, then one attribute per turn of the loop until ">" or "/>" ends the tag. Errors
// in an attribute point at that attribute, errors of the tag as a whole at its "<".
std::expected<XmlEvent, XmlError> XmlTokenizer::read_tag() {
    const size_t begin = position_;
    size_t i = begin + 1;
    while (i < text_.size() && !ends_name(text_[i])) {
        ++i;
    }
    const std::string_view name = text_.substr(begin + 1, i - begin - 1);
    if (name.empty()) {
        return fail(begin, "a '<' is not followed by a tag name");
    }
    while (true) {
        const size_t before_space = i;
        while (i < text_.size() && is_space(text_[i])) {
            ++i;
        }
        if (i >= text_.size()) {
            return fail(begin, "a tag is not closed by '>'");
        }
        const char c = text_[i];
        XmlEvent event;
        event.begin = begin;
        event.name = name;
        if (c == '>' || (c == '/' && i + 1 < text_.size() && text_[i + 1] == '>')) {
            event.kind = c == '>' ? XmlEventKind::Start : XmlEventKind::Empty;
            position_ = i + (c == '>' ? 1 : 2);
            event.end = position_;
            event.attributes = attributes_;
            // An empty tag has no end tag to wait for, so it stays off the stack.
            if (event.kind == XmlEventKind::Start) {
                open_.push_back(name);
            }
            return event;
        }
        // An attribute needs white space before it, so the "c" in <a b="1"c="2"> fails here, as
        // does a "/" not followed directly by ">".
        if (i == before_space || ends_name(c)) {
            return fail(i, "malformed attribute list in <" + std::string(name) + ">");
        }
        const size_t name_begin = i;
        while (i < text_.size() && !ends_name(text_[i])) {
            ++i;
        }
        const std::string_view attribute_name = text_.substr(name_begin, i - name_begin);
        while (i < text_.size() && is_space(text_[i])) {
            ++i;
        }
        if (i >= text_.size() || text_[i] != '=') {
            return fail(name_begin,
                        "the attribute " + std::string(attribute_name) + " has no value");
        }
        ++i;
        while (i < text_.size() && is_space(text_[i])) {
            ++i;
        }
        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) {
            return fail(name_begin, "the value of the attribute " + std::string(attribute_name) +
                                        " is not quoted");
        }
        const char quote = text_[i];
        // Only the same kind of quote closes the value, so the other kind and even ">" may stand
        // inside it.
        const size_t close = text_.find(quote, i + 1);
        if (close == std::string_view::npos) {
            return fail(name_begin, "the value of the attribute " + std::string(attribute_name) +
                                        " is not closed");
        }
        if (is_repeated(attribute_name)) {
            return fail(name_begin,
                        "the attribute " + std::string(attribute_name) + " is repeated");
        }
        attributes_.push_back(XmlAttribute{attribute_name, text_.substr(i + 1, close - i - 1)});
        i = close + 1;
    }
}

// Takes a reference without its "&" and ";" and returns the character as UTF-8: "#65" and "#x41"
// both give "A". Names are matched exactly, so "LT" is an unknown entity.
std::expected<std::string, XmlReferenceError> resolve_reference(std::string_view content) {
    if (!content.empty() && content.front() == '#') {
        std::string_view digits = content.substr(1);
        uint32_t base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            digits.remove_prefix(1);
            base = 16;
        }
        const auto code = parse_code(digits, base);
        if (!code) {
            return std::unexpected(XmlReferenceError::BadNumber);
        }
        // A number that parses may still name no character: beyond the Unicode range, a surrogate
        // half, or a code that is_xml_forbidden() refuses. These are told apart from malformed
        // digits.
        if (*code > 0x10FFFFu || (*code >= 0xD800u && *code <= 0xDFFFu) ||
            is_xml_forbidden(*code)) {
            return std::unexpected(XmlReferenceError::NotCharacter);
        }
        std::string out;
        append_utf8(out, *code);
        return out;
    }
    if (content == "lt") {
        return std::string("<");
    }
    if (content == "gt") {
        return std::string(">");
    }
    if (content == "amp") {
        return std::string("&");
    }
    if (content == "apos") {
        return std::string("'");
    }
    if (content == "quot") {
        return std::string("\"");
    }
    return std::unexpected(XmlReferenceError::UnknownEntity);
}

std::string describe_reference_error(XmlReferenceError error, std::string_view content) {
    std::string reference;
    reference.reserve(content.size() + 2);
    reference += '&';
    reference.append(content);
    reference += ';';
    switch (error) {
    case XmlReferenceError::UnknownEntity:
        return "unknown entity " + reference;
    case XmlReferenceError::BadNumber:
        return "invalid character reference " + reference;
    case XmlReferenceError::NotCharacter:
        return reference + " is not a character";
    }
    return "invalid reference " + reference;
}

// Decodes the whole text or fails at the first fault, discarding what was built. The output is not
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
std::expected<std::string, std::string> decode_xml_text(std::string_view raw) {
    if (const auto bad = find_utf8_error(raw)) {
        return std::unexpected(bad->message());
    }
    std::string out;
    // Enough for the whole result: a reference is longer than the character it stands for, the
    // shortest, such as "&lt;", taking four bytes for one.
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        // Takes the next semicolon however far away, so "a & b;" is reported as an unknown entity
        // "& b;" and not as an unclosed one.
        const size_t semicolon = raw.find(';', amp + 1);
        if (semicolon == std::string_view::npos) {
            return std::unexpected(std::string("an entity reference is not closed by ';'"));
        }
        const std::string_view content = raw.substr(amp + 1, semicolon - amp - 1);
        auto resolved = resolve_reference(content);
        if (!resolved) {
            return std::unexpected(describe_reference_error(resolved.error(), content));
        }
        out += *resolved;
        i = semicolon + 1;
    }
    return out;
}

} // namespace score_core::musicxml
