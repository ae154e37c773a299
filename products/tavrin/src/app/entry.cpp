/*
 * Turns the command line into one run and an exit status. `run_process` collects the arguments and
 * passes them to `app_main`, which answers the version or help request, runs the acceptance smoke,
 * or opens the window. A failure comes back as an `EntryError`, is printed quoted on the error
 * stream and gives status 1. `is_window_mode` makes the same choice as `app_main` a second time to
 * decide how the process ends, so the two must change together.
 */
#include "app/entry.hpp"
#include "app/version.hpp"

#include "app/window.hpp"

#include "tavrin_engine/domain/acceptance.hpp"

#include "score_core/musicxml/utf8.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>

#include <unistd.h>

namespace tavrin::app {
namespace {

// The window, with the first argument (if any) as the score to open on the first frame.
std::expected<void, std::string> run_gui(const std::vector<std::string>& args) {
    std::optional<std::filesystem::path> startup_path;
    if (!args.empty()) {
        // Further arguments are ignored: with two score paths, the first is opened.
        startup_path = std::filesystem::path(args[0]);
    }
    return start_native_window(std::move(startup_path));
}

} // namespace

// "--version" followed by another argument counts as window mode, where `app_main` takes it as a
// score path. A smoke call with wrong arguments is still not window mode.
bool is_window_mode(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "--help")) {
        return false;
    }
    return args.empty() || args[0] != "--acceptance-smoke";
}

std::string report_smoke_failure(std::string error_text) {
    return "Tavrin acceptance smoke failed: " + std::move(error_text);
}

std::string quote_error(std::string_view text) {
    std::string quoted = "\"";
    const auto append_escaped = [&quoted](std::string_view valid) {
        for (const char c : valid) {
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
                    quoted += c; // bytes of multi-byte characters pass through unchanged
                }
            }
        }
    };
    // Each round copies the valid run, then replaces one bad sequence: the letter a, byte 0xFF and
    // the letter b come out as a, U+FFFD and b.
    while (!text.empty()) {
        const auto error = score_core::musicxml::find_utf8_error(text);
        append_escaped(text.substr(0, error ? error->valid_up_to : text.size()));
        if (!error) {
            break;
        }
        quoted += "\xEF\xBF\xBD"; // U+FFFD for each sequence that is not UTF-8
        // Without an error length the whole rest goes: with five bytes left and three valid, 3 + 2
        // = 5 are removed and the loop ends.
        text.remove_prefix(error->valid_up_to +
                           error->error_length.value_or(text.size() - error->valid_up_to));
    }
    quoted += '"';
    return quoted;
}

std::expected<void, EntryError> app_main(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() == 1) {
        if (args[0] == "--version") {
            out << "tavrin " << VERSION << '\n';
            return {};
        }
        if (args[0] == "--help") {
            out << "Tavrin\n\n" << USAGE_LINE << '\n';
            return {};
        }
    }
    if (!args.empty() && args[0] == "--acceptance-smoke") {
        // The flag, "--output-dir" and the directory must be exactly three arguments in this
        // order; otherwise the usage line becomes the error.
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
    // Starts at 1 to leave out the program's own path.
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const auto result = app_main(args, std::cout);
    // Sends out the report before any error text, and before `_exit`, which would not flush it.
    std::cout.flush();
    int status = 0;
    if (!result) {
        std::cerr << "Error: " << quote_error(result.error().message) << '\n';
        status = 1;
    }
    if (is_window_mode(args)) {
        // A work thread still running a job when the window closed is left to end by
        // itself; ending here, without the process's exit handlers and static destructors,
        // keeps everything it may still touch alive.
        std::cerr.flush();
        // Flushes the C output streams as well, since `_exit` skips that.
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}

} // namespace tavrin::app
