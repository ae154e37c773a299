/*
 * Walks a JSON text from left to right with a single cursor, `pos_`, handing values to the
 * caller's callbacks instead of building a tree. Callers enter through `read_document`, whose
 * callback drives the typed readers; these in turn call each other and further callbacks. Refused
 * input goes through `fail`, which throws a `Refusal` holding the cursor's position, and
 * `read_document` turns that into a returned value. A method that has read ahead therefore moves
 * the cursor back to where the error should point before it fails.
 */
#include "base_core/json_records.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace base_core::json {
namespace {

// Thrown inside the reader only; `read_document` turns it into the refusal value.
struct Refusal {
    std::string reason;
    size_t offset;
};

// Writes one code point in its shortest UTF-8 form, one to four bytes: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

TextPosition position_of(std::string_view text, size_t offset) noexcept {
    TextPosition position;
    size_t line_start = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    return position;
}

std::expected<void, JsonRefusal>
RecordReader::read_document(std::string_view text,
                            const std::function<void(RecordReader&)>& read_root) {
    RecordReader reader(text);
    // Only `Refusal` is caught: an exception of another type thrown by a callback passes through
    // to the caller.
    try {
        read_root(reader);
        reader.skip_whitespace();
        if (reader.pos_ != text.size()) {
            reader.fail("trailing characters");
        }
    } catch (const Refusal& refusal) {
        return std::unexpected(JsonRefusal{refusal.reason, refusal.offset});
    }
    return {};
}

void RecordReader::fail(std::string reason) const {
    throw Refusal{std::move(reason), pos_};
}

void RecordReader::skip_whitespace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
        ++pos_;
    }
}

bool RecordReader::at_end() {
    skip_whitespace();
    return pos_ >= text_.size();
}

// Skips whitespace, then returns the next byte without consuming it, so callers advance `pos_`
// themselves. `while_parsing` only completes the message for a text that ends too early.
char RecordReader::next_or_fail(const char* while_parsing) {
    if (at_end()) {
        fail(std::string("EOF while parsing ") + while_parsing);
    }
    return text_[pos_];
}

void RecordReader::expect(char wanted, const char* reason) {
    if (next_or_fail("a value") != wanted) {
        fail(reason);
    }
    ++pos_;
}

std::string RecordReader::read_string() {
    if (next_or_fail("a string") != '"') {
        fail(describe_value() + ", expected a string");
    }
    ++pos_;
    std::string out;
    // Inside the quotes the bytes are read directly, since `next_or_fail` would swallow spaces
    // that belong to the string.
    for (;;) {
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a string");
        }
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        // Where char is signed, bytes from 0x80 up are negative; without the cast, all non-ASCII
        // text would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            out += c;
            ++pos_;
            continue;
        }
        ++pos_;
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a string");
        }
        const char escape = text_[pos_++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            out += escape;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            append_utf8(out, read_escaped_code_point());
            break;
        default:
            // Steps back so that the refusal points at the letter after the backslash.
            --pos_;
            fail("invalid escape");
        }
    }
}

uint32_t RecordReader::read_hex4() {
    // `pos_` is at most the text's size here, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        fail("EOF while parsing a string");
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            fail("invalid escape");
        }
        value = value * 16 + digit;
        ++pos_;
    }
    return value;
}

