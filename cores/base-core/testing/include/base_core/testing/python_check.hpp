#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Independent checks in Python: a test writes what it computed to files and lets a short
// script with numpy or scipy judge it. The scripts run with /usr/bin/python3, Debian's
// interpreter, where the python3-* packages are installed.
namespace base_core::testing {

// Whether /usr/bin/python3 imports every module of `modules` ("numpy, scipy.signal").
bool python_imports(const std::string& modules);

struct ScriptRun {
    int status = -1;    // as std::system returns it: 0 when the script exited with 0
    std::string output; // standard output and standard error together
};

// Writes `script` as a file into `folder` and runs it with the arguments (each passed as
// one word), capturing what it prints.
ScriptRun run_python(const std::filesystem::path& folder, const std::string& script,
                     const std::vector<std::string>& arguments);

} // namespace base_core::testing
