#include "omr_core/engine/lumerra/metadata/metadata.hpp"

#include "score_core/musicxml/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace omr_core::lumerra::metadata {
namespace {

// Thrown inside the reader only; `from_json` turns it into the error value.
struct Refusal {
    std::string reason;
    size_t position;
};

constexpr size_t MAX_DEPTH = 128;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Metadata read_document() {
        Metadata metadata = read_metadata();
        skip_whitespace();
        if (pos_ != text_.size()) {
            fail("trailing characters");
        }
        return metadata;
    }

private:
    [[noreturn]] void fail(std::string reason) const { throw Refusal{std::move(reason), pos_}; }

    void skip_whitespace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // The next significant character, none at the end.
    std::optional<char> peek() {
        skip_whitespace();
        return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt;
    }

    char next_or_fail(const char* while_parsing) {
        const std::optional<char> c = peek();
        if (!c) {
            fail(std::string("EOF while parsing ") + while_parsing);
        }
        return *c;
    }

    void expect(char wanted, const char* reason) {
        if (next_or_fail("a value") != wanted) {
            fail(reason);
        }
        ++pos_;
    }

    // ---- plain JSON values ----

    std::string read_string() {
        if (next_or_fail("a string") != '"') {
            fail(describe_value() + ", expected a string");
        }
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) {
                fail("EOF while parsing a string");
            }
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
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
                --pos_;
                fail("invalid escape");
            }
        }
    }

    uint32_t read_hex4() {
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

    uint32_t read_escaped_code_point() {
        const uint32_t first = read_hex4();
        if (first >= 0xDC00 && first <= 0xDFFF) {
            fail("lone leading surrogate in hex escape");
        }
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
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    static void append_utf8(std::string& out, uint32_t cp) {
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

    // A number's text by the JSON grammar, and whether it has a fraction or exponent.
    std::string_view scan_number(bool& floating) {
        const size_t start = pos_;
        floating = false;
        const auto digits = [&] {
            const size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                ++pos_;
            }
            return pos_ - from;
        };
        if (text_[pos_] == '-') {
            ++pos_;
        }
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
        return text_.substr(start, pos_ - start);
    }

    uint64_t read_u64() {
        const char c = next_or_fail("a value");
        if (c != '-' && (c < '0' || c > '9')) {
            fail(describe_value() + ", expected u64");
        }
        const size_t start = pos_;
        bool floating = false;
        const std::string_view number = scan_number(floating);
        if (floating) {
            pos_ = start;
            fail("invalid type: floating point `" + std::string(number) + "`, expected u64");
        }
        if (number.starts_with('-')) {
            pos_ = start;
            fail("invalid value: integer `" + std::string(number) + "`, expected u64");
        }
        uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc{} || end != number.data() + number.size()) {
            pos_ = start;
            fail("number out of range");
        }
        return value;
    }

    // "invalid type: <what the next value is>", for a value of the wrong kind.
    std::string describe_value() {
        const char c = *peek();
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
    void skip_value(size_t depth) {
        if (depth > MAX_DEPTH) {
            fail("recursion limit exceeded");
        }
        const char c = next_or_fail("a value");
        if (c == '"') {
            read_string();
        } else if (c == '{') {
            ++pos_;
            if (next_or_fail("an object") == '}') {
                ++pos_;
                return;
            }
            for (;;) {
                if (next_or_fail("an object") != '"') {
                    fail("key must be a string");
                }
                read_string();
                expect(':', "expected `:`");
                skip_value(depth + 1);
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
        } else if (c == '[') {
            ++pos_;
            if (next_or_fail("a list") == ']') {
                ++pos_;
                return;
            }
            for (;;) {
                skip_value(depth + 1);
                const char after = next_or_fail("a list");
                ++pos_;
                if (after == ']') {
                    return;
                }
                if (after != ',') {
                    --pos_;
                    fail("expected `,` or `]`");
                }
            }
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

    // A JSON array, each element read by `read_element`.
    template <typename T, typename ReadElement>
    std::vector<T> read_array(ReadElement read_element) {
        if (next_or_fail("a value") != '[') {
            fail(describe_value() + ", expected a sequence");
        }
        ++pos_;
        std::vector<T> out;
        if (next_or_fail("a list") == ']') {
            ++pos_;
            return out;
        }
        for (;;) {
            out.push_back(read_element());
            const char after = next_or_fail("a list");
            ++pos_;
            if (after == ']') {
                return out;
            }
            if (after != ',') {
                --pos_;
                fail("expected `,` or `]`");
            }
        }
    }

    std::vector<std::string> read_strings() {
        return read_array<std::string>([this] { return read_string(); });
    }

    // A record as an object or an array of its fields; `read_field(i)` reads field i.
    template <size_t N, typename ReadField>
    void read_record(std::string_view record, const std::array<std::string_view, N>& keys,
                     ReadField read_field) {
        const std::string expectation = "struct " + std::string(record);
        const char c = next_or_fail("a value");
        if (c == '[') {
            ++pos_;
            for (size_t i = 0; i < N; ++i) {
                if (i > 0) {
                    const char after = next_or_fail("a list");
                    if (after == ']') {
                        fail_length(i, expectation, N);
                    }
                    if (after != ',') {
                        fail("expected `,` or `]`");
                    }
                    ++pos_;
                } else if (next_or_fail("a list") == ']') {
                    fail_length(0, expectation, N);
                }
                read_field(i);
            }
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
        std::array<bool, N> seen{};
        bool first = true;
        for (;;) {
            const char next = next_or_fail("an object");
            if (next == '}') {
                if (!first) {
                    fail("trailing comma");
                }
                break;
            }
            if (next != '"') {
                fail("key must be a string");
            }
            const std::string key = read_string();
            expect(':', "expected `:`");
            const auto* found = std::find(keys.begin(), keys.end(), key);
            if (found == keys.end()) {
                skip_value(1);
            } else {
                const auto index = static_cast<size_t>(found - keys.begin());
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
            if (next_or_fail("an object") == '}') {
                fail("trailing comma");
            }
        }
        for (size_t i = 0; i < N; ++i) {
            if (!seen[i]) {
                fail("missing field `" + std::string(keys[i]) + "`");
            }
        }
        ++pos_;
    }

    [[noreturn]] void fail_length(size_t found, const std::string& expectation, size_t wanted) {
        fail("invalid length " + std::to_string(found) + ", expected " + expectation + " with " +
             std::to_string(wanted) + (wanted == 1 ? " element" : " elements"));
    }

    // ---- the four records ----

    Detector read_detector() {
        Detector detector;
        read_record<2>("Detector", {"stride", "kInfer"}, [&](size_t field) {
            (field == 0 ? detector.stride : detector.k_infer) = read_u64();
        });
        return detector;
    }

    Detectors read_detectors() {
        Detectors detectors;
        read_record<1>("Detectors", {"2m"}, [&](size_t) { detectors.two_m = read_detector(); });
        return detectors;
    }

    Attribute read_attribute() {
        Attribute attribute;
        read_record<4>("Attribute", {"name", "offset", "size", "vocab"}, [&](size_t field) {
            switch (field) {
            case 0:
                attribute.name = read_string();
                break;
            case 1:
                attribute.offset = read_u64();
                break;
            case 2:
                attribute.size = read_u64();
                break;
            default:
                attribute.vocab = read_strings();
            }
        });
        return attribute;
    }

    Metadata read_metadata() {
        Metadata metadata;
        read_record<4>(
            "Metadata", {"maxTokens", "classes", "attrs", "detectors"}, [&](size_t field) {
                switch (field) {
                case 0:
                    metadata.max_tokens = read_u64();
                    break;
                case 1:
                    metadata.classes = read_strings();
                    break;
                case 2:
                    metadata.attrs = read_array<Attribute>([this] { return read_attribute(); });
                    break;
                default:
                    metadata.detectors = read_detectors();
                }
            });
        return metadata;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

MetadataError located(const std::string_view text, std::string reason, size_t position) {
    MetadataError error{std::move(reason), 1, 0};
    size_t line_start = 0;
    for (size_t i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    error.column = position - line_start + 1;
    return error;
}

} // namespace

std::string MetadataError::message() const {
    return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Metadata, MetadataError> Metadata::from_json(std::string_view bytes) {
    if (const auto invalid = score_core::musicxml::find_utf8_error(bytes)) {
        return std::unexpected(located(bytes, "invalid unicode code point", invalid->valid_up_to));
    }
    try {
        return Reader(bytes).read_document();
    } catch (const Refusal& refusal) {
        return std::unexpected(located(bytes, refusal.reason, refusal.position));
    }
}

} // namespace omr_core::lumerra::metadata
