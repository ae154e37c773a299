/*
 * Writes JSON text piece by piece into a string, in a compact layout or a pretty one with two
 * spaces per level. A stack of flags, has_member_, holds one entry per open container and tells
 * whether a comma is due; key() and element() consult it through separate(), while value() appends
 * just the value. The caller therefore calls key() before each member's value and element() before
 * each list item. The first error is kept, and the writing calls test ok() before they append, so
 * the text is usable when status() reports no error.
 */
#include "synth_core/voices/modular/patch/json_writer.hpp"

#include "score_core/musicxml/utf8.hpp"

#include <charconv>
#include <cmath>

namespace synth_core::modular::patch {
namespace {

// Plain notation covers these decimal exponents; the rest is scientific.
struct PlainRange {
    // Both ends are inclusive: with a highest exponent of 12, 1e12 is written out in full and 1e13
    // becomes 1e+13.
    int lowest;
    int highest;
};
constexpr PlainRange BINARY32_PLAIN{-6, 12};
constexpr PlainRange BINARY64_PLAIN{-5, 15};

template <typename T> void append_float(std::string& out, T number, PlainRange plain) {
    // JSON has no notation for infinity or NaN, so both are written as null.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    if (number == 0) {
        // Negative zero compares equal to 0, so the sign bit is what tells them apart.
        out += std::signbit(number) ? "-0.0" : "0.0";
        return;
    }
    // The shortest round-trip digits in the value's own width: "-d.ddde+XX".
    char text[48];
    const auto written =
        std::to_chars(text, text + sizeof text, number, std::chars_format::scientific);
    const char* cursor = text;
    if (*cursor == '-') {
        out += '-';
        ++cursor;
    }
    // Shortest round-trip output needs at most 17 digits for a double, so they fit with room to
    // spare.
    char digits[24];
    int count = 0;
    for (; *cursor != 'e'; ++cursor) {
        if (*cursor != '.') {
            digits[count++] = *cursor;
        }
    }
    ++cursor; // 'e'
    const bool negative_exponent = *cursor == '-';
    // from_chars does not accept a leading plus sign, so the sign is stepped over by hand and
    // applied afterwards.
    ++cursor; // the exponent's sign is always present
    int exponent = 0;
    std::from_chars(cursor, written.ptr, exponent);
    if (negative_exponent) {
        exponent = -exponent;
    }

    const std::string_view all(digits, static_cast<std::size_t>(count));
    if (exponent >= plain.lowest && exponent <= plain.highest) {
        // The value is d.ddd times ten to the exponent. For 0.00025 the digits are "25" and the
        // exponent is -4, which gives "0.", three zeros and "25".
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            // The point falls inside the digits when at least one digit remains after it: 12.75
            // has digits "1275" and exponent 1, so it splits into "12" and "75".
            out += all;
        } else if (exponent <= count - 2) {
            out += all.substr(0, static_cast<std::size_t>(exponent) + 1);
            out += '.';
            out += all.substr(static_cast<std::size_t>(exponent) + 1);
        } else {
            // Whole numbers are padded with zeros and keep a ".0": 1500 has digits "15" and
            // exponent 3, so two zeros follow.
            out += all;
            out.append(static_cast<std::size_t>(exponent - count + 1), '0');
            out += ".0";
        }
        return;
    }
    out += digits[0];
    if (count >= 2) {
        out += '.';
        out += all.substr(1);
    }
    out += negative_exponent ? "e-" : "e+";
    // The exponent is formatted again to lose the padding zero of to_chars, so 1e-07 is written as
    // 1e-7.
    char exponent_text[8];
    const auto end = std::to_chars(exponent_text, exponent_text + sizeof exponent_text,
                                   negative_exponent ? -exponent : exponent);
    out.append(exponent_text, end.ptr);
}

template <typename T> void append_integer(std::string& out, T number) {
    // The longest case, the largest uint64_t, takes 20 characters.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number);
    out.append(text, end.ptr);
}

bool needs_escape(unsigned char byte) noexcept {
    // Bytes from 0x80 up need no escape, so multi-byte UTF-8 characters are copied as they are.
    return byte < 0x20u || byte == '"' || byte == '\\';
}

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default: {
        constexpr char HEX[] = "0123456789abcdef";
        out += "\\u00";
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0Fu];
    }
    }
}

} // namespace

std::string_view JsonWriteError::message() const noexcept {
    switch (kind) {
    case Kind::ParameterBound:
        return "indexed parameter exceeds its bound";
    case Kind::InvalidUtf8:
        return "text is not valid UTF-8";
    }
    // Reached when kind holds a value outside the enumerators.
    return "indexed parameter exceeds its bound";
}

