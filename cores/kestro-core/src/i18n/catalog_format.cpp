/*
 * Splits message templates into segments and renders them with named arguments. One scanner
 * recognises literal runs, doubled braces, placeholders and malformed pieces; parsing collects
 * what it emits, and rendering joins the segments in order. Malformed pieces are kept as written
 * rather than rejected, so a faulty template still gives readable text. Segments are views into
 * the template, which must outlive them.
 */
#include "kestro_core/i18n/catalog_format.hpp"

namespace kestro_core::i18n::catalog_format {

namespace {

constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_identifier(std::string_view name) {
    if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) {
        return false;
    }
    for (char c : name.substr(1)) {
        if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// Calls `emit` with each segment of the template in order.
template <class Emit> void scan(std::string_view t, Emit&& emit) {
    std::size_t pos = 0;
    // Each branch moves pos forward or returns, so the loop ends, and the emitted pieces cover the
    // template without gaps.
    while (pos < t.size()) {
        const char c = t[pos];
        if (c == '{') {
            if (pos + 1 == t.size()) {
                emit(TemplateSegment{Verbatim{pos, t.substr(pos)}});
                return;
            }
            // Tested before looking for a name, so "{{{x}" gives an escaped brace and then the
            // placeholder x.
            if (t[pos + 1] == '{') {
                emit(TemplateSegment{EscapedBrace{'{'}});
                pos += 2;
                continue;
            }
            const std::size_t next = t.find_first_of("{}", pos + 1);
            if (next == std::string_view::npos) {
                emit(TemplateSegment{Verbatim{pos, t.substr(pos)}});
                return;
            }
            if (t[next] == '}') {
                const std::string_view name = t.substr(pos + 1, next - pos - 1);
                const std::string_view whole = t.substr(pos, next - pos + 1);
                if (is_identifier(name)) {
                    emit(TemplateSegment{Placeholder{name, whole}});
                } else {
                    // An empty or invalid name, as in "{}" or "{1a}", stays in the text with its
                    // braces.
                    emit(TemplateSegment{Verbatim{pos, whole}});
                }
                pos = next + 1;
            } else {
                emit(TemplateSegment{Verbatim{pos, t.substr(pos, next - pos)}});
                // Stops at the second opening brace so that it gets its own turn: "{a{b}" gives
                // the verbatim "{a" and then the placeholder b.
                pos = next;
            }
        } else if (c == '}') {
            if (pos + 1 < t.size() && t[pos + 1] == '}') {
                emit(TemplateSegment{EscapedBrace{'}'}});
                pos += 2;
            } else {
                // A single closing brace with no opener stands for itself.
                emit(TemplateSegment{Verbatim{pos, t.substr(pos, 1)}});
                pos += 1;
            }
        } else {
            const std::size_t next = t.find_first_of("{}", pos);
            const std::size_t end = next == std::string_view::npos ? t.size() : next;
            emit(TemplateSegment{Literal{t.substr(pos, end - pos)}});
            pos = end;
        }
    }
}

const FormatArgument* find_argument(std::string_view name, std::span<const FormatArgument> args) {
    for (const FormatArgument& a : args) {
        if (a.name == name) {
            return &a;
        }
    }
    return nullptr;
}

} // namespace

std::vector<TemplateSegment> parse_template(std::string_view templ) {
    // Each brace gives at most its own segment and the literal run after it.
    std::size_t braces = 0;
    for (char c : templ) {
        braces += (c == '{' || c == '}') ? 1 : 0;
    }
    std::vector<TemplateSegment> out;
    // The extra one is for a literal before the first brace: "a{b}c" has two braces, reserves five
    // and uses three.
    out.reserve(2 * braces + 1);
    scan(templ, [&](TemplateSegment s) { out.push_back(s); });
    return out;
}

std::string render(std::string_view templ, std::span<const FormatArgument> arguments) {
    return render(templ, arguments, {});
}

std::string render(std::string_view templ, std::span<const FormatArgument> first,
                   std::span<const FormatArgument> second) {
    const std::vector<TemplateSegment> segments = parse_template(templ);
    std::string out;
    // Only a starting size; longer argument values make the string grow.
    out.reserve(templ.size());
    for (const TemplateSegment& segment : segments) {
        if (const auto* lit = std::get_if<Literal>(&segment)) {
            out += lit->text;
        } else if (const auto* verb = std::get_if<Verbatim>(&segment)) {
            out += verb->text;
        } else if (const auto* esc = std::get_if<EscapedBrace>(&segment)) {
            out += esc->brace;
        } else if (const auto* ph = std::get_if<Placeholder>(&segment)) {
            // The first list takes precedence over the second. Values are appended without being
            // scanned, so braces inside an argument stay plain text.
            const FormatArgument* arg = find_argument(ph->name, first);
            if (arg == nullptr) {
                arg = find_argument(ph->name, second);
            }
            // With no matching argument the placeholder appears as written, braces included.
            out += arg != nullptr ? arg->value : ph->text;
        }
    }
    return out;
}

} // namespace kestro_core::i18n::catalog_format