uint32_t RecordReader::read_escaped_code_point() {
    const uint32_t first = read_hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) {
        fail("lone leading surrogate in hex escape");
    }
    // Outside the surrogate range the four digits are the code point itself.
    if (first < 0xD800 || first > 0xDBFF) {
        return first;
    }
    if (text_.substr(pos_, 2) != "\\u") {
        fail("unexpected end of hex escape");
    }
    pos_ += 2;
    const uint32_t second = read_hex4();
    if (second < 0xDC00 || second > 0xDFFF) {
        fail("lone leading surrogate in hex escape");
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

// A number's text by the JSON grammar, and whether it has a fraction or exponent.
std::string_view RecordReader::scan_number(bool& floating) {
    const size_t start = pos_;
    floating = false;
    const auto digits = [&] {
        const size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ - from;
    };
    // Read without a bounds check: callers have already seen a byte here through `next_or_fail`.
    if (text_[pos_] == '-') {
        ++pos_;
    }
    // A leading zero must be the whole integer part: `0` and `0.5` pass, `01` is refused.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            fail("invalid number");
        }
    } else if (digits() == 0) {
        fail("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        floating = true;
        ++pos_;
        if (digits() == 0) {
            fail("invalid number");
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        floating = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (digits() == 0) {
            fail("invalid number");
        }
    }
    // A view into the document's text, so it stays usable after a caller moves `pos_` back to the
    // number's start.
    return text_.substr(start, pos_ - start);
}

// Scans the number's whole text before judging it, so that a fraction, a minus sign and a value
// too large each get their own message. Those refusals first put the cursor back at the number's
// start.
uint64_t RecordReader::read_unsigned(uint64_t max, std::string_view type) {
    const char c = next_or_fail("a value");
    const std::string expected = ", expected " + std::string(type);
    if (c != '-' && (c < '0' || c > '9')) {
        fail(describe_value() + expected);
    }
    const size_t start = pos_;
    bool floating = false;
    const std::string_view number = scan_number(floating);
    // The notation decides, not the value: `1.0` and `1e3` are refused although they are whole.
    if (floating) {
        pos_ = start;
        fail("invalid type: floating point `" + std::string(number) + "`" + expected);
    }
    // The sign alone decides, so `-0` is refused too.
    if (number.starts_with('-')) {
        pos_ = start;
        fail("invalid value: integer `" + std::string(number) + "`" + expected);
    }
    // `from_chars` reports a value above 2^64 - 1 as an error instead of wrapping; one that fits
    // 64 bits but exceeds `max`, such as 256 for a `max` of 255, is caught by the comparison after
    // it.
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) {
        pos_ = start;
        fail("number out of range");
    }
    if (value > max) {
        pos_ = start;
        fail("invalid value: integer `" + std::string(number) + "`" + expected);
    }
    return value;
}

bool RecordReader::read_bool() {
    next_or_fail("a value");
    for (const bool value : {true, false}) {
        const std::string_view word = value ? "true" : "false";
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return value;
        }
    }
    fail(describe_value() + ", expected a boolean");
}

// On false the cursor has passed over whitespace at most, so the caller can read the value with
// another method. The end of the text is a refusal, not false.
bool RecordReader::read_null() {
    next_or_fail("a value");
    if (text_.substr(pos_, 4) == "null") {
        pos_ += 4;
        return true;
    }
    return false;
}

// "invalid type: <what the next value is>", for a value of the wrong kind.
std::string RecordReader::describe_value() {
    // Reads ahead only to word the message, then returns the cursor to the value's start, where
    // the caller's `fail` will point. A malformed string or number is refused here with its own
    // reason instead.
    const char c = next_or_fail("a value");
    const size_t start = pos_;
    std::string what;
    if (c == '"') {
        what = "string \"" + read_string() + "\"";
    } else if (c == '{') {
        what = "map";
    } else if (c == '[') {
        what = "sequence";
    } else if (text_.substr(pos_, 4) == "true") {
        what = "boolean `true`";
    } else if (text_.substr(pos_, 5) == "false") {
        what = "boolean `false`";
    } else if (text_.substr(pos_, 4) == "null") {
        what = "null";
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        bool floating = false;
        const std::string number(scan_number(floating));
        what = (floating ? "floating point `" : "integer `") + number + "`";
    } else {
        fail("expected value");
    }
    pos_ = start;
    return "invalid type: " + what;
}

// Passes over any value, checking its syntax.
void RecordReader::skip_value(size_t depth) {
    // The value of an undeclared key is level 1 and each array or object adds one. Level 128 still
    // passes and 129 is refused, which keeps the recursion from exhausting the stack.
    if (depth > MAX_DEPTH) {
        fail("recursion limit exceeded");
    }
    const char c = next_or_fail("a value");
    // Decoded and thrown away, so that a bad escape is refused in skipped strings as well.
    if (c == '"') {
        read_string();
    } else if (c == '{') {
        // The key is dropped unchecked, so a key repeated inside a skipped object is accepted.
        read_map([&](std::string) { skip_value(depth + 1); });
    } else if (c == '[') {
        read_array([&] { skip_value(depth + 1); });
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        bool floating = false;
        scan_number(floating);
    } else {
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return;
            }
        }
        fail("expected value");
    }
}

// `read_element` must consume exactly one value: the loop looks for a comma or the closing bracket
// where it leaves the cursor.
void RecordReader::read_array(const std::function<void()>& read_element) {
    if (next_or_fail("a value") != '[') {
        fail(describe_value() + ", expected a sequence");
    }
    ++pos_;
    // Only an empty list may close here. After a comma the loop always calls `read_element`, so
    // `[1,]` hands it the closing bracket instead of ending the list.
    if (next_or_fail("a list") == ']') {
        ++pos_;
        return;
    }
    for (;;) {
        read_element();
        const char after = next_or_fail("a list");
        ++pos_;
        if (after == ']') {
            return;
        }
        if (after != ',') {
            // The byte was already consumed; stepping back makes the refusal point at it.
            --pos_;
            fail("expected `,` or `]`");
        }
    }
}

