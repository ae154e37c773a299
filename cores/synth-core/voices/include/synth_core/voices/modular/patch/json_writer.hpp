#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON writer of the patch, tuning and effect-bus documents. Their bytes enter a scene's
// identity, so every byte is fixed: member order is the caller's, the layout is pretty (line
// feed and two spaces per level before each member) or compact (no blanks at all), binary32
// and binary64 numbers are written from their own width as their shortest digits, texts are
// escaped one way only. Equal documents always give equal bytes.
namespace synth_core::modular::patch {

struct JsonWriteError {
    enum class Kind : uint8_t {
        // An indexed parameter key whose index is not below its family's bound.
        ParameterBound = 0,
        // A text holding bytes that are not UTF-8.
        InvalidUtf8 = 1,
    };
    Kind kind = Kind::ParameterBound;

    // "indexed parameter exceeds its bound", "text is not valid UTF-8".
    std::string_view message() const noexcept;
    bool operator==(const JsonWriteError&) const = default;
};

using JsonWriteResult = std::expected<void, JsonWriteError>;

enum class JsonLayout : uint8_t { Pretty, Compact };

// Appends JSON tokens to a byte string. The caller opens containers, names each member with
// `key` (or marks each list element with `element`) and then writes its value. The first
// failure stops the writer: everything after it is ignored and `status` reports it.
class JsonWriter {
public:
    explicit JsonWriter(std::string& buffer, JsonLayout layout = JsonLayout::Pretty);

    void begin_object();
    void end_object();
    void begin_list();
    void end_list();

    // The next value is the member `name` of the innermost open object.
    void key(std::string_view name);
    // The next value is an element of the innermost open list.
    void element();

    // Values, one overload per width: a float is never widened.
    void value(bool flag);
    void value(uint8_t number);
    void value(uint16_t number);
    void value(uint32_t number);
    void value(uint64_t number);
    void value(int32_t number);
    void value(float number);  // null when not finite
    void value(double number); // null when not finite
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void null();

    template <typename T> void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    // Stops the writer with `error` (the first failure is kept).
    void fail(JsonWriteError error);
    bool ok() const noexcept { return !error_.has_value(); }
    JsonWriteResult status() const;

    // The number of open containers.
    std::size_t depth() const noexcept { return has_member_.size(); }

private:
    void separate();
    void append_string(std::string_view text);
    void close(char bracket);

    std::string& out_;
    JsonLayout layout_;
    std::vector<bool> has_member_; // per open container: whether it holds a member yet
    std::optional<JsonWriteError> error_;
};

// The number text alone: the shortest digits that read back to the same value in the value's
// own width, plain for decimal exponents -6..=12 (binary32) or -5..=15 (binary64) and
// "d.ddde+X" otherwise; "0.0", "-0.0"; "null" when not finite.
void append_json_number(std::string& out, float number);
void append_json_number(std::string& out, double number);

// Appends one whole document, written by `write` (a callable taking the writer), to
// `buffer`; on failure the buffer is cut back to what it held before.
template <typename Write>
JsonWriteResult append_json_document(std::string& buffer, JsonLayout layout, Write&& write) {
    const std::size_t start = buffer.size();
    JsonWriter writer(buffer, layout);
    write(writer);
    JsonWriteResult result = writer.status();
    if (!result) {
        buffer.resize(start);
    }
    return result;
}

} // namespace synth_core::modular::patch