void append_json_number(std::string& out, float number) {
    append_float(out, number, BINARY32_PLAIN);
}

void append_json_number(std::string& out, double number) {
    append_float(out, number, BINARY64_PLAIN);
}

JsonWriter::JsonWriter(std::string& buffer, JsonLayout layout) : out_(buffer), layout_(layout) {
    has_member_.reserve(8);
}

// Writes whatever must stand before the next member or item and marks the container as non-empty.
// In the pretty layout the second member of an outermost object is preceded by a comma, a newline
// and two spaces.
void JsonWriter::separate() {
    if (has_member_.empty()) {
        return; // a value at the top level
    }
    const bool first = !has_member_.back();
    has_member_.back() = true;
    if (layout_ == JsonLayout::Compact) {
        if (!first) {
            out_ += ',';
        }
        return;
    }
    out_ += first ? "\n" : ",\n";
    out_.append(2 * has_member_.size(), ' ');
}

void JsonWriter::begin_object() {
    if (ok()) {
        out_ += '{';
        has_member_.push_back(false);
    }
}

void JsonWriter::begin_list() {
    if (ok()) {
        out_ += '[';
        has_member_.push_back(false);
    }
}

// The stack does not record which bracket opened a container, so the caller must pair begin and
// end calls. A close with nothing open is ignored.
void JsonWriter::close(char bracket) {
    if (!ok() || has_member_.empty()) {
        return;
    }
    const bool any = has_member_.back();
    has_member_.pop_back();
    // An empty container stays on one line as {} or []. The level is popped first, so the bracket
    // lines up with the line that opened it.
    if (any && layout_ == JsonLayout::Pretty) {
        out_ += '\n';
        out_.append(2 * has_member_.size(), ' ');
    }
    out_ += bracket;
}

void JsonWriter::end_object() {
    close('}');
}

void JsonWriter::end_list() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    if (!ok()) {
        return;
    }
    // Checked before separate(), so a rejected name leaves no stray comma or line break behind.
    if (!score_core::musicxml::is_utf8(name)) {
        fail({JsonWriteError::Kind::InvalidUtf8});
        return;
    }
    separate();
    append_string(name);
    out_ += layout_ == JsonLayout::Pretty ? ": " : ":";
}

void JsonWriter::element() {
    if (ok()) {
        separate();
    }
}

void JsonWriter::value(bool flag) {
    if (ok()) {
        out_ += flag ? "true" : "false";
    }
}

void JsonWriter::value(uint8_t number) {
    value(static_cast<uint32_t>(number));
}

void JsonWriter::value(uint16_t number) {
    value(static_cast<uint32_t>(number));
}

void JsonWriter::value(uint32_t number) {
    if (ok()) {
        append_integer(out_, number);
    }
}

void JsonWriter::value(uint64_t number) {
    if (ok()) {
        append_integer(out_, number);
    }
}

void JsonWriter::value(int32_t number) {
    if (ok()) {
        append_integer(out_, number);
    }
}

void JsonWriter::value(float number) {
    if (ok()) {
        append_json_number(out_, number);
    }
}

void JsonWriter::value(double number) {
    if (ok()) {
        append_json_number(out_, number);
    }
}

void JsonWriter::value(std::string_view text) {
    if (!ok()) {
        return;
    }
    if (!score_core::musicxml::is_utf8(text)) {
        // A raw byte that is not UTF-8 would make the document invalid JSON.
        fail({JsonWriteError::Kind::InvalidUtf8});
        return;
    }
    append_string(text);
}

void JsonWriter::null() {
    if (ok()) {
        out_ += "null";
    }
}

void JsonWriter::append_string(std::string_view text) {
    out_ += '"';
    // Unescaped stretches are copied in one go, with start marking the first byte not yet written.
    // For a"b the loop copies a, writes the escaped quote and moves start to 2; the final append
    // adds b.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (needs_escape(byte)) {
            out_.append(text.substr(start, i - start));
            append_escape(out_, byte);
            start = i + 1;
        }
    }
    out_.append(text.substr(start));
    out_ += '"';
}

void JsonWriter::fail(JsonWriteError error) {
    // Later errors are dropped, so status() reports the one that stopped the writing.
    if (!error_) {
        error_ = error;
    }
}

JsonWriteResult JsonWriter::status() const {
    if (error_) {
        return std::unexpected(*error_);
    }
    return {};
}

} // namespace synth_core::modular::patch