std::vector<std::string> RecordReader::read_strings() {
    std::vector<std::string> out;
    read_array([&] { out.push_back(read_string()); });
    return out;
}

// The first byte chooses the form. `read_field(i)` must consume exactly field i's value. The array
// form calls it with i rising from 0, the object form in the document's key order, so reading one
// field must not depend on another having been read.
void RecordReader::read_record(std::string_view record, std::span<const std::string_view> keys,
                               uint64_t optional, const std::function<void(size_t)>& read_field) {
    const size_t count = keys.size();
    const std::string expectation = "struct " + std::string(record);
    const char c = next_or_fail("a value");
    // `optional` plays no part in this form: with three keys, `[1,2]` is refused as length 2.
    if (c == '[') {
        ++pos_;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) {
                const char after = next_or_fail("a list");
                if (after == ']') {
                    fail_length(i, expectation, count);
                }
                if (after != ',') {
                    fail("expected `,` or `]`");
                }
                ++pos_;
            } else if (next_or_fail("a list") == ']') {
                fail_length(0, expectation, count);
            }
            read_field(i);
        }
        // Every field has been read, so a further element, or just a comma, is refused.
        if (next_or_fail("a list") != ']') {
            fail("trailing characters");
        }
        ++pos_;
        return;
    }
    if (c != '{') {
        fail(describe_value() + ", expected " + expectation);
    }
    ++pos_;
    std::vector<bool> seen(count, false);
    bool first = true;
    for (;;) {
        const char next = next_or_fail("an object");
        if (next == '}') {
            if (!first) {
                fail("trailing comma");
            }
            // An empty object still meets the check for missing fields below, so it passes only if
            // no key is required.
            break;
        }
        if (next != '"') {
            fail("key must be a string");
        }
        const std::string key = read_string();
        expect(':', "expected `:`");
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            // Counting starts at level 1 however deep this record itself lies: the depth limit
            // covers the skipped value alone.
            skip_value(1);
        } else {
            const auto index = static_cast<size_t>(found - keys.begin());
            // Tested before the value is read, so `read_field` runs at most once per key and a
            // repeat cannot replace what the first one gave.
            if (seen[index]) {
                fail("duplicate field `" + key + "`");
            }
            seen[index] = true;
            read_field(index);
        }
        first = false;
        const char after = next_or_fail("an object");
        if (after == '}') {
            break;
        }
        if (after != ',') {
            fail("expected `,` or `}`");
        }
        ++pos_;
        // Only looks ahead: a quote found here is left for the top of the loop to read as the next
        // key.
        if (next_or_fail("an object") == '}') {
            fail("trailing comma");
        }
    }
    // The loop ends with the cursor still on the closing brace, so a missing field is reported
    // there; the brace is consumed after this check.
    for (size_t i = 0; i < count; ++i) {
        // A mask of 5 (binary 101) lets keys 0 and 2 be absent. Keys from index 64 on have no bit
        // and are required; testing i first also avoids a shift by 64 or more, which is undefined.
        const bool may_be_absent = i < 64 && ((optional >> i) & 1) != 0;
        if (!seen[i] && !may_be_absent) {
            fail("missing field `" + std::string(keys[i]) + "`");
        }
    }
    ++pos_;
}

// `read_value` must consume the value even when the key does not interest it, or the loop finds
// that value where it expects a comma or brace.
void RecordReader::read_map(const std::function<void(std::string)>& read_value) {
    if (next_or_fail("a value") != '{') {
        fail(describe_value() + ", expected a map");
    }
    ++pos_;
    if (next_or_fail("an object") == '}') {
        ++pos_;
        return;
    }
    for (;;) {
        // Also reached after a comma, so `{"a":1,}` is refused here for its missing key.
        if (next_or_fail("an object") != '"') {
            fail("key must be a string");
        }
        std::string key = read_string();
        expect(':', "expected `:`");
        read_value(std::move(key));
        const char after = next_or_fail("an object");
        ++pos_;
        if (after == '}') {
            return;
        }
        if (after != ',') {
            --pos_;
            fail("expected `,` or `}`");
        }
    }
}

// `found` counts the elements read before the closing bracket; `wanted` picks singular or plural,
// as in "expected struct X with 1 element".
void RecordReader::fail_length(size_t found, const std::string& expectation, size_t wanted) {
    fail("invalid length " + std::to_string(found) + ", expected " + expectation + " with " +
         std::to_string(wanted) + (wanted == 1 ? " element" : " elements"));
}

} // namespace base_core::json
