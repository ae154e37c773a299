#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace model_core::testing {

// The real ONNX Runtime library that scripts/setup.sh installs for development and tests.
inline std::filesystem::path runtime_library() {
    return std::filesystem::path(TAVRIN_RUNTIME_FOLDER) / "linux-x64" / "libonnxruntime.so.1";
}

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-model-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program with an argument vector (no shell) and returns its standard output, or
// nothing when it does not exit with 0.
inline std::optional<std::string> run_program(std::vector<std::string> arguments) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_ends[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// The digest that coreutils' sha256sum gives for a file.
inline std::string sha256sum_of(const std::filesystem::path& path) {
    const std::optional<std::string> line = run_program({"/usr/bin/sha256sum", path.string()});
    return line ? line->substr(0, 64) : std::string{};
}

} // namespace model_core::testing

// Runs `body` (returning an empty text on success, else what went wrong) in a freshly started
// copy of the test program, where no runtime is bound yet.
#define EXPECT_IN_FRESH_PROCESS(body)                                                              \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT(                                                                               \
            {                                                                                      \
                const std::string failure = (body)();                                              \
                if (!failure.empty()) {                                                            \
                    std::fprintf(stderr, "%s\n", failure.c_str());                                 \
                    std::fflush(stderr);                                                           \
                    std::_Exit(1);                                                                 \
                }                                                                                  \
                std::_Exit(0);                                                                     \
            },                                                                                     \
            ::testing::ExitedWithCode(0), "");                                                     \
    } while (false)
