#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The template language of catalog texts: literal runs, doubled braces and `{name}`
// placeholders filled from named arguments.
namespace kestro_core::i18n {

// One named argument of a catalog text; the value is already formatted.
struct FormatArgument {
    std::string_view name;
    std::string_view value;
    bool operator==(const FormatArgument&) const = default;
};

namespace catalog_format {

// A run of template text without braces.
struct Literal {
    std::string_view text;
    bool operator==(const Literal&) const = default;
};
// One brace written doubled ("{{" or "}}"); `brace` is the single brace.
struct EscapedBrace {
    char brace = '{';
    bool operator==(const EscapedBrace&) const = default;
};
// `{name}`: the name, and the whole text from "{" to "}".
struct Placeholder {
    std::string_view name;
    std::string_view text;
    bool operator==(const Placeholder&) const = default;
};
// Brace text copied as written (an unclosed brace, a name that is not an identifier, a
// lone "}"), with its byte position in the template.
struct Verbatim {
    std::size_t start = 0;
    std::string_view text;
    bool operator==(const Verbatim&) const = default;
};

using TemplateSegment = std::variant<Literal, EscapedBrace, Placeholder, Verbatim>;

// The segments of a template, in order, covering it without gaps or overlap. Every
// segment borrows from the template.
std::vector<TemplateSegment> parse_template(std::string_view templ);

// The template with doubled braces reduced and each placeholder replaced by the value of
// the first argument of its name (a placeholder without one stays as written). Values are
// inserted as they are.
std::string render(std::string_view templ, std::span<const FormatArgument> arguments);

// The same, searching `first` before `second` for each name.
std::string render(std::string_view templ, std::span<const FormatArgument> first,
                   std::span<const FormatArgument> second);

} // namespace catalog_format
} // namespace kestro_core::i18n
