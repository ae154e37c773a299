#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The program's entry: reads the command line once, runs one of its four modes and turns
// the result into the exit status.
namespace tavrin::app {

inline constexpr std::string_view USAGE_LINE =
    "Usage: tavrin [<score-file> | --acceptance-smoke --output-dir <directory> | --version | "
    "--help]";
inline constexpr std::string_view SMOKE_USAGE =
    "Usage: tavrin --acceptance-smoke --output-dir <existing-directory>";

// The one error the entry can end with.
struct EntryError {
    std::string message;
};

// Runs the mode the arguments (without the program's own path) choose. Reports go to `out`.
std::expected<void, EntryError> app_main(const std::vector<std::string>& args, std::ostream& out);

// "Tavrin acceptance smoke failed: " and the run's own message.
std::string report_smoke_failure(std::string error_text);

// The error as a quoted literal: backslash escapes for quotes, backslashes, line feeds,
// carriage returns and tabs, \u{hex} for other control characters, U+FFFD for bytes that
// are not UTF-8.
std::string quote_error(std::string_view text);

// True when the arguments open the window (everything but "--version" or "--help" alone and
// the acceptance run).
bool is_window_mode(const std::vector<std::string>& args);

// Runs the entry over the process's arguments and returns the exit status. Window mode ends
// the process itself (`_exit`) once the window has closed and the streams are flushed.
int run_process(int argc, char** argv);

} // namespace tavrin::app
