#include "app/entry.hpp"

#include "tavrin_engine/domain/acceptance.hpp"

#include <cstdio>
#include <iostream>
#include <ostream>

namespace tavrin::app {
namespace {

// The window is not part of this build: the window mode says so instead of pretending.
std::expected<void, std::string> run_gui(const std::vector<std::string>&) {
    return std::unexpected(std::string("this build of Tavrin has no window yet"));
}

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not a valid one.
size_t utf8_sequence_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t lowest = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

std::string report_smoke_failure(std::string error_text) {
    return "Tavrin acceptance smoke failed: " + std::move(error_text);
}

std::string quote_error(std::string_view text) {
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            quoted += "\xEF\xBF\xBD"; // U+FFFD for a byte that starts no valid sequence
            ++i;
            continue;
        }
        if (length > 1) {
            quoted.append(text.substr(i, length));
            i += length;
            continue;
        }
        const char c = text[i++];
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escaped[16];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    quoted += '"';
    return quoted;
}

std::expected<void, EntryError> app_main(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() == 1) {
        if (args[0] == "--version") {
            out << VERSION_LINE << '\n';
            return {};
        }
        if (args[0] == "--help") {
            out << "Tavrin\n\n" << USAGE_LINE << '\n';
            return {};
        }
    }
    if (!args.empty() && args[0] == "--acceptance-smoke") {
        if (args.size() != 3 || args[1] != "--output-dir") {
            return std::unexpected(EntryError{std::string(SMOKE_USAGE)});
        }
        auto report = tavrin_engine::domain::run_acceptance_smoke(args[2]);
        if (!report) {
            return std::unexpected(EntryError{report_smoke_failure(std::move(report.error()))});
        }
        out << *report << '\n';
        return {};
    }
    if (auto shown = run_gui(args); !shown) {
        return std::unexpected(EntryError{"Tavrin could not start: " + shown.error()});
    }
    return {};
}

int run_process(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const auto result = app_main(args, std::cout);
    std::cout.flush();
    if (!result) {
        std::cerr << "Error: " << quote_error(result.error().message) << '\n';
        return 1;
    }
    return 0;
}

} // namespace tavrin::app
