/*
 * Runs the Python interpreter through the shell with `std::system`. Arguments and paths are quoted
 * as single words, and a script's output travels through a file in the caller's folder.
 */
#include "base_core/testing/python_check.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace base_core::testing {

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

// One shell word: the text in single quotes, each quote in it closed, escaped and reopened.
std::string quoted(const std::string& text) {
    // For example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace

// Imports the modules in a throwaway interpreter and looks only at its exit status; the output is
// discarded.
bool python_imports(const std::string& modules) {
    const std::string command =
        std::string(PYTHON) + " -c " + quoted("import " + modules) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

ScriptRun run_python(const std::filesystem::path& folder, const std::string& script,
                     const std::vector<std::string>& arguments) {
    const std::filesystem::path script_file = folder / "check.py";
    const std::filesystem::path output_file = folder / "check-output.txt";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before the interpreter starts.
    std::ofstream(script_file) << script;
    std::string command = std::string(PYTHON) + " " + quoted(script_file.string());
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    // The order matters: standard error is pointed at the file only because standard output
    // already goes there.
    command += " >" + quoted(output_file.string()) + " 2>&1";
    ScriptRun run;
    run.status = std::system(command.c_str());
    std::ifstream in(output_file);
    // If the output file cannot be opened, the output is empty.
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

} // namespace base_core::testing
