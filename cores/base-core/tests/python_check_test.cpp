/*
 * Checks that `python_imports` detects a missing module and that `run_python` passes arguments
 * unchanged and reports output and status.
 */
#include "base_core/testing/python_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace python_check_test {

using namespace base_core::testing;

TEST(PythonCheck, RunsAScriptWithItsArgumentsAsWords) {
    // Every Python has `sys`, so a failure here means there is no interpreter to test with.
    if (!python_imports("sys")) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    EXPECT_FALSE(python_imports("sys, no_such_module_here"));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tavrin-python-check-test";
    std::filesystem::create_directories(folder);
    // A shell would split or expand these arguments if they were unquoted.
    const ScriptRun run = run_python(folder,
                                     "import sys\nprint('|'.join(sys.argv[1:]))\n"
                                     "sys.exit(3)\n",
                                     {"two words", "it's", "$HOME", "a;b"});
    std::filesystem::remove_all(folder);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.output, "two words|it's|$HOME|a;b\n");
}

} // namespace python_check_test
