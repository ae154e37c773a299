#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A strict reader of JSON documents made of records. Each record is an object (keys in any
// order, undeclared keys skipped with their whole value, a declared key given twice refused,
// a required key missing refused) or an array holding exactly its fields in declared order.
// Only spaces, tabs, line feeds and carriage returns may come around the document. The
// reader does not check UTF-8; callers that need it check the bytes first.
namespace base_core::json {

// Why a document was refused and the byte offset where the reader stood.
struct JsonRefusal {
    std::string reason;
    size_t offset = 0;

    bool operator==(const JsonRefusal&) const = default;
};

// The line and column (both from 1) of a byte offset in a text.
struct TextPosition {
    uint64_t line = 1;
    uint64_t column = 1;
};
TextPosition position_of(std::string_view text, size_t offset) noexcept;

// Skipped values nest at most this deep; deeper nesting is refused, not recursed into.
inline constexpr size_t MAX_DEPTH = 128;

class RecordReader {
public:
    // Reads the document's one value with `read_root`, then refuses anything but
    // whitespace after it. The first problem met is the result.
    static std::expected<void, JsonRefusal>
    read_document(std::string_view text, const std::function<void(RecordReader&)>& read_root);

    // A string, escapes decoded.
    std::string read_string();
    // An integer written with digits only, at most `max`; `type` names the width in
    // messages ("u8", "u64").
    uint64_t read_unsigned(uint64_t max, std::string_view type);
    uint64_t read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
    bool read_bool();
    // Consumes a `null` and says so; anything else is left for the caller.
    bool read_null();
    // An array, each element read by `read_element`.
    void read_array(const std::function<void()>& read_element);
    std::vector<std::string> read_strings();
    // A record named `record` with these keys; `optional` marks key i optional with bit i
    // (an optional key may be absent from the object form only). `read_field(i)` reads
    // field i.
    void read_record(std::string_view record, std::span<const std::string_view> keys,
                     uint64_t optional, const std::function<void(size_t)>& read_field);
    // An object with any keys, in document order: `read_value(key)` reads each key's value.
    // A key given twice is passed on twice.
    void read_map(const std::function<void(std::string)>& read_value);

    // Stops the reading with this reason at the current position.
    [[noreturn]] void fail(std::string reason) const;

private:
    explicit RecordReader(std::string_view text) : text_(text) {}

    void skip_whitespace();
    bool at_end();
    char next_or_fail(const char* while_parsing);
    void expect(char wanted, const char* reason);
    uint32_t read_hex4();
    uint32_t read_escaped_code_point();
    std::string_view scan_number(bool& floating);
    std::string describe_value();
    void skip_value(size_t depth);
    [[noreturn]] void fail_length(size_t found, const std::string& expectation, size_t wanted);

    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace base_core::json
