#include "base_core/text.hpp"

#include <charconv>
#include <cmath>

namespace base_core {

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim_ascii_whitespace(std::string_view text) noexcept {
    while (!text.empty() && is_ascii_whitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_whitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

namespace {

template <typename T> std::optional<T> parse_integer(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

template <typename T> std::optional<T> parse_floating(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    // Plain decimal notation only: "inf", "nan" and the like are refused here.
    const size_t first = text.front() == '-' ? 1 : 0;
    if (first >= text.size() ||
        !((text[first] >= '0' && text[first] <= '9') || text[first] == '.')) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int64_t> parse_i64(std::string_view text) noexcept {
    return parse_integer<int64_t>(text);
}
std::optional<uint64_t> parse_u64(std::string_view text) noexcept {
    return parse_integer<uint64_t>(text);
}
std::optional<int32_t> parse_i32(std::string_view text) noexcept {
    return parse_integer<int32_t>(text);
}
std::optional<uint32_t> parse_u32(std::string_view text) noexcept {
    return parse_integer<uint32_t>(text);
}
std::optional<double> parse_f64(std::string_view text) noexcept {
    return parse_floating<double>(text);
}
std::optional<float> parse_f32(std::string_view text) noexcept {
    return parse_floating<float>(text);
}

} // namespace base_core
